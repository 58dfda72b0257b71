#ifndef _BE_PRIVATE_NODE_USERS_H
#define _BE_PRIVATE_NODE_USERS_H

// Who else uses a device node, as /proc shows it: the processes that have
// it open, with how, and those that hold a lock on it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace BPrivate {

struct NodeUser
{
	pid_t pid = 0;
	// its command name, empty where it cannot be read
	std::string name;
	// has the node open for writing
	bool writes = false;
	// holds a lock on the node
	bool locks = false;
};

// The processes other than this one that have the device (a block or
// character device, by type and number) open, as far as this process may
// look into them (its own user's processes; root's every one), and every
// process that holds a lock on the node file (the device of its file system
// and its inode), which /proc/locks shows whoever holds it.
std::vector<NodeUser> find_node_users(mode_t type, dev_t device, dev_t fileSystem, ino_t inode);

// The access mode (O_RDONLY, O_WRONLY or O_RDWR) that the text of
// /proc/PID/fdinfo/N gives; -1 when it gives none.
int fdinfo_access_mode(const std::string& text);

// The processes that hold a lock (not those waiting for one) on the file
// with this file system device and inode, from the text of /proc/locks.
std::vector<pid_t> lock_holders(const std::string& text, dev_t fileSystem, ino_t inode);

} // namespace BPrivate

#endif
