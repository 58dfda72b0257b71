#ifndef _DESKBAR_MEMORY_FRONT_END_H
#define _DESKBAR_MEMORY_FRONT_END_H

// The headless front end: what would be on screen, kept in memory and read or
// driven from any thread (the Deskbar host's control thread, or a test).
//
// At most one pop-up menu is open; showing another closes the one before. A
// synchronous BPopUpMenu::Go waits until its menu is chosen from or closed.
// Alerts stay until dismissed, oldest first. Each view's latest pixels are kept.
// An open menu is read while it stays open; its owner may mark or relabel its
// items meanwhile, and deletes it rather than restructuring it.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <FrontEnd.h>
#include <Point.h>

namespace BPrivate {

class MemoryFrontEnd : public FrontEnd
{
public:
	MemoryFrontEnd();
	virtual ~MemoryFrontEnd();

	virtual status_t ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere, bool deliversMessage,
	                               bool openAnyway, bool asynchronous);
	virtual void MenuDeleted(BMenu* menu);
	virtual void MenuItemChanged(BMenuItem* item);
	virtual status_t ShowAlert(BAlert* alert);
	virtual void ViewDrawn(BView* view, const uint8* rgba, int32 width, int32 height,
	                       int32 bytesPerRow);

	// The open menu and where it was opened; false when none is open.
	bool HasOpenMenu() const;
	bool OpenMenuWhere(BPoint* screenWhere) const;
	BPopUpMenu* OpenMenu() const;

	// The open menu, one line per item, each ending in a line break: two
	// spaces per submenu level, "-" for a separator, "* " before a marked item,
	// " >" after a submenu's title (its items follow one level deeper).
	// B_ENTRY_NOT_FOUND when no menu is open.
	status_t ListMenu(std::string* listing) const;

	// Follows the labels through submenus and invokes the last item as a click
	// would (its message goes to its target when the menu was opened to deliver
	// messages); the menu closes. B_ENTRY_NOT_FOUND when no menu is open or a
	// label leads nowhere (a separator, a disabled item, a submenu at the end).
	status_t Choose(const std::vector<std::string>& labels);

	// A click outside the menu.
	void CloseMenu();

	// One line per open alert, oldest first: title, a tab, the text with each
	// line break written "\n", a tab, the button labels joined by "|".
	std::string ListAlerts() const;
	int32 CountAlerts() const;
	// Presses the first button of the oldest alert, which goes away.
	// B_ENTRY_NOT_FOUND when there is none.
	status_t DismissAlert();

	// The latest pixels a view drew (width x height, 4 bytes each, red first).
	bool ViewPixels(const BView* view, std::vector<uint8>* rgba, int32* width, int32* height) const;
	// Forgets what a view drew (the host drops it).
	void ForgetView(const BView* view);

private:
	struct Pixels
	{
		std::vector<uint8> rgba;
		int32 width;
		int32 height;
	};

	void _Close();

	// Taken before the menus' lock; never held by a caller of ours.
	mutable std::mutex fLock;
	std::condition_variable fMenuClosed;
	BPopUpMenu* fOpenMenu;
	BPoint fOpenMenuWhere;
	std::deque<BAlert*> fAlerts;
	std::map<const BView*, Pixels> fPixels;
};

} // namespace BPrivate

#endif
