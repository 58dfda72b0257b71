#include "DriveStall.h"

#include <CAM.h>
#include <DriverTesting.h>

#include "DeviceDriver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace BPrivate {

namespace {

// The commands sent through here (INQUIRY, MODE SENSE of the capabilities
// page, SET CD SPEED and their like) touch no medium: a drive answers them
// from its firmware in milliseconds, and one that is spinning up or loading
// a disc answers NOT READY at once rather than holding them. Ten seconds is
// beyond the kernel's own seven for such packet commands, and still short
// enough that a drive that answers nothing holds the others for seconds.
const bigtime_t kDefaultCommandLimit = 10000000;
// A hung drive gets one try after the first pause, then fewer and fewer, so
// that it costs the others a moment now and then, never most of the time.
const bigtime_t kDefaultFirstPause = 5000000;
const bigtime_t kDefaultLongestPause = 60000000;

std::atomic<bigtime_t> sCommandLimit(kDefaultCommandLimit);
std::atomic<bigtime_t> sFirstPause(kDefaultFirstPause);
std::atomic<bigtime_t> sLongestPause(kDefaultLongestPause);

} // namespace

DriveTimeLimits GetDriveTimeLimits()
{
	return {sCommandLimit.load(), sFirstPause.load(), sLongestPause.load()};
}

void SetDriveTimeLimits(const DriveTimeLimits& limits)
{
	sCommandLimit = limits.command;
	sFirstPause = limits.firstPause;
	sLongestPause = limits.longestPause;
}

int DriveStall::Send(DeviceDriver& driver, raw_device_command& command, bool bounded)
{
	bool trying = false;
	{
		std::lock_guard<std::mutex> locker(fLock);
		if (fStalled) {
			if (fTrying || system_time() < fRetryAt) {
				// Not sent: the drive would only keep this caller waiting too.
				command.scsi_status = 0;
				command.cam_status = CAM_CMD_TIMEOUT;
				return ETIMEDOUT;
			}
			fTrying = true;
			trying = true;
		}
	}

	const bigtime_t asked = command.timeout;
	const bigtime_t limit = sCommandLimit;
	if (bounded && (asked <= 0 || asked > limit))
		command.timeout = limit;
	int error = driver.Command(command);
	command.timeout = asked;

	std::lock_guard<std::mutex> locker(fLock);
	if (trying)
		fTrying = false;
	if (command.cam_status != CAM_CMD_TIMEOUT) {
		// It answers, whatever it said: the drive is back.
		fStalled = false;
		fPause = 0;
		return error;
	}
	if (!fStalled)
		fPause = sFirstPause;
	else if (trying)
		fPause = std::min(fPause * 2, bigtime_t(sLongestPause));
	fStalled = true;
	fRetryAt = system_time() + fPause;
	return error;
}

} // namespace BPrivate
