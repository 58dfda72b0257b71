#ifndef VELARION_DRIVES_TESTS_DRIVES_FIXTURE_H
#define VELARION_DRIVES_TESTS_DRIVES_FIXTURE_H

// A device root of emulated drives and a settings directory for one test.
// The platform reads BE_DEVICE_ROOT and BE_SETTINGS_DIR once per process, so
// both point at one directory per process; each test empties them first and
// lays its drives out below a folder named after itself, so that no two
// tests share a raw file (the emulated drive keeps its state per file).

#include <Autolock.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Messenger.h>
#include <PopUpMenu.h>

#include <gtest/gtest.h>

#include <KernelTemporaryTree.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drives/Discovery.h"
#include "settings/Settings.h"

class DrivesTest : public ::testing::Test
{
protected:
	static TemporaryTree& Root()
	{
		static TemporaryTree* sRoot = [] {
			TemporaryTree* root = new TemporaryTree;
			setenv("BE_DEVICE_ROOT", (root->Path() + "/dev").c_str(), 1);
			setenv("BE_SETTINGS_DIR", (root->Path() + "/settings").c_str(), 1);
			return root;
		}();
		return *sRoot;
	}

	void SetUp() override
	{
		namespace fs = std::filesystem;
		const std::string root = Root().Path();
		fs::remove_all(root + "/dev");
		fs::remove_all(root + "/settings");
		fs::remove_all(root + "/logs");
		fs::create_directories(root + "/dev");
		fs::create_directories(root + "/settings");
		fs::create_directories(root + "/logs");
		fTest = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		for (char& c : fTest) {
			if (c == '/')
				c = '_';
		}

		BAutolock locker(settings_lock);
		if (SETTINGS == NULL)
			SETTINGS = new PSettings;
		SETTINGS->MakeEmpty();
	}

	void TearDown() override
	{
		BAutolock locker(cd_lock);
		fMenu.reset();
		cd_count = 0;
	}

	// Writes a raw device file (or any file) below the device root, inside
	// this test's folder, and returns its host path as the walk gives it.
	std::string Device(const std::string& relative, const std::string& contents)
	{
		std::string path = Root().Write("dev/" + fTest + "/" + relative, contents);
		return std::filesystem::canonical(path).string();
	}

	// The description of an emulated CD drive whose product is `name` and
	// that logs its commands to LogPath(logName, or else name).
	std::string Drive(const std::string& name, const std::string& extra = "",
	                  const std::string& logName = "")
	{
		return "product = \"" + name + "\"\nlog = \"" + LogPath(logName.empty() ? name : logName) +
		       "\"\n" + extra;
	}

	// The identity of a drive described by Drive(name).
	static std::string Identity(const std::string& name) { return "EMULATED " + name + " 1.00"; }

	std::string LogPath(const std::string& name) const
	{
		return Root().Path() + "/logs/" + fTest + "-" + name + ".log";
	}

	// The commands a drive received, one a line.
	std::vector<std::string> Log(const std::string& name) const
	{
		std::vector<std::string> lines;
		std::string text = Root().Read("logs/" + fTest + "-" + name + ".log");
		size_t start = 0;
		while (start < text.size()) {
			size_t end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			lines.push_back(text.substr(start, end - start));
			start = end + 1;
		}
		return lines;
	}

	static std::vector<std::string> CommandsStarting(const std::vector<std::string>& log,
	                                                 const std::string& opcode)
	{
		std::vector<std::string> found;
		for (const std::string& line : log) {
			if (line.compare(0, opcode.size(), opcode) == 0)
				found.push_back(line);
		}
		return found;
	}

	// The SET CD SPEED bytes that the tests expect for a factor, as the log
	// writes them: the read speed factor x 177 KB/s, most significant byte
	// first, or 0xFFFF for the maximum (-1); the write speed 0xFFFF.
	static std::string SetSpeedCommand(int factor)
	{
		static const std::map<int, std::string> kCommands = {
		    {-1, "bb 00 ff ff ff ff 00 00 00 00 00 00"},
		    {4, "bb 00 02 c4 ff ff 00 00 00 00 00 00"},  // 708
		    {8, "bb 00 05 88 ff ff 00 00 00 00 00 00"},  // 1416
		    {40, "bb 00 1b a8 ff ff 00 00 00 00 00 00"}, // 7080
		};
		auto found = kCommands.find(factor);
		if (found == kCommands.end()) {
			ADD_FAILURE() << "no SET CD SPEED bytes written down for factor " << factor;
			return "";
		}
		return found->second;
	}

	// How many descriptors of this process are open on the file at path.
	static int DescriptorsOpenOn(const std::string& path)
	{
		int count = 0;
		for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
			std::error_code error;
			if (std::filesystem::read_symlink(fd.path(), error) == path)
				count++;
		}
		return count;
	}

	std::string SettingsFile() const { return Root().Path() + "/settings/Velarion"; }
	bool SettingsFileExists() const { return std::filesystem::exists(SettingsFile()); }

	void StoreList(const char* identity, const char* list)
	{
		BAutolock locker(settings_lock);
		SETTINGS->SetString(identity, list);
	}

	void StoreFactor(const std::string& path, int32 factor)
	{
		BAutolock locker(settings_lock);
		SETTINGS->SetInt32(path.c_str(), factor);
	}

	int32 StoredFactor(const std::string& path)
	{
		BAutolock locker(settings_lock);
		return SETTINGS->GetInt32(path.c_str(), -1);
	}

	// Runs discovery into a new pop-up menu, as the view's menu build does.
	void Discover()
	{
		BAutolock locker(cd_lock);
		fMenu.reset();
		fMenu = std::make_unique<BPopUpMenu>("Context", false, false);
		BMessenger target;
		ScanATAPI(fMenu.get(), &target);
	}

	// A submenu's speed items (all but the separator and "Scan...").
	static std::vector<std::string> SpeedLabels(BMenu* submenu)
	{
		std::vector<std::string> labels;
		labels.reserve(submenu->CountItems());
		for (int32 i = 0; i < submenu->CountItems() - 2; i++)
			labels.push_back(submenu->ItemAt(i)->Label());
		return labels;
	}

	// The label of the marked item, or "" when none is marked.
	static std::string MarkedLabel(BMenu* submenu)
	{
		BMenuItem* marked = submenu->FindMarked();
		return marked != NULL ? marked->Label() : "";
	}

	std::string fTest;
	std::unique_ptr<BPopUpMenu> fMenu;
};

#endif
