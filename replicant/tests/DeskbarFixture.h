#ifndef VELARION_REPLICANT_TESTS_DESKBAR_FIXTURE_H
#define VELARION_REPLICANT_TESTS_DESKBAR_FIXTURE_H

// A Deskbar view in a test window on the in-memory front end, over a device
// tree and a settings directory of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <AppDefs.h>
#include <Autolock.h>
#include <Message.h>
#include <Window.h>

#include "KernelTemporaryTree.h"
#include "ViewTestWindow.h"
#include "drives/Discovery.h"
#include "replicant/DeskbarView.h"
#include "settings/Settings.h"

namespace deskbar_test {

// The platform reads its directories once per process, so one tree serves
// every test that runs in it; each test empties it first.
class Directories
{
public:
	static Directories& Get()
	{
		static Directories directories;
		return directories;
	}

	const TemporaryTree& Tree() const { return fTree; }
	std::string DeviceRoot() const { return fTree.Path() + "/dev/disk"; }
	std::string SettingsFile() const { return fTree.Path() + "/settings/Velarion"; }

	// A new directory name for each drive, so that no emulated drive state
	// carries over from an earlier test in the same process.
	std::string NextDriveDirectory() { return "dev/disk/d" + std::to_string(fNextDrive++); }

	void Clear() const
	{
		std::error_code error;
		for (const char* directory : {"/dev", "/settings", "/run"})
			std::filesystem::remove_all(fTree.Path() + directory, error);
		std::filesystem::create_directories(DeviceRoot(), error);
		std::filesystem::create_directories(fTree.Path() + "/settings", error);
		if (error)
			ADD_FAILURE() << "cannot empty " << fTree.Path() << ": " << error.message();
	}

private:
	Directories()
	{
		setenv("BE_DEVICE_ROOT", DeviceRoot().c_str(), 1);
		setenv("BE_SETTINGS_DIR", (fTree.Path() + "/settings").c_str(), 1);
		setenv("BE_RUNTIME_DIR", (fTree.Path() + "/run").c_str(), 1);
	}

	TemporaryTree fTree;
	int fNextDrive = 0;
};

const char* const kDriveName = "EMULATED OPTICAL DRIVE 1.00";
const BPoint kWindowOrigin(100, 200);

class DeskbarFixture : public testing::Test
{
protected:
	Directories& directories = Directories::Get();
	velarion_test::ViewTestWindow* window = NULL;
	DeskbarView* view = NULL;

	void SetUp() override
	{
		directories.Clear();
		BAutolock locker(settings_lock);
		if (SETTINGS != NULL)
			SETTINGS->MakeEmpty();
	}

	void TearDown() override { delete window; }

	// An emulated drive; returns the path of its raw file.
	std::string AddDrive(const std::string& description)
	{
		return directories.Tree().Write(directories.NextDriveDirectory() + "/raw", description);
	}

	// A view made by the default constructor, attached to a shown window.
	void Attach(DeskbarView* newView = NULL)
	{
		window = new velarion_test::ViewTestWindow(
		    BRect(kWindowOrigin.x, kWindowOrigin.y, kWindowOrigin.x + 99, kWindowOrigin.y + 99));
		view = newView != NULL ? newView : new DeskbarView();
		window->AddView(view);
	}

	BPrivate::MemoryFrontEnd& FrontEnd() { return window->FrontEnd(); }

	// A mouse-down on the view, handled before this returns.
	void Press(int32 buttons, BPoint where = BPoint(8, 8))
	{
		BMessage down(B_MOUSE_DOWN);
		down.AddPoint("where", where);
		down.AddInt32("buttons", buttons);
		window->Deliver(&down, view);
	}

	// The menu as a press opens it; empty when none opens.
	std::string MenuListing()
	{
		Press(B_PRIMARY_MOUSE_BUTTON);
		std::string listing;
		FrontEnd().ListMenu(&listing);
		FrontEnd().CloseMenu();
		return listing;
	}

	// Sends a command to the view and returns once it has been handled.
	void Command(BMessage* message) { window->Deliver(message, view); }

	// The settings file as it is on the disk now.
	bool SavedSettings(PSettings* saved) { return saved->Load(kSettingsPath); }

	// A settings file with these speed lists, for the next attach to load.
	void WriteSettings(const std::vector<std::pair<std::string, std::string>>& lists)
	{
		PSettings settings;
		for (const auto& [key, value] : lists)
			settings.SetString(key.c_str(), value.c_str());
		ASSERT_TRUE(settings.Save(kSettingsPath));
	}
};

} // namespace deskbar_test

#endif
