// The default device root is made from whatever sysfs lists: over any tree of
// SCSI devices, the scan writes one raw file per CD/DVD drive, each a node
// below /dev, in the root and nowhere else.

#include <ctype.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <StoragePrivate.h>

#include "../platform/kernel/RawDeviceFile.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition)
{
	if (!condition)
		abort();
}

struct World
{
	World()
	{
		// In memory where the machine has it: each run rebuilds the tree.
		std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
		std::string pattern = base + "/velarion-fuzz-sysfs-XXXXXX";
		if (mkdtemp(pattern.data()) == nullptr)
			abort();
		root = pattern;
		sRoot = root;
		atexit([] {
			std::error_code ignored;
			fs::remove_all(sRoot, ignored);
		});
		sysfs = root + "/sys";
		runtime = root + "/run";
		setenv("BE_SYSFS_ROOT", sysfs.c_str(), 1);
		setenv("BE_RUNTIME_DIR", runtime.c_str(), 1);
		unsetenv("BE_DEVICE_ROOT");
		BPrivate::reload_storage_environment();
	}

	static inline std::string sRoot;
	std::string root;
	std::string sysfs;
	std::string runtime;
};

// A name a directory can have; others are left out of the tree.
bool usable(const std::string& name)
{
	return !name.empty() && name.size() < 64 && name != "." && name != ".." &&
	       name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::vector<std::string> fields(const std::string& line)
{
	std::vector<std::string> result;
	std::stringstream stream(line);
	std::string field;
	while (std::getline(stream, field, '\t'))
		result.push_back(field);
	return result;
}

} // namespace

// The input: one device a line, its fields split by tabs: the SCSI address
// (the class entry's name), the content of its "type", the block node's name,
// and "old" for a kernel that links "block:NODE" instead of a "block" folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static World world;
	std::error_code ignored;
	fs::remove_all(world.sysfs, ignored);
	std::string classPath = world.sysfs + "/class/scsi_device";
	fs::create_directories(classPath);

	std::stringstream input(std::string(reinterpret_cast<const char*>(data), size));
	std::string line;
	int devices = 0;
	while (std::getline(input, line) && devices < 8) {
		std::vector<std::string> parts = fields(line);
		if (parts.empty() || !usable(parts[0]))
			continue;
		std::string device = classPath + "/" + parts[0] + "/device";
		fs::create_directories(device, ignored);
		if (ignored)
			continue;
		devices++;
		if (parts.size() > 1)
			std::ofstream(device + "/type") << parts[1];
		if (parts.size() > 2 && usable(parts[2])) {
			if (parts.size() > 3 && parts[3] == "old")
				fs::create_directory_symlink("/nonexistent", device + "/block:" + parts[2],
				                             ignored);
			else
				fs::create_directories(device + "/block/" + parts[2], ignored);
		}
	}

	check(BPrivate::update_device_root() == B_OK);

	// What the scan wrote: raw files of real drives, below the root alone.
	for (const fs::directory_entry& entry : fs::directory_iterator(world.runtime))
		check(entry.path().filename() == "dev");
	int rawFiles = 0;
	for (const fs::directory_entry& entry :
	     fs::recursive_directory_iterator(world.runtime + "/dev/disk")) {
		if (entry.is_directory())
			continue;
		check(entry.is_regular_file() && entry.path().filename() == "raw");
		std::ifstream in(entry.path());
		std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// One line naming a node right below /dev; the reader takes it as a
		// drive or, for a node that is no CD/DVD node, as no device at all.
		const std::string kStart = "node = \"/dev/";
		check(text.compare(0, kStart.size(), kStart) == 0 && text.size() > kStart.size() + 2 &&
		      text.compare(text.size() - 2, 2, "\"\n") == 0);
		for (size_t i = kStart.size(); i < text.size() - 2; i++)
			check(isalnum((unsigned char)text[i]));
		std::optional<BPrivate::RawDeviceFile> file = BPrivate::ParseRawDeviceFile(text);
		check(!file.has_value() || file->IsNode());
		rawFiles++;
	}
	check(rawFiles <= devices);
	return 0;
}
