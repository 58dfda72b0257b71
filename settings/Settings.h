#ifndef VELARION_SETTINGS_SETTINGS_H
#define VELARION_SETTINGS_SETTINGS_H

#include <Locker.h>

#include "settings/PSettings.h"
#include "settings/SpeedList.h"

// The one settings store of the process and its file.
//
// SETTINGS is NULL until the first LoadSettingsStore creates it, and it is
// never deleted. settings_lock guards SETTINGS and the settings file: hold it
// for every lookup (for as long as a text that GetString returned is in use),
// and for every change together with the Save that follows it.
//
// It comes last in the lock order (drives/Discovery.h).

extern PSettings* SETTINGS;
extern BLocker settings_lock;

// Every load and save of the store uses this file.
inline constexpr const char* kSettingsPath = "/boot/home/config/settings/Velarion";

// Added to the settings file's name for the copy of a damaged one.
inline constexpr const char* kDamagedSettingsSuffix = ".damaged";

// Written with their values when the file cannot be loaded; read by nothing.
inline constexpr const char* kRestoreAtStartUpKey = "RestoreAtStartUp";
inline constexpr int32 kRestoreAtStartUpDefault = 1;
inline constexpr const char* kUpdateIntervalKey = "UpdateInterval";
inline constexpr int32 kUpdateIntervalDefault = -1;

// Creates the store if there is none and loads the settings file into it; if
// the file cannot be loaded (missing, unreadable, not a flattened message),
// sets the two defaults and saves the store, which creates or overwrites the
// file. A file that loads is not rewritten. A file that is not a message is
// first kept beside itself, kSettingsPath with kDamagedSettingsSuffix; one
// that cannot be read, or kept, is left as it is. Either is said on standard
// error. Takes settings_lock itself, for its whole run.
void LoadSettingsStore();

#endif
