#ifndef _BE_DESKBAR_QT_DESKTOP_INTERNAL_H
#define _BE_DESKBAR_QT_DESKTOP_INTERNAL_H

// What the desktop front end's own files share: the press that travels from
// Qt to the shelf window, and the helpers that read the platform's objects.

#include <cstdint>
#include <set>
#include <string>

#include <DeskbarProtocol.h>
#include <Handler.h>
#include <Message.h>

#include "DesktopFrontEnd.h"

class BAlert;
class BMenu;
class BMenuItem;
class BView;

namespace BPrivate {

struct AlertSnapshot;
struct MenuSnapshot;

// A press on an item, from the Qt thread to the shelf window: its buttons and
// point in the view in the fields of the host's press request, and "view",
// "screen" and "menu only" besides.
const uint32 kMsgPress = 'dqPR';

// Who answers for the StatusNotifierItem trays on the session bus.
const char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

// The press being delivered on this thread, so that the menu it opens can be
// told apart: which view, and whether only the menu is wanted, not shown.
struct PressContext
{
	uintptr_t view;
	bool menuOnly;
};
extern thread_local const PressContext* tPress;

// Lives in the shelf window: turns a press into the view's mouse-down on the
// window's thread.
class DesktopRelay : public BHandler
{
public:
	explicit DesktopRelay(DesktopFrontEnd* owner) : BHandler("desktop front end"), fOwner(owner) {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kMsgPress)
			fOwner->_DeliverPress(message);
		else
			BHandler::MessageReceived(message);
	}

private:
	DesktopFrontEnd* fOwner;
};

#pragma mark - Snapshots

// A copy of the menu and its submenus, for the Qt thread; `menus` collects
// the menu and every submenu. Menus locked.
void snapshot_menu(const BMenu* menu, MenuSnapshot* snapshot, std::set<const BMenu*>* menus);
// The item with this identity, if it is still in the menu; menus locked.
// Searched from the top, so that a stale key is compared, never followed.
BMenuItem* find_item(const BMenu* menu, uintptr_t key);
AlertSnapshot snapshot_alert(const BAlert* alert);
// What to call a view's item: the last part of its program's signature
// ("Velarion" for "application/x-vnd.Velarion"), from the image that holds the
// view's class; the view's own name where that image has none.
std::string item_title(const BView* view);

#pragma mark - Trays

// Whether Qt shows windows on a desktop (X11, Wayland). Only then is the
// session bus asked anything: offscreen has no tray, and nobody need start
// Qt's D-Bus thread for it.
bool desktop_platform();

// Whether a StatusNotifierItem tray is there: a watcher on the session bus
// with a tray (a host) registered with it, as Qt asks before it uses one.
bool status_notifier_tray_present();
// Whether an XEmbed tray manager holds the screen's tray selection.
bool xembed_tray_present();
// Where the shelf's own window stands, as the message about it says it
// (" at the top right of the screen"), or "" where the host cannot know.
const char* shelf_window_place();

} // namespace BPrivate

#endif
