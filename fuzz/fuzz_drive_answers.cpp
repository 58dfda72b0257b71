// What a drive answers reaches the command layer unchecked: INQUIRY and MODE
// SENSE answers of any length and content, any status, through the scripted
// driver. Every reader must give a value in its range, whatever came back.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <DriverTesting.h>

#include "device/ATAPI.h"

namespace {

void check(bool condition)
{
	if (!condition)
		abort();
}

struct Drive
{
	Drive()
	{
		char pattern[] = "/tmp/velarion-fuzz-drive-XXXXXX";
		if (mkdtemp(pattern) == nullptr)
			abort();
		sFolder = pattern;
		atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(sFolder, ignored);
		});
		path = sFolder + "/raw";
		close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
		fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		// The status lines a failing drive prints are of no use here.
		int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (fd < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
			abort();
	}

	static inline std::string sFolder;
	std::string path;
	int fd = -1;
};

const uint8 kCamStatuses[] = {CAM_REQ_CMP, CAM_DATA_RUN_ERR, CAM_REQ_CMP_ERR, 0};

} // namespace

// The input is a series of answers, each four bytes and its data: flags (bit
// 0: the ioctl fails; bits 1 and 2: the CAM status), the SCSI status, and the
// data's length, little-endian, up to what is left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Drive drive;
	BPrivate::ScriptedDevice device(drive.path.c_str());
	size_t at = 0;
	while (at + 4 <= size) {
		BPrivate::ScriptedAnswer answer;
		uint8 flags = data[at];
		answer.ioctlResult = (flags & 1) != 0 ? -1 : 0;
		answer.camStatus = kCamStatuses[(flags >> 1) & 3];
		answer.scsiStatus = data[at + 1];
		size_t length = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
		at += 4;
		length = std::min(length, size - at);
		answer.data.assign(data + at, data + at + length);
		at += length;
		device.QueueAnswer(answer);
	}

	BString identity = InfoATAPI(drive.fd);
	check(identity.Length() <= 8 + 1 + 16 + 1 + 4);
	int current = GetCurSpeed(drive.fd);
	check(current >= 0 && current <= 65535);
	int maximum = GetMaxSpeed(drive.fd);
	check(maximum >= 0 && maximum <= 65535);
	SetSpeedATAPI(drive.fd, 8);

	int list[128];
	memset(list, 0x55, sizeof(list));
	int count = ScanSpeedATAPI(drive.path.c_str(), list);
	check(count >= 0 && count <= 126);
	for (int i = 0; i < count; i++)
		check(list[i] >= 2 && list[i] <= 127 && (i == 0 || list[i] > list[i - 1]));
	check(count == 0 || list[count] == 0);
	return 0;
}
