/*
 * Plays a raw device for tests, so that code talking to a drive can run without one. A
 * ScriptedDevice installs its driver under the device and inode numbers of a file and removes it
 * when destroyed. In between, the driver records each command it receives and replies with the
 * next queued answer, or with the default one when the queue is empty. The test's calls and the
 * driver's share the same lists and counters, which one lock guards.
 */
#include <DriverTesting.h>

#include "DeviceDriver.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace BPrivate {

// Held by shared_ptr, because both the ScriptedDevice and the place it is installed in refer to
// it. Its fields are public so that the outer class can fill and read them while holding fLock.
class ScriptedDevice::Driver : public DeviceDriver
{
public:
	Driver()
	{
		// Fields that are not set below stay zero until SetGeometry replaces the whole structure.
		memset(&fGeometry, 0, sizeof(fGeometry));
		fGeometry.bytes_per_sector = 2048;
		fGeometry.sectors_per_track = 1;
		fGeometry.head_count = 1;
		fGeometry.device_type = B_CD;
		fGeometry.removable = true;
		fGeometry.read_only = true;
	}

	status_t GetGeometry(device_geometry& geometry) override
	{
		std::lock_guard<std::mutex> locker(fLock);
		// Counted before the result is chosen, so failed requests count too.
		fGeometryRequests++;
		if (fGeometryResult != 0)
			return B_IO_ERROR;
		geometry = fGeometry;
		return B_OK;
	}

	status_t Command(raw_device_command& command) override
	{
		// The request is filled in before any answer is written, so it shows the command as the
		// caller sent it, including the statuses it held beforehand.
		ScriptedRequest request;
		request.recordSize = sizeof(command);
		memcpy(request.command, command.command, sizeof(request.command));
		request.commandLength = command.command_length;
		request.flags = command.flags;
		request.scsiStatus = command.scsi_status;
		request.camStatus = command.cam_status;
		// Only the pointer is kept here. The caller's buffer may be gone when the test looks, so
		// outgoing bytes are copied into sentData below.
		request.data = command.data;
		request.dataLength = command.data_length;
		request.senseData = command.sense_data;
		request.senseLength = command.sense_data_length;
		request.timeout = command.timeout;
		request.senseWasZero = true;
		if ((command.flags & B_RAW_DEVICE_DATA_IN) == 0 && command.data != NULL) {
			const uint8* sent = static_cast<const uint8*>(command.data);
			request.sentData.assign(sent, sent + command.data_length);
		}
		const uint8* sense = static_cast<const uint8*>(command.sense_data);
		// A missing or empty sense buffer counts as zero.
		for (size_t i = 0; sense != NULL && i < command.sense_data_length; i++) {
			if (sense[i] != 0)
				request.senseWasZero = false;
		}

		ScriptedAnswer answer;
		{
			// The lock covers recording and choosing in one step, so that with several threads the
			// order of requests matches the order of answers. Copying to the caller's buffers
			// needs no lock, as answer is a copy.
			std::lock_guard<std::mutex> locker(fLock);
			fRequests.push_back(request);
			if (!fAnswers.empty()) {
				answer = fAnswers.front();
				fAnswers.pop_front();
			} else {
				answer = fDefaultAnswer;
			}
		}

		// The shorter length wins: an answer of 36 bytes for a buffer of 8 copies 8, and one of 4
		// leaves the last 4 bytes untouched. data_length is not changed to tell the caller.
		size_t dataBytes = std::min(answer.data.size(), command.data_length);
		if (command.data != NULL && dataBytes > 0)
			memcpy(command.data, answer.data.data(), dataBytes);
		size_t senseBytes = std::min(answer.sense.size(), command.sense_data_length);
		if (command.sense_data != NULL && senseBytes > 0)
			memcpy(command.sense_data, answer.sense.data(), senseBytes);
		// The statuses are set even when the call itself then fails with B_IO_ERROR.
		command.scsi_status = answer.scsiStatus;
		command.cam_status = answer.camStatus;
		return answer.ioctlResult == 0 ? B_OK : B_IO_ERROR;
	}

	status_t GetMediaStatus(status_t& status) override
	{
		std::lock_guard<std::mutex> locker(fLock);
		fMediaStatusRequests++;
		// Without a queued status the medium is reported as B_OK. The function's own result is
		// B_OK either way; the scripted status travels in the parameter.
		status = B_OK;
		if (!fMediaStatuses.empty()) {
			status = fMediaStatuses.front();
			fMediaStatuses.pop_front();
		}
		return B_OK;
	}

	mutable std::mutex fLock;
	std::deque<status_t> fMediaStatuses;
	int32 fMediaStatusRequests = 0;
	std::deque<ScriptedAnswer> fAnswers;
	ScriptedAnswer fDefaultAnswer;
	int fGeometryResult = 0;
	device_geometry fGeometry;
	int32 fGeometryRequests = 0;
	std::vector<ScriptedRequest> fRequests;
};

namespace {

typedef std::pair<dev_t, ino_t> FileKey;

// The file behind the path, whatever path a descriptor was opened by; a path
// that names nothing matches no descriptor.
FileKey file_key(const char* path)
{
	struct stat status;
	if (path == NULL || stat(path, &status) != 0)
		return FileKey(static_cast<dev_t>(-1), static_cast<ino_t>(0));
	return FileKey(status.st_dev, status.st_ino);
}

} // namespace

std::vector<uint8> ScriptedRequest::Command() const
{
	// commandLength is whatever the caller gave, so it is cut to the size of the array: 6 gives
	// the first 6 bytes, and a length beyond the array gives the whole array.
	return std::vector<uint8>(command, command + std::min<size_t>(commandLength, sizeof(command)));
}

ScriptedDevice::ScriptedDevice(const char* path) : fDriver(std::make_shared<Driver>())
{
	// The key is looked up once and kept, so the destructor removes the same entry even if the
	// path has since been deleted or names another file.
	FileKey key = file_key(path);
	fDevice = key.first;
	fInode = key.second;
	install_driver(fDevice, fInode, fDriver);
}

ScriptedDevice::~ScriptedDevice()
{
	remove_driver(fDevice, fInode, fDriver);
}

void ScriptedDevice::QueueAnswer(const ScriptedAnswer& answer)
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	fDriver->fAnswers.push_back(answer);
}

void ScriptedDevice::SetDefaultAnswer(const ScriptedAnswer& answer)
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	fDriver->fDefaultAnswer = answer;
}

void ScriptedDevice::SetGeometry(int ioctlResult, const device_geometry& geometry)
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	fDriver->fGeometryResult = ioctlResult;
	fDriver->fGeometry = geometry;
}

void ScriptedDevice::QueueMediaStatus(status_t status)
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	fDriver->fMediaStatuses.push_back(status);
}

int32 ScriptedDevice::CountMediaStatusRequests() const
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	return fDriver->fMediaStatusRequests;
}

std::vector<ScriptedRequest> ScriptedDevice::Requests() const
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	// A copy made under the lock, so commands that arrive later do not change what the test is
	// looking at.
	return fDriver->fRequests;
}

int32 ScriptedDevice::CountGeometryRequests() const
{
	std::lock_guard<std::mutex> locker(fDriver->fLock);
	return fDriver->fGeometryRequests;
}

} // namespace BPrivate
