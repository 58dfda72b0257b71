// Stands in front of libbe's acquire_sem_etc: a test executable that links
// this defines the symbol itself, so every call in the process reaches this
// one first, and it hands the call on to libbe's, the next definition.

#include <KernelTesting.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace BPrivate {

namespace {

typedef status_t (*AcquireFunction)(sem_id, int32, uint32, bigtime_t);

std::atomic<bool> sRecording(false);
std::mutex& sWaitsLock = *new std::mutex;
std::vector<SemaphoreWait>& sWaits = *new std::vector<SemaphoreWait>;

AcquireFunction platform_acquire()
{
	// The name is mangled: the call is a C++ function of the Be API.
	static const AcquireFunction sFunction = [] {
		void* found = dlsym(RTLD_NEXT, "_Z15acquire_sem_etciijl");
		if (found == NULL) {
			fprintf(stderr, "the platform's acquire_sem_etc is not there: %s\n", dlerror());
			abort();
		}
		return reinterpret_cast<AcquireFunction>(found);
	}();
	return sFunction;
}

} // namespace

SemaphoreWaitLog::SemaphoreWaitLog() : fRecording(false)
{
	std::lock_guard<std::mutex> locker(sWaitsLock);
	if (sRecording)
		return;
	sWaits.clear();
	fRecording = true;
	sRecording = true;
}

SemaphoreWaitLog::~SemaphoreWaitLog()
{
	if (!fRecording)
		return;
	std::lock_guard<std::mutex> locker(sWaitsLock);
	sRecording = false;
	sWaits.clear();
}

std::vector<SemaphoreWait> SemaphoreWaitLog::Waits() const
{
	std::lock_guard<std::mutex> locker(sWaitsLock);
	return fRecording ? sWaits : std::vector<SemaphoreWait>();
}

} // namespace BPrivate

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout)
{
	using namespace BPrivate;
	if (sRecording) {
		std::lock_guard<std::mutex> locker(sWaitsLock);
		if (sRecording)
			sWaits.push_back({find_thread(NULL), id, count, flags, timeout});
	}
	return platform_acquire()(id, count, flags, timeout);
}
