#ifndef _BE_PRIVATE_STORAGE_PRIVATE_H
#define _BE_PRIVATE_STORAGE_PRIVATE_H

// What the rest of the platform, and tests, need of the Storage Kit's mapping
// of Be paths onto the host. The system never includes this.
//
// The mapping is read from the environment once, when first needed:
//   BE_SETTINGS_DIR  "/boot/home/config/settings"; default $XDG_CONFIG_HOME/velarion,
//                    else $HOME/.config/velarion
//   BE_DEVICE_ROOT   "/dev/disk"; default $BE_RUNTIME_DIR/dev/disk, which the
//                    platform fills from sysfs with the machine's optical drives
//   BE_RUNTIME_DIR   the host's own runtime files; default $XDG_RUNTIME_DIR/be,
//                    else /tmp/be-$UID; created 0700
//   BE_SYSFS_ROOT    where sysfs is read from; default /sys

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <FileDescriptor.h>
#include <SupportDefs.h>

namespace BPrivate {

// The runtime directory, created 0700 when missing. An existing one is used
// only if it is a real directory (not a link), owned by this user and closed
// to everyone else; otherwise B_PERMISSION_DENIED.
status_t get_runtime_directory(std::string* path);

// One line on standard error naming a runtime directory that
// get_runtime_directory refused with status, and what to do about it.
std::string describe_runtime_directory_problem(status_t status);

// The host path for a path: absolute, normalised, with a Be directory that the
// platform maps replaced by its host directory. A path already inside one of
// those host directories is left as it is. A path in a settings directory
// that is not this user's alone gives B_PERMISSION_DENIED.
status_t get_host_path(const char* path, std::string* hostPath);

// Checks the settings directory (this user's alone, and so each folder above
// it up to the home folder), makes it, and moves into it the files that
// older versions left in the folder above. Says on standard error, once,
// why it cannot be used and what to do. B_OK when it can be used.
status_t check_settings_directory();

// Whether path, and every folder that its lookup passes through (links
// followed), can be changed by nobody but this user: each is owned by this
// user, or by root unless ownOnly is set and it is the last, and writable by
// neither its group nor others; sticky folders of root or this user (/tmp) pass as
// folders. Folders above `top` are not judged ("" judges all). A part that
// does not exist yet passes. B_PERMISSION_DENIED with what is wrong in
// problem and the node in culprit, also for a part that cannot be examined.
status_t check_owned_path(const std::string& path, const std::string& top, bool ownOnly,
                          std::string* problem, std::string* culprit = NULL);

// What check_owned_path finds wrong with one node of a path, given its
// status (path names it in the text), or "" when nothing is.
std::string owned_node_problem(const std::string& path, const struct stat& st, bool ownOnly,
                               bool isLast);

// Whether an absolute, normalised host path lies inside the settings
// directory (the directory itself does not).
bool is_in_settings_directory(const std::string& hostPath);

// The folder that holds hostPath, a file in the settings directory, opened
// for the *at calls that then reach the file, and the file's name in it: no
// path that someone could change between the check and the write is used
// again. The settings directory passes check_settings_directory's rule, is
// made first when `make` is set, is opened without following a link in its
// place, and is judged again on that descriptor; a folder below it is opened
// the same way. Says once why a folder is refused.
status_t open_settings_file_folder(const std::string& hostPath, bool make, FileDescriptor* folder,
                                   std::string* leaf);

// The user's login name, or "user N".
std::string user_name(uid_t user);

// One line on standard error, "PROGRAM: text", at most once per text in
// the process, for conditions that every use would report again.
void say_once(const std::string& text);

// The home folder ($HOME, else the password database's), or "".
std::string home_folder();

// The host directory that "/dev/disk" stands for, and whether it is the
// default one that the platform keeps up to date.
status_t get_device_root(std::string* path, bool* isDefault);

// Whether the raw device file open as fd, whose real path is path, may
// describe a device: it, its folder and the folders above pass
// check_owned_path's rule (the file and its folder this user's own, as the
// device root is, which a path into it must also pass). Says once which
// refuses it and what to do. B_PERMISSION_DENIED when refused.
status_t check_raw_device_file(int fd, const std::string& path);

// Brings the default device root up to date from sysfs now; a tree named by
// BE_DEVICE_ROOT is never touched (B_NOT_ALLOWED).
status_t update_device_root();

// Where sysfs is read from (BE_SYSFS_ROOT, default /sys).
std::string sysfs_root();

// A CD/DVD drive that sysfs lists: the name of its raw file's folder in the
// default device root, and its block node ("sr0").
struct SysfsDrive
{
	std::string name;
	std::string node;
};

// The drives that sysfs lists now, named as the default device root names
// them.
std::vector<SysfsDrive> list_sysfs_drives();

// What a status of the Storage Kit means, for log lines ("No such file or
// directory").
std::string describe_status(status_t status);

// Tests: forget what was read from the environment, so that the next use
// reads it again.
void reload_storage_environment();

} // namespace BPrivate

#endif
