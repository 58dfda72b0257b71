#ifndef _BE_INCLUDE_LOCKER_H
#define _BE_INCLUDE_LOCKER_H

#include <pthread.h>

#include <atomic>

#include <OS.h>

// A mutual-exclusion lock that the thread holding it may lock again; it is
// free once every Lock has been matched by an Unlock. Its constructors are
// constant expressions, so a global BLocker exists before any code runs.
class BLocker
{
public:
	constexpr BLocker() : BLocker("some BLocker") {}
	constexpr BLocker(const char* name) : fName(name) {}
	constexpr BLocker(const char* name, bool /*benaphoreStyle*/) : fName(name) {}
	constexpr BLocker(bool /*benaphoreStyle*/) : BLocker("some BLocker") {}
	virtual ~BLocker();

	bool Lock();
	status_t LockWithTimeout(bigtime_t timeout);
	// Only the holding thread unlocks; from any other thread it does nothing.
	void Unlock();

	// True when the calling thread holds the lock.
	bool IsLocked() const;
	thread_id LockingThread() const;
	int32 CountLocks() const;

	// Kept as given: the name of a global locker is a literal.
	const char* Name() const { return fName; }

private:
	BLocker(const BLocker&) = delete;
	BLocker& operator=(const BLocker&) = delete;

	const char* fName;
	pthread_mutex_t fMutex = PTHREAD_MUTEX_INITIALIZER;
	std::atomic<thread_id> fOwner{-1};
	// Written and read only by the holding thread.
	int32 fCount = 0;
};

#endif
