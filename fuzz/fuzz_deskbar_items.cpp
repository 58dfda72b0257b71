// The items' archives, as a host finds them at its start: whatever the file
// holds, the host starts (with the items it could restore, or none).

#include <stdlib.h>

#include <fstream>
#include <string>

#include "HeadlessHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	HeadlessHost& host = HeadlessHost::Get();
	{
		std::ofstream file(host.SettingsDir() + "/deskbar_items",
		                   std::ios::binary | std::ios::trunc);
		file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
		if (!file)
			abort();
	}
	host.Shelf()->RestoreItems();
	// Whatever was restored goes, so that each input meets an empty shelf.
	for (const std::string& name : host.Shelf()->ItemNames()) {
		std::string error;
		host.Shelf()->RemoveItem(name.c_str(), &error);
	}
	return 0;
}
