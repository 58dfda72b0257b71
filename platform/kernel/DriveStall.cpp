#include "DriveStall.h"

#include <CAM.h>
#include <DriverTesting.h>
#include <HostErrors.h>

#include "DeviceDriver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

namespace BPrivate {

namespace {

// The commands sent through here (INQUIRY, MODE SENSE of the capabilities
// page, SET CD SPEED and their like) touch no medium: a drive answers them
// from its firmware in milliseconds, and one that is spinning up or loading
// a disc answers NOT READY at once rather than holding them. Ten seconds is
// beyond the kernel's own seven for such packet commands, and still short
// enough that a drive that answers nothing holds the others for seconds.
const bigtime_t kDefaultCommandLimit = 10000000;
// A hung drive is tried after the first pause, then less and less often: a
// drive that stays hung is kept busy by one try now and then, and nobody
// waits for those tries.
const bigtime_t kDefaultFirstPause = 5000000;
const bigtime_t kDefaultLongestPause = 60000000;

std::atomic<bigtime_t> sCommandLimit(kDefaultCommandLimit);
std::atomic<bigtime_t> sFirstPause(kDefaultFirstPause);
std::atomic<bigtime_t> sLongestPause(kDefaultLongestPause);

} // namespace

DriveTimeLimits get_drive_time_limits()
{
	return {sCommandLimit.load(), sFirstPause.load(), sLongestPause.load()};
}

void set_drive_time_limits(const DriveTimeLimits& limits)
{
	sCommandLimit = limits.command;
	sFirstPause = limits.firstPause;
	sLongestPause = limits.longestPause;
}

namespace {

// What a hung drive is tried with: INQUIRY, which a drive answers from its
// firmware with or without a disc, and which changes nothing in it.
const uint8 kInquiry[] = {
    0x12,       // INQUIRY
    0x00,       // no vital product data
    0x00,       // page code
    0x00, 0x24, // allocation length: the 36 bytes of the standard answer
    0x00,       // control
};
const size_t kInquiryLength = 0x24;

// The limit that a command is given: the record's own when it asks for
// less, else the platform's.
bigtime_t bounded_timeout(bigtime_t asked)
{
	const bigtime_t limit = sCommandLimit;
	return asked <= 0 || asked > limit ? limit : asked;
}

} // namespace

status_t DriveStall::Send(const std::shared_ptr<DeviceDriver>& driver, raw_device_command& command,
                          bool bounded)
{
	// A drive that answers, the usual case, costs its requests no lock.
	if (fStalled) {
		std::lock_guard<std::mutex> locker(fLock);
		if (fStalled) {
			// Not sent: the drive would only keep this caller waiting too.
			// Should no thread have been had for the tries, one is sought
			// again now.
			_StartTrying(driver);
			command.scsi_status = 0;
			command.cam_status = CAM_CMD_TIMEOUT;
			return kTimedOut;
		}
	}

	const bigtime_t asked = command.timeout;
	if (bounded)
		command.timeout = bounded_timeout(asked);
	status_t status = driver->Command(command);
	command.timeout = asked;

	if (command.cam_status != CAM_CMD_TIMEOUT) {
		// It answers, whatever it said: a try still waiting ends unsent.
		if (fStalled) {
			std::lock_guard<std::mutex> locker(fLock);
			fStalled = false;
		}
		return status;
	}
	std::lock_guard<std::mutex> locker(fLock);
	fStalled = true;
	_StartTrying(driver);
	return status;
}

void DriveStall::_StartTrying(const std::shared_ptr<DeviceDriver>& driver)
{
	if (fTrying)
		return;
	try {
		std::thread(_TryUntilAnswered, std::weak_ptr<DeviceDriver>(driver)).detach();
		fTrying = true;
	} catch (const std::system_error&) {
		// Out of threads for now; the next request asks again.
	}
}

void DriveStall::_TryUntilAnswered(const std::weak_ptr<DeviceDriver>& weakDriver)
{
	bigtime_t pause = sFirstPause;
	while (true) {
		snooze(pause);
		std::shared_ptr<DeviceDriver> driver = weakDriver.lock();
		if (!driver)
			return;
		DriveStall& stall = driver->Stall();
		{
			std::lock_guard<std::mutex> locker(stall.fLock);
			if (!stall.fStalled) {
				stall.fTrying = false;
				return;
			}
		}

		uint8 data[kInquiryLength] = {};
		uint8 sense[32] = {};
		raw_device_command command;
		memset(&command, 0, sizeof(command));
		memcpy(command.command, kInquiry, sizeof(kInquiry));
		command.command_length = sizeof(kInquiry);
		command.flags = B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID;
		command.data = data;
		command.data_length = sizeof(data);
		command.sense_data = sense;
		command.sense_data_length = sizeof(sense);
		command.timeout = bounded_timeout(0);
		driver->Command(command);

		std::lock_guard<std::mutex> locker(stall.fLock);
		if (command.cam_status != CAM_CMD_TIMEOUT || !stall.fStalled) {
			stall.fStalled = false;
			stall.fTrying = false;
			return;
		}
		pause = std::min(pause * 2, bigtime_t(sLongestPause));
	}
}

} // namespace BPrivate
