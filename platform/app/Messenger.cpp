/*
 * Addresses a handler and its looper by integer tokens instead of pointers, and looks both up in
 * the shared HandlerRegistry, under its mutex, whenever the target is needed. LockTarget() and
 * SendMessage() take a shared reference to the looper's lock or port while the registry is locked,
 * then let go of the registry before they wait.
 */
#include <Messenger.h>

#include <Handler.h>
#include <Looper.h>
#include <Message.h>

#include "HandlerRegistry.h"

using BPrivate::HandlerRegistry;

namespace {

const int32 kNoToken = -1;
// In place of a looper token: whichever looper holds the handler at the time.
const int32 kHandlersLooper = -2;

} // namespace

BMessenger::BMessenger() : fHandlerToken(kNoToken), fLooperToken(kNoToken) {}

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
    : fHandlerToken(kNoToken), fLooperToken(kNoToken)
{
	status_t status = B_OK;
	if (handler == NULL && looper == NULL) {
		status = B_BAD_VALUE;
	} else if (handler == NULL) {
		// The looper is itself the handler aimed at, so one token serves for both.
		fHandlerToken = looper->fToken;
		fLooperToken = looper->fToken;
	} else if (looper == NULL) {
		fHandlerToken = handler->fToken;
		// The looper is looked up anew at each use, so the messenger follows the handler to
		// another looper. The tokens are kept even when the handler has no looper yet: the result
		// is B_BAD_HANDLER, but the messenger can resolve once it has one.
		fLooperToken = kHandlersLooper;
		if (handler->Looper() == NULL)
			status = B_BAD_HANDLER;
	} else if (handler->Looper() != looper) {
		status = B_MISMATCHED_VALUES;
	} else {
		fHandlerToken = handler->fToken;
		fLooperToken = looper->fToken;
	}
	if (result != NULL)
		*result = status;
}

BMessenger::BMessenger(const BMessenger& other) = default;

BMessenger& BMessenger::operator=(const BMessenger& other) = default;

bool BMessenger::operator==(const BMessenger& other) const
{
	// Compares tokens, not targets: a messenger made from a handler alone differs from one made
	// with that handler and its looper.
	return fHandlerToken == other.fHandlerToken && fLooperToken == other.fLooperToken;
}

// With the registry locked: the handler and looper aimed at, when both exist
// and the handler is in that looper.
status_t BMessenger::_Resolve(BHandler** handler, BLooper** looper) const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	*handler = registry.HandlerFor(fHandlerToken);
	if (fLooperToken == kHandlersLooper) {
		if (*handler == NULL)
			return B_BAD_HANDLER;
		*looper = (*handler)->fLooper.load();
		return *looper != NULL ? (status_t)B_OK : (status_t)B_BAD_PORT_ID;
	}

	*looper = registry.LooperFor(fLooperToken);
	// A missing looper is reported ahead of a missing handler.
	if (*looper == NULL)
		return B_BAD_PORT_ID;
	if (*handler == NULL || (*handler)->fLooper.load() != *looper)
		return B_BAD_HANDLER;
	return B_OK;
}

bool BMessenger::IsValid() const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	BHandler* handler;
	BLooper* looper;
	return _Resolve(&handler, &looper) == B_OK;
}

BHandler* BMessenger::Target(BLooper** looper) const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	std::lock_guard<std::mutex> guard(registry.Mutex());
	BHandler* handler;
	BLooper* targetLooper;
	if (_Resolve(&handler, &targetLooper) != B_OK) {
		// A failed _Resolve() may have set one of the two, so both are cleared.
		handler = NULL;
		targetLooper = NULL;
	}
	if (looper != NULL)
		*looper = targetLooper;
	return handler;
}

bool BMessenger::LockTarget() const
{
	HandlerRegistry& registry = HandlerRegistry::Default();
	BLooper* looper;
	// Shared ownership keeps the lock object alive after the registry is released, even if the
	// looper goes away during the wait.
	std::shared_ptr<BPrivate::LooperLock> lock;
	{
		std::lock_guard<std::mutex> guard(registry.Mutex());
		BHandler* handler;
		if (_Resolve(&handler, &looper) != B_OK)
			return false;
		lock = looper->fQueue->lock;
	}

	if (lock->Acquire(B_INFINITE_TIMEOUT) != B_OK)
		return false;

	// Still the same target now that we hold its looper?
	{
		// While we waited the looper may have gone or the handler moved. In that case the lock is
		// given back and false returned, without a second try; on success the caller is left
		// holding it.
		std::lock_guard<std::mutex> guard(registry.Mutex());
		BHandler* handler;
		BLooper* lockedLooper;
		if (_Resolve(&handler, &lockedLooper) == B_OK && lockedLooper == looper)
			return true;
	}
	lock->Release();
	return false;
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
	BMessage message(command);
	return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler* /*replyTo*/, bigtime_t timeout) const
{
	if (message == NULL)
		return B_BAD_VALUE;

	std::shared_ptr<BPrivate::LooperPort> port;
	{
		HandlerRegistry& registry = HandlerRegistry::Default();
		std::lock_guard<std::mutex> guard(registry.Mutex());
		BHandler* handler;
		BLooper* looper;
		status_t status = _Resolve(&handler, &looper);
		if (status != B_OK)
			return status;
		// The shared reference keeps the port in existence through the push below, when the looper
		// pointer may no longer hold.
		port = looper->fQueue->port;
	}
	// Outside the registry lock: a full queue may make us wait.
	return port->Push(new BMessage(*message), fHandlerToken, timeout);
}
