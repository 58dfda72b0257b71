#ifndef _BE_PRIVATE_DEVICE_ROOT_MONITOR_H
#define _BE_PRIVATE_DEVICE_ROOT_MONITOR_H

// Watches the device root for the node monitor: raw device files that come
// and go, and drives that become readable or unreadable. The Storage Kit
// knows the tree; the Application Kit turns what it sees into messages.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <OS.h>
#include <SupportDefs.h>

#include <FileDescriptor.h>

namespace BPrivate {

// One change below the device root, with the fields of its node monitor
// message.
struct DeviceRootChange
{
	enum Kind { kCreated, kRemoved, kReadabilityChanged };

	Kind kind;
	dev_t device;
	ino_t directory;
	ino_t node;
	std::string name;
};

class DeviceRootMonitor
{
public:
	// Called on the monitor's own thread with the changes of one look at the
	// tree, never with none.
	typedef std::function<void(const std::vector<DeviceRootChange>&)> Listener;

	// Watches from now on: the default root from the kernel's device events
	// (brought up to date before the listener hears of a change), a tree
	// that BE_DEVICE_ROOT names from its own changes. Never by polling.
	explicit DeviceRootMonitor(Listener listener);
	// Ends the monitor's thread and waits for it.
	~DeviceRootMonitor();
	DeviceRootMonitor(const DeviceRootMonitor&) = delete;
	DeviceRootMonitor& operator=(const DeviceRootMonitor&) = delete;

	status_t InitCheck() const { return fStatus; }

	// The device and inode of the device root, as watch_node is given them.
	static status_t GetRootNode(dev_t* device, ino_t* node);

private:
	struct RawFile;
	struct Tree;

	static int32 _ThreadEntry(void* monitor);
	void _Run();
	bool _DrainFileEvents();
	bool _DrainDeviceEvents();
	void _Walk(Tree* tree, const std::string& path, const std::string& relative);
	void _Look(bool tellChanges);

	Listener fListener;
	std::string fRoot;
	bool fIsDefault;
	FileDescriptor fWake;
	FileDescriptor fFileEvents;
	FileDescriptor fDeviceEvents;
	// woken when a drive that another program held is let go
	FileDescriptor fReleases;
	bool fDeviceEventsFromKernel;
	Tree* fTree;
	thread_id fThread;
	status_t fStatus;
};

// Tests: the default root's device events are read from this socket, one
// datagram an event in the kernel's uevent form, instead of the kernel's; -1
// goes back to the kernel's. Takes effect for monitors made afterwards; the
// caller keeps the descriptor.
void set_device_event_socket(int fd);

} // namespace BPrivate

#endif
