#ifndef _BE_DESKBAR_QT_DESKTOP_INTERNAL_H
#define _BE_DESKBAR_QT_DESKTOP_INTERNAL_H

// What the desktop front end's own files share: the helpers that read the
// platform's objects and ask which tray the desktop has.

#include <cstdint>
#include <set>
#include <string>

class BAlert;
class BMenu;
class BMenuItem;
class BView;

namespace BPrivate {

struct AlertSnapshot;
struct MenuSnapshot;

// Who answers for the StatusNotifierItem trays on the session bus.
const char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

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
