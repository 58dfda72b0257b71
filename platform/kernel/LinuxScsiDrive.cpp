#include "LinuxScsiDrive.h"

#include <CAM.h>
#include <FileDescriptor.h>
#include <ScsiPassThrough.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace BPrivate {

namespace {

// O_NONBLOCK, so that a drive without a disc opens; read-write where the
// user may, since some drives take vendor commands only then.
int open_node(const std::string& node)
{
	int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
		fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	return fd;
}

} // namespace

LinuxScsiDrive::LinuxScsiDrive(const std::string& node) : fNode(node) {}

int LinuxScsiDrive::GetGeometry(device_geometry& geometry)
{
	// The kernel's own word on what the node is: its SCSI peripheral type.
	struct stat status;
	if (stat(fNode.c_str(), &status) != 0)
		return errno;
	if (!S_ISBLK(status.st_mode))
		return ENODEV;

	char path[64];
	snprintf(path, sizeof(path), "/sys/dev/block/%u:%u/device/type", major(status.st_rdev),
	         minor(status.st_rdev));
	FILE* file = fopen(path, "re");
	if (file == nullptr)
		return ENODEV;
	int type = -1;
	int fields = fscanf(file, "%d", &type);
	fclose(file);
	if (fields != 1 || type < 0)
		return ENODEV;

	PassThroughGeometry(type, geometry);
	return 0;
}

int LinuxScsiDrive::Command(raw_device_command& command)
{
	int error = CheckRawDeviceCommand(command);
	if (error != 0)
		return error;

	sg_io_hdr_t request;
	error = MakePassThroughRequest(command, request);
	if (error != 0) {
		command.cam_status = CAM_REQ_INVALID;
		return error;
	}

	FileDescriptor node(open_node(fNode));
	if (node.Get() < 0) {
		command.cam_status = CAM_DEV_NOT_THERE;
		return errno;
	}
	struct stat status;
	if (fstat(node.Get(), &status) != 0 || !S_ISBLK(status.st_mode)) {
		command.cam_status = CAM_DEV_NOT_THERE;
		return ENODEV;
	}

	if (::ioctl(node.Get(), SG_IO, &request) != 0) {
		int sgError = errno;
		command.cam_status = CAM_REQ_CMP_ERR;
		return sgError;
	}
	TakePassThroughOutcome(request, command);
	return 0;
}

} // namespace BPrivate
