#include <LinuxScsiDrive.h>

#include <CAM.h>
#include <ScsiPassThrough.h>
#include <SmallFile.h>
#include <StoragePrivate.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
const int kMoved = ESTALE;

std::string sysfs_path(const std::string& path)
{
	return sysfs_root() + "/" + path;
}

class KernelHost : public NodeHost
{
public:
	int Open(const std::string& path, int flags) override { return open(path.c_str(), flags); }

	void Close(int fd) override { close(fd); }

	int Stat(const std::string& path, struct stat& status) override
	{
		return stat(path.c_str(), &status) == 0 ? 0 : errno;
	}

	int StatDescriptor(int fd, struct stat& status) override
	{
		return fstat(fd, &status) == 0 ? 0 : errno;
	}

	int PassThrough(int fd, sg_io_hdr_t& request) override
	{
		return ::ioctl(fd, SG_IO, &request) == 0 ? 0 : errno;
	}

	int ReadSysfs(const std::string& path, std::string& text) override
	{
		if (read_small_file(AT_FDCWD, sysfs_path(path).c_str(), &text))
			return 0;
		return errno != 0 ? errno : EIO;
	}

	int ListSysfs(const std::string& path, std::vector<std::string>& names) override
	{
		DIR* directory = opendir(sysfs_path(path).c_str());
		if (directory == NULL)
			return errno;
		while (dirent* entry = readdir(directory)) {
			std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		closedir(directory);
		return 0;
	}

	int StatSysfs(const std::string& path, struct stat& status) override
	{
		return stat(sysfs_path(path).c_str(), &status) == 0 ? 0 : errno;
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

bool is_denied(int error)
{
	return error == EACCES || error == EPERM || error == EROFS;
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

NodeHost& NodeHost::Kernel()
{
	static KernelHost* sKernel = new KernelHost;
	return *sKernel;
}

LinuxScsiDrive::LinuxScsiDrive(const std::string& node, const std::string& name, NodeHost& host)
    : fNode(node), fName(name), fHost(host)
{
}

int LinuxScsiDrive::GetGeometry(device_geometry& geometry)
{
	// The kernel's own word on what the node is: its SCSI peripheral type.
	Location location;
	int error = _Locate(false, location);
	if (error != 0)
		return error;

	std::string text;
	if (fHost.ReadSysfs(device_directory(location.device) + "/type", text) != 0)
		return ENODEV;
	char* end = NULL;
	long type = strtol(text.c_str(), &end, 10);
	if (end == text.c_str() || type < 0 || type > 0x1F)
		return ENODEV;

	PassThroughGeometry(static_cast<int>(type), geometry);
	return 0;
}

int LinuxScsiDrive::Command(raw_device_command& command)
{
	sg_io_hdr_t request;
	int error = MakePassThroughRequest(command, request);
	if (error != 0) {
		command.cam_status = CAM_REQ_INVALID;
		return error;
	}

	int fd = -1;
	error = _OpenForRequest(fd);
	if (error != 0) {
		command.cam_status = error == EBUSY ? CAM_BUSY : CAM_DEV_NOT_THERE;
		return error;
	}
	error = fHost.PassThrough(fd, request);
	fHost.Close(fd);
	if (error != 0) {
		if (error == ENODEV || error == ENXIO) {
			// The drive went away; the next request looks for it again.
			std::lock_guard<std::mutex> locker(fLock);
			fLocated = false;
			command.cam_status = CAM_DEV_NOT_THERE;
		} else {
			command.cam_status = CAM_REQ_CMP_ERR;
		}
		return error;
	}
	TakePassThroughOutcome(request, command);
	return 0;
}

int LinuxScsiDrive::_OpenForRequest(int& fd)
{
	// A node found standing for another device than the one located is
	// looked for once more.
	for (int round = 0; round < 2; round++) {
		Location location;
		int error = _Locate(round > 0, location);
		if (error != 0)
			return error;

		// Read-write where the user may: the kernel's command filter refuses
		// SET CD SPEED on a descriptor open only for reading. The generic
		// node first at each step, since its opens and closes send the drive
		// nothing.
		int refusal = 0;
		for (int access : {O_RDWR, O_RDONLY}) {
			error = location.generic.empty() ? ENOENT
			                                 : _OpenNode("/dev/" + location.generic, S_IFCHR,
			                                             location.genericDevice, access, fd);
			if (error == EBUSY) {
				// Another program holds the drive; its other node is no way
				// round that.
				_SetTaken(true, location);
				return EBUSY;
			}
			// A generic node that is another device's even as sysfs was read
			// just now is no way to the drive.
			if (error == kMoved && round == 0)
				break;
			if (error != 0)
				error = _OpenNode(location.node, S_IFBLK, location.device, access, fd);
			if (error == kMoved)
				break;
			if (error == 0) {
				_SetTaken(false, location);
				if (access == O_RDONLY)
					_SayOnce(location.node + " is read-only for you, so its speed cannot be set: " +
					         _Hint(location.node, true));
				return 0;
			}
			refusal = error;
			if (!is_denied(error))
				break;
		}
		if (error == kMoved)
			continue;
		if (is_denied(refusal))
			_SayOnce("cannot open " + location.node +
			         ": permission denied: " + _Hint(location.node, false));
		return refusal;
	}
	return ENODEV;
}

int LinuxScsiDrive::_Locate(bool again, Location& location)
{
	std::lock_guard<std::mutex> locker(fLock);
	if (fLocated && !again) {
		// Still the same device at the same node: the kernel makes a new
		// sysfs device, with a new inode, for each drive it finds.
		struct stat node;
		struct stat device;
		if (fHost.Stat(fLocation.node, node) == 0 && S_ISBLK(node.st_mode) &&
		    node.st_rdev == fLocation.device &&
		    fHost.StatSysfs(device_directory(node.st_rdev), device) == 0 &&
		    device.st_ino == fLocation.sysfsDevice) {
			location = fLocation;
			return 0;
		}
	}

	fLocated = false;
	int error = _Find(fLocation);
	if (error != 0)
		return error;
	fLocated = true;
	location = fLocation;
	return 0;
}

int LinuxScsiDrive::_Find(Location& location)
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
			return ENODEV;
		}
		// A name sysfs never gave belongs to a tree laid out by hand: its
		// node is taken as written.
	}

	struct stat node;
	int error = fHost.Stat(location.node, node);
	if (error != 0)
		return error;
	if (!S_ISBLK(node.st_mode))
		return ENODEV;
	location.device = node.st_rdev;
	const std::string directory = device_directory(node.st_rdev);
	struct stat device;
	if (fHost.StatSysfs(directory, device) == 0)
		location.sysfsDevice = device.st_ino;

	std::vector<std::string> names;
	if (fHost.ListSysfs(directory + "/scsi_generic", names) != 0)
		return 0;
	std::sort(names.begin(), names.end());
	for (const std::string& name : names) {
		std::string text;
		dev_t generic = 0;
		std::string attribute = directory;
		attribute.append("/scsi_generic/").append(name).append("/dev");
		if (is_generic_name(name) && fHost.ReadSysfs(attribute, text) == 0 &&
		    parse_device_number(text, generic)) {
			location.generic = name;
			location.genericDevice = generic;
			break;
		}
	}
	return 0;
}

// Opens the node, and keeps it only if it is still the device located: a node
// name that the kernel gave to another device meanwhile is kMoved.
int LinuxScsiDrive::_OpenNode(const std::string& path, mode_t type, dev_t device, int flags,
                              int& fd)
{
	fd = fHost.Open(path, flags | kOpenFlags);
	if (fd < 0)
		return errno;
	struct stat status;
	if (fHost.StatDescriptor(fd, status) != 0 || (status.st_mode & S_IFMT) != type ||
	    status.st_rdev != device) {
		fHost.Close(fd);
		fd = -1;
		return kMoved;
	}
	return 0;
}

void LinuxScsiDrive::_SetTaken(bool taken, const Location& location)
{
	{
		std::lock_guard<std::mutex> locker(fLock);
		if (fTaken == taken)
			return;
		fTaken = taken;
	}
	if (taken)
		_Say(location.node + " is held by another program (/dev/" + location.generic +
		     " is open exclusively), so it is sent nothing until it is free");
	else
		_Say(location.node + " is free again");
}

// What keeps the user from opening the node as asked, and the way round it.
std::string LinuxScsiDrive::_Hint(const std::string& node, bool forWriting)
{
	struct stat status;
	if (fHost.Stat(node, status) != 0)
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
	if (!caller.name.empty() &&
	    std::find(members.begin(), members.end(), caller.name) != members.end())
		return "you are listed in its group " + group +
		       ", but this login is not in it yet: log in again";
	return "add yourself to its group " + group + noSession;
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
