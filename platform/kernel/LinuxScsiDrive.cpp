#include <LinuxScsiDrive.h>

#include <CAM.h>
#include <DriveHolds.h>
#include <HostErrors.h>
#include <MediaEvents.h>
#include <NodeUsers.h>
#include <OS.h>
#include <ScsiPassThrough.h>
#include <SmallFile.h>
#include <StoragePrivate.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace BPrivate {

namespace {

// Every open: O_NONBLOCK, so that a drive without a disc opens, the tray is
// never locked and an exclusively held generic node answers EBUSY at once;
// O_CLOEXEC, so that nothing the host starts inherits it. Never O_EXCL: the
// moment it held the drive would be the moment a burner's own exclusive
// open failed.
const int kOpenFlags = O_NONBLOCK | O_CLOEXEC;

// An opened node that no longer stands for the located device.
const status_t kMoved = kStaleHandle;

// What the kernel tells of the block node: every open and close of it.
const uint32_t kNoticeMask = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

// The first user id that Debian gives people (login.defs' UID_MIN); below it
// are the system's own accounts, whose groups are none for people to join.
const uid_t kFirstPersonId = 1000;

// A drive tells of a new disc by a UNIT ATTENTION, and a kernel that polls
// the drive (every 2 s where udev has it poll) tells of it by an event; one
// of them may come a poll after the other. Within this while they are one
// change; no disc is taken out and another put in and read so fast.
const bigtime_t kOneChange = 5000000;
const int kToldByAnswer = 1;
const int kToldByEvent = 2;

std::string sysfs_path(const std::string& path)
{
	return sysfs_root() + "/" + path;
}

class KernelHost : public NodeHost
{
public:
	int Open(const std::string& path, int flags) override
	{
		const int fd = open(path.c_str(), flags);
		return fd >= 0 ? fd : status_for_host_error(errno);
	}

	void Close(int fd) override { close(fd); }

	status_t Stat(const std::string& path, struct stat& status) override
	{
		return stat(path.c_str(), &status) == 0 ? B_OK : status_for_host_error(errno);
	}

	status_t StatDescriptor(int fd, struct stat& status) override
	{
		return fstat(fd, &status) == 0 ? B_OK : status_for_host_error(errno);
	}

	status_t PassThrough(int fd, sg_io_hdr_t& request) override
	{
		return ::ioctl(fd, SG_IO, &request) == 0 ? B_OK : status_for_host_error(errno);
	}

	status_t ReadSysfs(const std::string& path, std::string& text) override
	{
		return read_small_file(AT_FDCWD, sysfs_path(path).c_str(), &text);
	}

	status_t ListSysfs(const std::string& path, std::vector<std::string>& names) override
	{
		DIR* directory = opendir(sysfs_path(path).c_str());
		if (directory == NULL)
			return status_for_host_error(errno);
		while (dirent* entry = readdir(directory)) {
			std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		closedir(directory);
		return B_OK;
	}

	status_t StatSysfs(const std::string& path, struct stat& status) override
	{
		return stat(sysfs_path(path).c_str(), &status) == 0 ? B_OK : status_for_host_error(errno);
	}

	std::map<std::string, std::string> Drives() override
	{
		std::map<std::string, std::string> drives;
		for (const SysfsDrive& drive : list_sysfs_drives())
			drives[drive.name] = "/dev/" + drive.node;
		return drives;
	}

	NodeCaller Caller() override
	{
		NodeCaller caller;
		caller.uid = getuid();
		caller.gid = getgid();
		int count = getgroups(0, NULL);
		if (count > 0) {
			caller.groups.resize(static_cast<size_t>(count));
			count = getgroups(count, caller.groups.data());
			caller.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
		}
		std::vector<char> buffer(16384);
		struct passwd entry;
		struct passwd* found = NULL;
		if (getpwuid_r(caller.uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
		    found != NULL)
			caller.name = found->pw_name;
		return caller;
	}

	bool HasAccessList(const std::string& path) override
	{
		return getxattr(path.c_str(), "system.posix_acl_access", NULL, 0) > 0;
	}

	bool Group(gid_t gid, std::string& name, std::vector<std::string>& members) override
	{
		std::vector<char> buffer(65536);
		struct group entry;
		struct group* found = NULL;
		if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == NULL)
			return false;
		name = found->gr_name;
		for (char** member = found->gr_mem; member != NULL && *member != NULL; member++)
			members.push_back(*member);
		return true;
	}

	bool User(const std::string& name, uid_t& uid, gid_t& gid) override
	{
		std::vector<char> buffer(16384);
		struct passwd entry;
		struct passwd* found = NULL;
		if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
		    found == NULL)
			return false;
		uid = found->pw_uid;
		gid = found->pw_gid;
		return true;
	}

	int OpenNotices() override
	{
		const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		return fd >= 0 ? fd : status_for_host_error(errno);
	}

	int WatchNode(int notices, const std::string& path) override
	{
		const int watch = inotify_add_watch(notices, path.c_str(), kNoticeMask);
		return watch >= 0 ? watch : status_for_host_error(errno);
	}

	void ReadNotices(int notices, std::vector<NodeNotice>& read) override
	{
		alignas(struct inotify_event) char buffer[4096];
		for (;;) {
			ssize_t length = ::read(notices, buffer, sizeof(buffer));
			if (length < 0 && errno == EINTR)
				continue;
			if (length <= 0)
				return;
			for (ssize_t at = 0; at < length;) {
				const struct inotify_event* event =
				    reinterpret_cast<const struct inotify_event*>(buffer + at);
				at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
				read.push_back({event->wd, event->mask});
			}
		}
	}

	void CloseNotices(int notices) override { close(notices); }

	std::vector<NodeUser> Users(mode_t type, dev_t device, const struct stat& node) override
	{
		return find_node_users(type, device, node.st_dev, node.st_ino);
	}

	uint64 MediaChanges(dev_t device) override { return MediaEvents::Kernel().Changes(device); }

	void Say(const std::string& line) override
	{
		std::string whole = line + "\n";
		ssize_t written = write(STDERR_FILENO, whole.data(), whole.size());
		(void)written;
	}
};

// "21:3" -> the device number; false for anything else.
bool parse_device_number(const std::string& text, dev_t& device)
{
	unsigned int major = 0;
	unsigned int minor = 0;
	char end = 0;
	if (sscanf(text.c_str(), "%u:%u%c", &major, &minor, &end) < 2 || (end != 0 && end != '\n'))
		return false;
	device = makedev(major, minor);
	return true;
}

bool is_generic_name(const std::string& name)
{
	if (name.size() < 3 || name.compare(0, 2, "sg") != 0)
		return false;
	for (size_t i = 2; i < name.size(); i++) {
		if (name[i] < '0' || name[i] > '9')
			return false;
	}
	return true;
}

// The sysfs directory of the SCSI device behind a block device.
std::string device_directory(dev_t node)
{
	return "dev/block/" + std::to_string(major(node)) + ":" + std::to_string(minor(node)) +
	       "/device";
}

bool is_denied(status_t error)
{
	return error == B_PERMISSION_DENIED || error == kNotPermitted || error == B_READ_ONLY_DEVICE;
}

std::string octal_mode(mode_t mode)
{
	char text[8];
	snprintf(text, sizeof(text), "%04o", static_cast<unsigned int>(mode & 07777));
	return text;
}

std::mutex& sToldLock = *new std::mutex;
std::set<std::string>& sTold = *new std::set<std::string>;

} // namespace

NodeHost::~NodeHost() = default;

uint64 NodeHost::MediaChanges(dev_t /*device*/)
{
	return 0;
}

bool NodeHost::User(const std::string& /*name*/, uid_t& /*uid*/, gid_t& /*gid*/)
{
	return false;
}

int NodeHost::OpenNotices()
{
	return B_UNSUPPORTED;
}

int NodeHost::WatchNode(int /*notices*/, const std::string& /*path*/)
{
	return B_UNSUPPORTED;
}

void NodeHost::ReadNotices(int /*notices*/, std::vector<NodeNotice>& /*read*/) {}

void NodeHost::CloseNotices(int /*notices*/) {}

std::vector<NodeUser> NodeHost::Users(mode_t /*type*/, dev_t /*device*/,
                                      const struct stat& /*node*/)
{
	return {};
}

NodeHost& NodeHost::Kernel()
{
	static KernelHost* sKernel = new KernelHost;
	return *sKernel;
}

LinuxScsiDrive::LinuxScsiDrive(const std::string& node, const std::string& name, NodeHost& host)
    : fNode(node), fName(name), fHost(host)
{
}

LinuxScsiDrive::~LinuxScsiDrive()
{
	if (fNotices >= 0)
		fHost.CloseNotices(fNotices);
	// Whoever holds it, this driver no longer tells.
	if (fTaken)
		set_drive_held(fLocation.node, false);
}

status_t LinuxScsiDrive::GetGeometry(device_geometry& geometry)
{
	// The kernel's own word on what the node is: its SCSI peripheral type.
	Location location;
	status_t error = _Locate(false, location);
	if (error != B_OK)
		return error;

	std::string text;
	if (fHost.ReadSysfs(device_directory(location.device) + "/type", text) != B_OK)
		return kNoSuchDevice;
	char* end = NULL;
	long type = strtol(text.c_str(), &end, 10);
	if (end == text.c_str() || type < 0 || type > 0x1F)
		return kNoSuchDevice;

	pass_through_geometry(static_cast<int>(type), geometry);
	return B_OK;
}

status_t LinuxScsiDrive::Command(raw_device_command& command)
{
	sg_io_hdr_t request;
	status_t error = make_pass_through_request(command, request);
	if (error != B_OK) {
		command.cam_status = CAM_REQ_INVALID;
		return error;
	}

	int fd = -1;
	error = _OpenForRequest(fd);
	if (error != B_OK) {
		command.cam_status = error == B_BUSY ? CAM_BUSY : CAM_DEV_NOT_THERE;
		return error;
	}
	error = fHost.PassThrough(fd, request);
	fHost.Close(fd);
	if (error != B_OK) {
		if (error == kNoSuchDevice || error == kNoSuchDeviceOrAddress) {
			// The drive went away; the next request looks for it again.
			std::lock_guard<std::mutex> locker(fLock);
			fLocated = false;
			command.cam_status = CAM_DEV_NOT_THERE;
		} else {
			command.cam_status = CAM_REQ_CMP_ERR;
		}
		return error;
	}
	take_pass_through_outcome(request, command);
	fMedia.See(request);
	return B_OK;
}

status_t LinuxScsiDrive::GetMediaStatus(status_t& status)
{
	status = fMedia.Take();
	Location location;
	if (_Locate(false, location) != B_OK)
		return B_OK;
	// Counted from the first look on: what came before it is no news. A
	// drive found at another node since may hold another disc.
	const uint64 changes = fHost.MediaChanges(location.device);
	std::lock_guard<std::mutex> locker(fLock);
	int told = status == B_DEV_MEDIA_CHANGED ? kToldByAnswer : 0;
	if (fEventsKnown && (changes != fEventsSeen || location.device != fEventsDevice))
		told |= kToldByEvent;
	fEventsKnown = true;
	fEventsSeen = changes;
	fEventsDevice = location.device;
	if (told == 0)
		return B_OK;

	// One change, told by the drive's answer and the kernel's event alike,
	// is one change: the second to tell of it, soon after the first, is no
	// news.
	const bigtime_t now = system_time();
	if (fChangeSources != 0 && (told & fChangeSources) == 0 && now - fChangeTold < kOneChange) {
		fChangeSources = 0;
		if (status == B_DEV_MEDIA_CHANGED)
			status = B_OK;
		return B_OK;
	}
	fChangeTold = now;
	fChangeSources = told == (kToldByAnswer | kToldByEvent) ? 0 : told;
	status = B_DEV_MEDIA_CHANGED;
	return B_OK;
}

status_t LinuxScsiDrive::_OpenForRequest(int& fd)
{
	// A node found standing for another device than the one located is
	// looked for once more.
	for (int round = 0; round < 2; round++) {
		Location location;
		status_t error = _Locate(round > 0, location);
		if (error != B_OK)
			return error;

		std::string holder;
		if (_HeldThroughBlockNode(location, holder)) {
			_SetTaken(true, location, holder);
			return B_BUSY;
		}

		// Read-write where the user may: the kernel's command filter refuses
		// SET CD SPEED on a descriptor open only for reading. The generic
		// node first at each step, since its opens and closes send the drive
		// nothing. An open refused before is not tried again while the node
		// stays as it was; what refuses it is told when it is met anew.
		status_t refusal = B_OK;
		bool refusedAnew = false;
		for (int access : {O_RDWR, O_RDONLY}) {
			bool genericRefused = false;
			error = location.generic.empty()
			            ? B_ENTRY_NOT_FOUND
			            : _Open("/dev/" + location.generic, S_IFCHR, location.genericDevice, access,
			                    fd, refusedAnew);
			if (error == B_BUSY) {
				// Another program holds the drive; its other node is no way
				// round that.
				_SetTaken(true, location,
				          _GenericHolder(location) + "/dev/" + location.generic +
				              " is open exclusively");
				return B_BUSY;
			}
			// A generic node that is another device's even as sysfs was read
			// just now is no way to the drive.
			if (error == kMoved && round == 0)
				break;
			if (is_denied(error))
				genericRefused = true;
			const bool throughBlockNode = error != B_OK;
			if (throughBlockNode)
				error = _Open(location.node, S_IFBLK, location.device, access, fd, refusedAnew);
			if (error == kMoved)
				break;
			if (error == B_OK) {
				_SetTaken(false, location, std::string());
				if (refusedAnew && access == O_RDONLY)
					_SayOnce(location.node + " is read-only for you, so its speed cannot be set: " +
					         _Hint(location.node, true));
				if (refusedAnew && throughBlockNode && genericRefused) {
					const std::string generic = "/dev/" + location.generic;
					_SayOnce(generic +
					         " is refused to you, so a program that holds it (a burner) " +
					         "cannot be seen, and " + location.node +
					         " is sent its speed even then: " + _Hint(generic, false));
				}
				return B_OK;
			}
			refusal = error;
			if (!is_denied(error))
				break;
		}
		if (error == kMoved)
			continue;
		if (is_denied(refusal) && refusedAnew)
			_SayOnce("cannot open " + location.node +
			         ": permission denied: " + _Hint(location.node, false));
		return refusal;
	}
	return kNoSuchDevice;
}

status_t LinuxScsiDrive::_Locate(bool again, Location& location)
{
	std::lock_guard<std::mutex> locker(fLock);
	if (fLocated && !again) {
		// Still the same device at the same node: the kernel makes a new
		// sysfs device, with a new inode, for each drive it finds.
		struct stat node;
		struct stat device;
		if (fHost.Stat(fLocation.node, node) == B_OK && S_ISBLK(node.st_mode) &&
		    node.st_rdev == fLocation.device &&
		    fHost.StatSysfs(device_directory(node.st_rdev), device) == B_OK &&
		    device.st_ino == fLocation.sysfsDevice) {
			location = fLocation;
			return B_OK;
		}
	}

	fLocated = false;
	status_t error = _Find(fLocation);
	if (error != B_OK)
		return error;
	fLocated = true;
	location = fLocation;
	return B_OK;
}

status_t LinuxScsiDrive::_Find(Location& location)
{
	location = Location();
	location.node = fNode;
	if (!fName.empty()) {
		std::map<std::string, std::string> drives = fHost.Drives();
		auto found = drives.find(fName);
		if (found != drives.end()) {
			location.node = found->second;
			fNameSeen = true;
		} else if (fNameSeen) {
			// The drive is gone; its old node may be another drive's now.
			return kNoSuchDevice;
		}
		// A name sysfs never gave belongs to a tree laid out by hand: its
		// node is taken as written.
	}

	struct stat node;
	status_t error = fHost.Stat(location.node, node);
	if (error != B_OK)
		return error;
	if (!S_ISBLK(node.st_mode))
		return kNoSuchDevice;
	location.device = node.st_rdev;
	const std::string directory = device_directory(node.st_rdev);
	struct stat device;
	if (fHost.StatSysfs(directory, device) == B_OK)
		location.sysfsDevice = device.st_ino;

	std::vector<std::string> names;
	if (fHost.ListSysfs(directory + "/scsi_generic", names) != B_OK)
		return B_OK;
	std::sort(names.begin(), names.end());
	for (const std::string& name : names) {
		std::string text;
		dev_t generic = 0;
		std::string attribute = directory;
		attribute.append("/scsi_generic/").append(name).append("/dev");
		if (is_generic_name(name) && fHost.ReadSysfs(attribute, text) == B_OK &&
		    parse_device_number(text, generic)) {
			location.generic = name;
			location.genericDevice = generic;
			break;
		}
	}
	return B_OK;
}

// Opens the node with the access mode unless that was refused before and the
// node is as it was then; a refusal met anew is remembered and marked in
// refusedAnew.
status_t LinuxScsiDrive::_Open(const std::string& path, mode_t type, dev_t device, int access,
                               int& fd, bool& refusedAnew)
{
	const auto key = std::make_pair(path, access);
	struct stat status;
	bool known = false;
	{
		std::lock_guard<std::mutex> locker(fLock);
		known = fRefusals.count(key) != 0;
	}
	if (known) {
		// The user's own rights stay as this login made them; only the
		// node's owner, group, mode or access control list can change.
		const bool looked = fHost.Stat(path, status) == B_OK;
		std::lock_guard<std::mutex> locker(fLock);
		auto found = fRefusals.find(key);
		if (looked && found != fRefusals.end() && found->second.owner == status.st_uid &&
		    found->second.group == status.st_gid && found->second.mode == status.st_mode &&
		    found->second.changed.tv_sec == status.st_ctim.tv_sec &&
		    found->second.changed.tv_nsec == status.st_ctim.tv_nsec)
			return B_PERMISSION_DENIED;
		if (found != fRefusals.end())
			fRefusals.erase(found);
	}

	status_t error = _OpenNode(path, type, device, access, fd);
	if (is_denied(error) && fHost.Stat(path, status) == B_OK) {
		std::lock_guard<std::mutex> locker(fLock);
		fRefusals[key] = {status.st_uid, status.st_gid, status.st_mode, status.st_ctim};
	}
	if (is_denied(error))
		refusedAnew = true;
	return error;
}

// Opens the node, and keeps it only if it is still the device located: a node
// name that the kernel gave to another device meanwhile is kMoved. The
// driver's own opens of the block node are counted, so that their notices
// are known for its own.
status_t LinuxScsiDrive::_OpenNode(const std::string& path, mode_t type, dev_t device, int flags,
                                   int& fd)
{
	const bool counted = type == S_IFBLK;
	if (counted) {
		std::lock_guard<std::mutex> locker(fLock);
		fOpening++;
	}
	fd = fHost.Open(path, flags | kOpenFlags);
	const status_t openError = fd < 0 ? fd : B_OK;
	if (counted) {
		std::lock_guard<std::mutex> locker(fLock);
		fOpening--;
		if (fd >= 0 && fWatch >= 0 && path == fWatched)
			fOwnOpens++;
	}
	if (fd < 0) {
		fd = -1;
		return openError;
	}
	struct stat status;
	if (fHost.StatDescriptor(fd, status) != B_OK || (status.st_mode & S_IFMT) != type ||
	    status.st_rdev != device) {
		fHost.Close(fd);
		fd = -1;
		return kMoved;
	}
	return B_OK;
}

// Whether another program holds the drive through its block node: has it
// open for writing, or holds a lock on it. Looked at in /proc only when the
// kernel told of another program's open of the node (and at the next request
// too, since a descriptor shows there a moment after the open's notice), of
// a close while it was held, or when the node is first watched; never while
// only this driver opens the drive.
bool LinuxScsiDrive::_HeldThroughBlockNode(const Location& location, std::string& holder)
{
	{
		std::lock_guard<std::mutex> locker(fLock);
		// Asked for once: where the kernel gives no notice (no inotify
		// left), the drive is used as before, its block node unwatched.
		if (!fNoticesAsked) {
			fNotices = fHost.OpenNotices();
			fNoticesAsked = true;
		}
		if (fNotices < 0)
			return false;
		if (fWatch < 0 || fWatched != location.node) {
			fWatch = fHost.WatchNode(fNotices, location.node);
			fWatched = location.node;
			fOwnOpens = 0;
			fHolder.clear();
			// A program that held the drive before it was watched gave no
			// notice.
			fLooks = fWatch >= 0 ? 1 : 0;
		}
		if (fWatch < 0)
			return false;
		if (fOpening == 0)
			_ReadNotices();
		if (fLooks == 0) {
			holder = fHolder;
			return !holder.empty();
		}
		fLooks--;
	}

	struct stat node;
	std::string found;
	if (fHost.Stat(location.node, node) == B_OK) {
		for (const NodeUser& user : fHost.Users(S_IFBLK, location.device, node)) {
			if (!user.writes && !user.locks)
				continue;
			found = (user.name.empty() ? std::string() : user.name + ", ") + "process " +
			        std::to_string(user.pid) + ": " + location.node +
			        (user.writes ? " is open for writing" : " is locked");
			break;
		}
	}
	std::lock_guard<std::mutex> locker(fLock);
	fHolder = found;
	holder = found;
	return !holder.empty();
}

// Takes the notices come since the last read. Called with fLock held, while
// none of the driver's own opens is under way, so that each of those has
// been counted before its notice is read.
void LinuxScsiDrive::_ReadNotices()
{
	std::vector<NodeNotice> notices;
	fHost.ReadNotices(fNotices, notices);
	for (const NodeNotice& notice : notices) {
		if ((notice.mask & IN_Q_OVERFLOW) != 0) {
			// Lost: anything may have come meanwhile.
			fOwnOpens = 0;
			fLooks = std::max(fLooks, 2);
			continue;
		}
		if (notice.watch != fWatch)
			continue;
		if ((notice.mask & IN_IGNORED) != 0) {
			// The node is gone; a new one is watched at the next request.
			fWatch = -1;
			continue;
		}
		if ((notice.mask & IN_OPEN) != 0) {
			if (fOwnOpens > 0)
				fOwnOpens--;
			else
				fLooks = 2;
		}
		if ((notice.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0 && !fHolder.empty())
			fLooks = std::max(fLooks, 1);
	}
}

// "wodim, process 812: " for the program that has the generic node open,
// where one can be seen; else empty.
std::string LinuxScsiDrive::_GenericHolder(const Location& location)
{
	{
		std::lock_guard<std::mutex> locker(fLock);
		// Looked for once, when the drive is taken.
		if (fTaken)
			return std::string();
	}
	const std::string generic = "/dev/" + location.generic;
	struct stat node;
	if (fHost.Stat(generic, node) != B_OK)
		return std::string();
	for (const NodeUser& user : fHost.Users(S_IFCHR, location.genericDevice, node)) {
		if (user.name.empty())
			return "process " + std::to_string(user.pid) + ": ";
		return user.name + ", process " + std::to_string(user.pid) + ": ";
	}
	return std::string();
}

void LinuxScsiDrive::_SetTaken(bool taken, const Location& location, const std::string& holder)
{
	{
		std::lock_guard<std::mutex> locker(fLock);
		if (fTaken == taken)
			return;
		fTaken = taken;
	}
	set_drive_held(location.node, taken);
	if (taken)
		_Say(location.node + " is held by another program (" + holder +
		     "), so it is sent nothing until it is free");
	else
		_Say(location.node + " is free again");
}

// What keeps the user from opening the node as asked, and the way round it.
std::string LinuxScsiDrive::_Hint(const std::string& node, bool forWriting)
{
	struct stat status;
	if (fHost.Stat(node, status) != B_OK)
		return "it cannot be looked at";
	if (fHost.HasAccessList(node))
		return "an access control list on it refuses you (getfacl " + node + ")";

	const NodeCaller caller = fHost.Caller();
	std::string group;
	std::vector<std::string> members;
	if (!fHost.Group(status.st_gid, group, members))
		group = std::to_string(status.st_gid);
	// Only read access (a read-only node), or none at all.
	const mode_t wanted = forWriting ? 2 : 4;
	const std::string mode = octal_mode(status.st_mode);
	const mode_t groupBits = (status.st_mode >> 3) & 7;
	const bool inGroup =
	    caller.gid == status.st_gid ||
	    std::find(caller.groups.begin(), caller.groups.end(), status.st_gid) != caller.groups.end();
	const char* const noSession = "; no login session's device access (uaccess) is set on it";

	if (caller.uid == status.st_uid) {
		return "you own it, but its mode " + mode +
		       (forWriting ? " lets you only read it" : " keeps you out");
	}
	if (inGroup) {
		return "you are in its group " + group + ", but " + node + " has mode " + mode +
		       (forWriting ? ", which lets the group only read it"
		                   : ", which keeps the group out") +
		       noSession;
	}
	if ((groupBits & wanted) == 0) {
		return node + " has mode " + mode +
		       (forWriting ? ", which lets no one but its owner write it"
		                   : ", which keeps out everyone but its owner") +
		       noSession;
	}
	if (!_IsGroupForUsers(status.st_gid, group)) {
		// root's group, or a system account's own: joining it would give
		// far more than the drive, and is not how a drive is shared.
		return "its group is " + (status.st_gid == 0 ? std::string("root") : group) +
		       "'s own, not one for people to join: " + node + "'s owner, group and mode (" + mode +
		       ") come from the system's device rules (udev); the standard fix is a rule that "
		       "gives the node the group cdrom (GROUP=\"cdrom\", MODE=\"0660\"), which you "
		       "then join, or the login seat's device access (TAG+=\"uaccess\")";
	}
	if (!caller.name.empty() &&
	    std::find(members.begin(), members.end(), caller.name) != members.end())
		return "you are listed in its group " + group +
		       ", but this login is not in it yet: log in again";
	return "add yourself to its group " + group + noSession;
}

// Whether people are meant to join the group: not root's, and not the own
// group of one of the system's accounts (a user of the same name whose group
// it is).
bool LinuxScsiDrive::_IsGroupForUsers(gid_t gid, const std::string& name)
{
	if (gid == 0)
		return false;
	uid_t uid = 0;
	gid_t own = 0;
	if (!fHost.User(name, uid, own) || own != gid)
		return true;
	return uid >= kFirstPersonId;
}

void LinuxScsiDrive::_SayOnce(const std::string& text)
{
	{
		std::lock_guard<std::mutex> locker(sToldLock);
		if (!sTold.insert(text).second)
			return;
	}
	_Say(text);
}

void LinuxScsiDrive::_Say(const std::string& text)
{
	fHost.Say(std::string(program_invocation_short_name) + ": " + text);
}

} // namespace BPrivate
