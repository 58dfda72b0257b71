// Raw device files are written by people and scripts: the reader must take
// any bytes without crashing, and what it accepts must be a usable device.

#include "../platform/kernel/RawDeviceFile.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	std::optional<BPrivate::RawDeviceFile> file = BPrivate::ParseRawDeviceFile(text);
	if (!file)
		return 0;

	if (file->IsNode()) {
		if (file->node.compare(0, 7, "/dev/sr") != 0)
			abort();
		return 0;
	}
	if (file->speeds.empty())
		abort();
	for (size_t i = 1; i < file->speeds.size(); i++) {
		if (file->speeds[i] <= file->speeds[i - 1])
			abort();
	}
	if (!file->log.empty() && file->log[0] != '/')
		abort();
	return 0;
}
