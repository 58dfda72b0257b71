#ifndef _LOOPER_H
#define _LOOPER_H

#include <Handler.h>
#include <OS.h>

#define B_LOOPER_PORT_DEFAULT_CAPACITY 200

class BMessage;

namespace BPrivate {
struct LooperQueue;
}

// A thread with a message queue. Handlers added to it receive its messages,
// one at a time, with the looper locked.
class BLooper : public BHandler {
public:
	BLooper(const char* name = NULL, int32 priority = B_NORMAL_PRIORITY,
		int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
	virtual ~BLooper();

	status_t PostMessage(uint32 command);
	status_t PostMessage(BMessage* message);
	status_t PostMessage(uint32 command, BHandler* handler, BHandler* replyTo = NULL);
	status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = NULL);

	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	virtual void MessageReceived(BMessage* message);
	BMessage* CurrentMessage() const;
	BMessage* DetachCurrentMessage();

	void AddHandler(BHandler* handler);
	bool RemoveHandler(BHandler* handler);
	int32 CountHandlers() const;
	BHandler* HandlerAt(int32 index) const;

	// Starts the looper's thread. Quit, called with the looper locked, ends the
	// loop, waits for the thread (unless called from it) and deletes the looper.
	virtual thread_id Run();
	virtual void Quit();
	virtual bool QuitRequested();

	bool Lock();
	void Unlock();
	bool IsLocked() const;
	status_t LockWithTimeout(bigtime_t timeout);

	thread_id Thread() const;
	thread_id LockingThread() const;

private:
	friend class BMessenger;
	friend class BApplication;

	BPrivate::LooperQueue* fQueue;
};

#endif
