/*
 * Exercises a looper's life from construction to Quit: posting, locking, dispatch on its own
 * thread, and what becomes of its handlers and messages. The test thread posts, then polls with
 * Eventually until a RecordingHandler has noted the delivery or a WatchedLooper has raised a flag,
 * since dispatch happens on another thread. A looper starts out locked by the thread that made it;
 * once Run has been called, a test must take the lock before it changes handlers or calls Quit.
 * Quit deletes the looper, so the pointer is dead afterwards.
 */
#include <Looper.h>

#include <AppDefs.h>
#include <Message.h>
#include <OS.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// What a handler saw of each message, read by the test thread.
struct Delivery
{
	uint32 what;
	int32 value;
	thread_id thread;
	bool looperLocked;
	bool isCurrentMessage;
};

class RecordingHandler : public BHandler
{
public:
	explicit RecordingHandler(const char* name = "recorder") : BHandler(name) {}

	void MessageReceived(BMessage* message) override
	{
		BLooper* looper = Looper();
		Delivery delivery{message->what, 0, find_thread(NULL), looper->IsLocked(),
		                  looper->CurrentMessage() == message};
		message->FindInt32("value", &delivery.value);
		// Detached before the delivery is recorded, so that a test that sees the new count also
		// finds the message in fDetached.
		if (fDetach)
			fDetached.push_back(looper->DetachCurrentMessage());
		std::lock_guard<std::mutex> guard(fLock);
		fDeliveries.push_back(delivery);
	}

	// Gives a copy, so that a test can walk through it while the looper thread adds more.
	std::vector<Delivery> Deliveries()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fDeliveries;
	}

	size_t Count()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fDeliveries.size();
	}

	// Set before Run, because the looper thread reads it without the lock.
	bool fDetach = false;
	std::vector<BMessage*> fDetached; // touched on the looper thread only, until it quits

private:
	std::mutex fLock;
	std::vector<Delivery> fDeliveries;
};

// A looper that tells when it is deleted and can refuse to quit.
class WatchedLooper : public BLooper
{
public:
	// The flag belongs to the test and must outlive the looper, whose destructor writes to it.
	WatchedLooper(std::atomic<bool>* deleted, bool agreeToQuit = true)
	    : BLooper("watched"), fDeleted(deleted), fAgree(agreeToQuit)
	{
	}
	~WatchedLooper() override { *fDeleted = true; }

	bool QuitRequested() override
	{
		fAsked = true;
		return fAgree;
	}

	// Atomic because the looper thread sets it while the test thread polls it.
	std::atomic<bool> fAsked{false};

private:
	std::atomic<bool>* fDeleted;
	bool fAgree;
};

// Quit needs the caller to hold the looper's lock. A failed assertion here leaves only this
// helper, not the test that called it.
void quit_looper(BLooper* looper)
{
	ASSERT_TRUE(looper->Lock());
	looper->Quit();
}

} // namespace

TEST(Looper, DeliversPostedCopiesInOrderOnItsThreadWhileLocked)
{
	BLooper* looper = new BLooper("order");
	RecordingHandler* handler = new RecordingHandler;
	looper->AddHandler(handler);
	EXPECT_EQ(handler->Looper(), looper);
	EXPECT_EQ(handler->NextHandler(), looper);

	// Posted before Run: waits in the queue.
	BMessage first('frst');
	first.AddInt32("value", 1);
	EXPECT_EQ(looper->PostMessage(&first, handler), B_OK);
	// The caller keeps its message; the queue holds a copy.
	first.ReplaceInt32("value", 99);

	thread_id thread = looper->Run();
	ASSERT_GT(thread, 0);
	EXPECT_EQ(looper->Thread(), thread);
	EXPECT_EQ(looper->PostMessage('scnd', handler), B_OK);

	ASSERT_TRUE(Eventually([&] { return handler->Count() == 2; }));
	std::vector<Delivery> deliveries = handler->Deliveries();
	EXPECT_EQ(deliveries[0].what, (uint32)'frst');
	EXPECT_EQ(deliveries[0].value, 1);
	EXPECT_EQ(deliveries[1].what, (uint32)'scnd');
	for (const Delivery& delivery : deliveries) {
		EXPECT_EQ(delivery.thread, thread);
		EXPECT_TRUE(delivery.looperLocked);
		EXPECT_TRUE(delivery.isCurrentMessage);
	}
	ASSERT_TRUE(looper->Lock());
	// With the lock held no dispatch can be under way, so there is no current message.
	EXPECT_EQ(looper->CurrentMessage(), nullptr);
	looper->Quit();
	// The looper does not own its handlers; Quit has ended its thread, so nothing can still be
	// using this one.
	delete handler;
}

TEST(Looper, RefusesHandlersOfOtherLoopersAndNullMessages)
{
	BLooper* looper = new BLooper("refuse");
	BHandler stranger("stranger");
	// This looper never runs, so the lock from its construction is still held and the calls below
	// need no Lock.
	EXPECT_EQ(looper->PostMessage('nope', &stranger), B_MISMATCHED_VALUES);
	EXPECT_EQ(looper->PostMessage((BMessage*)NULL), B_BAD_VALUE);
	EXPECT_FALSE(looper->RemoveHandler(&stranger));
	// A looper is its own first handler and cannot be taken out, which is why the count stays at
	// 1.
	EXPECT_FALSE(looper->RemoveHandler(looper));
	EXPECT_EQ(looper->CountHandlers(), 1);
	EXPECT_EQ(looper->HandlerAt(0), looper);
	looper->Quit();
}

TEST(Looper, QuitRequestedMessageQuitsAndDeletesWhenAgreed)
{
	std::atomic<bool> deleted{false};
	WatchedLooper* looper = new WatchedLooper(&deleted);
	thread_id thread = looper->Run();
	ASSERT_GT(thread, 0);
	EXPECT_EQ(looper->PostMessage(B_QUIT_REQUESTED), B_OK);
	// The looper deletes itself on its own thread, so from here on the test uses only the flag and
	// the thread id it saved.
	ASSERT_TRUE(Eventually([&] { return deleted.load(); }));
	status_t result;
	wait_for_thread(thread, &result);
}

TEST(Looper, QuitRequestedMessageIsIgnoredWhenRefused)
{
	std::atomic<bool> deleted{false};
	WatchedLooper* looper = new WatchedLooper(&deleted, false);
	RecordingHandler handler;
	looper->AddHandler(&handler);
	looper->Run();
	EXPECT_EQ(looper->PostMessage(B_QUIT_REQUESTED), B_OK);
	// Waits until the refusal has been asked for, so that the next message tests the loop after it
	// and not before.
	ASSERT_TRUE(Eventually([&] { return looper->fAsked.load(); }));
	// Still running: a later message is handled.
	EXPECT_EQ(looper->PostMessage('more', &handler), B_OK);
	ASSERT_TRUE(Eventually([&] { return handler.Count() == 1; }));
	EXPECT_FALSE(deleted);

	ASSERT_TRUE(looper->Lock());
	looper->RemoveHandler(&handler);
	looper->Quit();
	EXPECT_TRUE(deleted);
}

TEST(Looper, QuitFromAnotherThreadWaitsForTheThreadAndDeletes)
{
	std::atomic<bool> deleted{false};
	WatchedLooper* looper = new WatchedLooper(&deleted);
	thread_id thread = looper->Run();
	ASSERT_GT(thread, 0);
	ASSERT_TRUE(looper->Lock());
	looper->Quit();
	// Deleted by the time Quit returns, after its thread left the loop.
	EXPECT_TRUE(deleted);
}

TEST(Looper, QuitBeforeRunDeletesAtOnce)
{
	std::atomic<bool> deleted{false};
	WatchedLooper* looper = new WatchedLooper(&deleted);
	// Made locked by this thread, so Quit may be called straight away.
	EXPECT_TRUE(looper->IsLocked());
	looper->Quit();
	EXPECT_TRUE(deleted);
}

TEST(Looper, LockIsRecursiveAndExcludesOtherThreads)
{
	BLooper* looper = new BLooper("lock");
	looper->Run();
	EXPECT_FALSE(looper->IsLocked());
	ASSERT_TRUE(looper->Lock());
	ASSERT_TRUE(looper->Lock());
	EXPECT_TRUE(looper->IsLocked());
	EXPECT_EQ(looper->LockingThread(), find_thread(NULL));

	struct Probe
	{
		BLooper* looper;
		// Starts at a value that is not B_TIMED_OUT, so a probe that never ran cannot pass the
		// check below.
		std::atomic<status_t> result{1};
	} probe{looper};
	thread_id other = spawn_thread(
	    [](void* data) -> int32 {
		    Probe* probe = static_cast<Probe*>(data);
		    // Waits 1000 microseconds. The test thread holds the lock until this thread has ended,
		    // so the wait can only time out.
		    probe->result = probe->looper->LockWithTimeout(1000);
		    return 0;
	    },
	    "prober", B_NORMAL_PRIORITY, &probe);
	resume_thread(other);
	status_t exitValue;
	wait_for_thread(other, &exitValue);
	EXPECT_EQ(probe.result.load(), B_TIMED_OUT);

	looper->Unlock();
	// Each Lock needs its own Unlock: two were taken, so after the first Unlock one is left and
	// the looper is still locked.
	EXPECT_TRUE(looper->IsLocked());
	looper->Unlock();
	EXPECT_FALSE(looper->IsLocked());
	quit_looper(looper);
}

TEST(Looper, DetachedMessageOutlivesItsDispatch)
{
	BLooper* looper = new BLooper("detach");
	RecordingHandler handler;
	handler.fDetach = true;
	looper->AddHandler(&handler);
	looper->Run();
	BMessage message('keep');
	message.AddInt32("value", 7);
	looper->PostMessage(&message, &handler);
	ASSERT_TRUE(Eventually([&] { return handler.Count() == 1; }));

	ASSERT_TRUE(looper->Lock());
	looper->RemoveHandler(&handler);
	looper->Quit();
	// The looper did not delete it: it is ours, and intact.
	ASSERT_EQ(handler.fDetached.size(), 1u);
	EXPECT_EQ(handler.fDetached[0]->FindInt32("value"), 7);
	delete handler.fDetached[0];
}

TEST(Looper, MessagesForADeletedHandlerAreDropped)
{
	BLooper* looper = new BLooper("dropped");
	RecordingHandler* gone = new RecordingHandler("gone");
	RecordingHandler stays("stays");
	looper->AddHandler(gone);
	looper->AddHandler(&stays);
	// Posted before Run, so the message is still in the queue when its handler is deleted.
	looper->PostMessage('lost', gone);
	// Deleting a handler that is still in its looper takes it out first.
	delete gone;
	// The looper itself and stays.
	EXPECT_EQ(looper->CountHandlers(), 2);
	looper->PostMessage('kept', &stays);
	looper->Run();
	// 'kept' is queued behind 'lost', so its arrival also shows that the loop went past the
	// dropped message.
	ASSERT_TRUE(Eventually([&] { return stays.Count() == 1; }));
	EXPECT_EQ(stays.Deliveries()[0].what, (uint32)'kept');

	ASSERT_TRUE(looper->Lock());
	looper->RemoveHandler(&stays);
	looper->Quit();
}

TEST(Looper, DefaultHandlerPassesToTheNextHandler)
{
	BLooper* looper = new BLooper("chain");
	RecordingHandler last("last");
	BHandler first("first");
	looper->AddHandler(&last);
	looper->AddHandler(&first);
	// Both handlers must belong to the same looper before they can be linked, and doing it before
	// Run means this thread still holds the lock.
	first.SetNextHandler(&last);
	looper->Run();
	looper->PostMessage('pass', &first);
	ASSERT_TRUE(Eventually([&] { return last.Count() == 1; }));
	EXPECT_EQ(last.Deliveries()[0].what, (uint32)'pass');

	ASSERT_TRUE(looper->Lock());
	looper->RemoveHandler(&first);
	looper->RemoveHandler(&last);
	EXPECT_EQ(first.Looper(), nullptr);
	looper->Quit();
}

TEST(Looper, HandlersOutliveTheirLooper)
{
	RecordingHandler handler;
	BLooper* looper = new BLooper("leaves");
	looper->AddHandler(&handler);
	looper->Run();
	quit_looper(looper);
	// Quit cleared the handler's link to its looper, so LockLooper has nothing to lock and fails
	// instead of touching the deleted looper.
	EXPECT_EQ(handler.Looper(), nullptr);
	EXPECT_FALSE(handler.LockLooper());
}
