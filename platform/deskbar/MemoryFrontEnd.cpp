/*
 * Keeps in memory what a desktop would show: one open pop-up menu, a queue of alerts and the last
 * pixels drawn for each view. The host side puts these in through the FrontEnd calls, and the
 * other methods list them as text or act on them as a person would. fLock guards all of this
 * state, and fMenuClosed wakes a caller waiting in ShowPopUpMenu when its menu stops being the
 * open one. Where menu items are read, MenuLocker is taken after fLock, and new code must keep
 * that order.
 */
#include <MemoryFrontEnd.h>

#include <cstring>

#include <Alert.h>
#include <Menu.h>
#include <MenuItem.h>
#include <PopUpMenu.h>

namespace BPrivate {

namespace {

const int32 kIndentPerLevel = 2;

// Writes one line per item and goes into submenus at once: a submenu "Size" gives "Size >", and a
// marked "Large" inside it follows as "* Large", two spaces further in. The caller holds the
// MenuLocker.
void ListItems(const BMenu* menu, int32 depth, std::string* listing)
{
	for (int32 index = 0; index < menu->CountItems(); index++) {
		BMenuItem* item = menu->ItemAt(index);
		listing->append(size_t(depth) * kIndentPerLevel, ' ');
		if (dynamic_cast<BSeparatorItem*>(item) != NULL) {
			listing->append("-\n");
			continue;
		}
		if (item->IsMarked())
			listing->append("* ");
		listing->append(item->Label() != NULL ? item->Label() : "");
		BMenu* submenu = item->Submenu();
		if (submenu == NULL) {
			listing->append("\n");
			continue;
		}
		listing->append(" >\n");
		ListItems(submenu, depth + 1, listing);
	}
}

// Looks at one level only, and the first of several equal labels wins. Disabled items are found
// too; Choose turns them down.
BMenuItem* FindItem(const BMenu* menu, const std::string& label)
{
	for (int32 index = 0; index < menu->CountItems(); index++) {
		BMenuItem* item = menu->ItemAt(index);
		if (dynamic_cast<BSeparatorItem*>(item) == NULL && item->Label() != NULL &&
		    label == item->Label())
			return item;
	}
	return NULL;
}

} // namespace

MemoryFrontEnd::MemoryFrontEnd() : fOpenMenu(NULL) {}

// Alerts that were never dismissed are still owned here. The open menu is not, and is left alone.
MemoryFrontEnd::~MemoryFrontEnd()
{
	for (BAlert* alert : fAlerts)
		delete alert;
}

#pragma mark - FrontEnd

status_t MemoryFrontEnd::ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere,
                                       bool /*deliversMessage*/, bool /*openAnyway*/,
                                       bool asynchronous)
{
	if (menu == NULL)
		return B_BAD_VALUE;

	std::unique_lock<std::mutex> guard(fLock);
	// Only one menu is open at a time, so an earlier one is closed without a choice, which also
	// wakes whoever waits for it.
	_Close();
	fOpenMenu = menu;
	fOpenMenuWhere = screenWhere;
	// The wait lets go of fLock, so another thread can choose, close or replace the menu
	// meanwhile.
	if (!asynchronous) {
		// The caller waits for the choice, as a person would make it.
		fMenuClosed.wait(guard, [this, menu] { return fOpenMenu != menu; });
	}
	return B_OK;
}

// Compares pointers only, so the deletion of a menu that is not the open one, such as a submenu,
// changes nothing.
void MemoryFrontEnd::MenuDeleted(BMenu* menu)
{
	std::lock_guard<std::mutex> guard(fLock);
	if (menu == fOpenMenu) {
		// Being deleted: it is not told that it closed.
		fOpenMenu = NULL;
		fMenuClosed.notify_all();
	}
}

void MemoryFrontEnd::MenuItemChanged(BMenuItem* /*item*/)
{
	// The listing reads the items as they stand; nothing is cached to refresh.
}

// Takes the alert over: DismissAlert or the destructor deletes it.
status_t MemoryFrontEnd::ShowAlert(BAlert* alert)
{
	if (alert == NULL)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(fLock);
	fAlerts.push_back(alert);
	return B_OK;
}

void MemoryFrontEnd::ViewDrawn(BView* view, const uint8* rgba, int32 width, int32 height,
                               int32 bytesPerRow)
{
	// A drawing that makes no sense is dropped, and the view keeps the pixels it had.
	if (view == NULL || rgba == NULL || width <= 0 || height <= 0 || bytesPerRow < width * 4)
		return;

	Pixels pixels;
	pixels.width = width;
	pixels.height = height;
	pixels.rgba.resize((size_t)width * height * 4);
	// Rows are stored without padding: with a width of 16 and 80 bytes per row, 64 are copied and
	// 16 skipped. The copy is made before taking fLock, to hold it only briefly.
	for (int32 y = 0; y < height; y++) {
		memcpy(&pixels.rgba[(size_t)y * width * 4], rgba + (size_t)y * bytesPerRow,
		       (size_t)width * 4);
	}

	std::lock_guard<std::mutex> guard(fLock);
	fPixels[view] = std::move(pixels);
}

#pragma mark - Menu

bool MemoryFrontEnd::HasOpenMenu() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return fOpenMenu != NULL;
}

bool MemoryFrontEnd::OpenMenuWhere(BPoint* screenWhere) const
{
	std::lock_guard<std::mutex> guard(fLock);
	if (fOpenMenu == NULL)
		return false;
	*screenWhere = fOpenMenuWhere;
	return true;
}

// The lock ends with the return, so the menu may be closed by the time the caller uses the
// pointer.
BPopUpMenu* MemoryFrontEnd::OpenMenu() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return fOpenMenu;
}

// With no menu open, listing is left as it was.
status_t MemoryFrontEnd::ListMenu(std::string* listing) const
{
	std::lock_guard<std::mutex> guard(fLock);
	if (fOpenMenu == NULL)
		return B_ENTRY_NOT_FOUND;
	BPrivate::MenuLocker menuLocker;
	listing->clear();
	ListItems(fOpenMenu, 0, listing);
	return B_OK;
}

status_t MemoryFrontEnd::Choose(const std::vector<std::string>& labels)
{
	// Held to the end, so that the menu cannot be deleted under the choice;
	// the choice only marks the item and queues its message.
	std::lock_guard<std::mutex> guard(fLock);
	if (fOpenMenu == NULL || labels.empty())
		return B_ENTRY_NOT_FOUND;

	BMenuItem* item = NULL;
	{
		BPrivate::MenuLocker menuLocker;
		BMenu* menu = fOpenMenu;
		for (size_t level = 0; level < labels.size(); level++) {
			item = FindItem(menu, labels[level]);
			if (item == NULL || !item->IsEnabled())
				return B_ENTRY_NOT_FOUND;
			bool last = level + 1 == labels.size();
			menu = item->Submenu();
			// Each label but the last must name a submenu, and the last must not: "Size", "Large"
			// works, while "Size" alone or a label after "Large" is refused. The menu stays open
			// after such a refusal.
			if (last != (menu == NULL))
				return B_ENTRY_NOT_FOUND;
		}
	}

	// The menu stops being the open one before the choice is made. A waiting ShowPopUpMenu is
	// notified here but cannot return until fLock is released, after ChooseItem is done with the
	// menu.
	BPopUpMenu* menu = fOpenMenu;
	fOpenMenu = NULL;
	fMenuClosed.notify_all();
	if (MenuPrivate::ChooseItem(menu, item) != B_OK)
		return B_ENTRY_NOT_FOUND;
	return B_OK;
}

void MemoryFrontEnd::CloseMenu()
{
	std::lock_guard<std::mutex> guard(fLock);
	_Close();
}

// With fLock held.
void MemoryFrontEnd::_Close()
{
	if (fOpenMenu == NULL)
		return;
	BPopUpMenu* menu = fOpenMenu;
	fOpenMenu = NULL;
	fMenuClosed.notify_all();
	// No item means that the menu closed without a choice.
	MenuPrivate::ChooseItem(menu, NULL);
}

#pragma mark - Alerts

// One line per alert, oldest first: title, text and buttons separated by tabs, the buttons by "|".
// A line break in the text is written as a backslash and an "n", so that it does not split the
// line.
std::string MemoryFrontEnd::ListAlerts() const
{
	std::lock_guard<std::mutex> guard(fLock);
	std::string listing;
	for (const BAlert* alert : fAlerts) {
		listing.append(alert->Title());
		listing.append("\t");
		for (const char* c = alert->Text(); *c != '\0'; c++) {
			if (*c == '\n')
				listing.append("\\n");
			else
				listing.push_back(*c);
		}
		listing.append("\t");
		for (int32 index = 0; index < alert->CountButtons(); index++) {
			if (index > 0)
				listing.append("|");
			listing.append(alert->ButtonLabel(index));
		}
		listing.append("\n");
	}
	return listing;
}

int32 MemoryFrontEnd::CountAlerts() const
{
	std::lock_guard<std::mutex> guard(fLock);
	return (int32)fAlerts.size();
}

// Presses the first button of the oldest alert. The alert leaves the queue under fLock, but the
// lock is released before the press, since code run by it may call back in here and the mutex is
// not recursive.
status_t MemoryFrontEnd::DismissAlert()
{
	BAlert* alert;
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fAlerts.empty())
			return B_ENTRY_NOT_FOUND;
		alert = fAlerts.front();
		fAlerts.pop_front();
	}
	alert->ButtonPressed(0);
	delete alert;
	return B_OK;
}

#pragma mark - Views

// Hands out a copy, so later drawing does not change it. The outputs are untouched when nothing
// was drawn for the view.
bool MemoryFrontEnd::ViewPixels(const BView* view, std::vector<uint8>* rgba, int32* width,
                                int32* height) const
{
	std::lock_guard<std::mutex> guard(fLock);
	std::map<const BView*, Pixels>::const_iterator found = fPixels.find(view);
	if (found == fPixels.end())
		return false;
	*rgba = found->second.rgba;
	*width = found->second.width;
	*height = found->second.height;
	return true;
}

// The view serves only as a key and is never dereferenced. Its entry must go, or a new view at the
// same address would be given the old pixels.
void MemoryFrontEnd::ForgetView(const BView* view)
{
	std::lock_guard<std::mutex> guard(fLock);
	fPixels.erase(view);
}

} // namespace BPrivate
