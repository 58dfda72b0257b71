#ifndef _BE_PRIVATE_LINUX_SCSI_DRIVE_H
#define _BE_PRIVATE_LINUX_SCSI_DRIVE_H

#include "DeviceDriver.h"

#include <scsi/sg.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

// Who asks for a node, as access to it is decided.
struct NodeCaller
{
	uid_t uid = 0;
	gid_t gid = 0;
	std::vector<gid_t> groups;
	std::string name;
};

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
	// Below the sysfs root: a small attribute's text, a directory's names,
	// and what an entry is (its inode stands for one device's life).
	virtual int ReadSysfs(const std::string& path, std::string& text) = 0;
	virtual int ListSysfs(const std::string& path, std::vector<std::string>& names) = 0;
	virtual int StatSysfs(const std::string& path, struct stat& status) = 0;
	// The drives sysfs lists now: raw-file folder name -> block node path.
	virtual std::map<std::string, std::string> Drives() = 0;
	// For the hint on a refused open: this process, whether the node has an
	// access control list, and a group's name and listed members.
	virtual NodeCaller Caller() = 0;
	virtual bool HasAccessList(const std::string& path) = 0;
	virtual bool Group(gid_t gid, std::string& name, std::vector<std::string>& members) = 0;
	// One whole line for the process's standard error.
	virtual void Say(const std::string& line) = 0;

	// The kernel itself.
	static NodeHost& Kernel();
};

// A real drive: a host CD/DVD node ("/dev/srN"), reached through SG_IO.
//
// Nothing is held between requests: each request opens the drive and closes
// it again, so that the tray is never kept locked and a burner's exclusive
// open finds the drive free. The kernel answers each open of /dev/srN with
// commands of its own (TEST UNIT READY, GET EVENT STATUS NOTIFICATION) and
// each last close with PREVENT ALLOW MEDIUM REMOVAL, so a request goes
// through the drive's generic node /dev/sgN, whose opens send nothing, and
// through /dev/srN only where /dev/sgN cannot be opened. A generic node that
// another program holds exclusively (EBUSY) means the drive is being used,
// a burn perhaps: the request fails and nothing reaches the drive.
//
// The raw file's folder names the drive (as the default device root names
// it); when its node is gone or now stands for another device, the drive's
// current node is found through sysfs by that name.
class LinuxScsiDrive : public DeviceDriver
{
public:
	// node: the raw file's node; name: the raw file's folder name.
	LinuxScsiDrive(const std::string& node, const std::string& name,
	               NodeHost& host = NodeHost::Kernel());

	int GetGeometry(device_geometry& geometry) override;
	int Command(raw_device_command& command) override;

private:
	// Where the drive is now, as last seen.
	struct Location
	{
		std::string node;
		dev_t device = 0;
		// the inode of the sysfs device, new for each device the kernel makes
		ino_t sysfsDevice = 0;
		// "sg3", or empty when the drive shows none
		std::string generic;
		dev_t genericDevice = 0;
	};

	int _OpenForRequest(int& fd);
	int _Locate(bool again, Location& location);
	int _Find(Location& location);
	int _OpenNode(const std::string& path, mode_t type, dev_t device, int flags, int& fd);
	void _SetTaken(bool taken, const Location& location);
	std::string _Hint(const std::string& node, bool forWriting);
	void _SayOnce(const std::string& text);
	void _Say(const std::string& text);

	const std::string fNode;
	const std::string fName;
	NodeHost& fHost;
	// guards what follows; never held across an open or a request
	std::mutex fLock;
	bool fLocated = false;
	Location fLocation;
	// sysfs once listed the drive by fName
	bool fNameSeen = false;
	// another program held the drive at the last request
	bool fTaken = false;
};

} // namespace BPrivate

#endif
