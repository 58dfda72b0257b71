/*
 * Implements the lock, the message queue and the token lookup that loopers run on, together with
 * the handler base class. A handler registers under an integer token when constructed; queued
 * messages carry that token rather than a pointer, and the registry turns it back into a handler.
 * The registry's functions rely on the caller holding its mutex, while the lock and the port guard
 * themselves. LockLooper ties these together: it finds the looper under the registry mutex, then
 * waits on the looper's lock without it.
 */
#include <Handler.h>

#include <Looper.h>
#include <Message.h>

#include "HandlerRegistry.h"

namespace BPrivate {

#pragma mark - LooperLock

status_t LooperLock::Acquire(bigtime_t timeout)
{
	std::unique_lock<std::mutex> guard(fMutex);
	const std::thread::id self = std::this_thread::get_id();
	// Tested before the recursion case, so after Kill even the owner cannot take another level.
	if (fDead)
		return B_BAD_VALUE;
	if (fCount > 0 && fOwner == self) {
		fCount++;
		return B_OK;
	}
	if (!WaitWithTimeout(guard, fFree, timeout, [this] { return fDead || fCount == 0; }))
		return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
	// The wait also ends when Kill wakes it, perhaps with the lock still held by another thread.
	if (fDead)
		return B_BAD_VALUE;
	fOwner = self;
	fOwnerThread = find_thread(NULL);
	fCount = 1;
	return B_OK;
}

void LooperLock::Release()
{
	std::lock_guard<std::mutex> guard(fMutex);
	if (fCount == 0 || fOwner != std::this_thread::get_id())
		return;
	// Two Acquires need two Releases: the count goes 2, 1, 0, and the last step wakes a waiter.
	// Waking one is enough, as only one thread can take the lock.
	if (--fCount == 0) {
		fOwner = std::thread::id();
		fOwnerThread = -1;
		fFree.notify_one();
	}
}

int32 LooperLock::ReleaseAll()
{
	std::lock_guard<std::mutex> guard(fMutex);
	if (fCount == 0 || fOwner != std::this_thread::get_id())
		return 0;
	const int32 held = fCount;
	fCount = 0;
	fOwner = std::thread::id();
	fOwnerThread = -1;
	fFree.notify_one();
	return held;
}

bool LooperLock::IsHeldByCaller() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	return fCount > 0 && fOwner == std::this_thread::get_id();
}

thread_id LooperLock::Owner() const
{
	std::lock_guard<std::mutex> guard(fMutex);
	return fOwnerThread;
}

// Leaves the owner and count alone, so a thread that holds the lock at this point can still
// Release it.
void LooperLock::Kill()
{
	std::lock_guard<std::mutex> guard(fMutex);
	fDead = true;
	fFree.notify_all();
}

#pragma mark - LooperPort

// Zero or a negative capacity becomes 1; with 0 the queue would never have room, and a Push
// without time limit would wait until Close.
LooperPort::LooperPort(int32 capacity) : fCapacity(capacity > 0 ? (size_t)capacity : 1) {}

LooperPort::~LooperPort()
{
	Close();
}

status_t LooperPort::Push(BMessage* message, int32 handlerToken, bigtime_t timeout)
{
	std::unique_lock<std::mutex> guard(fMutex);
	const bool room = WaitWithTimeout(guard, fWritable, timeout,
	                                  [this] { return fClosed || fQueue.size() < fCapacity; });
	// Tested before `room`, because the wait also reports true for a closed port. Both failure
	// paths unlock first, so the message's destructor does not run under the port's lock.
	if (fClosed) {
		guard.unlock();
		delete message;
		return B_BAD_PORT_ID;
	}
	if (!room) {
		guard.unlock();
		delete message;
		return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
	}
	fQueue.push_back(Entry{message, handlerToken});
	fReadable.notify_one();
	return B_OK;
}

BMessage* LooperPort::Pop(int32* handlerToken)
{
	std::unique_lock<std::mutex> guard(fMutex);
	fReadable.wait(guard, [this] { return fClosed || !fQueue.empty(); });
	// `*handlerToken` is left unset here, so callers must check the result before reading it.
	if (fClosed)
		return nullptr;
	Entry entry = fQueue.front();
	fQueue.pop_front();
	fWritable.notify_one();
	*handlerToken = entry.handlerToken;
	return entry.message;
}

void LooperPort::Close()
{
	// The queue is emptied under the lock but its messages are deleted after it is released. A
	// second call, such as the destructor's after an explicit Close, finds nothing to drop.
	std::deque<Entry> dropped;
	{
		std::lock_guard<std::mutex> guard(fMutex);
		fClosed = true;
		dropped.swap(fQueue);
		fReadable.notify_all();
		fWritable.notify_all();
	}
	for (const Entry& entry : dropped)
		delete entry.message;
}

#pragma mark - HandlerRegistry

HandlerRegistry& HandlerRegistry::Default()
{
	// Never destroyed: loopers' threads may still send while the process exits.
	static HandlerRegistry* sRegistry = new HandlerRegistry;
	return *sRegistry;
}

int32 HandlerRegistry::Add(BHandler* handler)
{
	// Tokens are never reused while the process runs, so an old messenger
	// cannot reach a new handler that happens to sit at the same address.
	int32 token = fNextToken;
	fNextToken = fNextToken == INT32_MAX ? 1 : fNextToken + 1;
	fEntries[token] = Entry{handler, nullptr};
	return token;
}

void HandlerRegistry::Remove(int32 token)
{
	fEntries.erase(token);
}

BHandler* HandlerRegistry::HandlerFor(int32 token) const
{
	auto found = fEntries.find(token);
	return found == fEntries.end() ? nullptr : found->second.handler;
}

BLooper* HandlerRegistry::LooperFor(int32 token) const
{
	auto found = fEntries.find(token);
	return found == fEntries.end() ? nullptr : found->second.looper;
}

void HandlerRegistry::SetLooper(int32 token, BLooper* looper)
{
	// Uses find because operator[] would add an entry with a null handler for an unknown token.
	auto found = fEntries.find(token);
	if (found != fEntries.end())
		found->second.looper = looper;
}

} // namespace BPrivate

using BPrivate::HandlerRegistry;

#pragma mark - BHandler

BHandler::BHandler(const char* name)
    : fName(name != NULL ? name : ""), fLooper(nullptr), fNextHandler(NULL)
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	fToken = registry.Add(this);
}

BHandler::BHandler(BMessage* archive) : BArchivable(archive), fLooper(nullptr), fNextHandler(NULL)
{
	const char* name = NULL;
	if (archive != NULL && archive->FindString("_name", &name) == B_OK && name != NULL)
		fName = name;

	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	fToken = registry.Add(this);
}

BHandler::~BHandler()
{
	// A handler deleted while still in a looper leaves it first, waiting for
	// any message it is handling on the looper's thread.
	BLooper* looper = fLooper.load();
	if (looper != NULL && looper != (BHandler*)this) {
		// Fails once the looper's lock is killed; the block below then detaches the handler under
		// the registry mutex alone.
		if (LockLooper()) {
			looper->RemoveHandler(this);
			looper->Unlock();
		}
	}

	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	// The looper may be going away itself; detach from it all the same.
	looper = fLooper.load();
	if (looper != NULL && looper != (BHandler*)this) {
		std::vector<BHandler*>& handlers = looper->fQueue->handlers;
		std::erase(handlers, this);
		fLooper = nullptr;
	}
	registry.Remove(fToken);
}

BArchivable* BHandler::Instantiate(BMessage* archive)
{
	if (!validate_instantiation(archive, "BHandler"))
		return NULL;
	return new BHandler(archive);
}

status_t BHandler::Archive(BMessage* data, bool deep) const
{
	status_t status = BArchivable::Archive(data, deep);
	if (status != B_OK)
		return status;
	// An empty name is left out; the archive constructor then finds no "_name" and keeps its empty
	// default.
	if (!fName.empty())
		status = data->AddString("_name", fName.c_str());
	return status;
}

void BHandler::MessageReceived(BMessage* message)
{
	// AddHandler makes the looper the next handler, so an unhandled message goes from handler to
	// looper and ends there unless the looper has a next handler too.
	if (fNextHandler != NULL)
		fNextHandler->MessageReceived(message);
}

BLooper* BHandler::Looper() const
{
	return fLooper.load();
}

const char* BHandler::Name() const
{
	return fName.c_str();
}

void BHandler::SetNextHandler(BHandler* handler)
{
	fNextHandler = handler;
}

BHandler* BHandler::NextHandler() const
{
	return fNextHandler;
}

bool BHandler::LockLooper()
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	BLooper* looper;
	std::shared_ptr<BPrivate::LooperLock> lock;
	{
		// ~BLooper clears fLooper under this mutex before it frees fQueue, so a non-null looper
		// seen here still has its queue. The shared_ptr copy then keeps the lock alive while we
		// wait without the mutex.
		std::lock_guard<std::mutex> guard(registry.Mutex());
		looper = fLooper.load();
		if (looper == NULL)
			return false;
		lock = looper->fQueue->lock;
	}

	if (lock->Acquire(B_INFINITE_TIMEOUT) != B_OK)
		return false;

	// The handler may have moved, or its looper gone, while we waited.
	{
		std::lock_guard<std::mutex> guard(registry.Mutex());
		if (fLooper.load() == looper)
			return true;
	}
	// Goes through our own reference, as `looper` may no longer point to a live object.
	lock->Release();
	return false;
}
