#ifndef _BE_INCLUDE_LOOPER_H
#define _BE_INCLUDE_LOOPER_H

#include <Handler.h>
#include <OS.h>

#define B_LOOPER_PORT_DEFAULT_CAPACITY 200

class BMessage;

namespace BPrivate {
struct LooperQueue;
}

// A thread with a message queue. Handlers added to it receive its messages,
// one at a time, with the looper locked.
//
// A new looper is locked by the thread that made it, so that it can be set
// up (handlers added) before it runs; Run unlocks it. Messages posted before
// Run wait in the queue. The lock is recursive. A looper is itself its
// first handler; a handler added to it gets the looper as its next handler.
class BLooper : public BHandler
{
public:
	BLooper(const char* name = NULL, int32 priority = B_NORMAL_PRIORITY,
	        int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
	virtual ~BLooper();

	status_t PostMessage(uint32 command);
	status_t PostMessage(BMessage* message);
	status_t PostMessage(uint32 command, BHandler* handler, BHandler* replyTo = NULL);
	status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = NULL);

	// The copy of the message is queued; the caller keeps its message. The
	// forms without a handler aim at the looper itself. A handler that is not
	// in this looper gives B_MISMATCHED_VALUES; a full queue B_WOULD_BLOCK; a
	// looper that is quitting B_BAD_PORT_ID.

	// Hands one message to its handler, with the looper locked. The default
	// answers B_QUIT_REQUESTED aimed at the looper itself with QuitRequested
	// and, when that agrees, Quit; everything else goes to the handler's
	// MessageReceived.
	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	virtual void MessageReceived(BMessage* message);
	// The message being dispatched, or null outside a dispatch. The looper
	// deletes it after the dispatch unless it was detached; a detached message
	// belongs to the caller.
	BMessage* CurrentMessage() const;
	BMessage* DetachCurrentMessage();

	void AddHandler(BHandler* handler);
	bool RemoveHandler(BHandler* handler);
	int32 CountHandlers() const;
	BHandler* HandlerAt(int32 index) const;

	// Starts the looper's thread. Quit, called with the looper locked, ends the
	// loop, waits for the thread (unless called from it) and deletes the looper.
	// Called from the looper's thread, Quit returns to the dispatch, and the
	// looper is deleted as soon as the dispatch is over; messages still queued
	// are dropped. A looper that never ran is deleted at once.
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
	friend class BHandler;
	friend class BMessenger;
	friend class BApplication;

	// For BApplication, whose loop runs in the thread that calls its Run.
	// _RunInThisThread runs the loop in the calling thread, which becomes the
	// looper's thread, and returns once the loop ends; the looper is never
	// deleted by it or by a Quit during it: whoever made it deletes it. The
	// calling thread should be the one that made the looper (it holds the
	// constructor's lock, which this releases).
	// _EndLoop ends that loop, never deleting: called on the loop's thread
	// (inside a dispatch), the loop ends when the dispatch is over; from
	// another thread holding the lock, it ends at once and the caller's lock
	// is given up; before the loop runs, _RunInThisThread returns at once.
	// BLooper::Quit does the same as _EndLoop while the loop runs this way.
	void _RunInThisThread();
	void _EndLoop();

	static int32 _ThreadEntry(void* looper);
	void _Loop();
	BHandler* _HandlerFor(int32 token) const;
	status_t _Post(BMessage* message, BHandler* handler, bigtime_t timeout);

	BPrivate::LooperQueue* fQueue;
};

#endif
