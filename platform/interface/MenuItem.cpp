/*
 * Implements a menu's entries: their label, mark, enabled state, submenu link and invocation.
 * Setters change state under the menus' lock, gather the items that really changed, and tell the
 * front end after the lock is released. Invoking an item checks that it is enabled, marks it if
 * its menu is in radio mode, and then sends its message through BInvoker.
 */
#include <MenuItem.h>

#include <Menu.h>
#include <Message.h>

#include <FrontEnd.h>

using BPrivate::MenuLocker;

namespace {

// Front ends hear of changes with the menus' lock free, so that one waiting
// for that lock on its own thread cannot deadlock against us.
void notify_changed(const std::vector<BMenuItem*>& items)
{
	BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end();
	if (frontEnd == NULL)
		return;
	for (BMenuItem* item : items)
		frontEnd->MenuItemChanged(item);
}

} // namespace

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : BInvoker(message, NULL, NULL), fLabel(label != NULL ? label : ""), fSubmenu(NULL),
      fSuper(NULL), fShortcut(shortcut), fModifiers(modifiers), fMarked(false), fEnabled(true)
{
}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : BInvoker(message, NULL, NULL), fSubmenu(NULL), fSuper(NULL), fShortcut(0), fModifiers(0),
      fMarked(false), fEnabled(true)
{
	if (submenu == NULL)
		return;
	MenuLocker locker;
	fLabel = submenu->Name();
	// A submenu that already hangs elsewhere stays where it is.
	if (submenu->fSuperitem == NULL) {
		fSubmenu = submenu;
		submenu->fSuperitem = this;
	}
}

BMenuItem::~BMenuItem()
{
	BMenu* submenu;
	{
		MenuLocker locker;
		if (fSuper != NULL)
			std::erase(fSuper->fItems, this);
		fSuper = NULL;
		// Both links are cut before the submenu is deleted, so ~BMenu() finds no superitem to
		// reach back into.
		submenu = fSubmenu;
		fSubmenu = NULL;
		if (submenu != NULL)
			submenu->fSuperitem = NULL;
	}
	// Deleted with the lock released, because the submenu's destructor calls the front end.
	delete submenu;
}

void BMenuItem::SetLabel(const char* label)
{
	{
		MenuLocker locker;
		std::string newLabel = label != NULL ? label : "";
		if (newLabel == fLabel)
			return;
		fLabel = newLabel;
	}
	notify_changed({this});
}

const char* BMenuItem::Label() const
{
	MenuLocker locker;
	return fLabel.c_str();
}

void BMenuItem::SetEnabled(bool enabled)
{
	{
		MenuLocker locker;
		if (fEnabled == enabled)
			return;
		fEnabled = enabled;
	}
	notify_changed({this});
}

bool BMenuItem::IsEnabled() const
{
	MenuLocker locker;
	return fEnabled && (fSuper == NULL || fSuper->IsEnabled());
}

// Marking "8" in a radio menu where "4" is marked reports "8" first, then "4". If the menu passes
// its label on, the superitem takes the label "8" and is reported last. Unmarking touches this
// item alone, so a radio menu may end up with no mark.
void BMenuItem::SetMarked(bool marked)
{
	std::vector<BMenuItem*> changed;
	{
		MenuLocker locker;
		if (fMarked == marked)
			return;
		fMarked = marked;
		changed.push_back(this);
		if (marked && fSuper != NULL && fSuper->fRadioMode) {
			for (BMenuItem* other : fSuper->fItems) {
				if (other != this && other->fMarked) {
					other->fMarked = false;
					changed.push_back(other);
				}
			}
		}
		if (marked && fSuper != NULL && fSuper->fLabelFromMarked && fSuper->fSuperitem != NULL &&
		    fSuper->fSuperitem->fLabel != fLabel) {
			fSuper->fSuperitem->fLabel = fLabel;
			changed.push_back(fSuper->fSuperitem);
		}
	}
	notify_changed(changed);
}

bool BMenuItem::IsMarked() const
{
	MenuLocker locker;
	return fMarked;
}

void BMenuItem::SetShortcut(char shortcut, uint32 modifiers)
{
	MenuLocker locker;
	fShortcut = shortcut;
	fModifiers = modifiers;
}

char BMenuItem::Shortcut(uint32* modifiers) const
{
	MenuLocker locker;
	if (modifiers != NULL)
		*modifiers = fModifiers;
	return fShortcut;
}

BMenu* BMenuItem::Submenu() const
{
	MenuLocker locker;
	return fSubmenu;
}

BMenu* BMenuItem::Menu() const
{
	MenuLocker locker;
	return fSuper;
}

status_t BMenuItem::Invoke(BMessage* message)
{
	bool radio;
	{
		MenuLocker locker;
		if (!IsEnabled())
			return B_NOT_ALLOWED;
		radio = fSuper != NULL && fSuper->fRadioMode;
	}
	// Done outside the block above so that SetMarked() notifies with the lock free. The mark stays
	// even if sending the message then fails.
	if (radio)
		SetMarked(true);
	return BInvoker::Invoke(message);
}

#pragma mark - BSeparatorItem

BSeparatorItem::BSeparatorItem() : BMenuItem("", NULL)
{
	// The base version is named on purpose: this class's own SetEnabled() does nothing, so an
	// unqualified call would leave the separator enabled.
	BMenuItem::SetEnabled(false);
}

BSeparatorItem::~BSeparatorItem() = default;

void BSeparatorItem::SetEnabled(bool /*enabled*/) {}
