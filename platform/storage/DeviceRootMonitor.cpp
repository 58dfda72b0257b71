// The device root's watcher: inotify on the tree, and for the default root the
// kernel's device events too. Each batch of events is followed by a fresh look
// at the tree; what differs from the last look is told.

#include <DeviceRootMonitor.h>

#include <DeviceDriver.h>
#include <DriveHolds.h>
#include <KernelUevents.h>
#include <SmallFile.h>
#include <StoragePrivate.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "../kernel/RawDeviceFile.h"
#include "StorageUtils.h"

namespace BPrivate {

namespace {

// Whatever changes the set of raw files or what is in them.
const uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW;
// The host's device nodes: a drive's node that comes, goes, or is given to
// someone else (chmod, chown, an access control list).
const uint32_t kNodeMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
const char* const kNodeDirectory = "/dev";

// A plug brings several events at once (the SCSI device, its generic and its
// block node, their nodes in /dev): they are taken together when no other
// follows within this while, and never later than after the longest.
const int kSettleMs = 30;
const int kLongestSettleMs = 300;

std::atomic<int> sTestEventSocket(-1);

bool is_drive_node_name(const char* name)
{
	return (name[0] == 's' && (name[1] == 'r' || name[1] == 'g') && name[2] >= '0' &&
	        name[2] <= '9');
}

bool readable(const std::string& path)
{
	return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// A real drive can be reached through its block node or its SCSI generic one.
bool drive_node_readable(const std::string& node)
{
	if (readable(node))
		return true;
	std::string generics =
	    sysfs_root() + "/class/block/" + leaf_of(node.c_str()) + "/device/scsi_generic";
	FileDescriptor fd(open(generics.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	std::vector<std::string> names;
	if (!fd.IsValid() || read_directory_names(fd.Get(), &names) != B_OK)
		return false;
	for (const std::string& name : names) {
		if (is_drive_node_name(name.c_str()) && name[1] == 'g' &&
		    readable(std::string(kNodeDirectory) + "/" + name))
			return true;
	}
	return false;
}

// Whether the system can reach the drive that a raw file describes: the file
// itself, and for a real drive its node.
bool raw_file_readable(const std::string& path, bool* namesNode)
{
	*namesNode = false;
	if (!readable(path))
		return false;
	std::string text;
	// Not blocked by a FIFO put where a raw file belongs.
	if (read_small_file(AT_FDCWD, path.c_str(), &text, O_NONBLOCK) != B_OK)
		return true;
	std::optional<RawDeviceFile> file = ParseRawDeviceFile(text);
	if (!file || !file->IsNode())
		return true;
	*namesNode = true;
	// A drive that another program holds cannot be read until it is let go.
	return drive_node_readable(file->node) && !drive_is_held(file->node);
}

bool is_relevant_device_event(const char* data, size_t size)
{
	// "ACTION@DEVPATH", then "KEY=VALUE" fields, each ended by a NUL.
	for (size_t at = 0; at < size;) {
		const char* field = data + at;
		size_t length = strnlen(field, size - at);
		std::string text(field, length);
		if (text.compare(0, 10, "SUBSYSTEM=") == 0) {
			std::string subsystem = text.substr(10);
			return subsystem == "block" || subsystem == "scsi" || subsystem == "scsi_generic";
		}
		at += length + 1;
	}
	return false;
}

} // namespace

struct DeviceRootMonitor::RawFile
{
	dev_t device;
	ino_t directory;
	ino_t node;
	bool readable;
};

struct DeviceRootMonitor::Tree
{
	// Path below the root -> what was seen of it.
	std::map<std::string, RawFile> files;
	// Watch descriptor -> whether it watches the host's device nodes.
	std::map<int, bool> watches;
	bool namesNodes = false;
};

void set_device_event_socket(int fd)
{
	sTestEventSocket = fd;
}

status_t DeviceRootMonitor::GetRootNode(dev_t* device, ino_t* node)
{
	std::string root;
	bool isDefault;
	status_t status = get_device_root(&root, &isDefault);
	if (status != B_OK)
		return status;
	struct stat st;
	if (stat(root.c_str(), &st) != 0 &&
	    !(isDefault && update_device_root() == B_OK && stat(root.c_str(), &st) == 0))
		return status_for_errno(errno);
	*device = st.st_dev;
	*node = st.st_ino;
	return B_OK;
}

DeviceRootMonitor::DeviceRootMonitor(Listener listener)
    : fListener(std::move(listener)), fIsDefault(false), fDeviceEventsFromKernel(false),
      fTree(new Tree), fThread(-1), fStatus(B_NO_INIT)
{
	fStatus = get_device_root(&fRoot, &fIsDefault);
	if (fStatus != B_OK)
		return;
	fWake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	fFileEvents.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
	fReleases.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	if (!fWake.IsValid() || !fFileEvents.IsValid() || !fReleases.IsValid()) {
		fStatus = status_for_errno(errno);
		return;
	}
	add_drive_release_listener(fReleases.Get());

	if (fIsDefault) {
		int testSocket = sTestEventSocket;
		if (testSocket >= 0) {
			fDeviceEvents.Reset(fcntl(testSocket, F_DUPFD_CLOEXEC, 0));
		} else {
			// Where no device events reach this process (a container), the
			// nodes in /dev still tell of drives that come and go.
			fDeviceEvents.Reset(open_kernel_uevents());
			fDeviceEventsFromKernel = fDeviceEvents.IsValid();
		}
	}

	_Look(false);
	fThread = spawn_thread(_ThreadEntry, "node monitor", B_NORMAL_PRIORITY, this);
	if (fThread < 0) {
		fStatus = fThread;
		return;
	}
	resume_thread(fThread);
	fStatus = B_OK;
}

DeviceRootMonitor::~DeviceRootMonitor()
{
	if (fThread >= 0) {
		uint64_t one = 1;
		ssize_t written = write(fWake.Get(), &one, sizeof(one));
		(void)written; // an eventfd takes it unless it is full, and then it is awake anyway
		status_t ignored;
		wait_for_thread(fThread, &ignored);
	}
	if (fReleases.IsValid())
		remove_drive_release_listener(fReleases.Get());
	delete fTree;
}

int32 DeviceRootMonitor::_ThreadEntry(void* monitor)
{
	static_cast<DeviceRootMonitor*>(monitor)->_Run();
	return 0;
}

void DeviceRootMonitor::_Run()
{
	struct pollfd fds[4] = {{fWake.Get(), POLLIN, 0},
	                        {fFileEvents.Get(), POLLIN, 0},
	                        {fDeviceEvents.IsValid() ? fDeviceEvents.Get() : -1, POLLIN, 0},
	                        {fReleases.Get(), POLLIN, 0}};
	for (;;) {
		// Nothing is looked at until the kernel says something happened;
		// then what follows close behind is taken with it.
		bool changed = false;
		for (int waited = 0; !changed || waited < kLongestSettleMs; waited += kSettleMs) {
			int count = poll(fds, 4, changed ? kSettleMs : -1);
			if (count < 0 && errno == EINTR)
				continue;
			if (count < 0)
				return;
			if (count == 0)
				break;
			if (fds[0].revents != 0)
				return;
			if ((fds[1].revents & POLLIN) != 0 && _DrainFileEvents())
				changed = true;
			if ((fds[2].revents & POLLIN) != 0 && _DrainDeviceEvents())
				changed = true;
			if ((fds[3].revents & POLLIN) != 0) {
				// A drive that another program held is free again.
				uint64_t releases = 0;
				ssize_t drained = read(fReleases.Get(), &releases, sizeof(releases));
				(void)drained;
				changed = true;
			}
			// A source that can say no more is not asked again.
			for (struct pollfd& source : fds) {
				if ((source.revents & POLLIN) == 0 && (source.revents & (POLLERR | POLLHUP)) != 0)
					source.fd = -1;
			}
		}
		if (changed)
			_Look(true);
	}
}

bool DeviceRootMonitor::_DrainFileEvents()
{
	bool relevant = false;
	alignas(struct inotify_event) char buffer[4096];
	for (;;) {
		ssize_t length = read(fFileEvents.Get(), buffer, sizeof(buffer));
		if (length < 0 && errno == EINTR)
			continue;
		if (length <= 0)
			return relevant;
		for (ssize_t at = 0; at < length;) {
			const struct inotify_event* event =
			    reinterpret_cast<const struct inotify_event*>(buffer + at);
			at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
			if ((event->mask & IN_Q_OVERFLOW) != 0) {
				relevant = true;
				continue;
			}
			auto watch = fTree->watches.find(event->wd);
			if (watch == fTree->watches.end())
				continue;
			if ((event->mask & IN_IGNORED) != 0) {
				fTree->watches.erase(watch);
				continue;
			}
			// In /dev, only a drive's nodes matter; in the tree, the folders
			// and the raw files, never the other files beside them (a drive's
			// log written at every pass).
			if (watch->second) {
				if (event->len > 0 && is_drive_node_name(event->name))
					relevant = true;
			} else if (event->len == 0 || (event->mask & IN_ISDIR) != 0 ||
			           strcmp(event->name, kRawFileName) == 0) {
				relevant = true;
			}
		}
	}
}

bool DeviceRootMonitor::_DrainDeviceEvents()
{
	bool relevant = false;
	char buffer[8192];
	for (;;) {
		ssize_t length = receive_kernel_uevent(fDeviceEvents.Get(), buffer, sizeof(buffer),
		                                       fDeviceEventsFromKernel);
		if (length < 0)
			return relevant;
		if (length == 0)
			continue;
		if (is_relevant_device_event(buffer, static_cast<size_t>(length)))
			relevant = true;
	}
}

void DeviceRootMonitor::_Walk(Tree* tree, const std::string& path, const std::string& relative)
{
	// Watched before it is read, so that nothing made meanwhile is missed.
	int watch = inotify_add_watch(fFileEvents.Get(), path.c_str(), kTreeMask);
	if (watch >= 0)
		tree->watches[watch] = false;

	FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	std::vector<std::string> names;
	struct stat directory;
	if (!fd.IsValid() || fstat(fd.Get(), &directory) != 0 ||
	    read_directory_names(fd.Get(), &names) != B_OK)
		return;
	for (const std::string& name : names) {
		struct stat st;
		if (fstatat(fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		std::string childPath = join_path(path, name);
		std::string childRelative = relative.empty() ? name : join_path(relative, name);
		// Links to directories are not followed, as the walk of the drives
		// does not follow them.
		if (S_ISDIR(st.st_mode)) {
			_Walk(tree, childPath, childRelative);
		} else if (name == kRawFileName) {
			bool namesNode;
			RawFile file = {st.st_dev, directory.st_ino, st.st_ino,
			                raw_file_readable(childPath, &namesNode)};
			tree->files[childRelative] = file;
			tree->namesNodes = tree->namesNodes || namesNode;
		}
	}
}

void DeviceRootMonitor::_Look(bool tellChanges)
{
	if (fIsDefault)
		update_device_root();

	Tree* tree = new Tree;
	_Walk(tree, fRoot, std::string());
	if (fIsDefault || tree->namesNodes) {
		int watch = inotify_add_watch(fFileEvents.Get(), kNodeDirectory, kNodeMask);
		if (watch >= 0)
			tree->watches[watch] = true;
	}
	// What left the tree (a directory moved out of it) is watched no more.
	for (const auto& [watch, isNodes] : fTree->watches) {
		if (tree->watches.count(watch) == 0)
			inotify_rm_watch(fFileEvents.Get(), watch);
	}

	std::vector<DeviceRootChange> changes;
	for (const auto& [path, file] : fTree->files) {
		auto now = tree->files.find(path);
		if (now == tree->files.end() || now->second.node != file.node)
			changes.push_back(
			    {DeviceRootChange::kRemoved, file.device, file.directory, file.node, kRawFileName});
	}
	for (const auto& [path, file] : tree->files) {
		auto before = fTree->files.find(path);
		if (before == fTree->files.end() || before->second.node != file.node)
			changes.push_back(
			    {DeviceRootChange::kCreated, file.device, file.directory, file.node, kRawFileName});
		else if (before->second.readable != file.readable)
			changes.push_back({DeviceRootChange::kReadabilityChanged, file.device, file.directory,
			                   file.node, kRawFileName});
	}

	delete fTree;
	fTree = tree;
	// A drive pulled out is let go of at once, not at a request that will
	// never come now that the drive is gone.
	if (std::any_of(changes.begin(), changes.end(), [](const DeviceRootChange& change) {
		    return change.kind == DeviceRootChange::kRemoved;
	    }))
		forget_gone_raw_files();
	if (tellChanges && !changes.empty())
		fListener(changes);
}

} // namespace BPrivate
