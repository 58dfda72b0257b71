// Copies of the platform's menus and alerts for the Qt thread, which never
// reads a BMenu, a BMenuItem or a BAlert itself.

#include <dlfcn.h>

#include <Alert.h>
#include <Menu.h>
#include <MenuItem.h>
#include <View.h>

#include <LoadedImages.h>

#include "DesktopInternal.h"
#include "QtAlert.h"
#include "QtMenu.h"

namespace BPrivate {

// Turns live menus and alerts into plain values, and a key back into its item. snapshot_menu
// recurses through submenus and stores each item's address as its key; find_item searches a live
// menu tree for that address. snapshot_alert copies an alert's text, buttons and icon kind, while
// item_title derives a view's display name from the binary its class comes from.
void snapshot_menu(const BMenu* menu, MenuSnapshot* snapshot, std::set<const BMenu*>* menus)
{
	menus->insert(menu);
	snapshot->radio = menu->IsRadioMode();
	for (int32 i = 0; i < menu->CountItems(); i++) {
		BMenuItem* item = menu->ItemAt(i);
		if (item == NULL)
			continue;
		MenuEntrySnapshot entry;
		entry.key = reinterpret_cast<uintptr_t>(item);
		if (dynamic_cast<BSeparatorItem*>(item) != NULL)
			entry.kind = MenuEntrySnapshot::kSeparator;
		else {
			entry.label = item->Label();
			entry.marked = item->IsMarked();
			entry.enabled = item->IsEnabled();
			if (BMenu* submenu = item->Submenu()) {
				entry.kind = MenuEntrySnapshot::kSubmenu;
				snapshot_menu(submenu, &entry.submenu, menus);
			}
		}
		snapshot->entries.push_back(std::move(entry));
	}
}

// Depth first. The key is only compared with items still in the tree, so one for a removed item is
// never dereferenced.
BMenuItem* find_item(const BMenu* menu, uintptr_t key)
{
	for (int32 i = 0; i < menu->CountItems(); i++) {
		BMenuItem* item = menu->ItemAt(i);
		if (reinterpret_cast<uintptr_t>(item) == key)
			return item;
		if (item->Submenu() != NULL) {
			if (BMenuItem* found = find_item(item->Submenu(), key))
				return found;
		}
	}
	return NULL;
}

AlertSnapshot snapshot_alert(const BAlert* alert)
{
	AlertSnapshot snapshot;
	snapshot.title = alert->Title() != NULL ? alert->Title() : "";
	snapshot.text = alert->Text() != NULL ? alert->Text() : "";
	for (int32 i = 0; i < alert->CountButtons(); i++) {
		const char* label = alert->ButtonLabel(i);
		snapshot.buttons.push_back(label != NULL ? label : "");
		// Pushed once per button, so an index means the same button in both vectors.
		snapshot.shortcuts.push_back(alert->Shortcut(i));
	}
	switch (alert->Type()) {
	case B_EMPTY_ALERT:
		snapshot.icon = AlertSnapshot::kNoIcon;
		break;
	case B_WARNING_ALERT:
		snapshot.icon = AlertSnapshot::kWarning;
		break;
	case B_STOP_ALERT:
		snapshot.icon = AlertSnapshot::kStop;
		break;
	default:
		snapshot.icon = AlertSnapshot::kInformation;
		break;
	}
	return snapshot;
}

std::string item_title(const BView* view)
{
	Dl_info info;
	// A polymorphic object starts with its vtable pointer, and dladdr maps that address to the
	// image holding the class's vtable.
	const void* vtable = *reinterpret_cast<const void* const*>(view);
	std::string signature;
	if (dladdr(vtable, &info) != 0 && info.dli_fname != NULL && info.dli_fname[0] != '\0')
		read_image_signature(info.dli_fname, &signature);
	// Keeps what follows the last dot or slash: "application/x-vnd.Foo" gives "Foo". A missing
	// signature or a trailing separator leaves nothing, and the view's name stands in.
	size_t cut = signature.find_last_of("./");
	std::string title = cut == std::string::npos ? signature : signature.substr(cut + 1);
	if (title.empty())
		title = view->Name() != NULL ? view->Name() : "";
	return title;
}

} // namespace BPrivate
