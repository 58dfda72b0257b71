#ifndef _BE_INCLUDE_MENU_ITEM_H
#define _BE_INCLUDE_MENU_ITEM_H

#include <Invoker.h>

#include <string>

class BMenu;

// One entry of a menu: a label with a message, or a submenu (labelled with
// the submenu's name). The item owns its message and its submenu. Its label,
// mark and enabled state are guarded by the menus' lock (see Menu.h), so they
// may be read and changed from any thread.
class BMenuItem : public BInvoker
{
public:
	BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
	BMenuItem(BMenu* submenu, BMessage* message = NULL);
	virtual ~BMenuItem();

	// The text stays valid until the label is next changed.
	virtual void SetLabel(const char* label);
	const char* Label() const;

	// False also when the menu that holds the item is disabled.
	virtual void SetEnabled(bool enabled);
	bool IsEnabled() const;

	// In a radio-mode menu, marking an item clears the mark of the others.
	virtual void SetMarked(bool marked);
	bool IsMarked() const;

	virtual void SetShortcut(char shortcut, uint32 modifiers);
	char Shortcut(uint32* modifiers = NULL) const;

	BMenu* Submenu() const;
	// The menu that holds this item, or null.
	BMenu* Menu() const;

	// As a click does: refused (B_NOT_ALLOWED) for a disabled item; in a
	// radio-mode menu the item is marked first; then a copy of the message
	// goes to the target.
	virtual status_t Invoke(BMessage* message = NULL);

private:
	friend class BMenu;

	std::string fLabel;
	BMenu* fSubmenu;
	BMenu* fSuper;
	char fShortcut;
	uint32 fModifiers;
	bool fMarked;
	bool fEnabled;
};

// A line between groups of items: no label, no message, never enabled.
// Front ends tell it from other items with dynamic_cast.
class BSeparatorItem : public BMenuItem
{
public:
	BSeparatorItem();
	virtual ~BSeparatorItem();

	virtual void SetEnabled(bool enabled);
};

#endif
