#ifndef _BE_KERNEL_DEVICE_DRIVER_H
#define _BE_KERNEL_DEVICE_DRIVER_H

// The drivers behind the Be form of ioctl. The record has been checked for
// its size; everything else about it is the driver's to check.

#include <Drivers.h>
#include <scsi.h>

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
};

// The scripted driver a test installed for the file at path (its canonical
// path), if any.
std::shared_ptr<DeviceDriver> FindScriptedDriver(const std::string& path);

// The checks that every driver of a real or emulated device makes of a record:
// a command of 1 to 16 bytes, and a buffer wherever a length is given. On
// failure the record says so (CAM_REQ_INVALID) and the errno value is returned.
int CheckRawDeviceCommand(raw_device_command& command);

} // namespace BPrivate

#endif
