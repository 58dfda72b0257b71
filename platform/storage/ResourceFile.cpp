/*
 * Reads and writes a block of resources that sits at the end of a file, behind its ordinary
 * content. The block is the data of all items, then an index with one entry per item, then a
 * trailer that ends in the magic bytes. Reading therefore goes backwards: read_trailer finds the
 * size of the block from the file's end, and ResourceTable::Read loads the whole block and walks
 * its index. Flatten writes the same layout, so the two must change together. All access goes
 * through a ResourceReader, which lets a file and a buffer in memory share the parser.
 */
#include <ResourceFile.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace BPrivate {

static const uint8 kMagic[4] = {'B', 'R', 'S', 'C'};
static const size_t kIndexEntryHeaderSize = 20;

static uint32 read_le32(const uint8* bytes)
{
	// Each byte is widened before the shift, so a top byte of 0x80 or more does not run into the
	// sign of an int. The bytes 01 02 00 00 give 513.
	return uint32(bytes[0]) | uint32(bytes[1]) << 8 | uint32(bytes[2]) << 16 |
	       uint32(bytes[3]) << 24;
}

static void append_le32(std::vector<uint8>& out, uint32 value)
{
	for (int shift = 0; shift < 32; shift += 8)
		out.push_back(uint8(value >> shift));
}

// The reader refers to the bytes and does not copy them: they must outlive it. A read across the
// end comes back short, and one right at the end returns 0.
ResourceReader memory_resource_reader(const std::vector<uint8>& bytes)
{
	return [&bytes](off_t offset, void* buffer, size_t size) -> ssize_t {
		if (offset < 0 || size_t(offset) > bytes.size())
			return B_BAD_VALUE;
		size_t count = std::min(size, bytes.size() - size_t(offset));
		memcpy(buffer, bytes.data() + offset, count);
		return ssize_t(count);
	};
}

// indexOffset counts from the start of the block, not of the file; blockSize includes the trailer
// itself.
struct Trailer
{
	uint32 indexOffset;
	uint32 count;
	uint32 blockSize;
};

// B_OK with the trailer, B_ENTRY_NOT_FOUND when the file has no block,
// B_BAD_DATA when the trailer cannot be right.
static status_t read_trailer(const ResourceReader& reader, off_t fileSize, Trailer* trailer)
{
	if (fileSize < off_t(ResourceTable::kTrailerSize))
		return B_ENTRY_NOT_FOUND;
	uint8 bytes[ResourceTable::kTrailerSize];
	ssize_t got = reader(fileSize - off_t(sizeof(bytes)), bytes, sizeof(bytes));
	if (got < 0)
		return status_t(got);
	if (size_t(got) != sizeof(bytes))
		return B_IO_ERROR;
	// The magic is looked at before the version: without it the file merely has no resources,
	// while with it an unknown version is an error.
	if (memcmp(bytes + 16, kMagic, sizeof(kMagic)) != 0)
		return B_ENTRY_NOT_FOUND;
	if (read_le32(bytes + 12) != ResourceTable::kVersion)
		return B_BAD_DATA;

	trailer->indexOffset = read_le32(bytes);
	trailer->count = read_le32(bytes + 4);
	trailer->blockSize = read_le32(bytes + 8);
	// The first test keeps the subtraction in the last one from wrapping below zero. An index
	// offset equal to the limit is allowed and means an empty index.
	if (trailer->blockSize < ResourceTable::kTrailerSize || trailer->blockSize > fileSize ||
	    trailer->indexOffset > trailer->blockSize - ResourceTable::kTrailerSize)
		return B_BAD_DATA;
	return B_OK;
}

// Tells where the ordinary content ends: a file of 100 bytes with a block of 45 has 55 bytes of
// content. On an error contentSize is left alone.
status_t ResourceTable::ContentSize(const ResourceReader& reader, off_t fileSize,
                                    off_t* contentSize)
{
	Trailer trailer;
	status_t status = read_trailer(reader, fileSize, &trailer);
	if (status == B_ENTRY_NOT_FOUND) {
		*contentSize = fileSize;
		return B_OK;
	}
	if (status != B_OK)
		return status;
	*contentSize = fileSize - trailer.blockSize;
	return B_OK;
}

// A file without a block gives an empty table and B_OK. Items are collected aside and moved in at
// the end, so a failure halfway leaves the table empty, not partly filled.
status_t ResourceTable::Read(const ResourceReader& reader, off_t fileSize)
{
	fItems.clear();

	Trailer trailer;
	status_t status = read_trailer(reader, fileSize, &trailer);
	if (status == B_ENTRY_NOT_FOUND)
		return B_OK;
	if (status != B_OK)
		return status;

	std::vector<uint8> block(trailer.blockSize);
	ssize_t got = reader(fileSize - trailer.blockSize, block.data(), block.size());
	if (got < 0)
		return status_t(got);
	if (size_t(got) != block.size())
		return B_IO_ERROR;

	const size_t indexEnd = block.size() - kTrailerSize;
	size_t position = trailer.indexOffset;
	std::vector<ResourceItem> items;
	for (uint32 i = 0; i < trailer.count; i++) {
		// position never passes indexEnd, which keeps this unsigned difference from wrapping. A
		// count larger than the index can hold ends here, and nothing is allocated from the count
		// beforehand.
		if (indexEnd - position < kIndexEntryHeaderSize)
			return B_BAD_DATA;
		const uint8* entry = block.data() + position;
		uint32 offset = read_le32(entry + 8);
		uint32 size = read_le32(entry + 12);
		uint32 nameLength = read_le32(entry + 16);
		position += kIndexEntryHeaderSize;

		// The name ends in its NUL and holds no other; the data lies in the
		// data area, which ends where the index begins.
		if (nameLength == 0 || nameLength > indexEnd - position)
			return B_BAD_DATA;
		const char* name = reinterpret_cast<const char*>(block.data() + position);
		if (memchr(name, '\0', nameLength) != name + nameLength - 1)
			return B_BAD_DATA;
		// Written as a subtraction because offset + size could overflow 32 bits and seem to fit.
		if (offset > trailer.indexOffset || size > trailer.indexOffset - offset)
			return B_BAD_DATA;
		position += nameLength;

		ResourceItem item;
		item.type = read_le32(entry);
		item.id = int32(read_le32(entry + 4));
		item.name.assign(name, nameLength - 1);
		item.data.assign(block.begin() + offset, block.begin() + offset + size);
		items.push_back(std::move(item));
	}
	// The entries must fill the index exactly; bytes left over mean that the count and the index
	// disagree.
	if (position != indexEnd)
		return B_BAD_DATA;

	fItems = std::move(items);
	return B_OK;
}

// One item with 3 bytes of data and the name "a" gives an index offset of 3, an entry of 20 + 2
// bytes, and with the 20 bytes of trailer a block size of 45.
std::vector<uint8> ResourceTable::Flatten() const
{
	std::vector<uint8> block;
	std::vector<uint32> offsets;
	for (const ResourceItem& item : fItems) {
		offsets.push_back(uint32(block.size()));
		block.insert(block.end(), item.data.begin(), item.data.end());
	}

	const uint32 indexOffset = uint32(block.size());
	for (size_t i = 0; i < fItems.size(); i++) {
		const ResourceItem& item = fItems[i];
		append_le32(block, item.type);
		append_le32(block, uint32(item.id));
		append_le32(block, offsets[i]);
		append_le32(block, uint32(item.data.size()));
		append_le32(block, uint32(item.name.size() + 1));
		block.insert(block.end(), item.name.begin(), item.name.end());
		block.push_back('\0');
	}

	const uint32 blockSize = uint32(block.size() + kTrailerSize);
	append_le32(block, indexOffset);
	append_le32(block, uint32(fItems.size()));
	append_le32(block, blockSize);
	append_le32(block, kVersion);
	block.insert(block.end(), kMagic, kMagic + sizeof(kMagic));
	return block;
}

const ResourceItem* ResourceTable::Find(type_code type, int32 id) const
{
	for (const ResourceItem& item : fItems) {
		if (item.type == type && item.id == id)
			return &item;
	}
	return NULL;
}

const ResourceItem* ResourceTable::Find(type_code type, const char* name) const
{
	if (name == NULL)
		return NULL;
	for (const ResourceItem& item : fItems) {
		if (item.type == type && item.name == name)
			return &item;
	}
	return NULL;
}

// Type and id together are the key; the name is not compared, so putting an item under an existing
// key replaces its name too, and it keeps its place in the order.
void ResourceTable::Put(ResourceItem item)
{
	for (ResourceItem& existing : fItems) {
		if (existing.type == item.type && existing.id == item.id) {
			existing = std::move(item);
			return;
		}
	}
	fItems.push_back(std::move(item));
}

status_t read_resource_file(const char* path, ResourceTable* table)
{
	table->MakeEmpty();
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT ? status_t(B_ENTRY_NOT_FOUND) : status_t(B_PERMISSION_DENIED);
	// One pread per call, with no retry: a short count is passed on, and the table reports it as
	// B_IO_ERROR.
	auto reader = [fd](off_t offset, void* buffer, size_t size) -> ssize_t {
		ssize_t got = pread(fd, buffer, size, offset);
		return got < 0 ? ssize_t(B_IO_ERROR) : got;
	};
	struct stat st;
	status_t status;
	if (fstat(fd, &st) != 0)
		status = B_IO_ERROR;
	else if (!S_ISREG(st.st_mode))
		status = B_BAD_TYPE;
	else
		status = table->Read(reader, st.st_size);
	close(fd);
	return status;
}

std::string type_code_to_string(type_code type)
{
	std::string text = "'";
	for (int shift = 24; shift >= 0; shift -= 8) {
		char c = char(type >> shift);
		text += (c >= 0x20 && c < 0x7f) ? c : '?';
	}
	return text + "'";
}

} // namespace BPrivate
