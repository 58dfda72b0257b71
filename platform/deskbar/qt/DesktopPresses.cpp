// Presses on an item: from the tray or the shelf window on the Qt thread to
// the view's mouse-down on the shelf window's thread.

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <View.h>
#include <Window.h>

#include "DesktopInternal.h"

namespace BPrivate {

thread_local const PressContext* tPress = NULL;

void DesktopFrontEnd::_Press(uintptr_t view, Qt::MouseButton button, QPoint viewWhere,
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

#pragma mark - Shelf window thread

void DesktopFrontEnd::_DeliverPress(BMessage* message)
{
	BWindow* window = dynamic_cast<BWindow*>(fRelay->Looper());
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

} // namespace BPrivate
