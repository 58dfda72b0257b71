#ifndef _BE_KERNEL_LINUX_SCSI_DRIVE_H
#define _BE_KERNEL_LINUX_SCSI_DRIVE_H

#include "DeviceDriver.h"

namespace BPrivate {

// A real drive: a host CD/DVD node ("/dev/srN"), reached through SG_IO.
// The node is opened for each request, so that a drive that was unplugged
// and plugged in again is found again, and nothing stays open between them.
class LinuxScsiDrive : public DeviceDriver
{
public:
	explicit LinuxScsiDrive(const std::string& node);

	int GetGeometry(device_geometry& geometry) override;
	int Command(raw_device_command& command) override;

private:
	std::string fNode;
};

} // namespace BPrivate

#endif
