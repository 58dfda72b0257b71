// What the platform adds to a keeper pass over one emulated drive: the pass
// as the keeper makes it (open, SET CD SPEED, close; open, MODE SENSE, close)
// through the Be form of ioctl, beside the same opens, closes and requests
// handed straight to the drive's driver. drive_syscalls.sh counts the system
// calls of the same passes. And what knowing the disc costs a pass, with a
// CD and with a DVD, against the first.

#include "EmulatedRawFile.h"
#include "device/ATAPI.h"
#include "drives/DriveMedium.h"
#include "platform/kernel/EmulatedDrive.h"
#include "platform/kernel/RawDeviceFile.h"

#include <CAM.h>
#include <scsi.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// A raw file as the keeper meets it: written a while before the pass, so
// that what was read of it may be kept.
void settle()
{
	usleep(200 * 1000);
}

void BM_KeeperPassThroughThePlatform(benchmark::State& state)
{
	EmulatedRawFile raw;
	settle();
	for (auto _ : state) {
		int device = open(raw.Path(), O_RDONLY);
		SetSpeedATAPI(device, 16);
		close(device);
		device = open(raw.Path(), O_RDONLY);
		benchmark::DoNotOptimize(GetCurSpeed(device));
		close(device);
	}
}
BENCHMARK(BM_KeeperPassThroughThePlatform);
// Fixed counts for drive_syscalls.sh, which takes the difference.
BENCHMARK(BM_KeeperPassThroughThePlatform)->Iterations(1000);
BENCHMARK(BM_KeeperPassThroughThePlatform)->Iterations(2000);

// The keeper's pass as it is now, setting the speed through the drive's
// known disc: with a CD, the same two requests as above and one media status
// request (no command); with a DVD, SET STREAMING besides. GET CONFIGURATION
// only in the first pass.
void keeper_pass_by_disc(benchmark::State& state, const char* description)
{
	EmulatedRawFile raw(description);
	settle();
	for (auto _ : state) {
		int device = open(raw.Path(), O_RDONLY);
		SetDriveSpeed(raw.Path(), device, 16);
		close(device);
		device = open(raw.Path(), O_RDONLY);
		benchmark::DoNotOptimize(GetCurSpeed(device));
		close(device);
	}
}

void BM_KeeperPassWithACd(benchmark::State& state)
{
	keeper_pass_by_disc(state, "vendor = \"BENCH\"\nspeeds = 1764 2822 4234 5645 7056\n");
}
BENCHMARK(BM_KeeperPassWithACd);
BENCHMARK(BM_KeeperPassWithACd)->Iterations(1000);
BENCHMARK(BM_KeeperPassWithACd)->Iterations(2000);

void BM_KeeperPassWithADvd(benchmark::State& state)
{
	keeper_pass_by_disc(state, "vendor = \"BENCH\"\nspeeds = 1764 2822 4234 5645 7056\n"
	                           "medium = dvd\nhonours = set_streaming\n");
}
BENCHMARK(BM_KeeperPassWithADvd);
BENCHMARK(BM_KeeperPassWithADvd)->Iterations(1000);
BENCHMARK(BM_KeeperPassWithADvd)->Iterations(2000);

raw_device_command request(const uint8* bytes, uint8 length, void* data, size_t dataLength,
                           uint8* sense)
{
	raw_device_command command;
	memset(&command, 0, sizeof(command));
	memcpy(command.command, bytes, length);
	command.command_length = length;
	command.flags = data != nullptr ? B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID : 0;
	command.data = data;
	command.data_length = dataLength;
	memset(sense, 0, 32);
	command.sense_data = sense;
	command.sense_data_length = 32;
	command.timeout = 60000000;
	return command;
}

void BM_KeeperPassStraightToTheDriver(benchmark::State& state)
{
	EmulatedRawFile raw;
	settle();
	BPrivate::EmulatedDrive drive(raw.Path(),
	                              *BPrivate::ParseRawDeviceFile(EmulatedRawFile::kDescription));
	const uint8 setSpeed[12] = {0xBB, 0x00, 0x0B, 0x10, 0xFF, 0xFF};
	const uint8 modeSense[12] = {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x1C};
	uint8 sense[32];
	uint8 page[28];
	for (auto _ : state) {
		int device = open(raw.Path(), O_RDONLY);
		raw_device_command set = request(setSpeed, 12, nullptr, 0, sense);
		drive.Command(set);
		close(device);
		device = open(raw.Path(), O_RDONLY);
		memset(page, 0, sizeof(page));
		raw_device_command read = request(modeSense, 12, page, sizeof(page), sense);
		drive.Command(read);
		benchmark::DoNotOptimize(page[23]);
		close(device);
	}
}
BENCHMARK(BM_KeeperPassStraightToTheDriver);
BENCHMARK(BM_KeeperPassStraightToTheDriver)->Iterations(1000);
BENCHMARK(BM_KeeperPassStraightToTheDriver)->Iterations(2000);

} // namespace
