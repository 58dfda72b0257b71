/*
 * Keeps a tree of menus in which a menu owns its items and an item owns its submenu, with links in
 * both directions. One recursive lock shared by all menus guards those links and the marks, so a
 * change that touches several menus is seen whole. Deleting a menu tells the front end, cuts the
 * links under the lock, then deletes the items, which in turn delete their submenus. A front end
 * reports what was picked through ChooseItem(), which stores the choice and may invoke the item.
 */
#include <Menu.h>

#include <MenuItem.h>
#include <PopUpMenu.h>

#include <FrontEnd.h>

#include <algorithm>
#include <mutex>

namespace BPrivate {

// Recursive because locked methods call one another: SubmenuAt() holds the lock while ItemAt()
// takes it again.
static std::recursive_mutex& menus_mutex()
{
	// Never destroyed: a menu may be deleted by a static destructor.
	static std::recursive_mutex* sMutex = new std::recursive_mutex;
	return *sMutex;
}

void MenuPrivate::LockMenus()
{
	menus_mutex().lock();
}

void MenuPrivate::UnlockMenus()
{
	menus_mutex().unlock();
}

// Whether `item` lies in `menu` or one of its submenus; menus locked.
static bool in_tree(const BMenu* menu, const BMenuItem* item)
{
	// Climbs from the item to its menu, then to that menu's superitem, and so on. An item two
	// levels down is found on the second round; a menu without a superitem ends the climb with
	// false.
	for (const BMenuItem* parent = item; parent != NULL;) {
		const BMenu* holder = parent->Menu();
		if (holder == menu)
			return true;
		if (holder == NULL)
			return false;
		parent = holder->Superitem();
	}
	return false;
}

// NULL means nothing was chosen and gives B_OK. A refused item also clears fChosen, so an earlier
// choice cannot be taken for this one.
status_t MenuPrivate::ChooseItem(BPopUpMenu* menu, BMenuItem* item)
{
	bool deliver;
	{
		MenuLocker locker;
		if (item != NULL &&
		    (!in_tree(menu, item) || !item->IsEnabled() || item->Submenu() != NULL)) {
			menu->fChosen = NULL;
			return B_BAD_VALUE;
		}
		menu->fChosen = item;
		deliver = menu->fDeliversMessage;
	}
	// Invoked after the lock is released, because Invoke() may call the front end and sends a
	// message.
	if (item != NULL && deliver)
		item->Invoke();
	return B_OK;
}

} // namespace BPrivate

using BPrivate::MenuLocker;

BMenu::BMenu(const char* name, menu_layout layout)
    : BHandler(name), fSuperitem(NULL), fLayout(layout), fRadioMode(false), fLabelFromMarked(false),
      fEnabled(true), fFrontEndTold(false)
{
}

BMenu::~BMenu()
{
	// The front end lets go of the menu first, so it never shows freed items.
	_TellFrontEndDeleted();

	std::vector<BMenuItem*> items;
	{
		MenuLocker locker;
		// Emptying fItems and clearing each fSuper first keeps the item destructors from erasing
		// themselves out of a list that is being walked.
		items.swap(fItems);
		for (BMenuItem* item : items)
			item->fSuper = NULL;
		// Without this the superitem would later delete a menu that is already gone.
		if (fSuperitem != NULL)
			fSuperitem->fSubmenu = NULL;
		fSuperitem = NULL;
	}
	// Outside the lock: each submenu tells the front end in turn.
	for (BMenuItem* item : items)
		delete item;
}

void BMenu::_TellFrontEndDeleted()
{
	// ~BPopUpMenu() calls this and ~BMenu() calls it again; the flag lets only the first call
	// through.
	if (fFrontEndTold)
		return;
	fFrontEndTold = true;
	if (BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end())
		frontEnd->MenuDeleted(this);
}

bool BMenu::AddItem(BMenuItem* item)
{
	MenuLocker locker;
	return AddItem(item, (int32)fItems.size());
}

bool BMenu::AddItem(BMenuItem* item, int32 index)
{
	BMenuItem* unmarked = NULL;
	{
		MenuLocker locker;
		// An index equal to the count appends: with 3 items, 0 to 3 are accepted, 4 and -1
		// refused.
		if (item == NULL || item->fSuper != NULL || index < 0 || (size_t)index > fItems.size())
			return false;
		if (fRadioMode && item->fMarked) {
			// At most one mark in a radio-mode menu: the new one wins.
			unmarked = FindMarked();
			if (unmarked != NULL)
				unmarked->fMarked = false;
		}
		fItems.insert(fItems.begin() + index, item);
		item->fSuper = this;
	}
	if (unmarked != NULL) {
		if (BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end())
			frontEnd->MenuItemChanged(unmarked);
	}
	return true;
}

bool BMenu::AddItem(BMenu* submenu)
{
	if (submenu == NULL || submenu->Superitem() != NULL)
		return false;
	BMenuItem* item = new BMenuItem(submenu);
	if (!AddItem(item)) {
		// Not ours to delete: the caller keeps the submenu.
		MenuLocker locker;
		item->fSubmenu = NULL;
		submenu->fSuperitem = NULL;
		delete item;
		return false;
	}
	return true;
}

bool BMenu::AddSeparatorItem()
{
	BSeparatorItem* separator = new BSeparatorItem;
	if (!AddItem(separator)) {
		delete separator;
		return false;
	}
	return true;
}

int32 BMenu::CountItems() const
{
	MenuLocker locker;
	return (int32)fItems.size();
}

BMenuItem* BMenu::ItemAt(int32 index) const
{
	MenuLocker locker;
	if (index < 0 || (size_t)index >= fItems.size())
		return NULL;
	return fItems[index];
}

BMenu* BMenu::SubmenuAt(int32 index) const
{
	MenuLocker locker;
	BMenuItem* item = ItemAt(index);
	return item != NULL ? item->Submenu() : NULL;
}

int32 BMenu::IndexOf(BMenuItem* item) const
{
	MenuLocker locker;
	auto found = std::find(fItems.begin(), fItems.end(), item);
	return found == fItems.end() ? -1 : (int32)(found - fItems.begin());
}

int32 BMenu::IndexOf(BMenu* submenu) const
{
	MenuLocker locker;
	for (size_t i = 0; i < fItems.size(); i++) {
		// Plain items have a NULL fSubmenu too, so without the NULL test a NULL argument would
		// match the first of them.
		if (submenu != NULL && fItems[i]->fSubmenu == submenu)
			return (int32)i;
	}
	return -1;
}

BMenuItem* BMenu::FindMarked() const
{
	MenuLocker locker;
	for (BMenuItem* item : fItems) {
		if (item->fMarked)
			return item;
	}
	return NULL;
}

BMenu* BMenu::Supermenu() const
{
	MenuLocker locker;
	return fSuperitem != NULL ? fSuperitem->fSuper : NULL;
}

BMenuItem* BMenu::Superitem() const
{
	MenuLocker locker;
	return fSuperitem;
}

void BMenu::SetRadioMode(bool on)
{
	MenuLocker locker;
	fRadioMode = on;
	// Taking the label from the mark implies radio mode: turning radio mode off clears both, and
	// SetLabelFromMarked(true) turns both on.
	if (!on)
		fLabelFromMarked = false;
}

bool BMenu::IsRadioMode() const
{
	MenuLocker locker;
	return fRadioMode;
}

void BMenu::SetLabelFromMarked(bool on)
{
	MenuLocker locker;
	fLabelFromMarked = on;
	if (on)
		fRadioMode = true;
}

bool BMenu::IsLabelFromMarked() const
{
	MenuLocker locker;
	return fLabelFromMarked;
}

void BMenu::SetEnabled(bool enabled)
{
	MenuLocker locker;
	fEnabled = enabled;
}

bool BMenu::IsEnabled() const
{
	MenuLocker locker;
	if (!fEnabled)
		return false;
	BMenu* supermenu = Supermenu();
	return supermenu == NULL || supermenu->IsEnabled();
}

menu_layout BMenu::Layout() const
{
	return fLayout;
}

status_t BMenu::SetTargetForItems(BHandler* handler)
{
	if (handler == NULL)
		return B_BAD_VALUE;
	// Follows the handler into whatever looper holds it when an item is invoked.
	return SetTargetForItems(BMessenger(handler));
}

status_t BMenu::SetTargetForItems(const BMessenger& messenger)
{
	MenuLocker locker;
	status_t result = B_OK;
	// Reaches only this menu's own items, not those of submenus. A failure does not stop the loop;
	// the first error is returned.
	for (BMenuItem* item : fItems) {
		status_t status = item->SetTarget(messenger);
		if (status != B_OK && result == B_OK)
			result = status;
	}
	return result;
}
