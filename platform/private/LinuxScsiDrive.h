#ifndef _BE_PRIVATE_LINUX_SCSI_DRIVE_H
#define _BE_PRIVATE_LINUX_SCSI_DRIVE_H

#include "DeviceDriver.h"
#include "NodeUsers.h"
#include "ScsiPassThrough.h"

#include <scsi/sg.h>
#include <sys/stat.h>

#include <cstdint>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

// One notice of the kernel's about a watched node: an inotify event's watch
// and mask.
struct NodeNotice
{
	int watch = -1;
	uint32_t mask = 0;
};

// Who asks for a node, as access to it is decided.
struct NodeCaller
{
	uid_t uid = 0;
	gid_t gid = 0;
	std::vector<gid_t> groups;
	std::string name;
};

// The host calls through which the real-drive driver reaches the kernel, so
// that a test can stand in for a kernel and its drives. A call that fails
// gives the host's errno as its status (HostErrors.h): Open the descriptor,
// or the error; the others B_OK or the error.
class NodeHost
{
public:
	virtual ~NodeHost();

	virtual int Open(const std::string& path, int flags) = 0;
	virtual void Close(int fd) = 0;
	virtual status_t Stat(const std::string& path, struct stat& status) = 0;
	virtual status_t StatDescriptor(int fd, struct stat& status) = 0;
	virtual status_t PassThrough(int fd, sg_io_hdr_t& request) = 0;
	// Below the sysfs root: a small attribute's text, a directory's names,
	// and what an entry is (its inode stands for one device's life).
	virtual status_t ReadSysfs(const std::string& path, std::string& text) = 0;
	virtual status_t ListSysfs(const std::string& path, std::vector<std::string>& names) = 0;
	virtual status_t StatSysfs(const std::string& path, struct stat& status) = 0;
	// The drives sysfs lists now: raw-file folder name -> block node path.
	virtual std::map<std::string, std::string> Drives() = 0;
	// For the hint on a refused open: this process, whether the node has an
	// access control list, and a group's name and listed members.
	virtual NodeCaller Caller() = 0;
	virtual bool HasAccessList(const std::string& path) = 0;
	virtual bool Group(gid_t gid, std::string& name, std::vector<std::string>& members) = 0;
	// The user of this name, if there is one: its id and its own group.
	virtual bool User(const std::string& name, uid_t& uid, gid_t& gid);
	// The kernel's notice of opens and closes of a node (inotify): a source
	// of notices (an error where there is none), a watch of one node on it
	// (its id, or an error), the notices come since the last read (without
	// waiting), and the source closed again.
	virtual int OpenNotices();
	virtual int WatchNode(int notices, const std::string& path);
	virtual void ReadNotices(int notices, std::vector<NodeNotice>& read);
	virtual void CloseNotices(int notices);
	// The other processes that have the device node open, or hold a lock on
	// it, as far as they can be seen (NodeUsers.h).
	virtual std::vector<NodeUser> Users(mode_t type, dev_t device, const struct stat& node);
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
// Nothing is held between requests: each request opens the drive and closes
// it again, so that the tray is never kept locked and a burner's exclusive
// open finds the drive free. The kernel answers each open of /dev/srN with
// commands of its own (TEST UNIT READY, GET EVENT STATUS NOTIFICATION) and
// each last close with PREVENT ALLOW MEDIUM REMOVAL, so a request goes
// through the drive's generic node /dev/sgN, whose opens send nothing, and
// through /dev/srN only where /dev/sgN cannot be opened. A generic node that
// another program holds exclusively (EBUSY) means the drive is being used,
// a burn perhaps: the request fails and nothing reaches the drive. So does a
// block node that another program has open for writing (as growisofs and
// libburn open it to burn) or holds a lock on (libburn): the kernel's notice
// of each open of the block node tells when to look at who has it open, and
// the driver's own opens, which it counts, are never a reason to look.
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
	~LinuxScsiDrive() override;
	LinuxScsiDrive(const LinuxScsiDrive&) = delete;
	LinuxScsiDrive& operator=(const LinuxScsiDrive&) = delete;

	status_t GetGeometry(device_geometry& geometry) override;
	status_t Command(raw_device_command& command) override;
	status_t GetMediaStatus(status_t& status) override;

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

	// What an open of a node was refused at: the node's owner, group, mode
	// and change time (an access control list changes the last).
	struct Refusal
	{
		uid_t owner = 0;
		gid_t group = 0;
		mode_t mode = 0;
		timespec changed = {};
	};

	status_t _OpenForRequest(int& fd);
	status_t _Locate(bool again, Location& location);
	status_t _Find(Location& location);
	status_t _Open(const std::string& path, mode_t type, dev_t device, int access, int& fd,
	               bool& refusedAnew);
	status_t _OpenNode(const std::string& path, mode_t type, dev_t device, int flags, int& fd);
	bool _HeldThroughBlockNode(const Location& location, std::string& holder);
	void _ReadNotices();
	std::string _GenericHolder(const Location& location);
	void _SetTaken(bool taken, const Location& location, const std::string& holder);
	std::string _Hint(const std::string& node, bool forWriting);
	bool _IsGroupForUsers(gid_t gid, const std::string& name);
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
	// refused opens, by node and access mode, while the node stays as it was
	std::map<std::pair<std::string, int>, Refusal> fRefusals;
	// The kernel's notice of opens and closes of the block node: the
	// source, the node watched and its watch, the driver's own opens of it
	// whose notice has not been read yet, its opens under way (notices are
	// read only when none is), the looks at /proc still to make, and who
	// holds the drive through its block node, empty for nobody.
	bool fNoticesAsked = false;
	int fNotices = -1;
	std::string fWatched;
	int fWatch = -1;
	int fOwnOpens = 0;
	int fOpening = 0;
	int fLooks = 0;
	std::string fHolder;
	// the media changes told so far, by answer (1) or by event (2): a change
	// that only one of them told, when, and which one told it
	bigtime_t fChangeTold = 0;
	int fChangeSources = 0;
	MediaWatch fMedia;
	// the kernel's media changes of the node counted so far, once known;
	// guarded by fLock
	bool fEventsKnown = false;
	uint64 fEventsSeen = 0;
	dev_t fEventsDevice = 0;
};

} // namespace BPrivate

#endif
