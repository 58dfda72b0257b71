// What the drive layer and the threads cost: the keeper sends each drive a
// SET CD SPEED and a MODE SENSE every second, and each menu command spawns a
// thread.

#include "device/ATAPI.h"

#include <OS.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// An emulated drive in a directory of its own, removed afterwards.
class EmulatedRawFile
{
public:
	EmulatedRawFile()
	{
		char pattern[] = "/tmp/velarion-bench-XXXXXX";
		if (mkdtemp(pattern) != nullptr)
			fDirectory = pattern;
		fPath = fDirectory + "/raw";
		FILE* file = fopen(fPath.c_str(), "w");
		if (file != nullptr) {
			fputs("vendor = \"BENCH\"\nspeeds = 1764 2822 4234 5645 7056\n", file);
			fclose(file);
		}
	}

	~EmulatedRawFile()
	{
		unlink(fPath.c_str());
		rmdir(fDirectory.c_str());
	}

	const char* Path() const { return fPath.c_str(); }

private:
	std::string fDirectory;
	std::string fPath;
};

void BM_KeeperPassOverOneDrive(benchmark::State& state)
{
	EmulatedRawFile raw;
	for (auto _ : state) {
		int device = open(raw.Path(), O_RDONLY);
		SetSpeedATAPI(device, 16);
		close(device);
		device = open(raw.Path(), O_RDONLY);
		benchmark::DoNotOptimize(GetCurSpeed(device));
		close(device);
	}
}
BENCHMARK(BM_KeeperPassOverOneDrive);

void BM_DriveIdentity(benchmark::State& state)
{
	EmulatedRawFile raw;
	int device = open(raw.Path(), O_RDONLY);
	for (auto _ : state)
		benchmark::DoNotOptimize(InfoATAPI(device));
	close(device);
}
BENCHMARK(BM_DriveIdentity);

int32 return_at_once(void*)
{
	return 0;
}

void BM_SpawnResumeWait(benchmark::State& state)
{
	for (auto _ : state) {
		thread_id thread = spawn_thread(return_at_once, "set_speed", 80, nullptr);
		resume_thread(thread);
		status_t result;
		wait_for_thread(thread, &result);
	}
}
BENCHMARK(BM_SpawnResumeWait);

void BM_SemaphoreRoundTrip(benchmark::State& state)
{
	sem_id semaphore = create_sem(0, "bench");
	for (auto _ : state) {
		release_sem(semaphore);
		acquire_sem_etc(semaphore, 1, B_RELATIVE_TIMEOUT, 1000000);
	}
	delete_sem(semaphore);
}
BENCHMARK(BM_SemaphoreRoundTrip);

} // namespace
