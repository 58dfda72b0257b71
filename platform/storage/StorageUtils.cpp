/*
 * Translates between host errno values and Be statuses, and gives the kit its path and directory
 * primitives. Both directions of the translation read one constant table, in which the order of
 * rows matters. The path functions work on text alone, apart from absolute_path, which may ask for
 * the working directory; it joins, then normalises, and the splitting underneath is shared with
 * make_directories. The functions that call the system return failures as statuses, through
 * status_for_errno.
 */
#include "StorageUtils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <Errors.h>
#include <HostErrors.h>

namespace BPrivate {

namespace {

// Each host errno and the Be status that stands for it; the first of several
// errno values for one status is the one that describes it.
const struct
{
	int error;
	status_t status;
} kErrnoStatuses[] = {
    {ENOENT, B_ENTRY_NOT_FOUND},
    {EACCES, B_PERMISSION_DENIED},
    {EPERM, B_PERMISSION_DENIED},
    {EEXIST, B_FILE_EXISTS},
    {ENOTDIR, B_NOT_A_DIRECTORY},
    {EISDIR, B_IS_A_DIRECTORY},
    {ENAMETOOLONG, B_NAME_TOO_LONG},
    {ENOTEMPTY, B_DIRECTORY_NOT_EMPTY},
    {ENOSPC, B_DEVICE_FULL},
    {EDQUOT, B_DEVICE_FULL},
    {EROFS, B_READ_ONLY_DEVICE},
    {EMFILE, B_NO_MORE_FDS},
    {ENFILE, B_NO_MORE_FDS},
    {EXDEV, B_CROSS_DEVICE_LINK},
    {ELOOP, B_LINK_LIMIT},
    {EPIPE, B_BUSTED_PIPE},
    {ENOMEM, B_NO_MEMORY},
    {EINVAL, B_BAD_VALUE},
    {EFBIG, B_BAD_VALUE},
    {EBUSY, B_BUSY},
    {EBADF, B_FILE_ERROR},
    {EINTR, B_INTERRUPTED},
    {EAGAIN, B_WOULD_BLOCK},
    {ENOTSUP, B_UNSUPPORTED},
    {EIO, B_IO_ERROR},
};

// Host errno values go up to 4095 (the kernel's MAX_ERRNO).
const int kLargestHostError = 4095;

// The errno value that describes a status of the table, or 0.
int first_error_for(status_t status)
{
	// Scans from the top, so B_PERMISSION_DENIED yields EACCES and not EPERM; reordering the rows
	// of one status changes both its text and its errno.
	for (const auto& entry : kErrnoStatuses) {
		if (entry.status == status)
			return entry.error;
	}
	return 0;
}

// The errno value that a status in the POSIX range carries, or 0.
int carried_error(status_t status)
{
	// The base itself is excluded, since it would carry errno 0, which here means that nothing is
	// carried.
	return status > B_POSIX_ERROR_BASE && status <= posix_error(kLargestHostError)
	           ? status - B_POSIX_ERROR_BASE
	           : 0;
}

} // namespace

status_t status_for_host_error(int error)
{
	if (error < 0 || error > kLargestHostError)
		return B_ERROR;
	// A table status is used only if it leads back to this same errno. EACCES becomes
	// B_PERMISSION_DENIED, while EPERM, which would come back as EACCES, goes out as
	// posix_error(EPERM), as does any errno the table lacks.
	const status_t status = status_for_errno(error);
	if (status == B_OK || (status != B_ERROR && first_error_for(status) == error))
		return status;
	return posix_error(error);
}

int host_error_for_status(status_t status)
{
	if (status == B_OK)
		return 0;
	if (const int error = carried_error(status))
		return error;
	const int error = first_error_for(status);
	// A status with no errno of its own still has to be reported as a failure, so it becomes EIO
	// and not 0.
	return error != 0 ? error : EIO;
}

status_t status_for_errno(int error)
{
	if (error == 0)
		return B_OK;
	for (const auto& entry : kErrnoStatuses) {
		if (entry.error == error)
			return entry.status;
	}
	return B_ERROR;
}

std::string describe_status(status_t status)
{
	// The table's errno supplies the text, so an EPERM folded by status_for_errno reads as EACCES
	// does; one kept apart by status_for_host_error gets its own text below.
	if (const int error = first_error_for(status))
		return strerror(error);
	if (const int error = carried_error(status))
		return strerror(error);
	return status == B_NOT_ALLOWED ? "Operation not allowed" : "error " + std::to_string(status);
}

std::vector<std::string_view> path_components(std::string_view path)
{
	std::vector<std::string_view> components;
	size_t position = 0;
	while (position < path.size()) {
		size_t end = path.find('/', position);
		if (end == std::string_view::npos)
			end = path.size();
		// Leading, trailing and doubled slashes give an empty range here, which is skipped.
		if (end > position)
			components.push_back(path.substr(position, end - position));
		position = end + 1;
	}
	return components;
}

status_t make_directories(int base, const std::string& path)
{
	// Nearly always it is there already, or only its last part is missing:
	// one call then, and the walk from the top only when more is missing.
	if (mkdirat(base, path.c_str(), 0700) == 0 || errno == EEXIST)
		return B_OK;
	// Only ENOENT suggests a missing parent; for other errors the walk would not help.
	if (errno != ENOENT)
		return status_for_errno(errno);
	for (std::string_view component : path_components(path)) {
		// The component is a view into path, so its offset gives the prefix to create: for "/a//b"
		// these are "/a" and "/a//b". EEXIST is expected for parents already there, or made by
		// another process meanwhile.
		const size_t end = static_cast<size_t>(component.data() - path.data()) + component.size();
		if (mkdirat(base, path.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST)
			return status_for_errno(errno);
	}
	return B_OK;
}

std::string normalize_path(std::string_view absolutePath)
{
	std::vector<std::string_view> components;
	for (std::string_view component : path_components(absolutePath)) {
		if (component == "..") {
			// A ".." with nothing left to remove is dropped, so "/../a" gives "/a".
			if (!components.empty())
				components.pop_back();
		} else if (component != ".") {
			components.push_back(component);
		}
	}

	if (components.empty())
		return "/";
	std::string result;
	for (std::string_view component : components) {
		result += '/';
		result += component;
	}
	return result;
}

status_t absolute_path(const char* path, std::string* result)
{
	if (path == NULL || path[0] == '\0')
		return B_BAD_VALUE;
	if (path[0] == '/') {
		*result = normalize_path(path);
		return B_OK;
	}

	// With NULL and 0 the C library allocates a buffer of the needed size, which has to be freed
	// here.
	char* workingDirectory = getcwd(NULL, 0);
	if (workingDirectory == NULL)
		return status_for_errno(errno);
	std::string combined = join_path(workingDirectory, path);
	free(workingDirectory);
	*result = normalize_path(combined);
	return B_OK;
}

bool path_is_within(const std::string& path, const std::string& dir)
{
	if (dir == "/")
		return true;
	// The character after the prefix must be a slash, or "/ab" would count as lying within "/a".
	return path.compare(0, dir.size(), dir) == 0 &&
	       (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string parent_path(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos || slash == 0)
		return "/";
	return path.substr(0, slash);
}

const char* leaf_of(const char* path)
{
	const char* slash = strrchr(path, '/');
	// Points into the caller's string and is valid only as long as that is.
	return slash != NULL ? slash + 1 : path;
}

status_t read_directory_names(int directoryFd, std::vector<std::string>* names)
{
	// Opening "." gives a separate open file description; a dup would share its read position with
	// directoryFd.
	int fd = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return status_for_errno(errno);
	DIR* directory = fdopendir(fd);
	if (directory == NULL) {
		close(fd);
		return status_for_errno(errno);
	}
	// readdir returns NULL both at the end and on failure, and only errno tells them apart. It is
	// saved after the loop because closedir, which also closes fd, may change it.
	errno = 0;
	while (struct dirent* entry = readdir(directory)) {
		if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
			names->push_back(entry->d_name);
	}
	int error = errno;
	closedir(directory);
	if (error != 0)
		return status_for_errno(error);

	// std::string compares as unsigned bytes: the byte order of the names.
	std::sort(names->begin(), names->end());
	return B_OK;
}

std::string join_path(const std::string& dir, std::string_view name)
{
	std::string result = dir;
	// An empty dir also gets the slash, so joining "" and "x" gives "/x".
	if (result.empty() || result.back() != '/')
		result += '/';
	result += name;
	return result;
}

} // namespace BPrivate
