#include "QtMenu.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace BPrivate {

QString PlainLabel(const std::string& label)
{
	return QString::fromStdString(label).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QtPopUpMenu::QtPopUpMenu(const MenuSnapshot& snapshot, ChosenHook chosen, ClosedHook closed,
                         bool lasting)
    : fMenu(std::make_unique<QMenu>()), fChosenHook(std::move(chosen)),
      fClosedHook(std::move(closed)), fLasting(lasting), fDone(false)
{
	_Fill(fMenu.get(), snapshot);
	QObject::connect(fMenu.get(), &QMenu::aboutToHide, fMenu.get(), [this] { _Hidden(); });
}

QtPopUpMenu::~QtPopUpMenu()
{
	// Deleting the menu hides it; that is no longer news for anyone.
	fDone = true;
	QObject::disconnect(fMenu.get(), NULL, NULL, NULL);
}

QAction* QtPopUpMenu::ActionFor(uintptr_t key) const
{
	auto found = fActions.find(key);
	return found == fActions.end() ? NULL : found->second;
}

void QtPopUpMenu::Popup(QPoint screenWhere)
{
	// Where the menu does not fit below or right of the point, it opens above
	// or left of it, as a tray's menus do, rather than over the icon.
	QPoint where = screenWhere;
	QScreen* screen = QGuiApplication::screenAt(screenWhere);
	if (screen == NULL)
		screen = QGuiApplication::primaryScreen();
	if (screen != NULL) {
		QRect area = screen->availableGeometry();
		QSize size = fMenu->sizeHint();
		if (where.y() + size.height() > area.bottom() + 1)
			where.setY(screenWhere.y() - size.height());
		if (where.x() + size.width() > area.right() + 1)
			where.setX(screenWhere.x() - size.width());
	}
	// popup, not exec: the event loop keeps serving the other items and the
	// platform's calls while the menu is open.
	fMenu->popup(where);
}

void QtPopUpMenu::Close()
{
	fMenu->close();
	if (!fDone) {
		fDone = true;
		QTimer::singleShot(0, fMenu.get(), [this] { fClosedHook(); });
	}
}

bool QtPopUpMenu::Update(const MenuItemState& state)
{
	QAction* action = ActionFor(state.key);
	if (action == NULL)
		return false;
	if (action->menu() == NULL)
		action->setText(PlainLabel(state.label));
	else
		action->menu()->setTitle(PlainLabel(state.label));
	action->setEnabled(state.enabled);
	// In a radio group every item stays checkable; elsewhere only a marked one
	// shows a box, as a Be menu shows a mark only where there is one.
	if (action->actionGroup() == NULL)
		action->setCheckable(state.marked);
	action->setChecked(state.marked);
	return true;
}

void QtPopUpMenu::Refill(const MenuSnapshot& snapshot)
{
	fMenu->clear();
	fActions.clear();
	// Taken out first: each deletion takes the child out of the list that
	// children() returns, under a loop that would walk on past its end.
	std::vector<QObject*> old;
	for (QObject* child : fMenu->children()) {
		if (qobject_cast<QMenu*>(child) != NULL || qobject_cast<QActionGroup*>(child) != NULL)
			old.push_back(child);
	}
	for (QObject* child : old)
		delete child;
	_Fill(fMenu.get(), snapshot);
}

void QtPopUpMenu::_Fill(QMenu* menu, const MenuSnapshot& snapshot)
{
	QActionGroup* group = NULL;
	if (snapshot.radio) {
		group = new QActionGroup(menu);
		// A radio menu may have no item marked at all, and the keeper clears
		// marks as well as setting them.
		group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
	}
	for (const MenuEntrySnapshot& entry : snapshot.entries) {
		switch (entry.kind) {
		case MenuEntrySnapshot::kSeparator:
			menu->addSeparator();
			break;
		case MenuEntrySnapshot::kSubmenu: {
			QMenu* submenu = menu->addMenu(PlainLabel(entry.label));
			submenu->menuAction()->setEnabled(entry.enabled);
			fActions[entry.key] = submenu->menuAction();
			_Fill(submenu, entry.submenu);
			break;
		}
		case MenuEntrySnapshot::kItem: {
			QAction* action = menu->addAction(PlainLabel(entry.label));
			action->setEnabled(entry.enabled);
			if (group != NULL) {
				action->setCheckable(true);
				group->addAction(action);
			} else
				action->setCheckable(entry.marked);
			action->setChecked(entry.marked);
			uintptr_t key = entry.key;
			QObject::connect(action, &QAction::triggered, fMenu.get(),
			                 [this, key] { _Chosen(key); });
			fActions[key] = action;
			break;
		}
		}
	}
}

void QtPopUpMenu::_Chosen(uintptr_t key)
{
	if (fDone)
		return;
	if (!fLasting) {
		fDone = true;
		fMenu->close();
	}
	fChosenHook(key);
}

void QtPopUpMenu::_Hidden()
{
	if (fLasting)
		return;
	// A click on an item hides the menu before the item triggers; wait for the
	// event loop to come round before calling it a close without a choice.
	QTimer::singleShot(0, fMenu.get(), [this] {
		if (fDone)
			return;
		fDone = true;
		fClosedHook();
	});
}

} // namespace BPrivate
