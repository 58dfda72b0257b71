/*
 * Turns a drive's speed list between its text form and arrays of factors. Two readers share
 * ReadNumber but treat a bad token differently: one stops before it, the other stores a 0 and goes
 * on. Merging reads the stored text, marks its factors and the probed ones in one flag table, and
 * writes that table out, which sorts the factors and drops duplicates.
 */
#include "settings/SpeedList.h"

#include <string.h>

namespace {

bool IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A number at text as "%d" reads it; false when there is none.
bool ReadNumber(const char* text, int32* value)
{
	while (IsBlank(*text))
		text++;
	bool negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	if (*text < '0' || *text > '9')
		return false;

	// Accumulated as a negative number, which has the larger range.
	int64 result = 0;
	for (; *text >= '0' && *text <= '9'; text++) {
		result = result * 10 - (*text - '0');
		// Tested after each digit, so the 64-bit sum cannot overflow however long the digits run.
		if (result < INT32_MIN)
			return false;
	}
	// -2147483648 fits, but 2147483648 has no positive int32 and is refused.
	if (!negative) {
		if (result < -INT32_MAX)
			return false;
		result = -result;
	}
	*value = (int32)result;
	return true;
}

} // namespace

int32 ReadMenuSpeedList(const char* text, int32 factors[kSpeedTableSize])
{
	if (text == NULL)
		return 0;

	const char* cursor = text;
	int32 count = 0;
	while (count < kSpeedTableSize) {
		int32 factor;
		bool isNumber = ReadNumber(cursor, &factor);
		const char* space = strchr(cursor, ' ');
		// "4 8" gives only 4, since no space ends the 8.
		if (space == NULL || !isNumber)
			break;
		cursor = space + 1;
		factors[count++] = factor;
		if (*cursor == '*')
			break;
	}
	return count;
}

int32 ReadStoredSpeedList(const char* text, int32 factors[kSpeedTableSize])
{
	for (int32 i = 0; i < kSpeedTableSize; i++)
		factors[i] = 0;
	if (text == NULL)
		return 0;

	const char* position = text;
	int32 i = 0;
	while (i < kSpeedTableSize) {
		if (!ReadNumber(position, &factors[i]))
			factors[i] = 0;
		i++;
		const char* space = strchr(position, ' ');
		// For "*" alone the loop has already counted one entry, a 0, at which MergeSpeedLists
		// stops.
		if (space == NULL || space[1] == '*')
			break;
		position = space + 1;
	}
	return i;
}

void FlagSpeedFactor(int32 flags[kSpeedTableSize], int32 factor)
{
	if (factor >= 0 && factor < kSpeedTableSize)
		flags[factor] = 1;
}

BString WriteSpeedList(const int32 flags[kSpeedTableSize])
{
	BString list;
	for (int32 factor = 0; factor < kSpeedTableSize; factor++) {
		if (flags[factor] != 0)
			list << factor << ' ';
	}
	list << '*';
	return list;
}

// Stored "4 16 *" with 8 and 16 probed gives "4 8 16 *".
BString MergeSpeedLists(const char* stored, const int32* probed, int32 probedCount)
{
	int32 flags[kSpeedTableSize] = {};

	int32 storedFactors[kSpeedTableSize];
	int32 storedCount = ReadStoredSpeedList(stored, storedFactors);
	// A stored 0, or a token that is no number, ends the stored list.
	for (int32 i = 0; i < storedCount && storedFactors[i] != 0; i++)
		FlagSpeedFactor(flags, storedFactors[i]);

	if (probedCount > kSpeedTableSize)
		probedCount = kSpeedTableSize;
	for (int32 i = 0; i < probedCount; i++)
		FlagSpeedFactor(flags, probed[i]);

	return WriteSpeedList(flags);
}
