#ifndef _BE_PRIVATE_RESOURCE_FILE_H
#define _BE_PRIVATE_RESOURCE_FILE_H

// The resource block that the resource tool appends to a file and BResources
// reads. All numbers are little-endian.
//
//   data area   each resource's bytes, back to back, from offset 0
//   index       per resource: type u32, id i32, data offset u32, data size u32,
//               name length u32 (with its NUL), the name and its NUL
//   trailer     index offset u32, resource count u32, block size u32 (the
//               whole block, trailer included), version u32 (1), magic "BRSC"
//
// The block is found from the end of the file, so the file's own contents
// (an ELF image) stay as the linker wrote them. Offsets count from the start
// of the block.

#include <functional>
#include <string>
#include <vector>

#include <SupportDefs.h>

namespace BPrivate {

struct ResourceItem
{
	type_code type;
	int32 id;
	std::string name;
	std::vector<uint8> data;
};

// Reads `size` bytes at `offset`; returns the count read or a negative error.
typedef std::function<ssize_t(off_t offset, void* buffer, size_t size)> ResourceReader;

// A reader over bytes in memory, which must outlive it.
ResourceReader memory_resource_reader(const std::vector<uint8>& bytes);

class ResourceTable
{
public:
	static const size_t kTrailerSize = 20;
	static const uint32 kVersion = 1;

	// Reads the block at the end of a file of fileSize bytes. A file without
	// one gives an empty table and B_OK; a damaged block gives B_BAD_DATA and
	// an empty table.
	status_t Read(const ResourceReader& reader, off_t fileSize);

	// Where the file's own contents end: the start of its block, or fileSize.
	static status_t ContentSize(const ResourceReader& reader, off_t fileSize, off_t* contentSize);

	// The block for the items, ready to append.
	std::vector<uint8> Flatten() const;

	const ResourceItem* Find(type_code type, int32 id) const;
	const ResourceItem* Find(type_code type, const char* name) const;
	// Replaces an item of the same type and id, else appends.
	void Put(ResourceItem item);

	const std::vector<ResourceItem>& Items() const { return fItems; }
	void MakeEmpty() { fItems.clear(); }

private:
	std::vector<ResourceItem> fItems;
};

// Reads the resources of the file at a host path.
status_t read_resource_file(const char* path, ResourceTable* table);

// 'MIMS' as text, for people reading a listing.
std::string type_code_to_string(type_code type);

} // namespace BPrivate

#endif
