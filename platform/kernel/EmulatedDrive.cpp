#include "EmulatedDrive.h"

#include <CAM.h>
#include <FileDescriptor.h>
#include <HostErrors.h>
#include <OS.h>
#include <StoragePrivate.h>
#include <scsi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace BPrivate {

namespace {

const uint8 kInquiry = 0x12;
const uint8 kModeSense10 = 0x5A;
const uint8 kSetCdSpeed = 0xBB;
const uint8 kGetConfiguration = 0x46;
const uint8 kSetStreaming = 0xB6;
const uint8 kCapabilitiesPage = 0x2A;

// Sense keys and additional sense codes of the answers that fail.
const uint8 kNotReady = 0x02;
const uint8 kHardwareError = 0x04;
const uint8 kIllegalRequest = 0x05;
const uint8 kInvalidOperationCode = 0x20;
const uint8 kInvalidFieldInCommand = 0x24;
const uint8 kParameterListLengthError = 0x1A;
const uint8 kInvalidFieldInParameterList = 0x26;
const uint8 kInternalTargetFailure = 0x44;
const uint8 kBecomingReady = 0x04;

const size_t kInquiryLength = 36;
const size_t kModeHeaderLength = 8;
const size_t kCapabilitiesPageLength = 30;
const size_t kConfigurationHeaderLength = 8;
const size_t kPerformanceDescriptorLength = 28;

void put16(uint8* where, uint16 value)
{
	where[0] = static_cast<uint8>(value >> 8);
	where[1] = static_cast<uint8>(value);
}

// A text field of the INQUIRY answer: padded with spaces, or cut.
void put_field(uint8* where, size_t width, const std::string& text)
{
	memset(where, ' ', width);
	text.copy(reinterpret_cast<char*>(where), std::min(width, text.size()));
}

// The log's descriptor, or -1. Whoever can write a raw file names its log,
// so the log is written only where a file of the user's own stands or can be
// made: never through a link, never into another user's file.
int open_log(const std::string& path)
{
	const int fd = open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644, true);
	if (fd < 0) {
		const status_t error = fd;
		if (error == B_LINK_LIMIT || error == B_BAD_VALUE || error == B_IS_A_DIRECTORY)
			say_once("the drive log " + path + " is refused: " +
			         (error == B_LINK_LIMIT ? std::string("it is a link")
			                                : regular_file_problem(error)));
		return -1;
	}
	FileDescriptor log(fd);
	struct stat status;
	if (fstat(log.Get(), &status) != 0 || status.st_uid != geteuid()) {
		say_once("the drive log " + path + " is refused: it belongs to another user");
		return -1;
	}
	return log.Release();
}

uint32 get32(const uint8* where)
{
	return (uint32(where[0]) << 24) | (uint32(where[1]) << 16) | (uint32(where[2]) << 8) | where[3];
}

} // namespace

struct EmulatedDrive::State
{
	std::mutex fLock;
	uint16 fCurrent = 0;
	uint32 fModeSenseRequests = 0;
	// the medium's profile as last described, and whether it changed since
	// the last media status request
	uint16 fProfile = 0;
	bool fMediaChanged = false;
};

struct EmulatedDrive::Answer
{
	uint8 status = SCSI_STATUS_GOOD;
	std::vector<uint8> data;
	uint8 senseKey = 0;
	uint8 senseCode = 0;
	uint8 senseQualifier = 0;
	// bytes of the request's data that the command took
	size_t taken = 0;

	static Answer CheckCondition(uint8 key, uint8 code, uint8 qualifier = 0)
	{
		Answer answer;
		answer.status = SCSI_STATUS_CHECK_CONDITION;
		answer.senseKey = key;
		answer.senseCode = code;
		answer.senseQualifier = qualifier;
		return answer;
	}
};

namespace {

// One state per raw file, for the life of the process; never destroyed, since
// a thread may still send a request while the process exits.
std::mutex& sStatesLock = *new std::mutex;
std::map<std::string, std::shared_ptr<EmulatedDrive::State>>& sStates =
    *new std::map<std::string, std::shared_ptr<EmulatedDrive::State>>;

} // namespace

EmulatedDrive::EmulatedDrive(const std::string& path, const RawDeviceFile& description)
    : fDescription(description)
{
	std::lock_guard<std::mutex> locker(sStatesLock);
	std::shared_ptr<State>& state = sStates[path];
	if (!state) {
		state = std::make_shared<State>();
		state->fCurrent = description.current;
		state->fProfile = description.profile;
	}
	fState = state;
	std::lock_guard<std::mutex> stateLocker(state->fLock);
	// The file now describes another disc: the drive tells once.
	if (state->fProfile != description.profile) {
		state->fProfile = description.profile;
		state->fMediaChanged = true;
	}
}

status_t EmulatedDrive::GetMediaStatus(status_t& status)
{
	std::lock_guard<std::mutex> locker(fState->fLock);
	if (fState->fMediaChanged) {
		fState->fMediaChanged = false;
		status = B_DEV_MEDIA_CHANGED;
	} else {
		status = B_OK;
		if (fDescription.profile == 0)
			status = B_DEV_NO_MEDIA;
	}
	return B_OK;
}

status_t EmulatedDrive::GetGeometry(device_geometry& geometry)
{
	if (fDescription.geometryFails)
		return B_IO_ERROR;

	const bool isCD = fDescription.deviceType == B_CD;
	memset(&geometry, 0, sizeof(geometry));
	geometry.bytes_per_sector = isCD ? 2048 : 512;
	geometry.sectors_per_track = 1;
	geometry.cylinder_count = 0;
	geometry.head_count = 1;
	geometry.device_type = fDescription.deviceType;
	geometry.removable = isCD;
	geometry.read_only = isCD;
	geometry.write_once = false;
	return B_OK;
}

status_t EmulatedDrive::Command(raw_device_command& command)
{
	_AppendToLog(command);

	bigtime_t latency = static_cast<bigtime_t>(fDescription.latencyMs) * 1000;
	if (command.timeout > 0 && latency > command.timeout) {
		snooze(command.timeout);
		command.scsi_status = SCSI_STATUS_GOOD;
		command.cam_status = CAM_CMD_TIMEOUT;
		return kTimedOut;
	}
	snooze(latency);

	Answer answer = _Answer(command);
	command.scsi_status = answer.status;
	if (answer.status != SCSI_STATUS_GOOD) {
		// Fixed-format sense data, as much as the sense area holds.
		uint8 sense[18] = {};
		sense[0] = 0x70;
		sense[2] = answer.senseKey;
		sense[7] = sizeof(sense) - 8;
		sense[12] = answer.senseCode;
		sense[13] = answer.senseQualifier;
		if (command.sense_data != NULL)
			memcpy(command.sense_data, sense, std::min(sizeof(sense), command.sense_data_length));
		command.cam_status = CAM_REQ_CMP;
		return B_OK;
	}

	// Data that the request offers the drive beyond what the command took,
	// or an answer that the request has no room for, is a transfer of
	// another size than asked.
	size_t sent = answer.data.size();
	if ((command.flags & B_RAW_DEVICE_DATA_IN) != 0) {
		size_t moved = std::min(sent, command.data_length);
		if (moved > 0)
			memcpy(command.data, answer.data.data(), moved);
		command.cam_status = sent == command.data_length ? CAM_REQ_CMP : CAM_DATA_RUN_ERR;
	} else {
		command.cam_status =
		    sent == 0 && command.data_length == answer.taken ? CAM_REQ_CMP : CAM_DATA_RUN_ERR;
	}
	return B_OK;
}

EmulatedDrive::Answer EmulatedDrive::_Answer(const raw_device_command& command)
{
	const uint8* bytes = command.command;
	const uint8 length = command.command_length;
	Answer answer;

	switch (bytes[0]) {
	case kInquiry: {
		if (length < 6 || (bytes[1] & 0x01) != 0)
			return Answer::CheckCondition(kIllegalRequest, kInvalidFieldInCommand);
		if (fDescription.failInquiry)
			return Answer::CheckCondition(kHardwareError, kInternalTargetFailure);

		answer.data.assign(kInquiryLength, 0);
		uint8* data = answer.data.data();
		// Peripheral type 5 whatever the geometry says: the type key is the
		// geometry's alone.
		data[0] = B_CD;
		data[1] = 0x80;               // removable medium
		data[3] = 0x02;               // response data format
		data[4] = kInquiryLength - 5; // additional length
		put_field(data + 8, 8, fDescription.vendor);
		put_field(data + 16, 16, fDescription.product);
		put_field(data + 32, 4, fDescription.revision);
		size_t allocation = (size_t(bytes[3]) << 8) | bytes[4];
		answer.data.resize(std::min(answer.data.size(), allocation));
		return answer;
	}

	case kModeSense10: {
		if (length < 10)
			return Answer::CheckCondition(kIllegalRequest, kInvalidFieldInCommand);
		std::lock_guard<std::mutex> locker(fState->fLock);
		fState->fModeSenseRequests++;
		if (fDescription.failModeSense)
			return Answer::CheckCondition(kHardwareError, kInternalTargetFailure);
		if (fState->fModeSenseRequests <= fDescription.modeSenseFailures)
			return Answer::CheckCondition(kNotReady, kBecomingReady, 0x01);
		// Current values of the capabilities page only.
		if (bytes[2] != kCapabilitiesPage)
			return Answer::CheckCondition(kIllegalRequest, kInvalidFieldInCommand);

		answer.data.assign(kModeHeaderLength + kCapabilitiesPageLength, 0);
		uint8* data = answer.data.data();
		// mode data length; no block descriptors
		put16(data, static_cast<uint16>(answer.data.size() - 2));
		uint8* page = data + kModeHeaderLength;
		page[0] = kCapabilitiesPage;
		page[1] = kCapabilitiesPageLength - 2;
		// reads CD-R and CD-RW
		page[2] = 0x03;
		put16(page + 8, fDescription.maxSpeed);
		put16(page + 14, fState->fCurrent);
		size_t allocation = (size_t(bytes[7]) << 8) | bytes[8];
		answer.data.resize(std::min(answer.data.size(), allocation));
		return answer;
	}

	case kSetCdSpeed: {
		if (length < 12)
			return Answer::CheckCondition(kIllegalRequest, kInvalidFieldInCommand);
		if (fDescription.failSetSpeed)
			return Answer::CheckCondition(kHardwareError, kInternalTargetFailure);

		// Taken and forgotten, as many drives do with a DVD in them.
		if (!fDescription.honoursSetSpeed)
			return answer;
		uint16 asked = static_cast<uint16>((bytes[2] << 8) | bytes[3]);
		_SetCurrent(asked == 0xFFFF ? fDescription.maxSpeed : _SpeedFor(asked));
		return answer;
	}

	case kGetConfiguration: {
		if (length < 10)
			return Answer::CheckCondition(kIllegalRequest, kInvalidFieldInCommand);
		// The header alone: data length (what follows its own 4 bytes) and
		// the current profile.
		answer.data.assign(kConfigurationHeaderLength, 0);
		uint8* data = answer.data.data();
		data[3] = kConfigurationHeaderLength - 4;
		put16(data + 6, fDescription.profile);
		size_t allocation = (size_t(bytes[7]) << 8) | bytes[8];
		answer.data.resize(std::min(answer.data.size(), allocation));
		return answer;
	}

	case kSetStreaming: {
		if (length < 12)
			return Answer::CheckCondition(kIllegalRequest, kInvalidFieldInCommand);
		if (!fDescription.honoursStreaming)
			return Answer::CheckCondition(kIllegalRequest, kInvalidOperationCode);
		const size_t listLength = (size_t(bytes[9]) << 8) | bytes[10];
		if (listLength == 0)
			return answer;
		if (listLength < kPerformanceDescriptorLength ||
		    (command.flags & B_RAW_DEVICE_DATA_IN) != 0 || command.data_length < listLength)
			return Answer::CheckCondition(kIllegalRequest, kParameterListLengthError);
		answer.taken = listLength;

		const uint8* descriptor = static_cast<const uint8*>(command.data);
		// restore defaults: the drive's own speed
		if ((descriptor[0] & 0x04) != 0) {
			_SetCurrent(fDescription.maxSpeed);
			return answer;
		}
		const uint64 size = get32(descriptor + 12);
		const uint64 time = get32(descriptor + 16);
		if (time == 0) {
			Answer refused = Answer::CheckCondition(kIllegalRequest, kInvalidFieldInParameterList);
			refused.taken = listLength;
			return refused;
		}
		const uint64 asked = size * 1000 / time;
		_SetCurrent(_SpeedFor(static_cast<uint16>(std::min<uint64>(asked, 0xFFFF))));
		return answer;
	}

	default:
		return Answer::CheckCondition(kIllegalRequest, kInvalidOperationCode);
	}
}

uint16 EmulatedDrive::_SpeedFor(uint16 asked) const
{
	// The fastest speed that is not above the one asked for, else the
	// slowest.
	uint16 speed = fDescription.speeds.front();
	for (uint16 candidate : fDescription.speeds) {
		if (candidate <= asked)
			speed = candidate;
	}
	return speed;
}

void EmulatedDrive::_SetCurrent(uint16 speed)
{
	std::lock_guard<std::mutex> locker(fState->fLock);
	fState->fCurrent = speed;
}

void EmulatedDrive::_AppendToLog(const raw_device_command& command) const
{
	if (fDescription.log.empty())
		return;

	std::string line;
	static const char kDigits[] = "0123456789abcdef";
	for (uint8 i = 0; i < command.command_length; i++) {
		if (i > 0)
			line += ' ';
		line += kDigits[command.command[i] >> 4];
		line += kDigits[command.command[i] & 0x0F];
	}
	line += '\n';

	std::lock_guard<std::mutex> locker(fLogLock);
	if (!fLogOpened) {
		fLogOpened = true;
		fLog.Reset(open_log(fDescription.log));
	}
	// One write per line, so that lines of requests sent at once never mix.
	if (fLog.IsValid()) {
		ssize_t written = write(fLog.Get(), line.data(), line.size());
		(void)written;
	}
}

} // namespace BPrivate
