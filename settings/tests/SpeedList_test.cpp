/*
 * Checks the reading, writing and merging of speed lists, which are numbers separated by spaces
 * and ended by an asterisk. Two readers take the same text by different rules: for a token that is
 * no number the menu reader stops, while the stored reader enters 0 and goes on. The writer works
 * from a table of flags indexed by factor, so its output is in ascending order without duplicates.
 * The merge cases combine a stored list with probed factors and depend on how the stored reader
 * treats bad tokens.
 */
#include "settings/SpeedList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<int32> MenuList(const char* text)
{
	int32 factors[kSpeedTableSize];
	int32 count = ReadMenuSpeedList(text, factors);
	return std::vector<int32>(factors, factors + count);
}

std::vector<int32> StoredList(const char* text)
{
	int32 factors[kSpeedTableSize];
	// The table starts out full of 77, so the zeros expected after the last entry must have been
	// written by the reader.
	for (int32& factor : factors)
		factor = 77;
	int32 count = ReadStoredSpeedList(text, factors);
	for (int32 i = count; i < kSpeedTableSize; i++)
		EXPECT_EQ(factors[i], 0) << "entry " << i << " of " << (text ? text : "NULL");
	return std::vector<int32>(factors, factors + count);
}

// "1 2 ... count *"
std::string CountingList(int count)
{
	std::string text;
	for (int i = 1; i <= count; i++)
		text += std::to_string(i) + " ";
	return text + "*";
}

std::vector<int32> Counting(int count)
{
	std::vector<int32> factors;
	for (int i = 1; i <= count; i++)
		factors.push_back(i);
	return factors;
}

} // namespace

TEST(SpeedListTest, MenuReader)
{
	std::string long_list = CountingList(130);
	struct
	{
		const char* text;
		std::vector<int32> factors;
	} cases[] = {
	    {"4 8 16 *", {4, 8, 16}},
	    {"*", {}},
	    {"", {}},
	    {NULL, {}},
	    // The last number has no space after it: it gives no item.
	    {"4 8", {4}},
	    {"4 8 16", {4, 8}},
	    {"4 8 * 16 ", {4, 8}},
	    {"0 4 *", {0, 4}},
	    {"-3 +4 *", {-3, 4}},
	    // A token that is no number ends the list.
	    {"4 x 8 *", {4}},
	    {"99999999999 4 *", {}},
	    {"2147483647 -2147483648 *", {2147483647, -2147483647 - 1}},
	    {long_list.c_str(), Counting(128)},
	};
	for (const auto& c : cases)
		EXPECT_EQ(MenuList(c.text), c.factors) << (c.text ? c.text : "NULL");
}

TEST(SpeedListTest, StoredReader)
{
	// 130 numbers are more than the table holds; both readers stop after 128 entries.
	std::string long_list = CountingList(130);
	struct
	{
		const char* text;
		std::vector<int32> entries;
	} cases[] = {
	    {"4 8 16 *", {4, 8, 16}},
	    // Unlike the menus, the last number is read with no space after it.
	    {"4 8", {4, 8}},
	    {"4 8 16", {4, 8, 16}},
	    {"*", {0}},
	    {"", {0}},
	    {NULL, {}},
	    {"4 x 8 *", {4, 0, 8}},
	    {"0 4 *", {0, 4}},
	    {"4 8 * 16 ", {4, 8}},
	    {long_list.c_str(), Counting(128)},
	};
	for (const auto& c : cases)
		EXPECT_EQ(StoredList(c.text), c.entries) << (c.text ? c.text : "NULL");
}

TEST(SpeedListTest, WriterGivesTheCanonicalForm)
{
	struct
	{
		std::vector<int32> factors;
		const char* text;
	} cases[] = {
	    {{}, "*"},
	    {{16, 4, 8}, "4 8 16 *"},
	    {{0, 127}, "0 127 *"},
	    // No table has room for these.
	    {{-1, 128, 372, 5}, "5 *"},
	};
	for (const auto& c : cases) {
		// The table must start as zeros, since FlagSpeedFactor marks entries in it and the writer
		// lists what is marked. Marking 16, 4 and 8 gives "4 8 16 *".
		int32 flags[kSpeedTableSize] = {};
		for (int32 factor : c.factors)
			FlagSpeedFactor(flags, factor);
		EXPECT_STREQ(WriteSpeedList(flags).String(), c.text);
	}
}

TEST(SpeedListTest, ScanMergesTheStoredListWithTheProbe)
{
	std::string long_list = CountingList(130);
	struct
	{
		const char* stored;
		std::vector<int32> probed;
		const char* merged;
	} cases[] = {
	    {"4 8 16 *", {8, 12}, "4 8 12 16 *"},
	    {NULL, {}, "*"},
	    {"16 4 4 *", {}, "4 16 *"},
	    {"4 x 8 *", {}, "4 *"},
	    {"0 4 *", {8}, "8 *"},
	    {"4 8", {}, "4 8 *"},
	    {"*", {2, 3}, "2 3 *"},
	    // Factors no table holds are left out, and the walk goes on past them.
	    {"4 200 -3 8 *", {130, -1, 6}, "4 6 8 *"},
	    {long_list.c_str(), {}, NULL},
	};
	// A stored 0 ends the merge's walk over the stored list, but not the probed factors. "4 x 8 *"
	// reads as 4, 0, 8 and yields "4 *"; "0 4 *" with a probed 8 yields "8 *".
	for (const auto& c : cases) {
		BString merged = MergeSpeedLists(c.stored, c.probed.data(), c.probed.size());
		if (c.merged != NULL) {
			EXPECT_STREQ(merged.String(), c.merged) << (c.stored ? c.stored : "NULL");
			continue;
		}
		// Of 130 stored numbers only the first 128 are read, and 128 does
		// not fit the table.
		EXPECT_STREQ(merged.String(), CountingList(127).c_str());
	}
}

TEST(SpeedListTest, ScanReadsNoMoreThanATableOfProbedFactors)
{
	// The twos fill the table's worth of probed factors, so the 3 after them lies beyond what is
	// read.
	std::vector<int32> probed(kSpeedTableSize, 2);
	probed.push_back(3);
	EXPECT_STREQ(MergeSpeedLists(NULL, probed.data(), probed.size()).String(), "2 *");
}
