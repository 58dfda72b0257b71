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
	std::future<void> done;
	{
		// The snapshot and its hand-over to Qt happen under the menus' lock,
		// so that a change made after the snapshot is reported after it too.
		MenuLocker menus;
		MenuSnapshot snapshot;
		ShownMenu shown;
		shown.menu = menu;
		shown.view = press != NULL ? press->view : 0;
		shown.lasting = lasting;
		if (!asynchronous) {
			// Only the request holds the promise, so that a request dropped
			// unrun breaks it and the Go returns all the same.
			shown.reply = std::make_shared<std::promise<void>>();
			done = shown.reply->get_future();
		}
		snapshot_menu(menu, &snapshot, &shown.menus);

		bool posted;
		if (lasting) {
			posted = fMailbox->Post(
			    [this, shown = std::move(shown), snapshot = std::move(snapshot)]() mutable {
				    _Export(std::move(shown), snapshot);
			    });
		} else {
			posted = fMailbox->Post([this, shown = std::move(shown), snapshot = std::move(snapshot),
			                         where = to_qpoint(screenWhere), openAnyway]() mutable {
				_Show(std::move(shown), snapshot, where, openAnyway);
			});
		}
		if (!posted)
			return B_NO_INIT;
	}
	if (done.valid())
		done.wait();
	return B_OK;
}

void DesktopMenus::Deleted(BMenu* menu)
{
	// On the Qt thread, what is shown already lets go at once; what is still
	// on its way to being shown lets go in its turn, before anything shown
	// later, which may be a new menu at the same address.
	if (fMailbox->OnQtThread())
		_Deleted(menu);
	fMailbox->Send([this, menu] { _Deleted(menu); });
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

#pragma mark - Qt thread

void DesktopMenus::Start(QtShelf* shelf, std::function<void(uintptr_t view)> askForMenu,
                         std::function<void(uintptr_t view)> chosen)
{
	fShelf = shelf;
	fAskForMenu = std::move(askForMenu);
	fChosen = std::move(chosen);
}

void DesktopMenus::Stop()
{
	// Nobody will choose from these any more: a synchronous Go returns.
	while (!fShownMenus.empty())
		_Forget(fShownMenus.begin()->first);
	fOpenMenus.clear();
	fShelf = NULL;
}

void DesktopMenus::DropExported()
{
	fExportedMenus.clear();
}

QtPopUpMenu* DesktopMenus::OpenMenu() const
{
	return fOpenMenus.empty() ? NULL : fOpenMenus.rbegin()->second.get();
}

void DesktopMenus::_Forget(uint64 serial)
{
	auto found = fShownMenus.find(serial);
	if (found == fShownMenus.end())
		return;
	if (found->second.reply != NULL)
		found->second.reply->set_value();
	fShownMenus.erase(found);
}

void DesktopMenus::_Show(ShownMenu shown, const MenuSnapshot& snapshot, QPoint where,
                         bool openAnyway)
{
	uint64 serial = fNextSerial++;
	fShownMenus.emplace(serial, std::move(shown));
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
	auto found = fShownMenus.find(serial);
	if (found != fShownMenus.end()) {
		BPopUpMenu* menu = found->second.menu;
		uintptr_t chosenView = key != 0 ? found->second.view : 0;
		if (chosenView != 0 && fChosen)
			fChosen(chosenView);
		// Alive throughout: a deletion on another thread waits for the Qt
		// thread to come to it, after this.
		BMenuItem* item = NULL;
		if (key != 0) {
			MenuLocker menus;
			item = find_item(menu, key);
		}
		MenuPrivate::ChooseItem(menu, item);
		// A lasting menu stays for the next choice.
		found = fShownMenus.find(serial);
		if (found != fShownMenus.end() && !found->second.lasting)
			_Forget(serial);
	}
	// The QMenu called us; it goes once it has returned.
	fMailbox->Post([this, serial] { fOpenMenus.erase(serial); });
}

void DesktopMenus::_Deleted(const BMenu* menu)
{
	std::vector<uint64> affected;
	for (const auto& [serial, shown] : fShownMenus) {
		if (shown.menus.count(menu) != 0)
			affected.push_back(serial);
	}
	for (uint64 serial : affected) {
		// No choice starts from here on.
		_Forget(serial);
		_Close(serial);
	}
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

void DesktopMenus::_Export(ShownMenu shown, const MenuSnapshot& snapshot)
{
	uintptr_t view = shown.view;
	if (fShelf == NULL || fShelf->Image(view).isNull())
		return;
	uint64 serial = fNextSerial++;
	fShownMenus.emplace(serial, std::move(shown));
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
	_Forget(found->second.serial);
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
	_Forget(found->second.serial);
	fExportedMenus.erase(found);
}

} // namespace BPrivate
