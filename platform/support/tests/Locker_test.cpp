/*
 * Checks that BLocker nests within one thread, keeps other threads out, and gives up its owner
 * when released, and that BAutolock ties a hold to a scope. Helper threads store their results in
 * locals of the test, which are checked after join, when those writes are sure to be visible.
 */
#include <Autolock.h>
#include <Locker.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <OS.h>

TEST(LockerTest, TheHolderMayLockAgain)
{
	BLocker locker("test");
	EXPECT_FALSE(locker.IsLocked());
	ASSERT_TRUE(locker.Lock());
	ASSERT_TRUE(locker.Lock());
	EXPECT_TRUE(locker.IsLocked());
	EXPECT_EQ(locker.CountLocks(), 2);
	EXPECT_EQ(locker.LockingThread(), find_thread(NULL));

	locker.Unlock();
	EXPECT_TRUE(locker.IsLocked());
	locker.Unlock();
	EXPECT_FALSE(locker.IsLocked());
	EXPECT_EQ(locker.LockingThread(), -1);

	// An Unlock too many does not break it.
	locker.Unlock();
	// A timeout of 0 only tries the mutex, so B_OK shows that it really was free.
	EXPECT_EQ(locker.LockWithTimeout(0), B_OK);
	locker.Unlock();
}

TEST(LockerTest, OthersWaitUntilItIsFree)
{
	BLocker locker;
	ASSERT_TRUE(locker.Lock());

	status_t tried = B_OK, timed = B_OK;
	bool lockedThere = true, heldHere = false;
	std::thread other([&] {
		tried = locker.LockWithTimeout(0);
		// 20000 microseconds is 20 ms: the main thread holds on until the join, so this wait must
		// run out.
		timed = locker.LockWithTimeout(20000);
		lockedThere = locker.IsLocked();
		// An Unlock from a thread that does not hold it changes nothing.
		locker.Unlock();
		heldHere = locker.LockingThread() != find_thread(NULL) && locker.LockingThread() >= 0;
	});
	other.join();
	EXPECT_EQ(tried, B_WOULD_BLOCK);
	EXPECT_EQ(timed, B_TIMED_OUT);
	EXPECT_FALSE(lockedThere);
	EXPECT_TRUE(heldHere);
	EXPECT_TRUE(locker.IsLocked());
	locker.Unlock();

	status_t later = B_ERROR;
	// A new thread is needed, since the holder itself would merely raise its count.
	std::thread after([&] {
		later = locker.LockWithTimeout(1000000);
		locker.Unlock();
	});
	after.join();
	EXPECT_EQ(later, B_OK);
}

TEST(LockerTest, GuardsACounterAcrossThreads)
{
	// constinit makes the build fail unless the constructor can run at compile time, so such a
	// locker is usable before dynamic initialization.
	static constinit BLocker locker("counter");
	int counter = 0;
	std::vector<std::thread> threads;
	threads.reserve(4);
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&] {
			for (int i = 0; i < 2000; i++) {
				BAutolock guard(locker);
				// Nested holding, as a function called under the lock would.
				BAutolock nested(&locker);
				counter++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	// Four threads add 2000 each; a lost update would leave less than 8000.
	EXPECT_EQ(counter, 8000);
	EXPECT_FALSE(locker.IsLocked());
}

TEST(AutolockTest, HoldsForItsLifeOrUntilUnlocked)
{
	BLocker locker;
	{
		BAutolock guard(&locker);
		EXPECT_TRUE(guard.IsLocked());
		EXPECT_TRUE(locker.IsLocked());
		// The guard's destructor still runs after this early release and must leave the locker
		// free.
		guard.Unlock();
		EXPECT_FALSE(guard.IsLocked());
		EXPECT_FALSE(locker.IsLocked());
	}
	EXPECT_FALSE(locker.IsLocked());
	{
		BAutolock guard(locker);
		EXPECT_EQ(locker.CountLocks(), 1);
	}
	EXPECT_FALSE(locker.IsLocked());
}
