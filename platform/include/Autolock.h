#ifndef _BE_INCLUDE_AUTOLOCK_H
#define _BE_INCLUDE_AUTOLOCK_H

#include <Locker.h>
#include <Looper.h>

// Holds a locker or a looper locked for as long as it lives.
class BAutolock
{
public:
	BAutolock(BLocker* locker) : fObject(locker), fUnlock(&_UnlockLocker), fIsLocked(locker->Lock())
	{
	}
	BAutolock(BLocker& locker) : BAutolock(&locker) {}
	BAutolock(BLooper* looper) : fObject(looper), fUnlock(&_UnlockLooper), fIsLocked(looper->Lock())
	{
	}
	~BAutolock() { Unlock(); }

	bool IsLocked() const { return fIsLocked; }

	// Lets go early; the destructor then does nothing.
	void Unlock()
	{
		if (!fIsLocked)
			return;
		fIsLocked = false;
		fUnlock(fObject);
	}

private:
	BAutolock(const BAutolock&) = delete;
	BAutolock& operator=(const BAutolock&) = delete;

	// Reached through a pointer, so that code that only guards lockers does not
	// refer to BLooper at all.
	static void _UnlockLocker(void* locker) { static_cast<BLocker*>(locker)->Unlock(); }
	static void _UnlockLooper(void* looper) { static_cast<BLooper*>(looper)->Unlock(); }

	void* fObject;
	void (*fUnlock)(void*);
	bool fIsLocked;
};

#endif
