#include "DesktopPresses.h"

#include <AppDefs.h>
#include <DeskbarProtocol.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Looper.h>
#include <Message.h>
#include <View.h>
#include <Window.h>

namespace BPrivate {

thread_local const PressContext* tPress = NULL;

// A press on an item, from the Qt thread to the shelf window: its buttons and
// point in the view in the fields of the host's press request, and "view",
// "screen" and "menu only" besides.
static const uint32 kMsgPress = 'dqPR';

#pragma mark - Shelf window thread

// Lives in the shelf window: turns a press into the view's mouse-down on the
// window's thread.
class DesktopRelay : public BHandler
{
public:
	DesktopRelay() : BHandler("desktop front end") {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kMsgPress)
			_Deliver(message);
		else
			BHandler::MessageReceived(message);
	}

private:
	void _Deliver(BMessage* message);
};

void DesktopRelay::_Deliver(BMessage* message)
{
	BWindow* window = dynamic_cast<BWindow*>(Looper());
	if (window == NULL)
		return;
	int64 key;
	if (message->FindInt64("view", &key) != B_OK)
		return;
	BView* view = NULL;
	for (int32 i = 0; i < window->CountChildren(); i++) {
		if (int64(reinterpret_cast<uintptr_t>(window->ChildAt(i))) == key)
			view = window->ChildAt(i);
	}
	if (view == NULL)
		return;
	BPoint where;
	BPoint screen;
	message->FindPoint(kPressWhereField, &where);
	message->FindPoint("screen", &screen);
	PressContext press{uintptr_t(key), message->FindBool("menu only")};
	// The shelf window has no place on the desktop of its own; it stands where
	// the press was, so that the view's ConvertToScreen gives the point that
	// was pressed and its menu opens there.
	if (!press.menuOnly)
		window->MoveTo(screen - where - view->Frame().LeftTop());
	BMessage down(B_MOUSE_DOWN);
	down.AddPoint("where", where);
	down.AddInt32("buttons", message->FindInt32(kPressButtonsField));
	// Handled here and now, so that the menu that the view opens is known to
	// come from this press. The view reads the buttons from the message being
	// handled, which carries them too.
	tPress = &press;
	window->DispatchMessage(&down, view);
	tPress = NULL;
}

#pragma mark - Qt thread

DesktopPresses::DesktopPresses() : fRelay(NULL) {}

DesktopPresses::~DesktopPresses()
{
	Detach();
}

void DesktopPresses::Attach(BWindow* shelf)
{
	if (shelf == NULL || fRelay != NULL)
		return;
	fRelay = new DesktopRelay;
	if (shelf->Lock()) {
		shelf->AddHandler(fRelay);
		fRelayMessenger = BMessenger(fRelay, shelf);
		shelf->Unlock();
	}
}

void DesktopPresses::Detach()
{
	if (fRelay == NULL)
		return;
	BLooper* looper = NULL;
	if (fRelayMessenger.LockTarget()) {
		fRelayMessenger.Target(&looper);
		if (looper != NULL) {
			looper->RemoveHandler(fRelay);
			looper->Unlock();
		}
	}
	delete fRelay;
	fRelay = NULL;
	fRelayMessenger = BMessenger();
}

void DesktopPresses::Press(uintptr_t view, Qt::MouseButton button, QPoint viewWhere,
                           QPoint screenWhere)
{
	int32 buttons;
	switch (button) {
	case Qt::LeftButton:
		buttons = B_PRIMARY_MOUSE_BUTTON;
		break;
	case Qt::RightButton:
		buttons = B_SECONDARY_MOUSE_BUTTON;
		break;
	case Qt::MiddleButton:
		buttons = B_TERTIARY_MOUSE_BUTTON;
		break;
	default:
		return;
	}
	BMessage press(kMsgPress);
	press.AddInt64("view", int64(view));
	press.AddInt32(kPressButtonsField, buttons);
	press.AddPoint(kPressWhereField, BPoint(float(viewWhere.x()), float(viewWhere.y())));
	press.AddPoint("screen", BPoint(float(screenWhere.x()), float(screenWhere.y())));
	// Queued, never waited for: the window may be busy in its own hooks.
	fRelayMessenger.SendMessage(&press, NULL, 0);
}

void DesktopPresses::AskForMenu(uintptr_t view)
{
	BMessage press(kMsgPress);
	press.AddInt64("view", int64(view));
	press.AddInt32(kPressButtonsField, B_SECONDARY_MOUSE_BUTTON);
	press.AddPoint(kPressWhereField, BPoint(8, 8));
	press.AddBool("menu only", true);
	fRelayMessenger.SendMessage(&press, NULL, 0);
}

} // namespace BPrivate
