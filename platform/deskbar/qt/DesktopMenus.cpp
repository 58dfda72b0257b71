#include "DesktopMenus.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <Menu.h>
#include <MenuItem.h>
#include <PopUpMenu.h>

#include "DesktopInternal.h"
#include "DesktopMailbox.h"
#include "DesktopPresses.h"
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

#pragma mark - Any thread

DesktopMenus::DesktopMenus(DesktopMailbox* mailbox)
    : fMailbox(mailbox), fNextSerial(1), fShelf(NULL)
{
}

DesktopMenus::~DesktopMenus() = default;

status_t DesktopMenus::Show(BPopUpMenu* menu, BPoint screenWhere, bool openAnyway,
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
	// Qt's thread would wait for itself: it is the one that shows menus.
	if (!asynchronous && fMailbox->OnQtThread())
		return B_NOT_ALLOWED;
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

		// Held over the hand-over, so that the Qt thread finds the menu shown
		// when it comes to it.
		std::lock_guard<std::mutex> guard(fShownLock);
		serial = fNextSerial++;
		QPoint where = to_qpoint(screenWhere);
		bool posted;
		if (lasting) {
			posted =
			    fMailbox->Post([this, serial, view = shown.view, snapshot = std::move(snapshot)] {
				    _Export(serial, view, snapshot);
			    });
		} else {
			posted = fMailbox->Post([this, serial, snapshot = std::move(snapshot), where,
			                         openAnyway] { _Show(serial, snapshot, where, openAnyway); });
		}
		if (!posted)
			return B_NO_INIT;
		fShownMenus.emplace(serial, std::move(shown));
	}
	if (asynchronous)
		return B_OK;

	std::unique_lock<std::mutex> guard(fShownLock);
	fShownChanged.wait(guard, [&] {
		auto found = fShownMenus.find(serial);
		return found == fShownMenus.end() || found->second.finished;
	});
	fShownMenus.erase(serial);
	return B_OK;
}

void DesktopMenus::Deleted(BMenu* menu)
{
	std::unique_lock<std::mutex> guard(fShownLock);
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
		fShownChanged.wait(guard, [&] {
			auto found = fShownMenus.find(serial);
			return found == fShownMenus.end() || !found->second.busy;
		});
		fMailbox->Post([this, serial] { _Close(serial); });
		fShownMenus.erase(serial);
	}
	fShownChanged.notify_all();
}

void DesktopMenus::ItemChanged(BMenuItem* item)
{
	MenuItemState state;
	state.key = reinterpret_cast<uintptr_t>(item);
	{
		MenuLocker menus;
		state.label = item->Label() != NULL ? item->Label() : "";
		state.marked = item->IsMarked();
		state.enabled = item->IsEnabled();
	}
	fMailbox->Post([this, state = std::move(state)] {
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

void DesktopMenus::Stop()
{
	{
		std::lock_guard<std::mutex> guard(fShownLock);
		// Nobody will choose from these any more: a synchronous Go returns.
		// (Only the Qt thread makes a menu busy, so none is.)
		for (auto& [serial, shown] : fShownMenus) {
			(void)serial;
			shown.finished = true;
		}
		fShownChanged.notify_all();
	}
	fOpenMenus.clear();
	fShelf = NULL;
}

void DesktopMenus::ForgetShown()
{
	std::lock_guard<std::mutex> guard(fShownLock);
	fShownMenus.clear();
}

#pragma mark - Qt thread

void DesktopMenus::Start(QtShelf* shelf, std::function<void(uintptr_t view)> askForMenu,
                         std::function<void(uintptr_t view)> chosen)
{
	fShelf = shelf;
	fAskForMenu = std::move(askForMenu);
	fChosen = std::move(chosen);
}

void DesktopMenus::DropExported()
{
	fExportedMenus.clear();
}

QtPopUpMenu* DesktopMenus::OpenMenu() const
{
	return fOpenMenus.empty() ? NULL : fOpenMenus.rbegin()->second.get();
}

bool DesktopMenus::_IsShown(uint64 serial) const
{
	std::lock_guard<std::mutex> guard(fShownLock);
	return fShownMenus.count(serial) != 0;
}

void DesktopMenus::_ForgetShown(uint64 serial)
{
	std::lock_guard<std::mutex> guard(fShownLock);
	fShownMenus.erase(serial);
}

void DesktopMenus::_Show(uint64 serial, const MenuSnapshot& snapshot, QPoint where, bool openAnyway)
{
	if (!_IsShown(serial))
		return;
	// One pop-up at a time: a new one closes the one before, as a click
	// outside it would.
	for (auto& [openSerial, open] : fOpenMenus) {
		(void)openSerial;
		open->Close();
	}
	auto menu = std::make_unique<QtPopUpMenu>(
	    snapshot, [this, serial](uintptr_t key) { _Finished(serial, key); },
	    [this, serial] { _Finished(serial, 0); });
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

void DesktopMenus::_Finished(uint64 serial, uintptr_t key)
{
	BPopUpMenu* menu = NULL;
	uintptr_t chosenView = 0;
	{
		std::lock_guard<std::mutex> guard(fShownLock);
		auto found = fShownMenus.find(serial);
		if (found != fShownMenus.end() && !found->second.finished) {
			found->second.busy = true;
			menu = found->second.menu;
			if (key != 0)
				chosenView = found->second.view;
		}
	}
	if (chosenView != 0 && fChosen)
		fChosen(chosenView);
	if (menu != NULL) {
		// Alive until busy drops: Deleted waits for it.
		BMenuItem* item = NULL;
		if (key != 0) {
			MenuLocker menus;
			item = find_item(menu, key);
		}
		MenuPrivate::ChooseItem(menu, item);

		std::lock_guard<std::mutex> guard(fShownLock);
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
		fShownChanged.notify_all();
	}
	// The QMenu called us; it goes once it has returned.
	fMailbox->Post([this, serial] { fOpenMenus.erase(serial); });
}

void DesktopMenus::_Close(uint64 serial)
{
	auto found = fOpenMenus.find(serial);
	if (found != fOpenMenus.end())
		found->second->Close();
	for (auto& [view, exported] : fExportedMenus) {
		if (exported.serial == serial) {
			// The view made a new menu (or is going): nothing is chosen from
			// the old one, and the new one is asked for.
			exported.serial = 0;
			fAskForMenu(view);
			break;
		}
	}
}

void DesktopMenus::_Export(uint64 serial, uintptr_t view, const MenuSnapshot& snapshot)
{
	if (!_IsShown(serial))
		return;
	if (fShelf == NULL || fShelf->Image(view).isNull()) {
		_ForgetShown(serial);
		return;
	}
	auto found = fExportedMenus.find(view);
	if (found == fExportedMenus.end()) {
		auto menu = std::make_unique<QtPopUpMenu>(
		    snapshot,
		    [this, view](uintptr_t key) {
			    auto exported = fExportedMenus.find(view);
			    if (exported != fExportedMenus.end() && exported->second.serial != 0)
				    _Finished(exported->second.serial, key);
		    },
		    [] {}, true);
		fShelf->SetContextMenu(view, menu->Menu());
		fExportedMenus[view] = ExportedMenu{serial, std::move(menu)};
		return;
	}
	// The same QMenu, filled anew: Qt's StatusNotifierItem keeps the menu it
	// was first given, even once it is told of another or of none.
	if (found->second.serial != serial)
		_ForgetShown(found->second.serial);
	found->second.serial = serial;
	found->second.menu->Refill(snapshot);
	fShelf->MenuChanged(view);
}

void DesktopMenus::ViewGone(uintptr_t view)
{
	// Only once the view's tray icon has gone: see _Export.
	auto found = fExportedMenus.find(view);
	if (found == fExportedMenus.end())
		return;
	_ForgetShown(found->second.serial);
	fExportedMenus.erase(found);
}

} // namespace BPrivate
