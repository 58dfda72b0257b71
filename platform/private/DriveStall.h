#ifndef _BE_PRIVATE_DRIVE_STALL_H
#define _BE_PRIVATE_DRIVE_STALL_H

// A drive that stops answering must not hold its callers, and the locks they
// hold, for minutes: every command it gets is bounded by the platform's time
// limit whatever its record asks, and once one has timed out the drive fails
// every request at once while a thread of the drive layer's own tries it
// again, by one command that needs no disc at a time, after a pause that
// doubles with each try that times out again. Whoever sends a request then
// never waits for the hung drive again, whatever locks they hold.

#include <OS.h>
#include <scsi.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace BPrivate {

class DeviceDriver;

class DriveStall
{
public:
	// Sends the command through the driver, or fails it at once (CAM status
	// CAM_CMD_TIMEOUT, ETIMEDOUT's status) while the drive is stalled. Bounded: the
	// driver is given the platform's time limit where the record asks for
	// more; a scripted device answers at once and sees the record unchanged.
	// `driver` is the one that owns this stall. B_OK or an error, as the
	// driver's own Command gives.
	status_t Send(const std::shared_ptr<DeviceDriver>& driver, raw_device_command& command,
	              bool bounded);

private:
	// Starts the thread that tries the drive again, unless it runs already.
	// Called with fLock held.
	void _StartTrying(const std::shared_ptr<DeviceDriver>& driver);
	// The trying thread: holds the driver only for each try, so that a
	// driver whose raw file went is let go, and the thread with it.
	static void _TryUntilAnswered(const std::weak_ptr<DeviceDriver>& driver);

	std::mutex fLock;
	// written with fLock held; read without it on a request's way
	std::atomic<bool> fStalled{false};
	// the trying thread runs
	bool fTrying = false;
};

} // namespace BPrivate

#endif
