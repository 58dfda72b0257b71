#include "ViewTestWindow.h"

#include <future>

#include <Handler.h>
#include <Message.h>
#include <View.h>
#include <Window.h>

namespace velarion_test {

namespace {

const uint32 kMsgCall = 'tCAL';

} // namespace

// Runs the functions handed to it on the window's thread.
class ViewTestWindow::CallHandler : public BHandler
{
public:
	CallHandler() : BHandler("test calls") {}

	virtual void MessageReceived(BMessage* message)
	{
		if (message->what != kMsgCall) {
			BHandler::MessageReceived(message);
			return;
		}
		int64 address = 0;
		message->FindInt64("call", &address);
		// The task travels as its address, on this process's own queue.
		// NOLINTNEXTLINE(performance-no-int-to-ptr)
		auto* call = reinterpret_cast<std::packaged_task<void()>*>(address);
		(*call)();
	}
};

ViewTestWindow::ViewTestWindow(BRect frame)
    : fPreviousFrontEnd(BPrivate::set_front_end(&fFrontEnd)),
      fWindow(new BWindow(frame, "test window", B_TITLED_WINDOW, 0)), fCallHandler(new CallHandler)
{
	// A new window is locked by its maker until it runs.
	fWindow->AddHandler(fCallHandler);
	fWindow->Show();
}

ViewTestWindow::~ViewTestWindow()
{
	if (fWindow->Lock()) {
		fWindow->RemoveHandler(fCallHandler);
		fWindow->Quit();
	}
	delete fCallHandler;
	BPrivate::set_front_end(fPreviousFrontEnd);
}

void ViewTestWindow::AddView(BView* view)
{
	fWindow->Lock();
	fWindow->AddChild(view);
	fWindow->Unlock();
	Sync();
}

void ViewTestWindow::RunInWindow(const std::function<void()>& function)
{
	std::packaged_task<void()> call(function);
	std::future<void> done = call.get_future();
	BMessage message(kMsgCall);
	message.AddInt64("call", reinterpret_cast<int64>(&call));
	if (fWindow->PostMessage(&message, fCallHandler) != B_OK)
		return;
	done.wait();
}

void ViewTestWindow::Sync()
{
	RunInWindow([] {});
}

void ViewTestWindow::Deliver(BMessage* message, BHandler* handler)
{
	fWindow->PostMessage(message, handler);
	Sync();
}

} // namespace velarion_test
