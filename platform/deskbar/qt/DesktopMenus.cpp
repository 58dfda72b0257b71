// Pop-up menus: shown as Qt menus at a point, or handed to a tray that draws
// them itself; choices and closes go back to the platform's menus.

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <Menu.h>
#include <MenuItem.h>
#include <PopUpMenu.h>

#include "DesktopInternal.h"
#include "QtMenu.h"
#include "QtShelf.h"

namespace BPrivate {

// Closes a pop-up menu when the mouse button is released off every menu.
class ReleaseCloser : public QObject
{
public:
	explicit ReleaseCloser(QMenu* menu) : QObject(menu), fMenu(menu) {}

protected:
	bool eventFilter(QObject*, QEvent* event) override
	{
		if (event->type() == QEvent::MouseButtonRelease) {
			QPoint where = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
			if (qobject_cast<QMenu*>(QApplication::widgetAt(where)) == NULL)
				fMenu->close();
		}
		return false;
	}

private:
	QMenu* fMenu;
};

static QPoint to_qpoint(BPoint point)
{
	return QPoint(int(point.x), int(point.y));
}

#pragma mark - FrontEnd

status_t DesktopFrontEnd::ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere,
                                        bool /*deliversMessage*/, bool openAnyway,
                                        bool asynchronous)
{
	if (menu == NULL)
		return B_BAD_VALUE;
	// A press that only asks for the menu, to hand to a tray that draws it:
	// nothing is shown and nobody waits.
	const PressContext* press = tPress;
	bool lasting = press != NULL && press->menuOnly;
	if (lasting)
		asynchronous = true;
	if (!asynchronous) {
		// Qt's thread would wait for itself: it is the one that shows menus.
		std::lock_guard<std::mutex> guard(fLock);
		if (fState == kRunning && std::this_thread::get_id() == fQtThread)
			return B_NOT_ALLOWED;
	}
	uint64 serial;
	{
		// The snapshot and its hand-over to Qt happen under the menus' lock,
		// so that a change made after the snapshot is reported after it too.
		MenuLocker menus;
		MenuSnapshot snapshot;
		ShownMenu shown;
		shown.menu = menu;
		shown.view = press != NULL ? press->view : 0;
		shown.lasting = lasting;
		shown.asynchronous = asynchronous;
		snapshot_menu(menu, &snapshot, &shown.menus);

		std::lock_guard<std::mutex> guard(fLock);
		serial = fNextSerial++;
		QPoint where = to_qpoint(screenWhere);
		bool posted;
		if (lasting) {
			posted = _PostLocked([this, serial, view = shown.view, snapshot = std::move(snapshot)] {
				_ExportMenu(serial, view, snapshot);
			});
		} else {
			posted = _PostLocked([this, serial, snapshot = std::move(snapshot), where, openAnyway] {
				_ShowMenu(serial, snapshot, where, openAnyway);
			});
		}
		if (!posted)
			return B_NO_INIT;
		fShownMenus.emplace(serial, std::move(shown));
	}
	if (asynchronous)
		return B_OK;

	std::unique_lock<std::mutex> guard(fLock);
	fMenuFinished.wait(guard, [&] {
		auto found = fShownMenus.find(serial);
		return found == fShownMenus.end() || found->second.finished;
	});
	fShownMenus.erase(serial);
	return B_OK;
}

void DesktopFrontEnd::MenuDeleted(BMenu* menu)
{
	std::unique_lock<std::mutex> guard(fLock);
	std::vector<uint64> affected;
	for (auto& [serial, shown] : fShownMenus) {
		if (shown.menus.count(menu) != 0) {
			// No choice starts from here on.
			shown.finished = true;
			affected.push_back(serial);
		}
	}
	for (uint64 serial : affected) {
		// The Qt thread may be inside the menu this moment (a choice being
		// made); it is done with it when busy drops. It never waits for us.
		// The entry may go meanwhile (a synchronous Go wakes and takes it).
		fMenuFinished.wait(guard, [&] {
			auto found = fShownMenus.find(serial);
			return found == fShownMenus.end() || !found->second.busy;
		});
		_PostLocked([this, serial] { _CloseMenu(serial); });
		fShownMenus.erase(serial);
	}
	fMenuFinished.notify_all();
}

void DesktopFrontEnd::MenuItemChanged(BMenuItem* item)
{
	MenuItemState state;
	state.key = reinterpret_cast<uintptr_t>(item);
	{
		MenuLocker menus;
		state.label = item->Label() != NULL ? item->Label() : "";
		state.marked = item->IsMarked();
		state.enabled = item->IsEnabled();
	}
	std::lock_guard<std::mutex> guard(fLock);
	_PostLocked([this, state = std::move(state)] {
		for (auto& [serial, menu] : fOpenMenus) {
			(void)serial;
			menu->Update(state);
		}
		for (auto& [view, exported] : fExportedMenus) {
			// A menu whose BMenu is gone waits for the view's new one; a
			// key of the new menu may be an old item's address.
			if (exported.serial != 0 && exported.menu->Update(state) && fShelf != NULL)
				fShelf->MenuChanged(view);
		}
	});
}

void DesktopFrontEnd::_ShowMenu(uint64 serial, const MenuSnapshot& snapshot, QPoint where,
                                bool openAnyway)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShownMenus.count(serial) == 0)
			return;
	}
	// One pop-up at a time: a new one closes the one before, as a click
	// outside it would.
	for (auto& [openSerial, open] : fOpenMenus) {
		(void)openSerial;
		open->Close();
	}
	auto menu = std::make_unique<QtPopUpMenu>(
	    snapshot, [this, serial](uintptr_t key) { _MenuFinished(serial, key); },
	    [this, serial] { _MenuFinished(serial, 0); });
	if (!openAnyway) {
		// Without "open anyway" the menu lasts only while the button is
		// held: letting it go anywhere but on a menu closes it.
		QMenu* top = menu->Menu();
		ReleaseCloser* closer = new ReleaseCloser(top);
		top->installEventFilter(closer);
		for (QMenu* submenu : top->findChildren<QMenu*>())
			submenu->installEventFilter(closer);
	}
	menu->Popup(where);
	fOpenMenus[serial] = std::move(menu);
}

void DesktopFrontEnd::_MenuFinished(uint64 serial, uintptr_t key)
{
	BPopUpMenu* menu;
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fShownMenus.find(serial);
		if (found == fShownMenus.end() || found->second.finished)
			menu = NULL;
		else {
			found->second.busy = true;
			menu = found->second.menu;
			if (key != 0 && found->second.view != 0)
				fLastChosenView = found->second.view;
		}
	}
	if (menu != NULL) {
		// Alive until busy drops: MenuDeleted waits for it.
		BMenuItem* item = NULL;
		if (key != 0) {
			MenuLocker menus;
			item = find_item(menu, key);
		}
		MenuPrivate::ChooseItem(menu, item);

		std::lock_guard<std::mutex> guard(fLock);
		auto found = fShownMenus.find(serial);
		if (found != fShownMenus.end()) {
			found->second.busy = false;
			// A lasting menu stays for the next choice.
			if (!found->second.lasting) {
				found->second.finished = true;
				// A synchronous Go takes its own entry away once it has woken.
				if (found->second.asynchronous)
					fShownMenus.erase(found);
			}
		}
		fMenuFinished.notify_all();
	}
	// The QMenu called us; it goes once it has returned.
	std::lock_guard<std::mutex> guard(fLock);
	_PostLocked([this, serial] { fOpenMenus.erase(serial); });
}

void DesktopFrontEnd::_CloseMenu(uint64 serial)
{
	auto found = fOpenMenus.find(serial);
	if (found != fOpenMenus.end())
		found->second->Close();
	for (auto& [view, exported] : fExportedMenus) {
		if (exported.serial == serial) {
			// The view made a new menu (or is going): nothing is chosen from
			// the old one, and the new one is asked for.
			exported.serial = 0;
			_AskForMenu(view);
			break;
		}
	}
}

void DesktopFrontEnd::_ExportMenu(uint64 serial, uintptr_t view, const MenuSnapshot& snapshot)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShownMenus.count(serial) == 0)
			return;
	}
	if (fShelf == NULL || fShelf->Image(view).isNull()) {
		std::lock_guard<std::mutex> guard(fLock);
		fShownMenus.erase(serial);
		return;
	}
	auto found = fExportedMenus.find(view);
	if (found == fExportedMenus.end()) {
		auto menu = std::make_unique<QtPopUpMenu>(
		    snapshot,
		    [this, view](uintptr_t key) {
			    auto exported = fExportedMenus.find(view);
			    if (exported != fExportedMenus.end() && exported->second.serial != 0)
				    _MenuFinished(exported->second.serial, key);
		    },
		    [] {}, true);
		fShelf->SetContextMenu(view, menu->Menu());
		fExportedMenus[view] = ExportedMenu{serial, std::move(menu)};
		return;
	}
	// The same QMenu, filled anew: Qt's StatusNotifierItem keeps the menu it
	// was first given, even once it is told of another or of none.
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (found->second.serial != serial)
			fShownMenus.erase(found->second.serial);
	}
	found->second.serial = serial;
	found->second.menu->Refill(snapshot);
	fShelf->MenuChanged(view);
}

void DesktopFrontEnd::_DropExportedMenu(uintptr_t view)
{
	// Only once the view's tray icon has gone: see _ExportMenu.
	auto found = fExportedMenus.find(view);
	if (found == fExportedMenus.end())
		return;
	{
		std::lock_guard<std::mutex> guard(fLock);
		fShownMenus.erase(found->second.serial);
	}
	fExportedMenus.erase(found);
}

void DesktopFrontEnd::_AskForMenu(uintptr_t view)
{
	// Only a tray that draws the menu itself needs it before a press; once
	// handed out, the menu is kept as the view's is, for a tray that left to
	// find when it comes back.
	if (!fStatusNotifier && fExportedMenus.count(view) == 0)
		return;
	BMessage press(kMsgPress);
	press.AddInt64("view", int64(view));
	press.AddInt32(kPressButtonsField, B_SECONDARY_MOUSE_BUTTON);
	press.AddPoint(kPressWhereField, BPoint(8, 8));
	press.AddBool("menu only", true);
	fRelayMessenger.SendMessage(&press, NULL, 0);
}

} // namespace BPrivate
