#ifndef _BE_PRIVATE_DRIVER_TESTING_H
#define _BE_PRIVATE_DRIVER_TESTING_H

// The test interface of the device drivers: a scripted device answers every
// request for one file as the test says, and records each request as it
// arrived. While it is installed, it takes the place of whatever driver the
// file would otherwise have (any file, not only one named "raw"). Scripted
// devices are in the test library (be_testing), which no program links; the
// drive time limits at the end are libbe's own.

#include <CAM.h>
#include <Drivers.h>
#include <scsi.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace BPrivate {

// What the device does with one raw device command.
struct ScriptedAnswer
{
	// 0, or -1 (with errno EIO)
	int ioctlResult = 0;
	uint8 camStatus = CAM_REQ_CMP;
	uint8 scsiStatus = 0;
	// written to the request's data buffer, as much as it holds
	std::vector<uint8> data;
	// written to the request's sense area, as much as it holds
	std::vector<uint8> sense;
};

// One raw device command as it arrived.
struct ScriptedRequest
{
	size_t recordSize = 0;
	// all 16 bytes of the record, past the command length too
	uint8 command[16] = {};
	uint8 commandLength = 0;
	uint8 flags = 0;
	uint8 scsiStatus = 0;
	uint8 camStatus = 0;
	const void* data = NULL;
	size_t dataLength = 0;
	const void* senseData = NULL;
	size_t senseLength = 0;
	// every byte of the sense area was 0 on arrival
	bool senseWasZero = false;
	// the bytes a command sent to the device (data without
	// B_RAW_DEVICE_DATA_IN), copied on arrival
	std::vector<uint8> sentData;
	bigtime_t timeout = 0;

	// The bytes the command sends: the first commandLength ones.
	std::vector<uint8> Command() const;
};

class ScriptedDevice
{
public:
	// Installs the device for the file at path, which must exist: it is
	// matched by its device and inode number, so a file written anew under
	// the same path is another file. Removed again when this object goes.
	explicit ScriptedDevice(const char* path);
	~ScriptedDevice();
	ScriptedDevice(const ScriptedDevice&) = delete;
	ScriptedDevice& operator=(const ScriptedDevice&) = delete;

	// Answers are taken in the order queued; once none is left, every request
	// gets the default answer (at first: delivered, good status, no data).
	void QueueAnswer(const ScriptedAnswer& answer);
	void SetDefaultAnswer(const ScriptedAnswer& answer);

	// The geometry request: 0 with the record filled, or -1 (errno EIO).
	// At first: 0 and a CD device.
	void SetGeometry(int ioctlResult, const device_geometry& geometry);

	// The media status request: answers taken in the order queued, then
	// B_OK. A status is answered with the request's success.
	void QueueMediaStatus(status_t status);

	std::vector<ScriptedRequest> Requests() const;
	int32 CountGeometryRequests() const;
	int32 CountMediaStatusRequests() const;

	class Driver;

private:
	dev_t fDevice;
	ino_t fInode;
	std::shared_ptr<Driver> fDriver;
};

// How the platform bounds a drive that stops answering (DriveStall.h). Tests
// shorten them so that a hang is reached in moments; the defaults are what
// every process starts with.
struct DriveTimeLimits
{
	// the longest a command may take, whatever its record asks
	bigtime_t command;
	// how long after a command timed out the drive layer first tries the
	// drive again; every request fails at once until it answers
	bigtime_t firstPause;
	// the pause doubles with each try that times out again, up to this
	bigtime_t longestPause;
};

DriveTimeLimits get_drive_time_limits();
void set_drive_time_limits(const DriveTimeLimits& limits);

} // namespace BPrivate

#endif
