/*
 * Pairs a message with a target and sends the one to the other. The invoker owns its message and
 * deletes it; the target is held as a messenger and can be changed at any time.
 */
#include <Invoker.h>

#include <Message.h>

BInvoker::BInvoker() : fMessage(NULL) {}

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper)
    : fMessage(message), fMessenger(handler, looper)
{
}

BInvoker::BInvoker(BMessage* message, const BMessenger& target)
    : fMessage(message), fMessenger(target)
{
}

BInvoker::~BInvoker()
{
	delete fMessage;
}

BMessage* BInvoker::Message() const
{
	return fMessage;
}

uint32 BInvoker::Command() const
{
	return fMessage != NULL ? fMessage->what : 0;
}

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper)
{
	status_t status;
	BMessenger messenger(handler, looper, &status);
	// A handler in no looper yet is reached once it is in one.
	if (status != B_OK && status != B_BAD_HANDLER)
		return status;
	// Reached for B_BAD_HANDLER too; any other error returns earlier and leaves the old target in
	// place.
	fMessenger = messenger;
	return B_OK;
}

status_t BInvoker::SetTarget(const BMessenger& messenger)
{
	fMessenger = messenger;
	return B_OK;
}

BHandler* BInvoker::Target(BLooper** looper) const
{
	return fMessenger.Target(looper);
}

BMessenger BInvoker::Messenger() const
{
	return fMessenger;
}

status_t BInvoker::Invoke(BMessage* message)
{
	// The argument replaces the stored message for this call only. With neither there is nothing
	// to send, and the call fails.
	if (message == NULL)
		message = fMessage;
	if (message == NULL)
		return B_BAD_VALUE;
	return fMessenger.SendMessage(message);
}
