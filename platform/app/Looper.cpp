/*
 * Runs a message loop: posted messages are copied into a port, and the loop takes them out one by
 * one, locks the looper, resolves the handler token and dispatches. The constructor leaves the
 * looper locked by its creator, and starting the loop gives that level back. How it ends depends
 * on the calling thread and on how the loop was started, which the flags in fQueue record. Handler
 * membership is guarded by the registry mutex, not by the looper's lock.
 */
#include <Looper.h>

#include <AppDefs.h>
#include <Message.h>

#include "HandlerRegistry.h"

using BPrivate::HandlerRegistry;
using BPrivate::LooperLock;
using BPrivate::LooperPort;

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : BHandler(name), fQueue(new BPrivate::LooperQueue)
{
	fQueue->priority = priority;
	fQueue->lock = std::make_shared<LooperLock>();
	fQueue->port = std::make_shared<LooperPort>(portCapacity);
	fQueue->lock->Acquire(B_INFINITE_TIMEOUT);

	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	// A looper is its own first handler, so it can be posted to and locked like any other, and
	// HandlerAt(0) returns it.
	fLooper = this;
	fQueue->handlers.push_back(this);
	registry.SetLooper(fToken, this);
}

BLooper::~BLooper()
{
	// From here on no messenger resolves this looper, and every handler it
	// held is free again.
	{
		HandlerRegistry& registry = HandlerRegistry::Default();
		std::lock_guard<std::mutex> guard(registry.Mutex());
		registry.SetLooper(fToken, nullptr);
		// Done by hand, since RemoveHandler would lock the registry mutex again, and that mutex is
		// not recursive.
		for (BHandler* handler : fQueue->handlers) {
			if (handler != this) {
				handler->fLooper = nullptr;
				handler->fNextHandler = NULL;
			}
		}
		fQueue->handlers.clear();
		fLooper = nullptr;
	}

	// Close wakes a loop waiting in Pop and Kill fails one waiting in Acquire; without both, the
	// wait below might not end.
	fQueue->port->Close();
	fQueue->lock->Kill();

	// Deleted directly while its thread runs: let the thread leave first.
	if (fQueue->runCalled && !fQueue->runsInCallerThread && !fQueue->threadWaited &&
	    fQueue->loopThread.load() != std::this_thread::get_id() && fQueue->thread >= 0) {
		// Not reached on the loop's own thread, which would be waiting for itself, nor after Quit
		// has already waited.
		status_t result;
		wait_for_thread(fQueue->thread, &result);
	}

	delete fQueue->currentMessage;
	delete fQueue;
}

#pragma mark - Posting

status_t BLooper::PostMessage(uint32 command)
{
	BMessage message(command);
	return _Post(&message, this, 0);
}

status_t BLooper::PostMessage(BMessage* message)
{
	return _Post(message, this, 0);
}

status_t BLooper::PostMessage(uint32 command, BHandler* handler, BHandler* replyTo)
{
	BMessage message(command);
	return PostMessage(&message, handler, replyTo);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler* /*replyTo*/)
{
	return _Post(message, handler != NULL ? handler : this, 0);
}

status_t BLooper::_Post(BMessage* message, BHandler* handler, bigtime_t timeout)
{
	if (message == NULL)
		return B_BAD_VALUE;
	// The handler must belong to this looper, because _HandlerFor would reject its token at
	// dispatch.
	if (handler->Looper() != this)
		return B_MISMATCHED_VALUES;
	// The port owns the copy and the caller keeps the original, which may therefore live on the
	// stack. With the time-out of 0 that PostMessage passes, a full port gives B_WOULD_BLOCK at
	// once.
	return fQueue->port->Push(new BMessage(*message), handler->fToken, timeout);
}

#pragma mark - Dispatching

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	// A quit request to the looper itself ends here even when QuitRequested refuses; one addressed
	// to another handler is delivered as an ordinary message.
	if (message->what == B_QUIT_REQUESTED && handler == this) {
		if (QuitRequested())
			Quit();
		return;
	}
	handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message)
{
	BHandler::MessageReceived(message);
}

BMessage* BLooper::CurrentMessage() const
{
	return fQueue->currentMessage;
}

// Hands ownership to the caller: _Loop rereads currentMessage after the dispatch, finds NULL and
// deletes nothing.
BMessage* BLooper::DetachCurrentMessage()
{
	BMessage* message = fQueue->currentMessage;
	fQueue->currentMessage = NULL;
	return message;
}

BHandler* BLooper::_HandlerFor(int32 token) const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	BHandler* handler = registry.HandlerFor(token);
	// A handler removed or moved to another looper since the post yields NULL, and _Loop drops the
	// message.
	if (handler == NULL || handler->fLooper.load() != this)
		return NULL;
	return handler;
}

int32 BLooper::_ThreadEntry(void* looper)
{
	static_cast<BLooper*>(looper)->_Loop();
	return 0;
}

void BLooper::_Loop()
{
	// Our own references: the looper may be deleted while we wait.
	std::shared_ptr<LooperPort> port = fQueue->port;
	std::shared_ptr<LooperLock> lock = fQueue->lock;
	fQueue->loopThread = std::this_thread::get_id();

	for (;;) {
		int32 token;
		BMessage* message = port->Pop(&token);
		// Neither this exit nor the one after a failed Acquire touches a member, as the looper may
		// be gone by then.
		if (message == NULL)
			return;
		if (lock->Acquire(B_INFINITE_TIMEOUT) != B_OK) {
			delete message;
			return;
		}
		// Covers a message popped just before _EndLoop closed the port: the loop gets the lock
		// after ReleaseAll and must not dispatch it.
		if (fQueue->quitFromOutside) {
			lock->Release();
			delete message;
			return;
		}

		BHandler* handler = _HandlerFor(token);
		if (handler != NULL) {
			fQueue->currentMessage = message;
			DispatchMessage(message, handler);
			// A Quit from the dispatch only marks the loop to end: the looper
			// is deleted below, never inside the dispatch, once Run has begun.
			message = fQueue->currentMessage; // NOLINT(clang-analyzer-cplusplus.NewDelete)
			fQueue->currentMessage = NULL;
		}
		delete message;

		if (fQueue->quitFromLoop) {
			// A looper run in its caller's thread is not deleted here; the loop just returns to
			// _RunInThisThread. Otherwise the destructor kills the lock, so it needs no Release.
			if (fQueue->runsInCallerThread) {
				port->Close();
				lock->Release();
			} else
				delete this;
			return;
		}
		lock->Release();
	}
}

#pragma mark - Handlers

void BLooper::AddHandler(BHandler* handler)
{
	if (handler == NULL)
		return;
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	// A handler that already has a looper is left where it is; this also covers a looper passed to
	// its own AddHandler.
	if (handler->fLooper.load() != nullptr)
		return;
	handler->fLooper = this;
	handler->fNextHandler = this;
	fQueue->handlers.push_back(handler);
}

bool BLooper::RemoveHandler(BHandler* handler)
{
	if (handler == NULL || handler == this)
		return false;
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	if (handler->fLooper.load() != this)
		return false;
	std::erase(fQueue->handlers, handler);
	handler->fLooper = nullptr;
	handler->fNextHandler = NULL;
	return true;
}

int32 BLooper::CountHandlers() const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	return (int32)fQueue->handlers.size();
}

BHandler* BLooper::HandlerAt(int32 index) const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	if (index < 0 || (size_t)index >= fQueue->handlers.size())
		return NULL;
	return fQueue->handlers[index];
}

#pragma mark - Running and quitting

thread_id BLooper::Run()
{
	if (fQueue->runCalled)
		return B_ALREADY_RUNNING;
	thread_id thread = spawn_thread(_ThreadEntry, Name(), fQueue->priority, this);
	// On failure runCalled stays false and the looper stays locked, so Run can be tried again.
	if (thread < 0)
		return thread;
	// spawn_thread leaves the thread suspended, so this state is in place before the loop starts.
	// After resume_thread the looper may already be deleted, hence the local `thread` in the
	// return.
	fQueue->runCalled = true;
	fQueue->thread = thread;
	fQueue->lock->Release();
	resume_thread(thread);
	return thread;
}

void BLooper::_RunInThisThread()
{
	if (fQueue->runCalled)
		return;
	fQueue->runCalled = true;
	fQueue->runsInCallerThread = true;
	fQueue->thread = find_thread(NULL);
	// Ended before it ran, by this thread (another one closes the port).
	const bool ended = fQueue->quitFromOutside;
	// Gives back the constructor's level, so this must run on the thread that holds it. After an
	// earlier _EndLoop the lock is already free and this does nothing.
	fQueue->lock->Release();
	if (!ended)
		_Loop();
}

// Stops the loop without deleting the looper itself. On the loop's thread it just sets a flag that
// _Loop reads after the dispatch.
void BLooper::_EndLoop()
{
	if (!fQueue->lock->IsHeldByCaller() && !Lock())
		return;
	if (fQueue->loopThread.load() == std::this_thread::get_id()) {
		fQueue->quitFromLoop = true;
		return;
	}
	fQueue->quitFromOutside = true;
	fQueue->port->Close();
	// Every level must go, or the loop would stay blocked in Acquire and not see quitFromOutside.
	fQueue->lock->ReleaseAll();
}

void BLooper::Quit()
{
	if (!fQueue->lock->IsHeldByCaller() && !Lock())
		return;

	// No loop exists to do the deleting, so it happens right here, and the caller must not use the
	// looper afterwards.
	if (!fQueue->runCalled) {
		delete this;
		return;
	}
	if (fQueue->loopThread.load() == std::this_thread::get_id()) {
		// The loop deletes the looper once the dispatch that called us is over.
		fQueue->quitFromLoop = true;
		return;
	}
	if (fQueue->runsInCallerThread) {
		_EndLoop();
		return;
	}

	// Killing the lock keeps anyone else from taking it while the thread ends
	// and the looper is deleted; the thread itself leaves at its next lock.
	fQueue->port->Close();
	fQueue->lock->Kill();
	status_t result;
	wait_for_thread(fQueue->thread, &result);
	// Tells the destructor not to wait for the same thread a second time.
	fQueue->threadWaited = true;
	delete this;
}

bool BLooper::QuitRequested()
{
	return true;
}

#pragma mark - Locking

// Waits without limit, so false means that the lock was killed, not that it was busy.
bool BLooper::Lock()
{
	return fQueue->lock->Acquire(B_INFINITE_TIMEOUT) == B_OK;
}

void BLooper::Unlock()
{
	fQueue->lock->Release();
}

bool BLooper::IsLocked() const
{
	return fQueue->lock->IsHeldByCaller();
}

status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
	return fQueue->lock->Acquire(timeout);
}

thread_id BLooper::Thread() const
{
	return fQueue->thread;
}

thread_id BLooper::LockingThread() const
{
	return fQueue->lock->Owner();
}
