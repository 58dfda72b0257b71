#ifndef _BE_DESKBAR_QT_QT_MENU_H
#define _BE_DESKBAR_QT_QT_MENU_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>

class QAction;
class QMenu;

namespace BPrivate {

struct MenuEntrySnapshot;

// What the desktop shows of a BMenu: a copy taken under the menu's guard, so
// that the Qt thread never reads a BMenu or a BMenuItem.
struct MenuSnapshot
{
	bool radio = false;
	std::vector<MenuEntrySnapshot> entries;
};

struct MenuEntrySnapshot
{
	enum Kind { kItem, kSeparator, kSubmenu };

	Kind kind = kItem;
	// The item's identity. It is compared, never dereferenced, on the Qt side.
	uintptr_t key = 0;
	std::string label;
	bool marked = false;
	bool enabled = true;
	MenuSnapshot submenu;
};

// An item's label, mark or state after it changed.
struct MenuItemState
{
	uintptr_t key = 0;
	std::string label;
	bool marked = false;
	bool enabled = true;
};

// A QMenu built from a snapshot. Each action remembers the key of its item;
// choosing it reports that key, closing the menu without a choice reports
// that instead. A lasting menu (one that a tray shows whenever asked) reports
// every choice and never a close. Lives on the Qt thread.
class QtPopUpMenu
{
public:
	using ChosenHook = std::function<void(uintptr_t key)>;
	using ClosedHook = std::function<void()>;

	QtPopUpMenu(const MenuSnapshot& snapshot, ChosenHook chosen, ClosedHook closed,
	            bool lasting = false);
	~QtPopUpMenu();

	QtPopUpMenu(const QtPopUpMenu&) = delete;
	QtPopUpMenu& operator=(const QtPopUpMenu&) = delete;

	QMenu* Menu() const { return fMenu.get(); }
	QAction* ActionFor(uintptr_t key) const;

	void Popup(QPoint screenWhere);
	// Closes the menu; the closed hook runs (later, from the event loop).
	void Close();
	// Shows an item's new label or mark; false when the item is not in this menu.
	bool Update(const MenuItemState& state);
	// Builds the menu anew from another snapshot, in the same QMenu: a tray
	// that was handed the QMenu keeps it.
	void Refill(const MenuSnapshot& snapshot);

private:
	void _Fill(QMenu* menu, const MenuSnapshot& snapshot);
	void _Chosen(uintptr_t key);
	void _Hidden();

	std::unique_ptr<QMenu> fMenu;
	std::map<uintptr_t, QAction*> fActions;
	ChosenHook fChosenHook;
	ClosedHook fClosedHook;
	bool fLasting;
	bool fDone;
};

// Qt reads '&' as a mnemonic marker; menu and button labels show it as typed.
QString PlainLabel(const std::string& label);

} // namespace BPrivate

#endif
