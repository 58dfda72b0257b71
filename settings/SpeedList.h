#ifndef VELARION_SETTINGS_SPEED_LIST_H
#define VELARION_SETTINGS_SPEED_LIST_H

#include <String.h>
#include <SupportDefs.h>

#include "device/ATAPI.h"

// The text form of a drive's speed list: each factor in decimal followed by
// one space, then "*"; for 4, 8 and 16 "4 8 16 *", for none "*".
//
// A number is read as "%d" reads it (leading white space skipped, an optional
// sign, decimal digits); digits that do not fit in an int32 are no number.
// The readers never look past the text's NUL.

// Speed factors 0 to kSpeedTableSize - 1, the factors a probe can find,
// index the tables of the scan; no other factor ever does.
const int32 kSpeedTableSize = kProbeListSize;

// The drive menus' reader: at most kSpeedTableSize numbers, each one that a space ends;
// a last number with no space after it gives nothing, and a "*" right after a
// space ends the list. A token that is no number ends the list too, so the
// menu never shows what a later scan would drop. Fills factors with the
// numbers in text order, as read (0 and negative numbers included), and
// returns their count. A NULL text gives none.
int32 ReadMenuSpeedList(const char* text, int32 factors[kSpeedTableSize]);

// The scan merge's reader: at most kSpeedTableSize entries, one for each token, the last
// number read even with no space after it; a "*" right after a space ends the
// list. An entry whose token is no number is 0. Sets every entry (those not
// read to 0) and returns the count of entries read. A NULL text reads
// none.
int32 ReadStoredSpeedList(const char* text, int32 factors[kSpeedTableSize]);

// Marks a factor as known to work; a factor outside the tables is ignored.
void FlagSpeedFactor(int32 flags[kSpeedTableSize], int32 factor);

// The canonical writer: every factor of the tables whose flag is set, in
// ascending order, each followed by one space, then "*".
BString WriteSpeedList(const int32 flags[kSpeedTableSize]);

// The new list of a scan: the stored list (read by ReadStoredSpeedList, up to
// its first 0 entry) and the first probedCount probed factors (at most
// kSpeedTableSize),
// each factor once, ascending. stored may be NULL (nothing stored).
BString MergeSpeedLists(const char* stored, const int32* probed, int32 probedCount);

#endif
