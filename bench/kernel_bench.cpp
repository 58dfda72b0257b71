// What the drive layer and the threads cost: each menu build asks every drive
// for its identity, and each menu command spawns a thread. A keeper pass is
// in drive_bench.cpp.

#include "EmulatedRawFile.h"
#include "device/ATAPI.h"

#include <OS.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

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
