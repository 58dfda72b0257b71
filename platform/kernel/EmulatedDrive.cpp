#include "EmulatedDrive.h"

#include <CAM.h>
#include <FileDescriptor.h>
#include <OS.h>

#include <fcntl.h>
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
const uint8 kCapabilitiesPage = 0x2A;

const uint8 kStatusGood = 0x00;
const uint8 kStatusCheckCondition = 0x02;

// Sense keys and additional sense codes of the answers that fail.
const uint8 kNotReady = 0x02;
const uint8 kHardwareError = 0x04;
const uint8 kIllegalRequest = 0x05;
const uint8 kInvalidOperationCode = 0x20;
const uint8 kInvalidFieldInCommand = 0x24;
const uint8 kInternalTargetFailure = 0x44;
const uint8 kBecomingReady = 0x04;

const size_t kInquiryLength = 36;
const size_t kModeHeaderLength = 8;
const size_t kCapabilitiesPageLength = 30;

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

} // namespace

struct EmulatedDrive::State
{
	std::mutex fLock;
	uint16 fCurrent = 0;
	uint32 fModeSenseRequests = 0;
};

struct EmulatedDrive::Answer
{
	uint8 status = kStatusGood;
	std::vector<uint8> data;
	uint8 senseKey = 0;
	uint8 senseCode = 0;
	uint8 senseQualifier = 0;

	static Answer CheckCondition(uint8 key, uint8 code, uint8 qualifier = 0)
	{
		Answer answer;
		answer.status = kStatusCheckCondition;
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
	}
	fState = state;
}

int EmulatedDrive::GetGeometry(device_geometry& geometry)
{
	if (fDescription.geometryFails)
		return EIO;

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
	return 0;
}

int EmulatedDrive::Command(raw_device_command& command)
{
	_AppendToLog(command);

	bigtime_t latency = static_cast<bigtime_t>(fDescription.latencyMs) * 1000;
	if (command.timeout > 0 && latency > command.timeout) {
		snooze(command.timeout);
		command.scsi_status = kStatusGood;
		command.cam_status = CAM_CMD_TIMEOUT;
		return ETIMEDOUT;
	}
	snooze(latency);

	Answer answer = _Answer(command);
	command.scsi_status = answer.status;
	if (answer.status != kStatusGood) {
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
		return 0;
	}

	// None of the commands takes data, so any data that the request offers
	// the drive, or any answer that the request has no room for, is a
	// transfer of another size than asked.
	size_t sent = answer.data.size();
	if ((command.flags & B_RAW_DEVICE_DATA_IN) != 0) {
		size_t moved = std::min(sent, command.data_length);
		if (moved > 0)
			memcpy(command.data, answer.data.data(), moved);
		command.cam_status = sent == command.data_length ? CAM_REQ_CMP : CAM_DATA_RUN_ERR;
	} else {
		command.cam_status = sent == 0 && command.data_length == 0 ? CAM_REQ_CMP : CAM_DATA_RUN_ERR;
	}
	return 0;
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

		uint16 asked = static_cast<uint16>((bytes[2] << 8) | bytes[3]);
		uint16 speed = fDescription.speeds.front();
		if (asked == 0xFFFF) {
			speed = fDescription.maxSpeed;
		} else {
			// The fastest speed that is not above the one asked for.
			for (uint16 candidate : fDescription.speeds) {
				if (candidate <= asked)
					speed = candidate;
			}
		}
		std::lock_guard<std::mutex> locker(fState->fLock);
		fState->fCurrent = speed;
		return answer;
	}

	default:
		return Answer::CheckCondition(kIllegalRequest, kInvalidOperationCode);
	}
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

	// One write per line, so that lines of requests sent at once never mix.
	int fd = open_regular_file(fDescription.log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
	if (fd < 0)
		return;
	ssize_t written = write(fd, line.data(), line.size());
	(void)written;
	close(fd);
}

} // namespace BPrivate
