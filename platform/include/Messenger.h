#ifndef _MESSENGER_H
#define _MESSENGER_H

#include <OS.h>

class BHandler;
class BLooper;
class BMessage;

// Aims messages at a handler in its looper. It holds a token, not the pointer,
// so a messenger whose handler has gone is simply no longer valid.
class BMessenger {
public:
	BMessenger();
	BMessenger(const BHandler* handler, const BLooper* looper = NULL, status_t* result = NULL);
	BMessenger(const BMessenger& other);
	~BMessenger();

	BMessenger& operator=(const BMessenger& other);
	bool operator==(const BMessenger& other) const;

	bool IsValid() const;
	// The handler and looper, if both still exist; for use while locked.
	BHandler* Target(BLooper** looper) const;
	bool LockTarget() const;

	status_t SendMessage(uint32 command, BHandler* replyTo = NULL) const;
	status_t SendMessage(BMessage* message, BHandler* replyTo = NULL,
		bigtime_t timeout = B_INFINITE_TIMEOUT) const;

private:
	int32 fHandlerToken;
	int32 fLooperToken;
};

#endif
