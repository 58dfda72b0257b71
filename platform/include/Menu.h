#ifndef _MENU_H
#define _MENU_H

#include <Handler.h>
#include <Messenger.h>

#include <vector>

class BMenuItem;
class BPopUpMenu;

enum menu_layout { B_ITEMS_IN_ROW = 0, B_ITEMS_IN_COLUMN, B_ITEMS_IN_MATRIX };

// A list of items, in order; its name is its title, which the item that
// holds it as a submenu shows. The menu owns its items; deleting it deletes
// them, their messages and their submenus. Front ends only show menus: they
// lay out one column whatever the layout says.
//
// One lock guards the items, labels, marks and enabled state of every menu
// of the process, so that one thread can mark items while another shows the
// menu. Front ends are told of changes after it is released; a front end
// that reads a whole menu at once holds it with BPrivate::MenuLocker.
class BMenu : public BHandler
{
public:
	BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
	virtual ~BMenu();

	// Appends (or inserts at index); the menu owns what it took. False, and
	// nothing taken, for null or for an item already in a menu.
	bool AddItem(BMenuItem* item);
	bool AddItem(BMenuItem* item, int32 index);
	bool AddItem(BMenu* submenu);
	bool AddSeparatorItem();

	int32 CountItems() const;
	BMenuItem* ItemAt(int32 index) const;
	BMenu* SubmenuAt(int32 index) const;
	int32 IndexOf(BMenuItem* item) const;
	int32 IndexOf(BMenu* submenu) const;
	BMenuItem* FindMarked() const;

	BMenu* Supermenu() const;
	BMenuItem* Superitem() const;

	virtual void SetRadioMode(bool on);
	bool IsRadioMode() const;
	// The item holding this menu takes the label of the marked item; implies
	// radio mode.
	virtual void SetLabelFromMarked(bool on);
	bool IsLabelFromMarked() const;

	// False also when the supermenu is disabled.
	virtual void SetEnabled(bool enabled);
	bool IsEnabled() const;

	menu_layout Layout() const;

	// Aims every item of this menu (not of its submenus) at the target.
	virtual status_t SetTargetForItems(BHandler* handler);
	virtual status_t SetTargetForItems(const BMessenger& messenger);

private:
	friend class BMenuItem;
	friend class BPopUpMenu;

	BMenu(const BMenu&);
	BMenu& operator=(const BMenu&);

	std::vector<BMenuItem*> fItems;
	BMenuItem* fSuperitem;
	menu_layout fLayout;
	bool fRadioMode;
	bool fLabelFromMarked;
	bool fEnabled;
	// The front end heard of the deletion already (from BPopUpMenu's part).
	bool fFrontEndTold;

	void _TellFrontEndDeleted();
};

namespace BPrivate {

// For front ends: the menus' lock, and what a person's choice does.
class MenuPrivate
{
public:
	static void LockMenus();
	static void UnlockMenus();

	// The person chose `item` in the pop-up menu that ShowPopUpMenu was given,
	// or closed it without a choice (null item). The menu counts as closed
	// from now on. When the Go that showed it asked for deliversMessage, the
	// item is invoked as a click would invoke it (BMenuItem::Invoke); a
	// synchronous Go returns it once ShowPopUpMenu returns. Call it on any
	// thread but with the menus' lock free. B_BAD_VALUE for an item that is
	// not in the menu or its submenus, is disabled, or opens a submenu; the
	// menu is closed all the same.
	static status_t ChooseItem(BPopUpMenu* menu, BMenuItem* item);
};

class MenuLocker
{
public:
	MenuLocker() { MenuPrivate::LockMenus(); }
	~MenuLocker() { MenuPrivate::UnlockMenus(); }

	MenuLocker(const MenuLocker&) = delete;
	MenuLocker& operator=(const MenuLocker&) = delete;
};

} // namespace BPrivate

#endif
