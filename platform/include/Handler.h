#ifndef _HANDLER_H
#define _HANDLER_H

#include <Archivable.h>

#include <atomic>
#include <string>

class BLooper;
class BMessage;

// Receives messages in the looper it was added to. Each handler has a token
// that messengers hold instead of its address: once the handler is deleted,
// messages aimed at it are refused or dropped, never delivered.
class BHandler : public BArchivable
{
public:
	BHandler(const char* name = NULL);
	BHandler(BMessage* archive);
	virtual ~BHandler();

	static BArchivable* Instantiate(BMessage* archive);
	virtual status_t Archive(BMessage* data, bool deep = true) const;

	// The default passes the message on to the next handler, if there is one.
	virtual void MessageReceived(BMessage* message);

	BLooper* Looper() const;
	const char* Name() const;

	void SetNextHandler(BHandler* handler);
	BHandler* NextHandler() const;

	// Locks the handler's looper and checks that the handler is still in it.
	bool LockLooper();

private:
	friend class BLooper;
	friend class BMessenger;

	std::string fName;
	// Read from any thread; written under the registry lock.
	std::atomic<BLooper*> fLooper;
	BHandler* fNextHandler;
	int32 fToken;
};

#endif
