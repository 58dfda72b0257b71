/*
 * Exercises the Be semaphore calls: counting, time-outs, waking a blocked thread, and errors for
 * bad ids and counts. The blocking tests run waiter_func in a second thread and share a Waiter
 * with it; its atomic flags tell the test how far the thread has come. These tests end the wait by
 * a release or a delete, then join the thread before the Waiter goes out of scope.
 */
#include <OS.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>

#include <atomic>

namespace {

struct Waiter
{
	sem_id semaphore = -1;
	bigtime_t timeout = B_INFINITE_TIMEOUT;
	std::atomic<bool> waiting{false};
	std::atomic<bool> done{false};
	status_t result = B_OK;
};

int32 waiter_func(void* data)
{
	auto* waiter = static_cast<Waiter*>(data);
	// Set before the acquire, so it shows only that the thread is about to block; the tests snooze
	// after seeing it.
	waiter->waiting = true;
	waiter->result = acquire_sem_etc(waiter->semaphore, 1, B_RELATIVE_TIMEOUT, waiter->timeout);
	// Stored after result, so whoever sees done as true can read result without a race.
	waiter->done = true;
	return 0;
}

} // namespace

TEST(Semaphore, CountsAcquiresAndReleases)
{
	sem_id semaphore = create_sem(2, "count");
	ASSERT_GT(semaphore, 0);
	EXPECT_EQ(acquire_sem(semaphore), B_OK);
	EXPECT_EQ(acquire_sem(semaphore), B_OK);
	// The count is 0 now. With a time-out of 0 the call does not wait, and the error is
	// B_WOULD_BLOCK, not B_TIMED_OUT.
	EXPECT_EQ(acquire_sem_etc(semaphore, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);

	EXPECT_EQ(release_sem_etc(semaphore, 3, 0), B_OK);
	// Asking for 4 of the 3 available must take nothing, or the acquire of 3 that follows would
	// fail.
	EXPECT_EQ(acquire_sem_etc(semaphore, 4, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
	EXPECT_EQ(acquire_sem_etc(semaphore, 3, B_RELATIVE_TIMEOUT, 0), B_OK);
	EXPECT_EQ(delete_sem(semaphore), B_OK);
}

TEST(Semaphore, RelativeTimeoutEndsTheWait)
{
	sem_id semaphore = create_sem(0, "pause");
	bigtime_t start = system_time();
	EXPECT_EQ(acquire_sem_etc(semaphore, 1, B_RELATIVE_TIMEOUT, 30000), B_TIMED_OUT);
	// Never early.
	EXPECT_GE(system_time() - start, 30000);
	// An absolute time-out is a point on the system_time() clock, here 10 ms from now.
	EXPECT_EQ(acquire_sem_etc(semaphore, 1, B_ABSOLUTE_TIMEOUT, system_time() + 10000),
	          B_TIMED_OUT);
	delete_sem(semaphore);
}

TEST(Semaphore, ReleaseWakesAWaiter)
{
	Waiter waiter;
	waiter.semaphore = create_sem(0, "wake");
	thread_id thread = spawn_thread(waiter_func, "waiter", B_NORMAL_PRIORITY, &waiter);
	ASSERT_EQ(resume_thread(thread), B_OK);
	ASSERT_TRUE(Eventually([&] { return waiter.waiting.load(); }));
	snooze(20000);
	EXPECT_FALSE(waiter.done);

	EXPECT_EQ(release_sem(waiter.semaphore), B_OK);
	ASSERT_TRUE(Eventually([&] { return waiter.done.load(); }));
	// The thread holds a pointer to waiter on this stack, so it must have ended before the
	// function returns.
	wait_for_thread(thread, NULL);
	EXPECT_EQ(waiter.result, B_OK);
	delete_sem(waiter.semaphore);
}

TEST(Semaphore, DeleteWakesAWaiterWithBadSemId)
{
	// With no time-out, and within a relative one (the keeper's pause of a
	// second, well longer than the wait before the delete).
	for (bigtime_t timeout : {bigtime_t(B_INFINITE_TIMEOUT), bigtime_t(1000000)}) {
		SCOPED_TRACE(timeout);
		Waiter waiter;
		waiter.semaphore = create_sem(0, "stop");
		waiter.timeout = timeout;
		thread_id thread = spawn_thread(waiter_func, "waiter", B_NORMAL_PRIORITY, &waiter);
		ASSERT_EQ(resume_thread(thread), B_OK);
		ASSERT_TRUE(Eventually([&] { return waiter.waiting.load(); }));
		// Most likely asleep in the acquire by now; either way it must end.
		snooze(20000);

		EXPECT_EQ(delete_sem(waiter.semaphore), B_OK);
		ASSERT_TRUE(Eventually([&] { return waiter.done.load(); }));
		wait_for_thread(thread, NULL);
		// The delete must end the wait with its own error, not with B_OK or, in the second round,
		// B_TIMED_OUT.
		EXPECT_EQ(waiter.result, B_BAD_SEM_ID);
	}
}

TEST(Semaphore, DeletedOrUnknownIdsAreRefused)
{
	sem_id semaphore = create_sem(1, "gone");
	ASSERT_EQ(delete_sem(semaphore), B_OK);
	EXPECT_EQ(delete_sem(semaphore), B_BAD_SEM_ID);
	EXPECT_EQ(acquire_sem(semaphore), B_BAD_SEM_ID);
	EXPECT_EQ(release_sem(semaphore), B_BAD_SEM_ID);
	EXPECT_EQ(create_sem(-1, "negative"), B_BAD_VALUE);

	sem_id other = create_sem(0, "counts");
	// A count of 0 is refused for acquire and release alike, though the semaphore itself is valid.
	EXPECT_EQ(acquire_sem_etc(other, 0, 0, 0), B_BAD_VALUE);
	EXPECT_EQ(release_sem_etc(other, 0, 0), B_BAD_VALUE);
	delete_sem(other);
}
