#ifndef _BE_KERNEL_RAW_DEVICE_FILE_H
#define _BE_KERNEL_RAW_DEVICE_FILE_H

// What a raw device file says about its device: either a real drive (a host
// node) or an emulated one with its answers.

#include <SupportDefs.h>

#include <optional>
#include <string>
#include <vector>

namespace BPrivate {

// What every raw device file is named, in a folder of its drive's own.
inline constexpr const char* kRawFileName = "raw";

struct RawDeviceFile
{
	// A real drive: the host node, "/dev/srN". Empty for an emulated drive.
	std::string node;

	// An emulated drive.
	uint8 deviceType = 5;
	bool geometryFails = false;
	std::string vendor = "EMULATED";
	std::string product = "OPTICAL DRIVE";
	std::string revision = "1.00";
	std::vector<uint16> speeds = {1764, 2822, 4234, 5645, 7056};
	// KB/s, ascending
	uint16 maxSpeed = 7056;
	uint16 current = 7056;
	bool failInquiry = false;
	bool failModeSense = false;
	bool failSetSpeed = false;
	uint32 modeSenseFailures = 0;
	uint32 latencyMs = 0;
	// absolute host path, or empty for none
	std::string log;
	// The disc in the drive, as GET CONFIGURATION's current profile: 0 for
	// none, 0x08 CD, 0x10 DVD, 0x40 BD.
	uint16 profile = 0x08;
	// What sets the current speed with that disc. SET CD SPEED that is not
	// honoured is taken and changes nothing; SET STREAMING that is not
	// honoured is refused as an illegal request.
	bool honoursSetSpeed = true;
	bool honoursStreaming = false;

	bool IsNode() const { return !node.empty(); }
};

// Reads the text of a raw device file. An unknown key, a key given twice, a
// bad value or a line that is not "key = value" makes the file no device.
std::optional<RawDeviceFile> ParseRawDeviceFile(const std::string& text);

} // namespace BPrivate

#endif
