#ifndef _BE_PRIVATE_KERNEL_TESTING_H
#define _BE_PRIVATE_KERNEL_TESTING_H

// The test side of the kernel's calls, linked into tests only: while a
// SemaphoreWaitLog lives, every acquire_sem_etc of the process is written
// down as it was asked, then made as usual. It tells what a thread asked of
// the kernel (how long it meant to wait) without measuring any time.

#include <OS.h>

#include <vector>

namespace BPrivate {

// One acquire_sem_etc as it was called.
struct SemaphoreWait
{
	thread_id thread;
	sem_id semaphore;
	int32 count;
	uint32 flags;
	bigtime_t timeout;
};

// One log at a time; a second one while the first lives takes nothing.
class SemaphoreWaitLog
{
public:
	SemaphoreWaitLog();
	~SemaphoreWaitLog();
	SemaphoreWaitLog(const SemaphoreWaitLog&) = delete;
	SemaphoreWaitLog& operator=(const SemaphoreWaitLog&) = delete;

	// The waits since the log began, in the order they were asked for.
	std::vector<SemaphoreWait> Waits() const;

private:
	bool fRecording;
};

} // namespace BPrivate

#endif
