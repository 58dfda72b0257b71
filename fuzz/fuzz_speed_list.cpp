// The stored speed lists come from the settings file, which anyone may edit:
// both readers take any text, and a scan's merge of any stored text with any
// probed factors is a canonical list.

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "settings/SpeedList.h"

namespace {

void check(bool condition)
{
	if (!condition)
		abort();
}

// A canonical list: factors from 0 to 127 ascending, each once, each followed
// by one space, then "*" and nothing more.
void check_canonical(const char* text)
{
	int previous = -1;
	const char* at = text;
	while (*at != '*') {
		check(*at >= '0' && *at <= '9');
		int factor = 0;
		while (*at >= '0' && *at <= '9')
			factor = factor * 10 + (*at++ - '0');
		check(factor > previous && factor < kSpeedTableSize);
		check(*at++ == ' ');
		previous = factor;
	}
	check(at[1] == '\0');
}

} // namespace

// The input: the stored text up to its first NUL, then probed factors, four
// bytes each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const uint8_t* end = static_cast<const uint8_t*>(memchr(data, 0, size));
	size_t textLength = end != nullptr ? size_t(end - data) : size;
	std::string stored(reinterpret_cast<const char*>(data), textLength);
	std::vector<int32> probed;
	for (size_t at = textLength + 1; at + 4 <= size; at += 4) {
		int32 value;
		memcpy(&value, data + at, 4);
		probed.push_back(value);
	}

	int32 menu[kSpeedTableSize];
	check(ReadMenuSpeedList(stored.c_str(), menu) <= kSpeedTableSize);
	int32 entries[kSpeedTableSize];
	check(ReadStoredSpeedList(stored.c_str(), entries) <= kSpeedTableSize);

	BString merged = MergeSpeedLists(stored.c_str(), probed.data(), int32(probed.size()));
	check_canonical(merged.String());
	// What the menu reads of a canonical list is exactly its factors.
	int32 count = ReadMenuSpeedList(merged.String(), menu);
	for (int32 i = 1; i < count; i++)
		check(menu[i] > menu[i - 1]);
	return 0;
}
