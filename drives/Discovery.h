#ifndef VELARION_DRIVES_DISCOVERY_H
#define VELARION_DRIVES_DISCOVERY_H

#include <Locker.h>
#include <String.h>
#include <SupportDefs.h>

class BMenu;
class BMessenger;
class BPopUpMenu;

// One discovered CD drive.
struct cd_entry
{
	BString path;   // its raw device file; keys its stored factor
	BString name;   // its identity; titles its submenu, keys its speed list
	BMenu* submenu; // owned by the pop-up menu it was added to
};

enum { kMaxDrives = 16 };

// The device root: every raw device file below it is a drive.
inline constexpr const char* kDeviceRoot = "/dev/disk";

// The command messages of a drive submenu, handled by the view:
// 'SPEE' {kSpeedField: int32 factor, kDeviceField: string path},
// 'SCAN' {kDeviceField: string path, kDriveNameField: string identity}.
enum { kSpeedCommand = 'SPEE', kScanCommand = 'SCAN' };
inline constexpr const char* kSpeedField = "speed";
inline constexpr const char* kDeviceField = "dev";
inline constexpr const char* kDriveNameField = "cd_name";

// A drive submenu holds its speed items, then a separator and "Scan...".
// The speed items of a submenu: all its items but those two.
int32 CountSpeedItems(BMenu* submenu);

// The drive table: entries 0 to cd_count - 1 are the drives of the latest
// discovery, in walk order, which is the order of their submenus. Guarded by
// cd_lock, which also guards the items and marks of the drive submenus.
//
// The lock order of the system, for whoever needs more than one: cd_lock,
// then the keeper's drive holds (drives/SpeedKeeper.cpp), then
// settings_lock. The keeper's own table of pauses is a leaf.
extern cd_entry cd_table[kMaxDrives];
extern int32 cd_count;
extern BLocker cd_lock;

// Rebuilds the table: walks kDeviceRoot and gives each CD drive found a
// submenu of menu, aimed at target. Called with cd_lock held. A drive found
// when the table is full is left out altogether: every drive in the menu is
// one that the keeper keeps. The drives left out are named on standard
// output, once for as long as the same ones are left out.
void ScanATAPI(BPopUpMenu* menu, BMessenger* target);
void ScanDirectory(const char* path, BPopUpMenu* menu, BMessenger* target);
void CheckAndOutInfo(const char* path, BPopUpMenu* menu, BMessenger* target);

#endif
