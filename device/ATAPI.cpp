// The drive speed and identity commands, and the speed probe.

#include "device/ATAPI.h"

#include <string.h>

#include "device/RawCommand.h"
#include "device/RawDevice.h"

namespace {

const unsigned kMaximumSpeed = 0xFFFF;

const int kModeSenseAttempts = 5;
const size_t kModeSenseLength = 28;
// page byte 8, after the 8-byte mode parameter header
const size_t kMaxSpeedOffset = 16;
// page byte 14
const size_t kCurrentSpeedOffset = 22;

const size_t kInquiryLength = 36;

const size_t kConfigurationHeaderLength = 8;
const size_t kPerformanceDescriptorLength = 28;

const unsigned char kIllegalRequest = 0x05;

int ReadCapabilitiesSpeed(int device, size_t offset)
{
	const unsigned char modeSense[12] = {
	    0x5A, // operation code: MODE SENSE(10)
	    0x00, // block descriptors not suppressed
	    0x2A, // page control 0 (current values), page 0x2A: CD/DVD capabilities
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    static_cast<unsigned char>(kModeSenseLength >> 8), // allocation length, high byte
	    static_cast<unsigned char>(kModeSenseLength),      // allocation length, low byte
	    0x00,                                              // control
	    0x00,                                              // pad to the 12-byte packet
	    0x00,                                              // pad
	};

	// Cleared once: an attempt that fails after leaving data keeps it. A
	// drive that could not be reached at all (no access, or another program
	// holds it) is not tried again at once: that costs it a failed open each
	// time and cannot change the answer.
	unsigned char answer[kModeSenseLength];
	memset(answer, 0, sizeof(answer));
	for (int attempt = 0; attempt < kModeSenseAttempts; attempt++) {
		bool unreachable = false;
		if (GetATAPI(device, answer, sizeof(answer), modeSense, sizeof(modeSense), NULL,
		             &unreachable) == 0 ||
		    unreachable)
			break;
	}
	return (answer[offset] << 8) | answer[offset + 1];
}

// Cuts the spaces off the end of an INQUIRY text field of width bytes (field
// holds width + 1), but only when the field's last byte is a space.
void TrimField(char* field, size_t width)
{
	for (size_t i = width; i > 0 && field[i - 1] == ' '; i--)
		field[i - 1] = '\0';
}

int SetSpeedOnly(int device, int speed, void* /*cookie*/)
{
	return SetSpeedATAPI(device, speed);
}

} // namespace

int SetSpeedATAPI(int device, int speed)
{
	unsigned value =
	    speed == -1 ? kMaximumSpeed : (static_cast<unsigned>(speed) * kSetSpeedMultiplier) & 0xFFFF;

	const unsigned char setCdSpeed[12] = {
	    0xBB,                                   // operation code: SET CD SPEED
	    0x00,                                   // rotation control 0
	    static_cast<unsigned char>(value >> 8), // read speed in KB/s, most significant byte
	    static_cast<unsigned char>(value),      // read speed, least significant byte
	    0xFF, // write speed 0xFFFF (maximum), most significant byte
	    0xFF, // write speed, least significant byte
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // control
	};
	return SendATAPI(device, NULL, 0, setCdSpeed, sizeof(setCdSpeed));
}

int SetStreamingATAPI(int device, int speed, bool* refused)
{
	if (refused != NULL)
		*refused = false;
	const bool restore = speed == -1;
	// KB per 1000 ms, that is KB/s. Restoring, a drive that ignores RDD is
	// asked for as much as it can.
	const uint32 size = restore ? 0xFFFFFFFF : static_cast<uint32>(speed) * kSetSpeedMultiplier;

	const unsigned char setStreaming[12] = {
	    0xB6, // operation code: SET STREAMING
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // type 0: a performance descriptor
	    0x00, // parameter list length, most significant byte
	    0x1C, // parameter list length, least significant byte: 28
	    0x00, // control
	};
	const unsigned char readSize[4] = {
	    static_cast<unsigned char>(size >> 24),
	    static_cast<unsigned char>(size >> 16),
	    static_cast<unsigned char>(size >> 8),
	    static_cast<unsigned char>(size),
	};
	unsigned char descriptor[kPerformanceDescriptorLength] = {
	    static_cast<unsigned char>(restore ? 0x04 : 0x00), // RDD: restore the drive's defaults
	    0x00,                                              // reserved
	    0x00,                                              // reserved
	    0x00,                                              // reserved
	    0x00,                                              // start LBA 0, most significant byte
	    0x00,                                              //
	    0x00,                                              //
	    0x00,                                              // start LBA, least significant byte
	    0xFF,                                              // end LBA 0xFFFFFFFF: the whole disc
	    0xFF,                                              //
	    0xFF,                                              //
	    0xFF,                                              //
	    readSize[0],                                       // read size in KB, most significant
	    readSize[1],                                       //
	    readSize[2],                                       //
	    readSize[3],                                       // read size, least significant
	    0x00,                                              // read time 1000 ms, most significant
	    0x00,                                              //
	    0x03,                                              //
	    0xE8,                                              // read time, least significant
	    readSize[0],                                       // write size in KB, as read
	    readSize[1],                                       //
	    readSize[2],                                       //
	    readSize[3],                                       //
	    0x00,                                              // write time 1000 ms, as read
	    0x00,                                              //
	    0x03,                                              //
	    0xE8,                                              //
	};

	unsigned char senseKey = 0;
	int result = SendATAPI(device, descriptor, sizeof(descriptor), setStreaming,
	                       sizeof(setStreaming), &senseKey);
	if (refused != NULL)
		*refused = result != 0 && senseKey == kIllegalRequest;
	return result;
}

drive_medium MediumOfProfile(int profile)
{
	if (profile == 0)
		return kMediumNone;
	if (profile > 0 && profile < 0x10)
		return kMediumCD;
	if (profile >= 0x10 && profile <= 0x2F)
		return kMediumDVD;
	if (profile >= 0x40 && profile <= 0x4F)
		return kMediumBD;
	return kMediumOther;
}

int GetProfileATAPI(int device, bool* refused, bool* unreachable)
{
	const unsigned char getConfiguration[10] = {
	    0x46, // operation code: GET CONFIGURATION
	    0x02, // RT 2: the header and the one feature named next
	    0x00, // starting feature number: 0, the profile list
	    0x00, //
	    0x00, // reserved
	    0x00, // reserved
	    0x00, // reserved
	    static_cast<unsigned char>(kConfigurationHeaderLength >> 8), // allocation length, high
	    static_cast<unsigned char>(kConfigurationHeaderLength),      // allocation length, low
	    0x00,                                                        // control
	};

	unsigned char answer[kConfigurationHeaderLength];
	memset(answer, 0, sizeof(answer));
	unsigned char senseKey = 0;
	int result = GetATAPI(device, answer, sizeof(answer), getConfiguration,
	                      sizeof(getConfiguration), &senseKey, unreachable);
	if (refused != NULL)
		*refused = result != 0 && senseKey == kIllegalRequest;
	if (result != 0)
		return -1;
	// the current profile, header bytes 6 and 7
	return (answer[6] << 8) | answer[7];
}

int GetCurSpeed(int device)
{
	return ReadCapabilitiesSpeed(device, kCurrentSpeedOffset);
}

int GetMaxSpeed(int device)
{
	return ReadCapabilitiesSpeed(device, kMaxSpeedOffset);
}

BString InfoATAPI(int device)
{
	const unsigned char inquiry[6] = {
	    0x12,                                            // operation code: INQUIRY
	    0x00,                                            // standard inquiry data
	    0x00,                                            // page code
	    static_cast<unsigned char>(kInquiryLength >> 8), // allocation length, high byte
	    static_cast<unsigned char>(kInquiryLength),      // allocation length, low byte
	    0x00,                                            // control
	};

	unsigned char answer[kInquiryLength];
	memset(answer, 0, sizeof(answer));
	if (GetATAPI(device, answer, sizeof(answer), inquiry, sizeof(inquiry)) != 0)
		return BString("Error!");

	char vendor[8 + 1];
	char product[16 + 1];
	char revision[4 + 1];
	memcpy(vendor, answer + 8, 8);
	vendor[8] = '\0';
	memcpy(product, answer + 16, 16);
	product[16] = '\0';
	memcpy(revision, answer + 32, 4);
	revision[4] = '\0';
	TrimField(vendor, 8);
	TrimField(product, 16);
	TrimField(revision, 4);

	BString identity;
	identity << vendor << " " << product << " " << revision;
	return identity;
}

int ScanSpeedATAPI(const char* path, int* list)
{
	return ScanSpeedATAPI(path, list, SetSpeedOnly, NULL);
}

int ScanSpeedATAPI(const char* path, int* list, speed_setter setSpeed, void* cookie)
{
	if (path == NULL || list == NULL || setSpeed == NULL)
		return 0;
	RawDevice drive(path);
	const int device = drive.FD();
	if (device < 0)
		return 0;

	int maxFactor = GetMaxSpeed(device) / kReadSpeedDivisor;
	if (maxFactor > kMaxProbedFactor)
		maxFactor = kMaxProbedFactor;

	// Collected here first: an abandoned probe leaves the caller's list alone.
	int found[kProbeListSize];
	int count = 0;
	for (int factor = 2; factor <= maxFactor; factor++) {
		setSpeed(device, factor, cookie);
		int readBack = GetCurSpeed(device) / kReadSpeedDivisor;
		if (readBack == 0)
			return 0;
		if (readBack == factor)
			found[count++] = factor;
	}

	memcpy(list, found, count * sizeof(int));
	list[count] = 0;
	return count;
}
