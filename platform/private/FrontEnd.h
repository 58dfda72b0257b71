#ifndef _BE_PRIVATE_FRONT_END_H
#define _BE_PRIVATE_FRONT_END_H

// What the platform hands to whoever shows things to a person: the Deskbar
// host's headless or desktop front end, or a test's in-memory one. Exactly one
// is installed per process; with none installed, nothing is shown and
// BPopUpMenu::Go/BAlert::Go report an error.

#include <Point.h>
#include <SupportDefs.h>

class BAlert;
class BMenu;
class BMenuItem;
class BPopUpMenu;
class BView;

namespace BPrivate {

class FrontEnd
{
public:
	virtual ~FrontEnd();

	// BPopUpMenu::Go: show the menu at a screen point. The menu stays the
	// caller's; the front end uses it until it closes it or MenuDeleted says so.
	virtual status_t ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere, bool deliversMessage,
	                               bool openAnyway, bool asynchronous) = 0;

	// A menu (shown or not) is being deleted, on whatever thread deletes it.
	// Returns once the front end no longer touches it or its items.
	virtual void MenuDeleted(BMenu* menu) = 0;

	// An item's label or mark changed, on whatever thread changed it.
	virtual void MenuItemChanged(BMenuItem* item) = 0;

	// BAlert::Go without waiting: the front end owns the alert from now on.
	virtual status_t ShowAlert(BAlert* alert) = 0;

	// A view drew itself; rgba is width x height pixels of 4 bytes, red first.
	virtual void ViewDrawn(BView* view, const uint8* rgba, int32 width, int32 height,
	                       int32 bytesPerRow) = 0;

	// A view is being deleted, on whatever thread deletes it: what it drew
	// goes. By default nothing is kept, so nothing goes.
	virtual void ViewDeleted(BView* view);

	// A view's tooltip changed (BView::SetToolTip), on the view's window's
	// thread. By default nothing shows tooltips.
	virtual void ViewToolTipChanged(BView* view, const char* text);
};

// Installs the process's front end (null to remove it); returns the one before.
FrontEnd* set_front_end(FrontEnd* frontEnd);
FrontEnd* current_front_end();

} // namespace BPrivate

#endif
