#ifndef VELARION_TESTS_SUPPORT_VIEW_TEST_WINDOW_H
#define VELARION_TESTS_SUPPORT_VIEW_TEST_WINDOW_H

// A shown window for views under test, with the in-memory front end
// installed for as long as it lives, and ways to act on the window's thread.

#include <functional>

#include <vector>

#include <Handler.h>
#include <Message.h>
#include <Rect.h>

#include <MemoryFrontEnd.h>

class BView;
class BWindow;

namespace velarion_test {

class ViewTestWindow
{
public:
	// frame: the window's content area on the screen.
	explicit ViewTestWindow(BRect frame = BRect(100, 200, 299, 399));
	// Quits the window (deleting its views), then removes the front end.
	~ViewTestWindow();

	ViewTestWindow(const ViewTestWindow&) = delete;
	ViewTestWindow& operator=(const ViewTestWindow&) = delete;

	BWindow* Window() const { return fWindow; }
	BPrivate::MemoryFrontEnd& FrontEnd() { return fFrontEnd; }

	// Adds the view (attached and drawn on the window's thread) and waits
	// until that is done.
	void AddView(BView* view);
	// Runs the function on the window's thread, with the window locked, and
	// returns once it has run.
	void RunInWindow(const std::function<void()>& function);
	// Returns once every message posted to the window so far has been handled.
	void Sync();
	// Posts a copy of the message to the handler and waits until handled.
	void Deliver(BMessage* message, BHandler* handler);

private:
	class CallHandler;

	BPrivate::MemoryFrontEnd fFrontEnd;
	BPrivate::FrontEnd* fPreviousFrontEnd;
	BWindow* fWindow;
	CallHandler* fCallHandler;
};

} // namespace velarion_test

#endif
