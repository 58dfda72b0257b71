#include "DesktopMailbox.h"

#include <cstdint>
#include <future>
#include <memory>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

namespace BPrivate {

DesktopMailbox::DesktopMailbox()
    : fState(kNotStarted), fWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), fContext(NULL)
{
}

DesktopMailbox::~DesktopMailbox()
{
	delete fContext;
	if (fWakeFd >= 0)
		close(fWakeFd);
}

bool DesktopMailbox::Post(std::function<void()> work)
{
	std::lock_guard<std::mutex> guard(fLock);
	// After Close there is nobody to do it.
	if (fState == kStopped)
		return false;
	_Queue(std::move(work));
	return true;
}

bool DesktopMailbox::Send(std::function<void()> work)
{
	// The reply is the promise's end: kept, or broken when Close drops the
	// work; either wakes the sender.
	auto reply = std::make_shared<std::promise<void>>();
	std::future<void> replied = reply->get_future();
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fState == kStopped)
			return false;
		bool waits = fState == kRunning && std::this_thread::get_id() != fQtThread;
		_Queue([work = std::move(work), reply = std::move(reply)] {
			work();
			reply->set_value();
		});
		if (!waits)
			return true;
	}
	replied.wait();
	return true;
}

void DesktopMailbox::_Queue(std::function<void()> work)
{
	bool wake = fPending.empty();
	fPending.push_back(std::move(work));
	if (wake) {
		uint64_t one = 1;
		// Only a full counter fails, and then the Qt thread has a wake-up
		// coming anyway.
		(void)!write(fWakeFd, &one, sizeof(one));
	}
}

bool DesktopMailbox::OnQtThread() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return fState == kRunning && std::this_thread::get_id() == fQtThread;
}

QObject* DesktopMailbox::Open()
{
	if (fContext != NULL || fWakeFd < 0)
		return NULL;
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fState == kStopped)
			return NULL;
		fState = kRunning;
		fQtThread = std::this_thread::get_id();
	}
	// Platform threads write to an eventfd and call nothing of Qt's: Qt's
	// own locks are invisible to the thread sanitizer, a file descriptor's
	// reads and writes are not, and the work itself travels under fLock.
	// Work that arrived before Qt did (the views' first drawing) has left the
	// descriptor readable already.
	fContext = new QObject;
	auto* notifier = new QSocketNotifier(fWakeFd, QSocketNotifier::Read, fContext);
	QObject::connect(notifier, &QSocketNotifier::activated, fContext, [this] {
		uint64_t count;
		while (read(fWakeFd, &count, sizeof(count)) == sizeof(count))
			;
		_Drain();
	});
	return fContext;
}

void DesktopMailbox::Close()
{
	std::deque<std::function<void()>> dropped;
	{
		std::lock_guard<std::mutex> guard(fLock);
		fState = kStopped;
		dropped.swap(fPending);
	}
	// Dropped outside the lock: dropping a request wakes its sender.
}

void DesktopMailbox::Release()
{
	delete fContext;
	fContext = NULL;
}

void DesktopMailbox::_Drain()
{
	for (;;) {
		std::deque<std::function<void()>> work;
		{
			std::lock_guard<std::mutex> guard(fLock);
			work.swap(fPending);
		}
		if (work.empty())
			return;
		for (std::function<void()>& job : work) {
			// Work that closed the mailbox ends it: what came after it
			// is dropped, as Close drops what waits.
			if (fState == kStopped)
				return;
			job();
		}
	}
}

} // namespace BPrivate
