#include "settings/Settings.h"

#include <stdio.h>

#include <Autolock.h>
#include <Entry.h>
#include <File.h>
#include <Path.h>
#include <String.h>

PSettings* SETTINGS = NULL;

// Constant-initialised: it exists before any code of the process runs.
constinit BLocker settings_lock("settings_lock");

namespace {

const size_t kCopyChunk = size_t(16) * 1024;

// Why a file that exists cannot be opened, as a user would put it.
const char* unreadable_reason(status_t status)
{
	switch (status) {
	case B_PERMISSION_DENIED:
		return "you may not read it";
	case B_LINK_LIMIT:
		return "it is a symbolic link, which is never followed in the settings folder";
	case B_IS_A_DIRECTORY:
		return "it is a folder";
	case B_NOT_ALLOWED:
		return "it is not a regular file";
	default:
		return "it cannot be opened";
	}
}

bool copy_file(BFile& from, BFile& to)
{
	char buffer[kCopyChunk];
	ssize_t got;
	while ((got = from.Read(buffer, sizeof(buffer))) > 0) {
		if (to.Write(buffer, (size_t)got) != got)
			return false;
	}
	return got == 0 && to.Sync() == B_OK;
}

// For a settings file that exists but could not be loaded: keeps its bytes
// beside it and says so, since the defaults are about to replace every choice
// it held. False when it must not be replaced: it cannot be read, or its copy
// cannot be made.
bool keep_unloadable_file()
{
	// A refused settings folder has been said already; a missing file is the
	// first start.
	BEntry entry(kSettingsPath);
	BPath path;
	if (entry.InitCheck() != B_OK || !entry.Exists() || entry.GetPath(&path) != B_OK)
		return true;
	BFile file(kSettingsPath, B_READ_ONLY);
	if (file.InitCheck() != B_OK) {
		fprintf(stderr,
		        "Velarion: cannot read the settings file %s: %s; the defaults are used, and the "
		        "file is left as it is\n",
		        path.Path(), unreadable_reason(file.InitCheck()));
		return false;
	}
	BString damagedPath = path.Path();
	damagedPath << kDamagedSettingsSuffix;
	BString copyPath = kSettingsPath;
	copyPath << kDamagedSettingsSuffix;
	BFile copy(copyPath.String(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
	if (copy.InitCheck() != B_OK || !copy_file(file, copy)) {
		fprintf(stderr,
		        "Velarion: the settings file %s is damaged, and it could not be kept as %s; the "
		        "defaults are used, and the file is left as it is\n",
		        path.Path(), damagedPath.String());
		return false;
	}
	fprintf(stderr,
	        "Velarion: the settings file %s is damaged; it is kept as %s, and the defaults are "
	        "used\n",
	        path.Path(), damagedPath.String());
	return true;
}

} // namespace

void LoadSettingsStore()
{
	BAutolock locker(settings_lock);
	if (SETTINGS == NULL)
		SETTINGS = new PSettings;
	if (SETTINGS->Load(kSettingsPath))
		return;

	SETTINGS->SetInt32(kRestoreAtStartUpKey, kRestoreAtStartUpDefault);
	SETTINGS->SetInt32(kUpdateIntervalKey, kUpdateIntervalDefault);
	if (keep_unloadable_file())
		SETTINGS->Save(kSettingsPath);
}
