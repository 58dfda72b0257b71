#ifndef _BE_DESKBAR_QT_DESKTOP_MENUS_H
#define _BE_DESKBAR_QT_DESKTOP_MENUS_H

// Pop-up menus: shown as Qt menus at a point, or handed to a tray that draws
// them itself; choices and closes go back to the platform's menus.
//
// The Qt objects are the Qt thread's own. What a menu's caller waits for (a
// synchronous Go, a BMenu's destructor) is the one thing shared with other
// threads: the shown menus, under fShownLock, which comes after the menus'
// lock (MenuLocker) and before the mailbox's. The Qt thread never holds
// fShownLock while it takes the menus' lock or waits for another thread; so
// Deleted, which waits for the Qt thread with fShownLock released in
// between, cannot deadlock against it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
	// Once Qt has let go of the menus' objects.
	void ForgetShown();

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
		bool asynchronous = true;
		// The Qt thread is choosing from it this moment.
		bool busy = false;
		bool finished = false;
	};

	// On the Qt thread.
	void _Show(uint64 serial, const MenuSnapshot& snapshot, QPoint where, bool openAnyway);
	void _Finished(uint64 serial, uintptr_t key);
	void _Close(uint64 serial);
	void _Export(uint64 serial, uintptr_t view, const MenuSnapshot& snapshot);
	bool _IsShown(uint64 serial) const;
	void _ForgetShown(uint64 serial);

	DesktopMailbox* fMailbox;

	mutable std::mutex fShownLock;
	std::condition_variable fShownChanged;
	uint64 fNextSerial;
	std::map<uint64, ShownMenu> fShownMenus;

	// The Qt thread's own.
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
