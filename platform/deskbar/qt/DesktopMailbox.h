#ifndef _BE_DESKBAR_QT_DESKTOP_MAILBOX_H
#define _BE_DESKBAR_QT_DESKTOP_MAILBOX_H

// The one way into the Qt thread: any thread posts work, the Qt thread runs
// it in the order it came. A thread that needs an answer sends its request
// and waits for the reply to it.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace BPrivate {

class DesktopMailbox
{
public:
	DesktopMailbox();
	~DesktopMailbox();

	DesktopMailbox(const DesktopMailbox&) = delete;
	DesktopMailbox& operator=(const DesktopMailbox&) = delete;

	// Runs `work` on the Qt thread; false once the mailbox is closed. Work
	// posted before Open waits for it (a view draws before Qt is up). From
	// any thread, with any lock but the mailbox's own held.
	bool Post(std::function<void()> work);
	// Like Post, and returns once the work has run, or has been dropped by
	// Close unrun. Returns at once on the Qt thread, which would wait for
	// itself, and before Open, when the Qt thread has done nothing yet that
	// the work could be waited for.
	bool Send(std::function<void()> work);
	// Whether the caller is the Qt thread of an open mailbox.
	bool OnQtThread() const;

	// On the Qt thread, with a QApplication. Open starts running the work
	// and returns the object that the Qt thread's connections live on, or
	// NULL once the mailbox has been closed. Close refuses work from then on
	// and drops what waits; Release, after it, lets the object go.
	QObject* Open();
	void Close();
	void Release();
	QObject* Context() const { return fContext; }

private:
	// fLock held.
	void _Queue(std::function<void()> work);
	void _Drain();

	// A leaf: nothing else is locked while it is held.
	mutable std::mutex fLock;
	std::deque<std::function<void()>> fPending;
	// Changed only by the Qt thread, which may read it without the lock.
	enum { kNotStarted, kRunning, kStopped } fState;
	std::thread::id fQtThread;
	int fWakeFd;

	// The Qt thread's own.
	QObject* fContext;
};

} // namespace BPrivate

#endif
