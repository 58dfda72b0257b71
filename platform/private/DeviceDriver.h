#ifndef _BE_PRIVATE_DEVICE_DRIVER_H
#define _BE_PRIVATE_DEVICE_DRIVER_H

// The drivers behind the Be form of ioctl. A record reaches a driver only
// once raw_device_command_is_well_formed holds for it.

#include <Drivers.h>
#include <scsi.h>

#include "DriveStall.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace BPrivate {

class DeviceDriver
{
public:
	virtual ~DeviceDriver();

	// All return B_OK, or the error that ioctl reports with -1 and the
	// errno that host_error_for_status gives for it (HostErrors.h).
	virtual status_t GetGeometry(device_geometry& geometry) = 0;
	virtual status_t Command(raw_device_command& command) = 0;
	// From what the driver already saw, never by a command of its own:
	// B_DEV_MEDIA_CHANGED once after the medium changed, B_DEV_NO_MEDIA while
	// the drive holds none, else B_OK.
	virtual status_t GetMediaStatus(status_t& status) = 0;

	// Where every command of the device requests goes through.
	DriveStall& Stall() { return fStall; }

private:
	DriveStall fStall;
};

// Puts driver in the place of whatever driver the file with this device and
// inode number would have (any regular file, not only one named "raw"),
// until remove_driver takes that same driver out. Only the tests' scripted
// devices are installed: they answer at once, so their commands are not
// bounded by the stall guard, and each sees its record as it was sent.
void install_driver(dev_t device, ino_t inode, std::shared_ptr<DeviceDriver> driver);
void remove_driver(dev_t device, ino_t inode, const std::shared_ptr<DeviceDriver>& driver);

// What every driver needs of a record: a command of 1 to 16 bytes, and a
// buffer wherever a length is given.
bool raw_device_command_is_well_formed(const raw_device_command& command);

// Lets go of the drivers of raw files that are gone, so that a real drive's
// driver lets its node go with its raw file even when no request follows.
void forget_gone_raw_files();

} // namespace BPrivate

#endif
