// The resource table reader meets the tail of every file that a process has
// loaded: it must refuse whatever it is given without reading out of bounds,
// and what it accepts must write back to the same table.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <ResourceFile.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::vector<uint8> bytes(data, data + size);
	BPrivate::ResourceTable table;
	if (table.Read(BPrivate::memory_resource_reader(bytes), off_t(bytes.size())) != B_OK)
		return 0;

	std::vector<uint8> block = table.Flatten();
	BPrivate::ResourceTable again;
	if (again.Read(BPrivate::memory_resource_reader(block), off_t(block.size())) != B_OK ||
	    again.Items().size() != table.Items().size())
		__builtin_trap();
	for (size_t i = 0; i < table.Items().size(); i++) {
		const BPrivate::ResourceItem& a = table.Items()[i];
		const BPrivate::ResourceItem& b = again.Items()[i];
		if (a.type != b.type || a.id != b.id || a.name != b.name || a.data != b.data)
			__builtin_trap();
	}
	return 0;
}
