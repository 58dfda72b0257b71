#ifndef _BE_DESKBAR_QT_DESKTOP_PRESSES_H
#define _BE_DESKBAR_QT_DESKTOP_PRESSES_H

// Presses on an item: from the tray or the shelf window on the Qt thread to
// the view's mouse-down on the shelf window's thread. The two threads share
// nothing but the message that carries the press.

#include <cstdint>

#include <QPoint>
#include <QtGlobal>

#include <Messenger.h>

class BWindow;

namespace BPrivate {

class DesktopRelay;

// The press being delivered on this thread, so that the menu it opens can be
// told apart: which view, and whether only the menu is wanted, not shown.
struct PressContext
{
	uintptr_t view;
	bool menuOnly;
};
// Set and read on the shelf window's thread only.
extern thread_local const PressContext* tPress;

// The Qt thread's own.
class DesktopPresses
{
public:
	DesktopPresses();
	~DesktopPresses();

	DesktopPresses(const DesktopPresses&) = delete;
	DesktopPresses& operator=(const DesktopPresses&) = delete;

	// Presses go to the views of `shelf` from now on, until Detach.
	void Attach(BWindow* shelf);
	void Detach();

	// A press on the view's item.
	void Press(uintptr_t view, Qt::MouseButton button, QPoint viewWhere, QPoint screenWhere);
	// Has the view make its menu, for a tray that draws it itself, and show
	// nothing.
	void AskForMenu(uintptr_t view);

private:
	DesktopRelay* fRelay;
	BMessenger fRelayMessenger;
};

} // namespace BPrivate

#endif
