#ifndef _BE_PRIVATE_DEVICE_DRIVER_H
#define _BE_PRIVATE_DEVICE_DRIVER_H

// The drivers behind the Be form of ioctl. A record reaches a driver only
// once RawDeviceCommandIsWellFormed holds for it.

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

	// Both return 0, or the errno value that ioctl reports with -1.
	virtual int GetGeometry(device_geometry& geometry) = 0;
	virtual int Command(raw_device_command& command) = 0;

	// Where every command of the device requests goes through.
	DriveStall& Stall() { return fStall; }

private:
	DriveStall fStall;
};

// The scripted driver a test installed for the file with this device and
// inode number, if any.
std::shared_ptr<DeviceDriver> FindScriptedDriver(dev_t device, ino_t inode);

// What every driver needs of a record: a command of 1 to 16 bytes, and a
// buffer wherever a length is given.
bool RawDeviceCommandIsWellFormed(const raw_device_command& command);

// Lets go of the drivers of raw files that are gone, so that a real drive's
// driver lets its node go with its raw file even when no request follows.
void ForgetGoneRawFiles();

} // namespace BPrivate

#endif
