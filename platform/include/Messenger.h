#ifndef _MESSENGER_H
#define _MESSENGER_H

#include <OS.h>

class BHandler;
class BLooper;
class BMessage;

// Aims messages at a handler in its looper. It holds a token, not the pointer,
// so a messenger whose handler has gone is simply no longer valid.
//
// Made for a handler with no looper given, it aims at whatever looper holds
// the handler when a message is sent: a messenger made for a view before the
// view is attached reaches the view's window once it is. `result` is then
// B_BAD_HANDLER while the handler is in no looper yet (the messenger is kept
// all the same). Made for a looper with no handler, it aims at the looper
// itself. A handler and a looper that does not hold it give
// B_MISMATCHED_VALUES and an invalid messenger.
class BMessenger
{
public:
	BMessenger();
	BMessenger(const BHandler* handler, const BLooper* looper = NULL, status_t* result = NULL);
	BMessenger(const BMessenger& other);
	~BMessenger() = default;

	BMessenger& operator=(const BMessenger& other);
	bool operator==(const BMessenger& other) const;

	// True while the handler exists and is in the looper aimed at.
	bool IsValid() const;
	// The handler and looper, if both still exist; for use while locked.
	BHandler* Target(BLooper** looper) const;
	bool LockTarget() const;

	// Queues a copy of the message; the caller keeps its message. B_BAD_PORT_ID
	// when the looper is gone (or the handler is in none), B_BAD_HANDLER when
	// the handler is gone or has left the looper, B_TIMED_OUT/B_WOULD_BLOCK
	// when the looper's queue stays full. Replies are not supported: replyTo
	// is accepted and not used.
	status_t SendMessage(uint32 command, BHandler* replyTo = NULL) const;
	status_t SendMessage(BMessage* message, BHandler* replyTo = NULL,
	                     bigtime_t timeout = B_INFINITE_TIMEOUT) const;

private:
	status_t _Resolve(BHandler** handler, BLooper** looper) const;

	int32 fHandlerToken;
	int32 fLooperToken;
};

#endif
