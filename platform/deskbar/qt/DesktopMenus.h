#ifndef _BE_DESKBAR_QT_DESKTOP_MENUS_H
#define _BE_DESKBAR_QT_DESKTOP_MENUS_H

// Pop-up menus: shown as Qt menus at a point, or handed to a tray that draws
// them itself; choices and closes go back to the platform's menus.
//
// Everything here is the Qt thread's own, the shown menus too. Other threads
// reach them through the mailbox only: Show posts the menu; a synchronous Go
// then waits for the reply that the Qt thread gives once the menu is chosen
// from, closed or dropped; Deleted sends its request and waits until the Qt
// thread has let go of the menu. A choice runs on the Qt thread from start to
// end, so a deletion waits for it by coming after it.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QPoint>

#include <Point.h>
#include <SupportDefs.h>

class BMenu;
class BMenuItem;
class BPopUpMenu;

namespace BPrivate {

class DesktopMailbox;
class QtPopUpMenu;
class QtShelf;
struct MenuSnapshot;

class DesktopMenus
{
public:
	explicit DesktopMenus(DesktopMailbox* mailbox);
	~DesktopMenus();

	DesktopMenus(const DesktopMenus&) = delete;
	DesktopMenus& operator=(const DesktopMenus&) = delete;

	// From any thread: the front end's calls for menus.
	status_t Show(BPopUpMenu* menu, BPoint screenWhere, bool openAnyway, bool asynchronous);
	void Deleted(BMenu* menu);
	void ItemChanged(BMenuItem* item);

	// On the Qt thread. Menus are handed to a tray in `shelf`; `askForMenu`
	// has a view make its menu anew, `chosen` hears which view's menu was
	// chosen from.
	void Start(QtShelf* shelf, std::function<void(uintptr_t view)> askForMenu,
	           std::function<void(uintptr_t view)> chosen);
	// Nobody will choose from the menus any more: a synchronous Go returns,
	// and the pop-ups close. The mailbox is closed already.
	void Stop();
	// After the tray icons have gone: a tray keeps the menu it was handed to
	// the end.
	void DropExported();

	// The view's item is gone: its exported menu goes.
	void ViewGone(uintptr_t view);
	// Whether a tray has been handed the view's menu.
	bool Exported(uintptr_t view) const { return fExportedMenus.count(view) != 0; }
	QtPopUpMenu* OpenMenu() const;

private:
	// A pop-up menu handed to Qt, from Show until it is chosen from, closed
	// or deleted.
	struct ShownMenu
	{
		BPopUpMenu* menu;
		// The menu and its submenus: deleting any of them closes it.
		std::set<const BMenu*> menus;
		// The view whose press showed it, if one did.
		uintptr_t view = 0;
		// Handed to the tray to draw whenever asked, rather than popped up.
		bool lasting = false;
		// What a synchronous Go waits for: kept once the menu is done with,
		// broken if the request never reaches the Qt thread.
		std::shared_ptr<std::promise<void>> reply;
	};

	void _Show(ShownMenu shown, const MenuSnapshot& snapshot, QPoint where, bool openAnyway);
	void _Export(ShownMenu shown, const MenuSnapshot& snapshot);
	void _Finished(uint64 serial, uintptr_t key);
	void _Deleted(const BMenu* menu);
	void _Close(uint64 serial);
	// The menu is done with: a synchronous Go returns.
	void _Forget(uint64 serial);

	DesktopMailbox* fMailbox;

	// The Qt thread's own.
	uint64 fNextSerial;
	std::map<uint64, ShownMenu> fShownMenus;
	QtShelf* fShelf;
	std::function<void(uintptr_t view)> fAskForMenu;
	std::function<void(uintptr_t view)> fChosen;
	std::map<uint64, std::unique_ptr<QtPopUpMenu>> fOpenMenus;
	// Each view's menu as a tray that draws menus itself shows it.
	struct ExportedMenu
	{
		uint64 serial;
		std::unique_ptr<QtPopUpMenu> menu;
	};
	std::map<uintptr_t, ExportedMenu> fExportedMenus;
};

} // namespace BPrivate

#endif
