// The resource block: what the tool writes reads back whole, and a damaged
// block is refused whole.

#include <string.h>

#include <gtest/gtest.h>

#include <ResourceFile.h>

using BPrivate::ResourceItem;
using BPrivate::ResourceTable;

namespace {

// The 7 bytes that stand before the block; ContentSize must find exactly this length again.
const std::vector<uint8> kContent = {0x7f, 'E', 'L', 'F', 1, 2, 3};

// The block goes at the very end, because a reader finds it from the end of the file.
std::vector<uint8> file_with(const ResourceTable& table)
{
	std::vector<uint8> file = kContent;
	std::vector<uint8> block = table.Flatten();
	file.insert(file.end(), block.begin(), block.end());
	return file;
}

// The third item holds the edge cases: a negative id, an empty name and no data.
// RefusesADamagedBlockWhole counts its offsets from these names and sizes, so a change here means
// working them out anew.
ResourceTable sample_table()
{
	ResourceTable table;
	table.Put({'MIMS', 1, "BEOS:APP_SIG", {'a', 'b', 0}});
	table.Put({'MSGG', 123, "Deskbar Icon", {1, 2, 3, 4, 5}});
	table.Put({'ZERO', -7, "", {}});
	return table;
}

// Little-endian 32-bit word at an offset from the end of the file.
void poke_from_end(std::vector<uint8>& file, size_t fromEnd, uint32 value)
{
	// The lowest byte goes first: a value of 2 at 8 from the end writes 2, 0, 0, 0 into the bytes
	// 8 to 5 from the end. fromEnd must be at least 4 and no more than the file's size.
	for (int i = 0; i < 4; i++)
		file[file.size() - fromEnd + i] = uint8(value >> (8 * i));
}

} // namespace

TEST(ResourceFile, ReadsBackWhatWasWritten)
{
	std::vector<uint8> file = file_with(sample_table());
	ResourceTable table;
	ASSERT_EQ(table.Read(BPrivate::memory_resource_reader(file), off_t(file.size())), B_OK);
	ASSERT_EQ(table.Items().size(), 3u);

	const ResourceItem* icon = table.Find('MSGG', "Deskbar Icon");
	ASSERT_NE(icon, nullptr);
	EXPECT_EQ(icon->id, 123);
	EXPECT_EQ(icon->data, (std::vector<uint8>{1, 2, 3, 4, 5}));
	// Looking up by id gives the same item as by name, not a copy of it.
	EXPECT_EQ(table.Find('MSGG', 123), icon);
	EXPECT_EQ(table.Find('MIMS', "Deskbar Icon"), nullptr);
	// Id 1 exists, but under 'MIMS': ids count only within their type.
	EXPECT_EQ(table.Find('MSGG', 1), nullptr);
	ASSERT_NE(table.Find('ZERO', -7), nullptr);
	EXPECT_TRUE(table.Find('ZERO', -7)->data.empty());

	off_t contentSize;
	ASSERT_EQ(ResourceTable::ContentSize(BPrivate::memory_resource_reader(file), off_t(file.size()),
	                                     &contentSize),
	          B_OK);
	EXPECT_EQ(contentSize, off_t(kContent.size()));
}

TEST(ResourceFile, AFileWithoutResourcesHasAnEmptyTable)
{
	for (const std::vector<uint8>& file : {std::vector<uint8>{}, kContent}) {
		// The table starts filled, so the empty result shows that Read drops earlier items even
		// when the file has no block.
		ResourceTable table = sample_table();
		EXPECT_EQ(table.Read(BPrivate::memory_resource_reader(file), off_t(file.size())), B_OK);
		EXPECT_TRUE(table.Items().empty());
		off_t contentSize = -1;
		EXPECT_EQ(ResourceTable::ContentSize(BPrivate::memory_resource_reader(file),
		                                     off_t(file.size()), &contentSize),
		          B_OK);
		EXPECT_EQ(contentSize, off_t(file.size()));
	}
}

TEST(ResourceFile, PutReplacesByTypeAndId)
{
	ResourceTable table = sample_table();
	// The type and id match the first item although the name differs, so that item is replaced in
	// its place, name included, and the count stays at 3.
	table.Put({'MIMS', 1, "renamed", {9}});
	ASSERT_EQ(table.Items().size(), 3u);
	EXPECT_EQ(table.Items()[0].name, "renamed");
	EXPECT_EQ(table.Items()[0].data, std::vector<uint8>{9});
}

TEST(ResourceFile, RefusesADamagedBlockWhole)
{
	// The block of sample_table(): 8 bytes of data, then index entries of
	// 20 + 13, 20 + 13 and 20 + 1 bytes, then the 20-byte trailer. Counted from
	// the end of the file, the last entry starts 41 bytes back, the first 107.
	const size_t kLast = 41, kFirst = 107;
	// Offsets up to 20 fall in the trailer, the others in an index entry, where the data offset is
	// at byte 8, the data size at 12 and the name length at 16. The values just miss: 19 is one
	// less than the trailer, a name length of 12 leaves out the NUL of "BEOS:APP_SIG", and offset
	// 9 is one past the 8 data bytes.
	static const struct
	{
		const char* what;
		size_t fromEnd;
		uint32 value;
	} kCases[] = {
	    {"unknown version", 8, 2},
	    {"block larger than the file", 12, 10000},
	    {"block smaller than its trailer", 12, 19},
	    {"index past the trailer", 20, 5000},
	    {"more entries than the index holds", 16, 4},
	    {"fewer entries than the index holds", 16, 2},
	    {"name length past the index", kLast - 16, 500},
	    {"name length zero", kLast - 16, 0},
	    {"name without its NUL", kFirst - 16, 12},
	    {"data past the data area", kLast - 12, 1},
	    {"data offset past the data area", kLast - 8, 9},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8> file = file_with(sample_table());
		poke_from_end(file, c.fromEnd, c.value);
		// Filled beforehand, so a refusal must also clear old items and not leave them looking
		// like the file's.
		ResourceTable table = sample_table();
		EXPECT_EQ(table.Read(BPrivate::memory_resource_reader(file), off_t(file.size())),
		          B_BAD_DATA);
		EXPECT_TRUE(table.Items().empty());
	}
}
