// The Be form of ioctl. The two device requests go to the driver of the
// device that the descriptor is open on: a scripted device that a test
// installed for the file, or else the device that a raw device file
// describes (a real drive through its host node, or an emulated drive).
// Every other request is the host's.

#include <CAM.h>
#include <Drivers.h>
#include <scsi.h>

#include "DeviceDriver.h"
#include "EmulatedDrive.h"
#include "LinuxScsiDrive.h"
#include "RawDeviceFile.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace BPrivate {

namespace {

// A raw device file is a few lines; anything much larger is not one.
const size_t kMaxRawFileSize = 64 * 1024;

int descriptor_path(int fd, std::string& path)
{
	char link[64];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char target[PATH_MAX];
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	if (length < 0)
		return EBADF;
	path.assign(target, static_cast<size_t>(length));
	return 0;
}

int read_description(int fd, std::string& text)
{
	char buffer[4096];
	off_t offset = 0;
	while (true) {
		ssize_t bytes = pread(fd, buffer, sizeof(buffer), offset);
		if (bytes < 0) {
			if (errno == EINTR)
				continue;
			return ENODEV;
		}
		if (bytes == 0)
			return 0;
		text.append(buffer, static_cast<size_t>(bytes));
		offset += bytes;
		if (text.size() > kMaxRawFileSize)
			return ENODEV;
	}
}

int find_driver(int fd, std::shared_ptr<DeviceDriver>& driver)
{
	struct stat status;
	if (fstat(fd, &status) != 0)
		return EBADF;
	std::string path;
	int error = descriptor_path(fd, path);
	if (error != 0)
		return error;

	driver = FindScriptedDriver(path);
	if (driver)
		return 0;

	size_t slash = path.rfind('/');
	std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
	if (!S_ISREG(status.st_mode) || leaf != "raw")
		return ENOTTY;

	std::string text;
	error = read_description(fd, text);
	if (error != 0)
		return error;
	std::optional<RawDeviceFile> description = ParseRawDeviceFile(text);
	if (!description)
		return ENODEV;

	if (description->IsNode())
		driver = std::make_shared<LinuxScsiDrive>(description->node);
	else
		driver = std::make_shared<EmulatedDrive>(path, *description);
	return 0;
}

} // namespace

DeviceDriver::~DeviceDriver() = default;

int CheckRawDeviceCommand(raw_device_command& command)
{
	if (command.command_length == 0 || command.command_length > sizeof(command.command) ||
	    (command.data == nullptr && command.data_length > 0) ||
	    (command.sense_data == nullptr && command.sense_data_length > 0)) {
		command.scsi_status = 0;
		command.cam_status = CAM_REQ_INVALID;
		return EINVAL;
	}
	return 0;
}

} // namespace BPrivate

int ioctl(int fd, uint32 op, void* buffer, size_t size)
{
	using namespace BPrivate;

	if (op != B_GET_GEOMETRY && op != B_RAW_DEVICE_COMMAND)
		return ::ioctl(fd, static_cast<unsigned long>(op), buffer);

	const size_t recordSize =
	    op == B_GET_GEOMETRY ? sizeof(device_geometry) : sizeof(raw_device_command);
	if (buffer == nullptr || size != recordSize) {
		errno = EINVAL;
		return -1;
	}

	std::shared_ptr<DeviceDriver> driver;
	int error = find_driver(fd, driver);
	if (error == 0) {
		if (op == B_GET_GEOMETRY)
			error = driver->GetGeometry(*static_cast<device_geometry*>(buffer));
		else
			error = driver->Command(*static_cast<raw_device_command*>(buffer));
	}
	if (error != 0) {
		errno = error;
		return -1;
	}
	return 0;
}
