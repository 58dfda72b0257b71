#include <PopUpMenu.h>

#include <FrontEnd.h>

BPopUpMenu::BPopUpMenu(const char* name, bool radioMode, bool autoRename, menu_layout layout)
    : BMenu(name, layout), fDeliversMessage(false), fChosen(NULL)
{
	SetRadioMode(radioMode);
	if (autoRename)
		SetLabelFromMarked(true);
}

BPopUpMenu::~BPopUpMenu()
{
	// Told here rather than in BMenu's destructor: a front end making a
	// choice this moment writes it into this part of the object, which must
	// still be whole.
	_TellFrontEndDeleted();
}

BMenuItem* BPopUpMenu::Go(BPoint screenWhere, bool deliversMessage, bool openAnyway,
                          bool asynchronous)
{
	BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end();
	if (frontEnd == NULL)
		return NULL;
	{
		BPrivate::MenuLocker locker;
		fDeliversMessage = deliversMessage;
		fChosen = NULL;
	}
	status_t status =
	    frontEnd->ShowPopUpMenu(this, screenWhere, deliversMessage, openAnyway, asynchronous);
	if (status != B_OK || asynchronous)
		return NULL;
	BPrivate::MenuLocker locker;
	return fChosen;
}
