#ifndef _BE_PRIVATE_DRIVE_STALL_H
#define _BE_PRIVATE_DRIVE_STALL_H

// A drive that stops answering must not hold its callers, and the locks they
// hold, for minutes: every command it gets is bounded by the platform's time
// limit whatever its record asks, and once one has timed out the drive fails
// its requests at once for a pause, then is tried again by one request at a
// time. The pause doubles with each try that times out again.

#include <OS.h>
#include <scsi.h>

#include <mutex>

namespace BPrivate {

class DeviceDriver;

class DriveStall
{
public:
	// Sends the command through the driver, or fails it at once (CAM status
	// CAM_CMD_TIMEOUT, ETIMEDOUT) while the drive is stalled. Bounded: the
	// driver is given the platform's time limit where the record asks for
	// more; a scripted device answers at once and sees the record unchanged.
	int Send(DeviceDriver& driver, raw_device_command& command, bool bounded);

private:
	std::mutex fLock;
	bool fStalled = false;
	// a request is on its way to find out whether the drive answers again
	bool fTrying = false;
	bigtime_t fRetryAt = 0;
	bigtime_t fPause = 0;
};

} // namespace BPrivate

#endif
