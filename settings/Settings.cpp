#include "settings/Settings.h"

#include <Autolock.h>

PSettings* SETTINGS = NULL;

// Constant-initialised: it exists before any code of the process runs.
constinit BLocker settings_lock("settings_lock");

void LoadSettingsStore()
{
	BAutolock locker(settings_lock);
	if (SETTINGS == NULL)
		SETTINGS = new PSettings;
	if (SETTINGS->Load(kSettingsPath))
		return;

	SETTINGS->SetInt32(kRestoreAtStartUpKey, kRestoreAtStartUpDefault);
	SETTINGS->SetInt32(kUpdateIntervalKey, kUpdateIntervalDefault);
	SETTINGS->Save(kSettingsPath);
}
