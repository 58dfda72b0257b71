#include <LinuxScsiDrive.h>

#include <CAM.h>
#include <FileDescriptor.h>
#include <MediaEvents.h>
#include <ScsiPassThrough.h>
#include <SmallFile.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace BPrivate {

namespace {

const char* const kSysfsRoot = "/sys/";
const char* const kAccessHint = ": add yourself to group cdrom";

// Every open: O_NONBLOCK, so that a drive without a disc opens and the tray
// is never locked; O_CLOEXEC, so that nothing the host starts inherits it.
const int kOpenFlags = O_NONBLOCK | O_CLOEXEC;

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
		if (read_small_file(AT_FDCWD, (kSysfsRoot + path).c_str(), &text))
			return 0;
		return errno != 0 ? errno : EIO;
	}

	int ListSysfs(const std::string& path, std::vector<std::string>& names) override
	{
		DIR* directory = opendir((kSysfsRoot + path).c_str());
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

bool is_denied(int error)
{
	return error == EACCES || error == EPERM || error == EROFS;
}

std::mutex& sToldLock = *new std::mutex;
std::set<std::string>& sTold = *new std::set<std::string>;

} // namespace

NodeHost::~NodeHost() = default;

uint64 NodeHost::MediaChanges(dev_t /*device*/)
{
	return 0;
}

NodeHost& NodeHost::Kernel()
{
	static KernelHost* sKernel = new KernelHost;
	return *sKernel;
}

// One open descriptor of the drive, closed when the last request using it
// is over.
struct LinuxScsiDrive::Channel
{
	Channel(NodeHost& host, int fd, dev_t node) : fHost(host), fFd(fd), fNode(node) {}
	~Channel() { fHost.Close(fFd); }
	Channel(const Channel&) = delete;
	Channel& operator=(const Channel&) = delete;

	NodeHost& fHost;
	const int fFd;
	// the device number of the node when it was opened
	const dev_t fNode;
};

LinuxScsiDrive::LinuxScsiDrive(const std::string& node, NodeHost& host) : fNode(node), fHost(host)
{
}

int LinuxScsiDrive::GetGeometry(device_geometry& geometry)
{
	// The kernel's own word on what the node is: its SCSI peripheral type.
	struct stat status;
	int error = fHost.Stat(fNode, status);
	if (error != 0)
		return error;
	if (!S_ISBLK(status.st_mode))
		return ENODEV;

	std::string text;
	if (fHost.ReadSysfs(device_directory(status.st_rdev) + "/type", text) != 0)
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

	struct stat node;
	error = fHost.Stat(fNode, node);
	if (error == 0 && !S_ISBLK(node.st_mode))
		error = ENODEV;
	std::shared_ptr<Channel> channel;
	if (error == 0)
		error = _Channel(node, channel);
	if (error != 0) {
		std::lock_guard<std::mutex> locker(fLock);
		fChannel.reset();
		command.cam_status = CAM_DEV_NOT_THERE;
		return error;
	}

	error = fHost.PassThrough(channel->fFd, request);
	if (error != 0) {
		if (error == ENODEV || error == ENXIO) {
			// The drive went away; a drive plugged in again is another open.
			std::lock_guard<std::mutex> locker(fLock);
			if (fChannel == channel)
				fChannel.reset();
			command.cam_status = CAM_DEV_NOT_THERE;
		} else {
			command.cam_status = CAM_REQ_CMP_ERR;
		}
		return error;
	}
	TakePassThroughOutcome(request, command);
	fMedia.See(request);
	return 0;
}

int LinuxScsiDrive::GetMediaStatus(status_t& status)
{
	status = fMedia.Take();
	struct stat node;
	if (fHost.Stat(fNode, node) != 0 || !S_ISBLK(node.st_mode))
		return 0;
	// Counted from the first look on: what came before it is no news.
	const uint64 changes = fHost.MediaChanges(node.st_rdev);
	std::lock_guard<std::mutex> locker(fLock);
	if (fEventsKnown && changes != fEventsSeen)
		status = B_DEV_MEDIA_CHANGED;
	fEventsKnown = true;
	fEventsSeen = changes;
	return 0;
}

int LinuxScsiDrive::_Channel(const struct stat& node, std::shared_ptr<Channel>& channel)
{
	std::lock_guard<std::mutex> locker(fLock);
	if (fChannel && fChannel->fNode == node.st_rdev) {
		channel = fChannel;
		return 0;
	}
	fChannel.reset();

	// Read-write where the user may: the kernel's command filter refuses SET
	// CD SPEED on a descriptor open only for reading. The generic node first
	// at each step, since its opens and closes send the drive nothing.
	int nodeError = 0;
	for (int access : {O_RDWR, O_RDONLY}) {
		int fd = _OpenGeneric(node, access);
		if (fd < 0) {
			fd = _OpenNode(node, access);
			nodeError = fd < 0 ? errno : 0;
		}
		if (fd >= 0) {
			if (access == O_RDONLY)
				_SayOnce(fNode + " is read-only for you, so its speed cannot be set" + kAccessHint);
			fChannel = std::make_shared<Channel>(fHost, fd, node.st_rdev);
			channel = fChannel;
			return 0;
		}
		if (!is_denied(nodeError))
			break;
	}
	if (is_denied(nodeError))
		_SayOnce("cannot open " + fNode + ": permission denied" + kAccessHint);
	return nodeError;
}

int LinuxScsiDrive::_OpenGeneric(const struct stat& node, int flags)
{
	std::string directory = device_directory(node.st_rdev) + "/scsi_generic";
	std::vector<std::string> names;
	if (fHost.ListSysfs(directory, names) != 0)
		return -1;
	for (const std::string& name : names) {
		std::string text;
		dev_t expected = 0;
		std::string attribute = directory;
		attribute.append("/").append(name).append("/dev");
		if (!is_generic_name(name) || fHost.ReadSysfs(attribute, text) != 0 ||
		    !parse_device_number(text, expected))
			continue;
		int fd = fHost.Open("/dev/" + name, flags | kOpenFlags);
		if (fd < 0)
			return -1;
		// Only the generic node of this very drive.
		struct stat status;
		if (fHost.StatDescriptor(fd, status) != 0 || !S_ISCHR(status.st_mode) ||
		    status.st_rdev != expected) {
			fHost.Close(fd);
			return -1;
		}
		return fd;
	}
	return -1;
}

int LinuxScsiDrive::_OpenNode(const struct stat& node, int flags)
{
	int fd = fHost.Open(fNode, flags | kOpenFlags);
	if (fd < 0)
		return -1;
	struct stat status;
	if (fHost.StatDescriptor(fd, status) != 0 || !S_ISBLK(status.st_mode) ||
	    status.st_rdev != node.st_rdev) {
		fHost.Close(fd);
		errno = ENODEV;
		return -1;
	}
	return fd;
}

void LinuxScsiDrive::_SayOnce(const std::string& text)
{
	{
		std::lock_guard<std::mutex> locker(sToldLock);
		if (!sTold.insert(text).second)
			return;
	}
	fHost.Say(std::string(program_invocation_short_name) + ": " + text);
}

} // namespace BPrivate
