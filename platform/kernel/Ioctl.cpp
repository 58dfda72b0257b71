// The Be form of ioctl. The three device requests go to the driver of the
// device that the descriptor is open on: one installed for the file, or else
// the device that a raw device file describes (a real drive through its host
// node, or an emulated drive). Both are found by the one lookup of the file.
// Every raw command goes through the drive's stall guard, so that a drive
// that stops answering holds nobody for long. Every other request is the
// host's.

#include <CAM.h>
#include <Drivers.h>
#include <scsi.h>

#include "DeviceDriver.h"
#include "EmulatedDrive.h"
#include "LinuxScsiDrive.h"
#include "RawDeviceFile.h"

#include <HostErrors.h>
#include <StoragePrivate.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace BPrivate {

namespace {

// A raw device file is a few lines; anything much larger is not one.
const off_t kMaxRawFileSize = off_t(64) * 1024;

// File times come from a clock that advances in ticks of a few milliseconds,
// so a file written again within one tick of being read may keep its times.
// What was read is trusted only once the file's last change lies this far
// before the read.
const long kTimeTickNanoseconds = 100L * 1000 * 1000;

// Raw files are few; a walk over a tree of many others must not grow this
// without bound.
const size_t kMaxCachedFiles = 256;

status_t descriptor_path(int fd, std::string& path)
{
	char link[64];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char target[PATH_MAX];
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	if (length < 0)
		return B_FILE_ERROR;
	path.assign(target, static_cast<size_t>(length));
	return B_OK;
}

status_t read_description(int fd, off_t size, std::string& text)
{
	if (size > kMaxRawFileSize)
		return kNoSuchDevice;
	// One byte more than the file holds, to see it end in the same read.
	text.resize(static_cast<size_t>(size) + 1);
	size_t length = 0;
	while (true) {
		ssize_t bytes = pread(fd, &text[length], text.size() - length, static_cast<off_t>(length));
		if (bytes < 0) {
			if (errno == EINTR)
				continue;
			return kNoSuchDevice;
		}
		length += static_cast<size_t>(bytes);
		// A short read of a regular file is its end.
		if (length < text.size())
			break;
		if (length > static_cast<size_t>(kMaxRawFileSize))
			return kNoSuchDevice;
		text.resize(text.size() * 2);
	}
	text.resize(length);
	return B_OK;
}

bool same_time(const timespec& a, const timespec& b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool changed_before(const timespec& when, const timespec& now)
{
	long long delta = (static_cast<long long>(now.tv_sec) - when.tv_sec) * 1000000000LL +
	                  (now.tv_nsec - when.tv_nsec);
	return delta > kTimeTickNanoseconds;
}

// The name of the drive that a raw file stands for: its folder's name, as the
// default device root names each drive.
std::string drive_name(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos || slash == 0)
		return std::string();
	size_t before = path.rfind('/', slash - 1);
	return before == std::string::npos ? std::string()
	                                   : path.substr(before + 1, slash - before - 1);
}

// What a raw file made of its device, kept while the file stays as it was.
struct KnownFile
{
	off_t size = 0;
	timespec modified = {};
	timespec changed = {};
	bool trusted = false;
	std::string path;
	std::string text;
	// B_OK with a driver, or the error that the device requests give
	status_t error = B_OK;
	std::shared_ptr<DeviceDriver> driver;
	// put in place by install_driver: never read from the file, nor forgotten
	bool installed = false;

	bool Matches(const struct stat& status) const
	{
		return size == status.st_size && same_time(modified, status.st_mtim) &&
		       same_time(changed, status.st_ctim);
	}
};

std::mutex& sKnownLock = *new std::mutex;
std::map<std::pair<dev_t, ino_t>, KnownFile>& sKnown =
    *new std::map<std::pair<dev_t, ino_t>, KnownFile>;

// Reads and parses the raw file, keeping the driver of an earlier read when
// the text is the same (a real drive's driver keeps where it found the drive).
void learn(int fd, const struct stat& status, KnownFile& known)
{
	std::string path;
	std::string text;
	status_t error = descriptor_path(fd, path);
	if (error == B_OK) {
		size_t slash = path.rfind('/');
		std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
		if (leaf != kRawFileName)
			error = kNotATerminal;
	}
	// Whoever may change the file or a folder on its way could make it send
	// commands to a device, or write a log, in this user's name. A refused
	// one is looked at again each time, so that a fix counts at once.
	const bool refused = error == B_OK && check_raw_device_file(fd, path) != B_OK;
	if (refused)
		error = B_PERMISSION_DENIED;
	if (error == B_OK)
		error = read_description(fd, status.st_size, text);

	const bool sameAsBefore = known.error == error && known.driver && known.text == text;
	known.size = status.st_size;
	known.modified = status.st_mtim;
	known.changed = status.st_ctim;
	timespec now;
	clock_gettime(CLOCK_REALTIME_COARSE, &now);
	known.trusted =
	    !refused && changed_before(status.st_ctim, now) && changed_before(status.st_mtim, now);
	if (sameAsBefore)
		return;

	known.path = path;
	known.text = text;
	known.error = error;
	known.driver.reset();
	if (error != B_OK)
		return;
	std::optional<RawDeviceFile> description = ParseRawDeviceFile(text);
	if (!description)
		known.error = kNoSuchDevice;
	else if (description->IsNode())
		known.driver = std::make_shared<LinuxScsiDrive>(description->node, drive_name(path));
	else
		known.driver = std::make_shared<EmulatedDrive>(path, *description);
}

// Drops what is known of files that are gone or were replaced. Run at each
// new file, which is rare: a drive found, plugged in again or described anew.
void forget_gone_files()
{
	for (auto known = sKnown.begin(); known != sKnown.end();) {
		struct stat status;
		const bool gone = !known->second.installed &&
		                  (stat(known->second.path.c_str(), &status) != 0 ||
		                   std::make_pair(status.st_dev, status.st_ino) != known->first);
		if (gone)
			known = sKnown.erase(known);
		else
			++known;
	}
}

void forget_learned_files()
{
	for (auto known = sKnown.begin(); known != sKnown.end();) {
		if (known->second.installed)
			++known;
		else
			known = sKnown.erase(known);
	}
}

// The status of the file that fd is open on. This is most of what a request
// costs the platform, since the descriptor is nearly always a new one (the
// keeper opens the drive for each request). glibc's fstat asks the kernel
// for the status of an empty path relative to the descriptor, which costs
// each request more than the kernel's own fstat; where the kernel's struct
// stat is glibc's, that one is called.
int descriptor_status(int fd, struct stat& status)
{
#if defined(SYS_fstat) && (defined(__x86_64__) || defined(__aarch64__))
	return static_cast<int>(syscall(SYS_fstat, fd, &status));
#else
	return fstat(fd, &status);
#endif
}

status_t find_driver(int fd, std::shared_ptr<DeviceDriver>& driver, bool& installed)
{
	struct stat status;
	if (descriptor_status(fd, status) != 0)
		return B_FILE_ERROR;
	// A FIFO or a device node where a raw file belongs would block the reader
	// or answer for another device.
	if (!S_ISREG(status.st_mode))
		return kNotATerminal;

	std::lock_guard<std::mutex> locker(sKnownLock);
	auto key = std::make_pair(status.st_dev, status.st_ino);
	auto found = sKnown.find(key);
	if (found == sKnown.end()) {
		forget_gone_files();
		if (sKnown.size() >= kMaxCachedFiles)
			forget_learned_files();
		found = sKnown.emplace(key, KnownFile()).first;
	}
	KnownFile& known = found->second;
	installed = known.installed;
	if (!installed && (!known.trusted || !known.Matches(status)))
		learn(fd, status, known);
	driver = known.driver;
	return known.error;
}

} // namespace

DeviceDriver::~DeviceDriver() = default;

void install_driver(dev_t device, ino_t inode, std::shared_ptr<DeviceDriver> driver)
{
	std::lock_guard<std::mutex> locker(sKnownLock);
	KnownFile& known = sKnown[std::make_pair(device, inode)];
	known = KnownFile();
	known.installed = true;
	known.driver = std::move(driver);
}

void remove_driver(dev_t device, ino_t inode, const std::shared_ptr<DeviceDriver>& driver)
{
	std::lock_guard<std::mutex> locker(sKnownLock);
	auto found = sKnown.find(std::make_pair(device, inode));
	if (found != sKnown.end() && found->second.installed && found->second.driver == driver)
		sKnown.erase(found);
}

void forget_gone_raw_files()
{
	std::lock_guard<std::mutex> locker(sKnownLock);
	forget_gone_files();
}

bool raw_device_command_is_well_formed(const raw_device_command& command)
{
	return command.command_length > 0 && command.command_length <= sizeof(command.command) &&
	       (command.data != NULL || command.data_length == 0) &&
	       (command.sense_data != NULL || command.sense_data_length == 0);
}

} // namespace BPrivate

int ioctl(int fd, uint32 op, void* buffer, size_t size)
{
	using namespace BPrivate;

	if (op != B_GET_GEOMETRY && op != B_GET_MEDIA_STATUS && op != B_RAW_DEVICE_COMMAND)
		return ::ioctl(fd, static_cast<unsigned long>(op), buffer);

	size_t recordSize = sizeof(raw_device_command);
	if (op == B_GET_GEOMETRY)
		recordSize = sizeof(device_geometry);
	else if (op == B_GET_MEDIA_STATUS)
		recordSize = sizeof(status_t);
	if (buffer == NULL || size != recordSize) {
		errno = EINVAL;
		return -1;
	}

	std::shared_ptr<DeviceDriver> driver;
	bool installed = false;
	status_t error = find_driver(fd, driver, installed);
	if (error == B_OK) {
		if (op == B_GET_GEOMETRY) {
			error = driver->GetGeometry(*static_cast<device_geometry*>(buffer));
		} else if (op == B_GET_MEDIA_STATUS) {
			error = driver->GetMediaStatus(*static_cast<status_t*>(buffer));
		} else {
			raw_device_command& command = *static_cast<raw_device_command*>(buffer);
			if (raw_device_command_is_well_formed(command)) {
				error = driver->Stall().Send(driver, command, !installed);
			} else {
				command.scsi_status = 0;
				command.cam_status = CAM_REQ_INVALID;
				error = B_BAD_VALUE;
			}
		}
	}
	if (error != B_OK) {
		errno = host_error_for_status(error);
		return -1;
	}
	return 0;
}
