#ifndef _BE_APP_HANDLER_REGISTRY_H
#define _BE_APP_HANDLER_REGISTRY_H

// Inside the app kit only: the token space that lets a BMessenger name a
// handler without holding a pointer to it, and the pieces of a looper that
// outlive it for whoever still holds a reference (its lock and its port).
//
// Lock order: a looper's lock, then the registry lock, then a port's lock.
// Nobody blocks on a looper lock or waits on a port while holding the
// registry lock.

#include <OS.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class BHandler;
class BLooper;
class BMessage;

namespace BPrivate {

// A recursive lock that can be killed: once its looper is going away, every
// waiter and every later attempt fails instead of reaching a freed looper.
class LooperLock
{
public:
	status_t Acquire(bigtime_t timeout);
	void Release();
	// Drops every level the calling thread holds; returns how many it held.
	int32 ReleaseAll();
	bool IsHeldByCaller() const;
	thread_id Owner() const;
	void Kill();

private:
	mutable std::mutex fMutex;
	std::condition_variable fFree;
	std::thread::id fOwner;
	thread_id fOwnerThread = -1;
	int32 fCount = 0;
	bool fDead = false;
};

// A looper's message queue. Entries carry the token of the handler they are
// for; the looper resolves it when it dispatches, so a handler deleted in
// between is never reached.
class LooperPort
{
public:
	explicit LooperPort(int32 capacity);
	~LooperPort();

	// Takes the message in every case; deletes it when it cannot be queued.
	status_t Push(BMessage* message, int32 handlerToken, bigtime_t timeout);
	// Waits for the next message; null once the port is closed.
	BMessage* Pop(int32* handlerToken);
	// Refuses new messages, drops the queued ones and wakes every waiter.
	void Close();

private:
	struct Entry
	{
		BMessage* message;
		int32 handlerToken;
	};

	std::mutex fMutex;
	std::condition_variable fReadable;
	std::condition_variable fWritable;
	std::deque<Entry> fQueue;
	size_t fCapacity;
	bool fClosed = false;
};

class HandlerRegistry
{
public:
	static HandlerRegistry& Default();

	// Everything below runs with Mutex() held.
	std::mutex& Mutex() { return fMutex; }

	int32 Add(BHandler* handler);
	void Remove(int32 token);
	BHandler* HandlerFor(int32 token) const;
	BLooper* LooperFor(int32 token) const;
	void SetLooper(int32 token, BLooper* looper);

private:
	struct Entry
	{
		BHandler* handler;
		BLooper* looper;
	};

	std::mutex fMutex;
	std::unordered_map<int32, Entry> fEntries;
	int32 fNextToken = 1;
};

// Everything a looper keeps beside its public face. The lock and the port are
// shared so that a thread that found them through the registry may still use
// them after the looper is gone: they then fail instead of touching it.
struct LooperQueue
{
	std::shared_ptr<LooperLock> lock;
	std::shared_ptr<LooperPort> port;
	std::vector<BHandler*> handlers; // guarded by the registry lock
	int32 priority = B_NORMAL_PRIORITY;
	thread_id thread = -1;
	std::atomic<std::thread::id> loopThread; // the thread running the loop, once it runs
	bool runCalled = false;
	bool runsInCallerThread = false;
	bool threadWaited = false;
	// The rest is touched with the looper locked.
	bool quitFromLoop = false;    // Quit was called on the loop's own thread
	bool quitFromOutside = false; // Quit from another thread, loop run by its caller
	BMessage* currentMessage = NULL;
};

// Waits on a condition with a Be time-out: 0 is a poll, B_INFINITE_TIMEOUT
// waits for ever. Returns whether `done` became true.
template <typename Predicate>
bool WaitWithTimeout(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                     bigtime_t timeout, Predicate done)
{
	if (timeout == B_INFINITE_TIMEOUT) {
		condition.wait(lock, done);
		return true;
	}
	if (timeout <= 0)
		return done();
	return condition.wait_for(lock, std::chrono::microseconds(timeout), done);
}

} // namespace BPrivate

#endif
