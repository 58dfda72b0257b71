#ifndef _BE_PRIVATE_LINUX_SCSI_DRIVE_H
#define _BE_PRIVATE_LINUX_SCSI_DRIVE_H

#include "DeviceDriver.h"
#include "ScsiPassThrough.h"

#include <scsi/sg.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

// The host calls through which the real-drive driver reaches the kernel, so
// that a test can stand in for a kernel and its drives. Open and Close return
// as the POSIX calls do (errno set on failure); the others return 0 or the
// errno value.
class NodeHost
{
public:
	virtual ~NodeHost();

	virtual int Open(const std::string& path, int flags) = 0;
	virtual void Close(int fd) = 0;
	virtual int Stat(const std::string& path, struct stat& status) = 0;
	virtual int StatDescriptor(int fd, struct stat& status) = 0;
	virtual int PassThrough(int fd, sg_io_hdr_t& request) = 0;
	// Below the sysfs root: a small attribute's text, and a directory's names.
	virtual int ReadSysfs(const std::string& path, std::string& text) = 0;
	virtual int ListSysfs(const std::string& path, std::vector<std::string>& names) = 0;
	// One whole line for the process's standard error.
	virtual void Say(const std::string& line) = 0;
	// How many media changes of the block device the kernel has told of
	// (MediaEvents.h).
	virtual uint64 MediaChanges(dev_t device);

	// The kernel itself.
	static NodeHost& Kernel();
};

// A real drive: a host CD/DVD node ("/dev/srN"), reached through SG_IO.
//
// The kernel answers each open of /dev/srN with commands of its own (TEST
// UNIT READY, GET EVENT STATUS NOTIFICATION) and each last close with PREVENT
// ALLOW MEDIUM REMOVAL, so the driver speaks through the drive's generic node
// /dev/sgN, whose opens send nothing; where that cannot be opened, through
// /dev/srN. Either is opened once and kept while the driver lives, and
// dropped when a request finds the drive gone (ENODEV, ENXIO) or the node
// standing for another device.
class LinuxScsiDrive : public DeviceDriver
{
public:
	explicit LinuxScsiDrive(const std::string& node, NodeHost& host = NodeHost::Kernel());

	int GetGeometry(device_geometry& geometry) override;
	int Command(raw_device_command& command) override;
	int GetMediaStatus(status_t& status) override;

private:
	struct Channel;

	int _Channel(const struct stat& node, std::shared_ptr<Channel>& channel);
	int _OpenGeneric(const struct stat& node, int flags);
	int _OpenNode(const struct stat& node, int flags);
	void _SayOnce(const std::string& text);

	std::string fNode;
	NodeHost& fHost;
	// guards fChannel; never held across a request
	std::mutex fLock;
	std::shared_ptr<Channel> fChannel;
	MediaWatch fMedia;
	// the kernel's media changes of the node counted so far, once known;
	// guarded by fLock
	bool fEventsKnown = false;
	uint64 fEventsSeen = 0;
};

} // namespace BPrivate

#endif
