#ifndef _BE_STORAGE_STORAGE_UTILS_H
#define _BE_STORAGE_STORAGE_UTILS_H

// Helpers shared by the Storage Kit's sources; not part of any interface.

#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <SupportDefs.h>

#include <FileDescriptor.h>

namespace BPrivate {

// The Storage Kit's status for a host errno value, which folds a few errno
// values into one status (EPERM and EACCES); status_for_host_error
// (HostErrors.h) keeps each apart, for an error that goes out as errno again.
status_t status_for_errno(int error);

// The components of a path in order, empty ones left out: "/a//b/" gives
// "a" and "b". Views into path.
std::vector<std::string_view> path_components(std::string_view path);

// Creates the missing directories of path, each 0700: relative to the
// directory base, or from the root for an absolute path (base AT_FDCWD).
status_t make_directories(int base, const std::string& path);

// "/a/./b//c/../d" -> "/a/b/d", lexically: a ".." removes the component
// before it and stops at the root. The path must be absolute.
std::string normalize_path(std::string_view absolutePath);

// Absolute (against the working directory) and normalised.
status_t absolute_path(const char* path, std::string* result);

// True when path is dir itself or lies below it; both normalised.
bool path_is_within(const std::string& path, const std::string& dir);

// For a normalised absolute path: the directory holding it ("/" for "/x" and
// for "/" itself) and its last component ("" for "/").
std::string parent_path(const std::string& path);
const char* leaf_of(const char* path);

// The names in an open directory but "." and "..", in the byte order of the
// names; read through a descriptor of its own, so fd's position is kept.
status_t read_directory_names(int directoryFd, std::vector<std::string>* names);

// "dir" + "/" + "name", with no double slash for the root.
std::string join_path(const std::string& dir, std::string_view name);

} // namespace BPrivate

#endif
