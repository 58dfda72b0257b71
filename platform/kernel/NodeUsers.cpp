/*
 * Finds the other processes that have a device node open or hold a lock on it, by reading /proc.
 * find_node_users first walks the process directories, where open_access judges each descriptor by
 * its link, its device number and the flags in its fdinfo. It then merges in the owners that
 * lock_holders takes from /proc/locks. A process whose entries cannot be read is passed over, so
 * the answer is a snapshot of what this process may see.
 */
#include <NodeUsers.h>

#include <FileDescriptor.h>
#include <SmallFile.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace BPrivate {

namespace {

const char* const kProc = "/proc";

bool is_number(const char* name)
{
	// Without this test an empty name would pass the loop and count as a number.
	if (*name == '\0')
		return false;
	for (const char* c = name; *c != '\0'; c++) {
		if (*c < '0' || *c > '9')
			return false;
	}
	return true;
}

std::string command_name(const std::string& process)
{
	std::string name;
	if (read_small_file(AT_FDCWD, (process + "/comm").c_str(), &name) != B_OK)
		return std::string();
	while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
		name.pop_back();
	return name;
}

// How the process has the device open: -1 when not at all, else the access
// mode of its most powerful descriptor of it.
int open_access(const std::string& process, mode_t type, dev_t device)
{
	const std::string descriptors = process + "/fd";
	FileDescriptor directory(open(descriptors.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!directory.IsValid())
		return -1;
	// closedir closes the descriptor its stream was made from, so the stream gets a duplicate;
	// directory keeps its own for the calls relative to it below.
	DIR* entries = fdopendir(dup(directory.Get()));
	if (entries == NULL)
		return -1;
	int access = -1;
	while (dirent* entry = readdir(entries)) {
		if (!is_number(entry->d_name))
			continue;
		// Only a device node is looked at: following a link to a file on a
		// network or FUSE file system could wait for that file system.
		char target[64];
		// readlinkat writes no NUL. The length test makes sure that the five bytes compared were
		// written; a longer target is cut, which leaves its start intact.
		ssize_t length = readlinkat(directory.Get(), entry->d_name, target, sizeof(target) - 1);
		if (length < 5 || strncmp(target, "/dev/", 5) != 0)
			continue;
		struct stat status;
		// With flags 0 the link is followed, so st_rdev is the opened node's device number. The
		// type is compared too, because a block and a character device can share a number.
		if (fstatat(directory.Get(), entry->d_name, &status, 0) != 0 ||
		    (status.st_mode & S_IFMT) != type || status.st_rdev != device)
			continue;
		std::string info;
		if (read_small_file(AT_FDCWD, (process + "/fdinfo/" + entry->d_name).c_str(), &info) !=
		    B_OK)
			continue;
		// A descriptor for writing counts over any for reading.
		const int mode = fdinfo_access_mode(info);
		const bool writes = mode == O_RDWR || mode == O_WRONLY;
		// The first match sets the mode and later ones replace it only if they write: O_RDONLY
		// followed by O_RDWR gives O_RDWR, and another O_RDONLY does not lower it again.
		if (writes || access < 0)
			access = mode;
	}
	closedir(entries);
	return access;
}

// /proc/locks may hold many lines, more than one read gives.
bool read_whole(const char* path, std::string& text)
{
	FileDescriptor fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd.IsValid())
		return false;
	char buffer[4096];
	for (;;) {
		ssize_t length = read(fd.Get(), buffer, sizeof(buffer));
		if (length < 0 && errno == EINTR)
			continue;
		if (length < 0)
			return false;
		if (length == 0)
			return true;
		text.append(buffer, static_cast<size_t>(length));
	}
}

} // namespace

int fdinfo_access_mode(const std::string& text)
{
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		if (line.compare(0, 6, "flags:") != 0)
			continue;
		char* end = NULL;
		// The kernel prints the flags in octal: "0100002" masked with O_ACCMODE leaves 2, which is
		// O_RDWR.
		const unsigned long flags = strtoul(line.c_str() + 6, &end, 8);
		if (end == line.c_str() + 6)
			return -1;
		return static_cast<int>(flags & O_ACCMODE);
	}
	return -1;
}

std::vector<pid_t> lock_holders(const std::string& text, dev_t fileSystem, ino_t inode)
{
	// "1: POSIX  ADVISORY  WRITE 1234 00:05:321 0 EOF"; a waiter's line has
	// "->" after the number.
	std::vector<pid_t> holders;
	std::istringstream lines(text);
	std::string line;
	while (std::getline(lines, line)) {
		std::istringstream words(line);
		std::string number, kind, mandatory, access, file;
		long pid = 0;
		if (!(words >> number >> kind) || kind == "->")
			continue;
		if (!(words >> mandatory >> access >> pid >> file))
			continue;
		unsigned int major = 0;
		unsigned int minor = 0;
		unsigned long node = 0;
		char end = 0;
		// The device numbers are hexadecimal and the inode decimal. The trailing %c must find
		// nothing: "00:05:321" converts three values, "00:05:321x" four and is skipped.
		if (sscanf(file.c_str(), "%x:%x:%lu%c", &major, &minor, &node, &end) != 3)
			continue;
		// A lock without an owning process to name, such as an open file description lock, shows a
		// pid that is not positive.
		if (makedev(major, minor) == fileSystem && node == inode && pid > 0)
			holders.push_back(static_cast<pid_t>(pid));
	}
	return holders;
}

// type and device find open descriptors through any node of the device, but /proc/locks names
// files, so locks are matched by the node's own file system and inode.
std::vector<NodeUser> find_node_users(mode_t type, dev_t device, dev_t fileSystem, ino_t inode)
{
	std::vector<NodeUser> users;
	const pid_t self = getpid();
	DIR* processes = opendir(kProc);
	if (processes != NULL) {
		while (dirent* entry = readdir(processes)) {
			if (!is_number(entry->d_name) || atol(entry->d_name) == self)
				continue;
			const std::string process = std::string(kProc) + "/" + entry->d_name;
			const int access = open_access(process, type, device);
			if (access < 0)
				continue;
			NodeUser user;
			user.pid = static_cast<pid_t>(atol(entry->d_name));
			user.name = command_name(process);
			user.writes = access == O_RDWR || access == O_WRONLY;
			users.push_back(user);
		}
		closedir(processes);
	}

	std::string locks;
	if (!read_whole("/proc/locks", locks))
		return users;
	for (pid_t pid : lock_holders(locks, fileSystem, inode)) {
		if (pid == self)
			continue;
		bool known = false;
		// lock_holders lists a process once for each lock; entries added below are found here too,
		// so a pid is not added twice.
		for (NodeUser& user : users) {
			if (user.pid == pid) {
				user.locks = true;
				known = true;
			}
		}
		if (known)
			continue;
		NodeUser user;
		user.pid = pid;
		user.name = command_name(std::string(kProc) + "/" + std::to_string(pid));
		user.locks = true;
		users.push_back(user);
	}
	return users;
}

} // namespace BPrivate
