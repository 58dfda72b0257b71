#ifndef _INVOKER_H
#define _INVOKER_H

#include <Messenger.h>

class BHandler;
class BLooper;
class BMessage;

// Owns a message and sends copies of it to a target.
class BInvoker
{
public:
	BInvoker();
	BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = NULL);
	BInvoker(BMessage* message, const BMessenger& target);
	virtual ~BInvoker();

	// Takes the message, deleting the one held before.
	BMessage* Message() const;
	uint32 Command() const;

	virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = NULL);
	virtual status_t SetTarget(const BMessenger& messenger);
	BHandler* Target(BLooper** looper = NULL) const;
	BMessenger Messenger() const;

	// Sends a copy of `message`, or of the held message when it is null, to
	// the target. B_BAD_VALUE when there is no message to send.
	virtual status_t Invoke(BMessage* message = NULL);

private:
	BInvoker(const BInvoker&);
	BInvoker& operator=(const BInvoker&);

	BMessage* fMessage;
	BMessenger fMessenger;
};

#endif
