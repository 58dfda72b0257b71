#ifndef _BE_INCLUDE_POP_UP_MENU_H
#define _BE_INCLUDE_POP_UP_MENU_H

#include <Menu.h>
#include <Point.h>

// A menu that opens by itself at a point of the screen, through the
// process's front end.
class BPopUpMenu : public BMenu
{
public:
	BPopUpMenu(const char* name, bool radioMode = true, bool autoRename = true,
	           menu_layout layout = B_ITEMS_IN_COLUMN);
	virtual ~BPopUpMenu();

	// Hands the menu to the front end to show at screenWhere. Synchronous, it
	// returns the chosen item (null when none was chosen); asynchronous, it
	// returns null at once and the choice arrives later. With deliversMessage
	// the chosen item is also invoked. With no front end nothing is shown and
	// the result is null. The menu stays the caller's throughout.
	BMenuItem* Go(BPoint screenWhere, bool deliversMessage = false, bool openAnyway = false,
	              bool asynchronous = false);

private:
	friend class BPrivate::MenuPrivate;

	bool fDeliversMessage;
	BMenuItem* fChosen;
};

#endif
