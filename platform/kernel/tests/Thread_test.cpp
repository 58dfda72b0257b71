/*
 * Tests Be threads on top of host threads: start, exit value, name, priority, ids and cleanup. A
 * spawned thread stays suspended until resume_thread or wait_for_thread starts it; waiting also
 * returns the exit value and drops the thread's record. Most thread functions here report through
 * a ThreadView or a counter on the test's stack, so a test must see them finish before it returns.
 */
#include <OS.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// What a thread saw of itself, filled in by the thread.
struct ThreadView
{
	std::atomic<bool> started{false};
	// The thread stays in its loop until this is true. Tests that don't need it held set it before
	// the start; otherwise wait_for_thread would not return.
	std::atomic<bool> release{false};
	thread_id ownId = -1;
	char hostName[32] = {};
	char finalHostName[32] = {};
	int nice = 0;
};

int32 observe_func(void* data)
{
	auto* view = static_cast<ThreadView*>(data);
	view->ownId = find_thread(NULL);
	pthread_getname_np(pthread_self(), view->hostName, sizeof(view->hostName));
	errno = 0;
	// On Linux the nice value belongs to the single thread, so its own thread id is asked for
	// rather than the process id.
	view->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
	// Stored after the id, name and nice value, so a reader that sees it as true may read those
	// too.
	view->started = true;
	while (!view->release)
		snooze(1000);
	pthread_getname_np(pthread_self(), view->finalHostName, sizeof(view->finalHostName));
	return 42;
}

// Hands back the number packed into the pointer by number_argument, so -7 comes out as exit value
// -7. Only values that fit 32 bits survive the trip.
int32 return_value_func(void* data)
{
	return static_cast<int32>(reinterpret_cast<intptr_t>(data));
}

} // namespace

// A number handed to a thread function in its untyped argument, as Be code
// does.
void* number_argument(intptr_t number)
{
	return reinterpret_cast<void*>(number); // NOLINT(performance-no-int-to-ptr)
}

TEST(Thread, SpawnedThreadWaitsUntilResumed)
{
	ThreadView view;
	view.release = true;
	thread_id thread = spawn_thread(observe_func, "waiter", B_NORMAL_PRIORITY, &view);
	ASSERT_GT(thread, 0);

	// Give it every chance to run early; it must not.
	snooze(50000);
	// release was already true, so only the suspension can have kept the thread from starting.
	EXPECT_FALSE(view.started);

	ASSERT_EQ(resume_thread(thread), B_OK);
	status_t exitValue = 0;
	ASSERT_EQ(wait_for_thread(thread, &exitValue), B_OK);
	EXPECT_TRUE(view.started);
	EXPECT_EQ(exitValue, 42);
	EXPECT_EQ(view.ownId, thread);
}

TEST(Thread, WaitingForAThreadThatWasNeverResumedRunsIt)
{
	status_t exitValue = 0;
	thread_id thread =
	    spawn_thread(return_value_func, "never resumed", B_NORMAL_PRIORITY, number_argument(-7));
	ASSERT_GT(thread, 0);
	// There is no resume_thread before this; the wait itself has to start the thread, or it would
	// block for good.
	ASSERT_EQ(wait_for_thread(thread, &exitValue), B_OK);
	EXPECT_EQ(exitValue, -7);
}

TEST(Thread, ExitValueIsKeptForAThreadThatEndedBeforeTheWait)
{
	thread_id thread =
	    spawn_thread(return_value_func, "quick", B_NORMAL_PRIORITY, number_argument(1234));
	ASSERT_EQ(resume_thread(thread), B_OK);
	// Let it end first.
	ASSERT_TRUE(Eventually([&] { return find_thread("quick") < 0; }));
	// The name is no longer found at this point, but the id must still lead to the exit value.
	status_t exitValue = 0;
	ASSERT_EQ(wait_for_thread(thread, &exitValue), B_OK);
	EXPECT_EQ(exitValue, 1234);
	// Its record is gone once waited for.
	EXPECT_EQ(wait_for_thread(thread, &exitValue), B_BAD_THREAD_ID);
}

TEST(Thread, NameIsTheHostThreadNameCutTo15Bytes)
{
	// Linux keeps 16 bytes for a thread name including the NUL. The second name has exactly 15
	// characters and fits; the third is cut after the t of "than".
	struct Case
	{
		const char* name;
		const char* hostName;
	} cases[] = {
	    {"set_speed", "set_speed"},
	    {"AutoUpdate_func", "AutoUpdate_func"},
	    {"a name longer than fifteen", "a name longer t"},
	};
	for (const Case& c : cases) {
		ThreadView view;
		view.release = true;
		thread_id thread = spawn_thread(observe_func, c.name, B_NORMAL_PRIORITY, &view);
		ASSERT_GT(thread, 0);
		// The lookup uses the full name, not the cut one, and finds the thread while it is still
		// suspended.
		EXPECT_EQ(find_thread(c.name), thread) << c.name;
		ASSERT_EQ(wait_for_thread(thread, nullptr), B_OK);
		EXPECT_STREQ(view.hostName, c.hostName);
	}
}

TEST(Thread, LowPriorityRaisesTheNiceValue)
{
	errno = 0;
	int base = getpriority(PRIO_PROCESS, getpid());
	// 19 is the highest nice value on Linux, so the low thread could not be seen to go above it.
	if (base >= 19)
		GTEST_SKIP() << "the process already runs at the lowest priority";

	ThreadView low;
	low.release = true;
	thread_id thread = spawn_thread(observe_func, "low", B_LOW_PRIORITY, &low);
	ASSERT_EQ(wait_for_thread(thread, nullptr), B_OK);
	EXPECT_GT(low.nice, base);

	ThreadView urgent;
	urgent.release = true;
	thread = spawn_thread(observe_func, "urgent", B_URGENT_DISPLAY_PRIORITY, &urgent);
	ASSERT_EQ(wait_for_thread(thread, nullptr), B_OK);
	// An urgent priority leaves the nice value as it was; only the low one is expected to change
	// it.
	EXPECT_EQ(urgent.nice, base);
}

TEST(Thread, CurrentThreadHasAStableId)
{
	thread_id self = find_thread(NULL);
	EXPECT_GT(self, 0);
	EXPECT_EQ(find_thread(NULL), self);
	// A thread waiting for itself could not end, so the call is refused at once.
	EXPECT_EQ(wait_for_thread(self, nullptr), B_NOT_ALLOWED);
}

TEST(Thread, ErrorsForBadIdsAndStates)
{
	EXPECT_EQ(spawn_thread(nullptr, "none", B_NORMAL_PRIORITY, nullptr), B_BAD_VALUE);
	EXPECT_EQ(resume_thread(-5), B_BAD_THREAD_ID);
	EXPECT_EQ(wait_for_thread(0x7fffff00, nullptr), B_BAD_THREAD_ID);
	EXPECT_EQ(find_thread("no thread has this name"), B_NAME_NOT_FOUND);

	// release stays false here, which keeps the thread alive in its loop, so the second resume
	// meets a running thread and not one that has ended.
	ThreadView view;
	thread_id thread = spawn_thread(observe_func, "twice", B_NORMAL_PRIORITY, &view);
	ASSERT_EQ(resume_thread(thread), B_OK);
	EXPECT_EQ(resume_thread(thread), B_BAD_THREAD_STATE);
	view.release = true;
	ASSERT_EQ(wait_for_thread(thread, nullptr), B_OK);
}

TEST(Thread, ThreadsThatAreNeverWaitedForLeaveNoHostThreads)
{
	// Counts the host threads of this process from the "Threads:" line of its /proc status.
	auto countTasks = [] {
		int count = 0;
		FILE* status = fopen("/proc/self/status", "r");
		char line[256];
		while (status != NULL && fgets(line, sizeof(line), status) != NULL) {
			if (strncmp(line, "Threads:", 8) == 0)
				count = atoi(line + 8);
		}
		if (status != NULL)
			fclose(status);
		return count;
	};
	std::atomic<int> finished{0};
	auto finish = [](void* data) -> int32 {
		static_cast<std::atomic<int>*>(data)->fetch_add(1);
		return 0;
	};
	// A sanitizer's runtime may start a helper thread with the first thread.
	ASSERT_EQ(wait_for_thread(spawn_thread(finish, "warm-up", 80, &finished), nullptr), B_OK);
	// The warm-up thread has added 1; without the reset the count would end at 301 and the
	// comparison with 300 could fail.
	finished = 0;
	int before = countTasks();

	for (int i = 0; i < 300; i++)
		ASSERT_EQ(resume_thread(spawn_thread(finish, "set_speed", 80, &finished)), B_OK);

	// Both conditions are polled because a thread raises the counter before its host thread is
	// gone. Reaching 300 also means that no thread will touch finished after the test returns.
	ASSERT_TRUE(Eventually([&] { return finished == 300 && countTasks() <= before; }));
}

TEST(Thread, SnoozeAndSystemTimeAgree)
{
	bigtime_t start = system_time();
	snooze(20000);
	// Both calls use microseconds, and a snooze may last longer than asked but not shorter, so
	// only the lower bound is checked.
	EXPECT_GE(system_time() - start, 20000);
}
