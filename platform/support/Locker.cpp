/*
 * Builds a lock that its holder may take again, from a pthread mutex, an owner id and a nesting
 * count. A thread's first Lock takes the mutex and records the owner; its further ones only raise
 * the count. Unlock lowers it and frees the mutex at zero.
 */
#include <Locker.h>

#include <errno.h>
#include <time.h>

static thread_id current_thread()
{
	return find_thread(NULL);
}

BLocker::~BLocker()
{
	pthread_mutex_destroy(&fMutex);
}

bool BLocker::Lock()
{
	return LockWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout)
{
	thread_id self = current_thread();
	// Only this thread ever stores its own id, so the comparison is safe
	// without holding the mutex.
	if (fOwner.load(std::memory_order_relaxed) == self) {
		fCount++;
		return B_OK;
	}

	int result;
	if (timeout == B_INFINITE_TIMEOUT)
		result = pthread_mutex_lock(&fMutex);
	else if (timeout <= 0)
		result = pthread_mutex_trylock(&fMutex);
	else {
		// The timed lock wants an absolute time. With 1500000 microseconds and tv_nsec at
		// 700000000, the sum is 1200000000, giving 2 more seconds and tv_nsec 200000000.
		struct timespec deadline;
		clock_gettime(CLOCK_REALTIME, &deadline);
		bigtime_t nanoseconds = deadline.tv_nsec + (timeout % 1000000) * 1000;
		deadline.tv_sec += timeout / 1000000 + nanoseconds / 1000000000;
		deadline.tv_nsec = nanoseconds % 1000000000;
		result = pthread_mutex_timedlock(&fMutex, &deadline);
	}

	switch (result) {
	case 0:
		break;
	case EBUSY:
		return B_WOULD_BLOCK;
	case ETIMEDOUT:
		return B_TIMED_OUT;
	default:
		return B_ERROR;
	}
	fOwner.store(self, std::memory_order_relaxed);
	fCount = 1;
	return B_OK;
}

void BLocker::Unlock()
{
	if (!IsLocked())
		return;
	if (--fCount > 0)
		return;
	// Cleared while the mutex is still held; later, it could overwrite the next holder's id.
	fOwner.store(-1, std::memory_order_relaxed);
	pthread_mutex_unlock(&fMutex);
}

bool BLocker::IsLocked() const
{
	return fOwner.load(std::memory_order_relaxed) == current_thread();
}

thread_id BLocker::LockingThread() const
{
	return fOwner.load(std::memory_order_relaxed);
}

int32 BLocker::CountLocks() const
{
	return IsLocked() ? fCount : 0;
}
