/*
 * Checks that a messenger delivers copies to its target and notices when that target goes away.
 * Most tests use a RunningLooper, whose MessageRecorder collects what arrives on the looper's
 * thread while the test polls its count. The error tells which part is missing: B_BAD_HANDLER when
 * the looper lives but the handler is deleted, B_BAD_PORT_ID when there is no looper to send to.
 */
#include <Messenger.h>

#include <Handler.h>
#include <Looper.h>
#include <Message.h>
#include <OS.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>
#include <MessageRecorder.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A running looper holding one inbox, quit at the end of the test.
struct RunningLooper
{
	BLooper* looper = new BLooper("messenger test");
	MessageRecorder* inbox = new MessageRecorder;

	RunningLooper()
	{
		looper->AddHandler(inbox);
		looper->Run();
	}

	// The inbox is taken out under the lock and deleted only after Quit has ended the looper's
	// thread, so no delivery can be using it.
	~RunningLooper()
	{
		if (looper != NULL && looper->Lock()) {
			looper->RemoveHandler(inbox);
			looper->Quit();
		}
		delete inbox;
	}
};

} // namespace

TEST(Messenger, SendsACopyToTheHandler)
{
	RunningLooper running;
	status_t result;
	BMessenger messenger(running.inbox, running.looper, &result);
	EXPECT_EQ(result, B_OK);
	EXPECT_TRUE(messenger.IsValid());

	BMessage message('text');
	message.AddString("text", "first");
	EXPECT_EQ(messenger.SendMessage(&message), B_OK);
	message.ReplaceString("text", "changed after sending");
	EXPECT_EQ(messenger.SendMessage('none'), B_OK);

	ASSERT_TRUE(Eventually([&] { return running.inbox->Count() == 2; }));
	const std::vector<BMessage> received = running.inbox->Messages();
	const char* first = NULL;
	ASSERT_EQ(received[0].FindString("text", &first), B_OK);
	EXPECT_STREQ(first, "first");

	BLooper* looper = NULL;
	EXPECT_EQ(messenger.Target(&looper), running.inbox);
	EXPECT_EQ(looper, running.looper);
}

TEST(Messenger, InvalidOnceTheHandlerIsDeleted)
{
	RunningLooper running;
	// Deleted below, which is the point.
	MessageRecorder* doomed =
	    new MessageRecorder("doomed"); // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
	// The looper is already running, so its lock is needed to add a handler.
	ASSERT_TRUE(running.looper->Lock());
	running.looper->AddHandler(doomed);
	running.looper->Unlock();

	// One messenger is given its looper, the other finds it through the handler; both must notice
	// the deletion.
	BMessenger fixedLooper(doomed, running.looper);
	BMessenger followsHandler(doomed);
	EXPECT_TRUE(fixedLooper.IsValid());
	EXPECT_TRUE(followsHandler.IsValid());

	delete doomed;
	EXPECT_FALSE(fixedLooper.IsValid());
	EXPECT_FALSE(followsHandler.IsValid());
	EXPECT_EQ(fixedLooper.SendMessage('late'), B_BAD_HANDLER);
	EXPECT_EQ(followsHandler.SendMessage('late'), B_BAD_HANDLER);
	EXPECT_EQ(fixedLooper.Target(NULL), nullptr);
	EXPECT_FALSE(fixedLooper.LockTarget());
}

TEST(Messenger, InvalidOnceTheLooperIsGone)
{
	MessageRecorder inbox;
	BLooper* looper = new BLooper("short lived");
	looper->AddHandler(&inbox);
	looper->Run();
	BMessenger toHandler(&inbox, looper);
	// With no handler named, the looper itself is the target.
	BMessenger toLooper(NULL, looper);
	EXPECT_TRUE(toLooper.IsValid());

	ASSERT_TRUE(looper->Lock());
	looper->Quit();

	EXPECT_FALSE(toHandler.IsValid());
	EXPECT_FALSE(toLooper.IsValid());
	EXPECT_EQ(toHandler.SendMessage('late'), B_BAD_PORT_ID);
	EXPECT_EQ(toLooper.SendMessage('late'), B_BAD_PORT_ID);
	EXPECT_FALSE(toLooper.LockTarget());
}

TEST(Messenger, MadeBeforeTheHandlerIsAddedReachesItOnceAdded)
{
	RunningLooper running;
	MessageRecorder later("later");
	status_t result;
	BMessenger messenger(&later, NULL, &result);
	// The constructor reports the handler without a looper as B_BAD_HANDLER, yet sending gives
	// B_BAD_PORT_ID. The same messenger turns valid once the handler is added, so the looper is
	// looked up anew.
	EXPECT_EQ(result, B_BAD_HANDLER);
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage('none'), B_BAD_PORT_ID);

	ASSERT_TRUE(running.looper->Lock());
	running.looper->AddHandler(&later);
	running.looper->Unlock();
	EXPECT_TRUE(messenger.IsValid());
	EXPECT_EQ(messenger.SendMessage('now!'), B_OK);
	ASSERT_TRUE(Eventually([&] { return later.Count() == 1; }));

	ASSERT_TRUE(running.looper->Lock());
	running.looper->RemoveHandler(&later);
	running.looper->Unlock();
	EXPECT_EQ(messenger.SendMessage('gone'), B_BAD_PORT_ID);
}

TEST(Messenger, RefusesAHandlerAndALooperThatDoesNotHoldIt)
{
	RunningLooper running;
	MessageRecorder stranger("stranger");
	status_t result;
	BMessenger messenger(&stranger, running.looper, &result);
	EXPECT_EQ(result, B_MISMATCHED_VALUES);
	EXPECT_FALSE(messenger.IsValid());
	EXPECT_FALSE(BMessenger().IsValid());
	EXPECT_EQ(BMessenger().SendMessage('none'), B_BAD_PORT_ID);
}

TEST(Messenger, CopiesCompareEqualAndLockTheTarget)
{
	RunningLooper running;
	BMessenger messenger(running.inbox, running.looper);
	BMessenger copy(messenger); // NOLINT(performance-unnecessary-copy-initialization): the copy is
	                            // what is tested
	EXPECT_TRUE(copy == messenger);
	// The looper is the same but the target is not: the looper itself instead of its inbox.
	EXPECT_FALSE(copy == BMessenger(running.looper));

	ASSERT_TRUE(copy.LockTarget());
	EXPECT_TRUE(running.looper->IsLocked());
	// LockTarget leaves the looper locked, and the caller has to unlock it.
	running.looper->Unlock();
}

TEST(Messenger, SendersRacingAQuitNeverReachAFreedLooper)
{
	MessageRecorder inbox;
	BLooper* looper = new BLooper("racing");
	looper->AddHandler(&inbox);
	looper->Run();

	struct Sender
	{
		BMessenger messenger;
		std::atomic<int32> unexpected{0};
		std::atomic<bool> started{false};
	} sender{BMessenger(&inbox, looper)};

	// Each of the four threads sends up to 2000 messages and leaves at the first B_BAD_PORT_ID,
	// the sign that the looper is gone.
	auto send = [](void* data) -> int32 {
		Sender* sender = static_cast<Sender*>(data);
		sender->started = true;
		for (int i = 0; i < 2000; i++) {
			status_t status = sender->messenger.SendMessage('race');
			if (status == B_BAD_PORT_ID)
				break;
			// A queue that is full or slow is normal under this load; any other error is counted.
			if (status != B_OK && status != B_WOULD_BLOCK && status != B_TIMED_OUT)
				sender->unexpected++;
		}
		return 0;
	};
	thread_id threads[4];
	for (thread_id& thread : threads) {
		thread = spawn_thread(send, "sender", B_NORMAL_PRIORITY, &sender);
		resume_thread(thread);
	}
	// One flag serves all four threads, so this waits for the first of them only; the others may
	// start during or after the quit.
	ASSERT_TRUE(Eventually([&] { return sender.started.load(); }));
	ASSERT_TRUE(looper->Lock());
	looper->Quit();
	// The threads use sender, which lives on this stack, so all must end before the test returns.
	for (thread_id thread : threads) {
		status_t result;
		wait_for_thread(thread, &result);
	}
	EXPECT_EQ(sender.unexpected.load(), 0);
	EXPECT_EQ(sender.messenger.SendMessage('late'), B_BAD_PORT_ID);
}
