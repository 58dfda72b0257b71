#include "drives/Discovery.h"

#include <Autolock.h>
#include <Directory.h>
#include <Drivers.h>
#include <Entry.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <Messenger.h>
#include <Path.h>
#include <PopUpMenu.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "device/ATAPI.h"
#include "device/RawDevice.h"
#include "settings/Settings.h"

cd_entry cd_table[kMaxDrives];
int32 cd_count = 0;
BLocker cd_lock("cd_lock");

namespace {

// What ends every drive submenu after its speed items: a separator and
// "Scan...", appended by CheckAndOutInfo.
const int32 kTrailingItems = 2;

// The CD drives that the discovery under way found beyond the table, and
// those that the line said last; both under cd_lock, as the table is.
std::string sLeftOut;
std::string sLeftOutSaid;

// Names the drives that the table had no room for, once for as long as the
// same ones stay left out.
void SayLeftOutDrives()
{
	if (sLeftOut != sLeftOutSaid && !sLeftOut.empty()) {
		printf("Velarion: the menu holds %d drives, so these have no submenu and no speed is "
		       "kept for them: %s\n",
		       int(kMaxDrives), sLeftOut.c_str());
		fflush(stdout);
	}
	sLeftOutSaid = sLeftOut;
}

bool IsCDDevice(int fd)
{
	device_geometry geometry;
	memset(&geometry, 0, sizeof(geometry));
	if (ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)) != 0)
		return false;
	return geometry.device_type == B_CD;
}

BMessage* SpeedMessage(int32 factor, const char* path)
{
	BMessage* message = new BMessage(kSpeedCommand);
	message->AddInt32(kSpeedField, factor);
	message->AddString(kDeviceField, path);
	return message;
}

// The speed items from the stored list, each marked when it is the drive's
// current factor. The current speed is read only when there is a list.
void AddSpeedItems(BMenu* submenu, int fd, const char* path, const char* identity)
{
	// Kept until the last item is built, because list points at text in the store that another
	// thread could replace.
	BAutolock settingsLocker(settings_lock);
	const char* list = SETTINGS != NULL ? SETTINGS->GetString(identity) : NULL;
	if (list == NULL)
		return;

	const int current = GetCurSpeed(fd) / kReadSpeedDivisor;
	// ReadMenuSpeedList is given no size, so this array must hold as many factors as it can write.
	int32 factors[kSpeedTableSize];
	const int32 count = ReadMenuSpeedList(list, factors);
	for (int32 i = 0; i < count; i++) {
		BString label;
		label << factors[i];
		BMenuItem* item = new BMenuItem(label.String(), SpeedMessage(factors[i], path));
		item->SetMarked(factors[i] == current);
		submenu->AddItem(item);
	}
}

// The part of a raw device file's path below the device root, or the whole
// path when it lies elsewhere: a floppy is told by the tree's own folders,
// never by the folders that the root itself lies in.
const char* BelowDeviceRoot(const char* path)
{
	BPath root(kDeviceRoot);
	if (root.InitCheck() != B_OK || root.Path() == NULL)
		return path;
	const size_t length = strlen(root.Path());
	if (strncmp(path, root.Path(), length) == 0 && path[length] == '/')
		return path + length;
	return path;
}

} // namespace

int32 CountSpeedItems(BMenu* submenu)
{
	// Right only once the trailing items are in: 5 items give 3 speeds, but an empty menu gives
	// -2.
	return submenu->CountItems() - kTrailingItems;
}

void ScanATAPI(BPopUpMenu* menu, BMessenger* target)
{
	cd_count = 0;
	sLeftOut.clear();
	ScanDirectory(kDeviceRoot, menu, target);
	SayLeftOutDrives();
}

void ScanDirectory(const char* path, BPopUpMenu* menu, BMessenger* target)
{
	BDirectory directory(path);
	if (directory.InitCheck() != B_OK)
		return;

	BEntry entry;
	// With false, links are not resolved: a link to a directory is no directory here, so a cycle
	// of links cannot trap the recursion.
	while (directory.GetNextEntry(&entry, false) >= 0) {
		BPath entryPath;
		if (entry.GetPath(&entryPath) != B_OK || entryPath.Path() == NULL)
			continue;
		if (entry.IsDirectory())
			ScanDirectory(entryPath.Path(), menu, target);
		else if (entryPath.Leaf() != NULL && strcmp(entryPath.Leaf(), "raw") == 0)
			CheckAndOutInfo(entryPath.Path(), menu, target);
	}
}

void CheckAndOutInfo(const char* path, BPopUpMenu* menu, BMessenger* target)
{
	if (strstr(BelowDeviceRoot(path), "floppy") != NULL)
		return;
	RawDevice device(path);
	const int fd = device.FD();
	if (fd < 0)
		return;

	if (!IsCDDevice(fd))
		return;
	// Told apart from other disks by the geometry alone, which sends the
	// drive no command.
	if (cd_count >= kMaxDrives) {
		sLeftOut += (sLeftOut.empty() ? "" : ", ") + std::string(path);
		return;
	}

	BString identity = InfoATAPI(fd);
	BMenu* submenu = new BMenu(identity.String(), B_ITEMS_IN_COLUMN);
	submenu->SetRadioMode(true);
	AddSpeedItems(submenu, fd, path, identity.String());

	submenu->AddSeparatorItem();
	BMessage* scan = new BMessage(kScanCommand);
	scan->AddString(kDeviceField, path);
	scan->AddString(kDriveNameField, identity.String());
	submenu->AddItem(new BMenuItem("Scan...", scan));

	menu->AddItem(submenu);
	submenu->SetTargetForItems(*target);

	cd_table[cd_count].path = path;
	cd_table[cd_count].name = identity;
	cd_table[cd_count].submenu = submenu;
	cd_count++;
}
