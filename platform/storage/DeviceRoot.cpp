// The default device root: one raw file for each CD/DVD drive that the kernel
// lists in sysfs, kept up to date each time the root is opened.

#include <StoragePrivate.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <Errors.h>

#include "StorageUtils.h"

namespace BPrivate {

namespace {

// SCSI peripheral device type of a CD/DVD drive.
static const char* const kCDPeripheralType = "5";

// Relative path of a raw file -> its content.
typedef std::map<std::string, std::string> RawFiles;

status_t directory_names(const std::string& path, std::vector<std::string>* names)
{
	FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!fd.IsValid())
		return status_for_errno(errno);
	return read_directory_names(fd.Get(), names);
}

// A small text file, as sysfs attributes are.
bool read_small_file(int directoryFd, const char* path, std::string* content, int extraFlags = 0)
{
	FileDescriptor fd(openat(directoryFd, path, O_RDONLY | O_CLOEXEC | extraFlags));
	if (!fd.IsValid())
		return false;
	char buffer[4096];
	ssize_t length;
	do {
		length = read(fd.Get(), buffer, sizeof(buffer));
	} while (length < 0 && errno == EINTR);
	if (length < 0)
		return false;
	content->assign(buffer, length);
	return true;
}

std::string trimmed(const std::string& text)
{
	size_t begin = text.find_first_not_of(" \t\r\n");
	if (begin == std::string::npos)
		return std::string();
	size_t end = text.find_last_not_of(" \t\r\n");
	return text.substr(begin, end - begin + 1);
}

// "H:C:T:L" -> "H/C/T/L", each a plain decimal number; anything else is not
// a SCSI address.
bool scsi_address_path(const std::string& name, std::string* path)
{
	unsigned long parts[4];
	const char* cursor = name.c_str();
	for (int i = 0; i < 4; i++) {
		if (*cursor < '0' || *cursor > '9')
			return false;
		char* end;
		errno = 0;
		parts[i] = strtoul(cursor, &end, 10);
		if (errno != 0 || parts[i] > UINT32_MAX || end - cursor > 10)
			return false;
		cursor = end;
		if (*cursor != (i < 3 ? ':' : '\0'))
			return false;
		cursor++;
	}
	*path = std::to_string(parts[0]) + "/" + std::to_string(parts[1]) + "/" +
	        std::to_string(parts[2]) + "/" + std::to_string(parts[3]);
	return true;
}

bool is_node_name(const std::string& name)
{
	if (name.empty())
		return false;
	for (char c : name) {
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
			return false;
	}
	return true;
}

// The block device node of a SCSI device ("sr0"): the entry of its "block"
// directory, or on older kernels its "block:NAME" link.
std::string block_node_name(const std::string& devicePath)
{
	std::vector<std::string> names;
	if (directory_names(join_path(devicePath, "block"), &names) == B_OK) {
		for (const std::string& name : names) {
			if (is_node_name(name))
				return name;
		}
	}

	names.clear();
	if (directory_names(devicePath, &names) == B_OK) {
		for (const std::string& name : names) {
			if (name.compare(0, 6, "block:") == 0 && is_node_name(name.substr(6)))
				return name.substr(6);
		}
	}
	return std::string();
}

RawFiles drives_in_sysfs()
{
	RawFiles files;
	std::string classPath = join_path(sysfs_root(), "class/scsi_device");
	std::vector<std::string> addresses;
	if (directory_names(classPath, &addresses) != B_OK)
		return files;

	for (const std::string& address : addresses) {
		std::string addressPath;
		if (!scsi_address_path(address, &addressPath))
			continue;
		std::string devicePath = join_path(join_path(classPath, address), "device");
		std::string type;
		if (!read_small_file(AT_FDCWD, join_path(devicePath, "type").c_str(), &type) ||
		    trimmed(type) != kCDPeripheralType)
			continue;
		std::string node = block_node_name(devicePath);
		if (node.empty())
			continue;
		files["scsi/" + addressPath + "/raw"] = "node = \"/dev/" + node + "\"\n";
	}
	return files;
}

status_t remove_tree_at(int directoryFd, const char* name)
{
	struct stat st;
	if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? B_OK : status_for_errno(errno);
	if (!S_ISDIR(st.st_mode)) {
		if (unlinkat(directoryFd, name, 0) != 0 && errno != ENOENT)
			return status_for_errno(errno);
		return B_OK;
	}

	FileDescriptor fd(openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!fd.IsValid())
		return status_for_errno(errno);
	std::vector<std::string> names;
	status_t status = read_directory_names(fd.Get(), &names);
	if (status != B_OK)
		return status;
	for (const std::string& child : names) {
		status = remove_tree_at(fd.Get(), child.c_str());
		if (status != B_OK)
			return status;
	}
	if (unlinkat(directoryFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
		return status_for_errno(errno);
	return B_OK;
}

// Removes whatever below the directory is neither a wanted file nor a
// directory on the way to one.
status_t prune(int directoryFd, const std::string& prefix, const RawFiles& wanted,
               const std::set<std::string>& wantedDirectories)
{
	std::vector<std::string> names;
	status_t status = read_directory_names(directoryFd, &names);
	if (status != B_OK)
		return status;

	for (const std::string& name : names) {
		std::string relative = prefix.empty() ? name : prefix + "/" + name;
		struct stat st;
		if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		if (S_ISDIR(st.st_mode) && wantedDirectories.count(relative) != 0) {
			FileDescriptor fd(
			    openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			if (!fd.IsValid())
				return status_for_errno(errno);
			status = prune(fd.Get(), relative, wanted, wantedDirectories);
		} else if (S_ISREG(st.st_mode) && wanted.count(relative) != 0)
			continue;
		else
			status = remove_tree_at(directoryFd, name.c_str());
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

// Writes one raw file below the root unless it already holds the content;
// through a temporary, so that a reader never sees half a file.
status_t write_raw_file(int rootFd, const std::string& relative, const std::string& content)
{
	std::string existing;
	if (read_small_file(rootFd, relative.c_str(), &existing, O_NOFOLLOW) && existing == content)
		return B_OK;

	std::string directory = parent_path("/" + relative).substr(1);
	size_t position = 0;
	while (position < directory.size()) {
		size_t end = directory.find('/', position);
		if (end == std::string::npos)
			end = directory.size();
		if (mkdirat(rootFd, directory.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST)
			return status_for_errno(errno);
		position = end + 1;
	}

	std::string temporary = relative + ".new";
	FileDescriptor fd(openat(rootFd, temporary.c_str(),
	                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!fd.IsValid())
		return status_for_errno(errno);
	ssize_t written = write(fd.Get(), content.data(), content.size());
	if (written != (ssize_t)content.size()) {
		status_t status = written < 0 ? status_for_errno(errno) : B_IO_ERROR;
		unlinkat(rootFd, temporary.c_str(), 0);
		return status;
	}
	fd.Reset();
	if (renameat(rootFd, temporary.c_str(), rootFd, relative.c_str()) != 0) {
		status_t status = status_for_errno(errno);
		unlinkat(rootFd, temporary.c_str(), 0);
		return status;
	}
	return B_OK;
}

} // namespace

status_t update_device_root()
{
	std::string root;
	bool isDefault;
	get_device_root(&root, &isDefault);
	if (!isDefault)
		return B_NOT_ALLOWED;

	std::string runtimeDirectory;
	status_t status = get_runtime_directory(&runtimeDirectory);
	if (status != B_OK)
		return status;
	for (const char* directory : {"dev", "dev/disk"}) {
		std::string path = join_path(runtimeDirectory, directory);
		if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
			return status_for_errno(errno);
	}

	FileDescriptor rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!rootFd.IsValid())
		return status_for_errno(errno);
	// Several processes (the Deskbar host, a test) may open the root at once.
	if (flock(rootFd.Get(), LOCK_EX) != 0)
		return status_for_errno(errno);

	RawFiles wanted = drives_in_sysfs();
	std::set<std::string> wantedDirectories;
	for (const auto& [relative, content] : wanted) {
		for (size_t slash = relative.find('/'); slash != std::string::npos;
		     slash = relative.find('/', slash + 1))
			wantedDirectories.insert(relative.substr(0, slash));
	}

	status = prune(rootFd.Get(), std::string(), wanted, wantedDirectories);
	for (const auto& [relative, content] : wanted) {
		if (status != B_OK)
			break;
		status = write_raw_file(rootFd.Get(), relative, content);
	}

	flock(rootFd.Get(), LOCK_UN);
	return status;
}

} // namespace BPrivate
