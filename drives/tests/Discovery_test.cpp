/*
 * Exercises the drive discovery end to end: a test lays out device files and stored speed lists,
 * runs a discovery, then compares cd_table, cd_count and the pop-up menu with what it laid out.
 * Devices and lists have to be in place before Discover(), since the table and submenus are built
 * from what exists at that moment. The command log of each simulated drive and a watch on file
 * opens show what discovery sent or touched, which the table alone can't tell. The last test runs
 * discoveries against a second thread that keeps changing the stored list.
 */
#include "DrivesFixture.h"

#include <KernelFileModes.h>
#include <OutputCapture.h>

#include <Message.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A message's string field, or "" when it has none.
std::string StringField(const BMessage* message, const char* name)
{
	const char* value;
	// Returning std::string copies the text, so the result stays usable after the message is gone;
	// value is read only when FindString has set it.
	return message->FindString(name, &value) == B_OK ? value : "";
}

// Tells which of a few files were opened since it began to watch them.
class OpenWatch
{
public:
	// Non-blocking, so that the read loop in Opened() ends when no event is queued instead of
	// waiting for one.
	OpenWatch() : fFD(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
	~OpenWatch()
	{
		if (fFD >= 0)
			close(fFD);
	}
	OpenWatch(const OpenWatch&) = delete;
	OpenWatch& operator=(const OpenWatch&) = delete;

	// Only opens after this call are seen, so the file must already be written when it is watched.
	// If the inotify descriptor could not be made, adding the watch fails too and the caller gets
	// false.
	bool Watch(const std::string& path)
	{
		int watch = inotify_add_watch(fFD, path.c_str(), IN_OPEN);
		if (watch < 0)
			return false;
		fPaths[watch] = path;
		return true;
	}

	// Drains the queued events and adds them to those of earlier calls; the result covers the
	// whole time since watching began, not just the time since the last call.
	std::set<std::string> Opened()
	{
		// Events are read in place through a cast pointer, so the buffer needs their alignment.
		alignas(inotify_event) char buffer[4096];
		ssize_t length;
		// The kernel hands over whole events only, so the inner loop never meets one cut off at
		// the end of the buffer.
		while ((length = read(fFD, buffer, sizeof(buffer))) > 0) {
			for (ssize_t offset = 0; offset < length;) {
				const inotify_event* event =
				    reinterpret_cast<const inotify_event*>(buffer + offset);
				// Events that belong to no watched path, such as a queue overflow with descriptor
				// -1, are skipped.
				if ((event->mask & IN_OPEN) != 0 && fPaths.count(event->wd) != 0)
					fOpened.insert(fPaths[event->wd]);
				// Events vary in size: a name of event->len bytes may follow the fixed header, and
				// the next event starts after both.
				offset += (ssize_t)(sizeof(inotify_event) + event->len);
			}
		}
		return fOpened;
	}

private:
	int fFD;
	std::map<int, std::string> fPaths;
	std::set<std::string> fOpened;
};

} // namespace

// The devices are created in the reverse of the expected order, so a table filled in creation
// order would fail.
TEST_F(DrivesTest, TableAndSubmenusFollowTheWalkOrder)
{
	// Byte order of names, depth first: "ata" before "scsi", "10" before "2".
	std::string third = Device("scsi/2/raw", Drive("THIRD"));
	std::string second = Device("scsi/10/raw", Drive("SECOND"));
	std::string first = Device("ata/0/master/raw", Drive("FIRST"));
	Device("scsi/3/raw", Drive("DISK", "type = disk\n"));

	Discover();

	ASSERT_EQ(cd_count, 3);
	const std::vector<std::string> paths = {first, second, third};
	const std::vector<std::string> names = {"FIRST", "SECOND", "THIRD"};
	// The drive submenus come first, in table order.
	ASSERT_EQ(fMenu->CountItems(), 3);
	for (int32 i = 0; i < 3; i++) {
		SCOPED_TRACE(names[i]);
		EXPECT_EQ(cd_table[i].path.String(), paths[i]);
		EXPECT_EQ(cd_table[i].name.String(), Identity(names[i]));
		EXPECT_EQ(cd_table[i].submenu, fMenu->SubmenuAt(i));
		EXPECT_STREQ(fMenu->ItemAt(i)->Label(), Identity(names[i]).c_str());
		// Radio mode matters to the keeper: MarkCurrentSpeed only sets a mark, and relies on the
		// menu to clear the previous one.
		EXPECT_TRUE(cd_table[i].submenu->IsRadioMode());
		// Opened for the one discovery, and closed at its end.
		EXPECT_EQ(DescriptorsOpenOn(paths[i]), 0);
	}
}

TEST_F(DrivesTest, OnlyLeavesNamedExactlyRawOutsideFloppyPathsAreExamined)
{
	struct Case
	{
		const char* path;
		bool examined;
	};
	// The floppy cases put the word at the start of the path, before a digit and inside a longer
	// folder name; the rest vary the leaf by case, suffix or prefix.
	const Case cases[] = {
	    {"a/raw", true},          {"floppy/raw", false},
	    {"b/floppy0/raw", false}, {"c/myfloppy/disk/raw", false},
	    {"d/Raw", false},         {"e/raw2", false},
	    {"f/rawdisk", false},     {"g/the_raw", false},
	    {"h/RAW", false},
	};
	int index = 0;
	std::vector<std::string> examined;
	std::vector<std::string> paths;
	OpenWatch watch;
	for (const Case& c : cases) {
		std::string name = "DRIVE" + std::to_string(index++);
		paths.push_back(Device(c.path, Drive(name)));
		// Watched only after Device() has written the file, so that the test's own open is not
		// counted.
		ASSERT_TRUE(watch.Watch(paths.back())) << c.path;
		if (c.examined)
			examined.push_back(name);
	}

	Discover();

	ASSERT_EQ(cd_count, (int32)examined.size());
	const std::set<std::string> opened = watch.Opened();
	index = 0;
	for (const Case& c : cases) {
		std::string name = "DRIVE" + std::to_string(index);
		SCOPED_TRACE(c.path);
		// A device that is not examined is not even opened, let alone sent
		// its INQUIRY.
		EXPECT_EQ(opened.count(paths[index]) != 0, c.examined);
		EXPECT_EQ(Log(name).empty(), !c.examined);
		index++;
	}
	EXPECT_EQ(cd_table[0].name.String(), Identity(examined[0]));
}

TEST_F(DrivesTest, SymbolicLinksToDirectoriesAreNotFollowed)
{
	std::string real = Device("real/raw", Drive("REAL"));
	std::string root = std::filesystem::path(real).parent_path().parent_path();
	// "a-link" sorts before "real", so a walk that followed it would list the drive twice, and
	// first under the link's path.
	std::filesystem::create_directory_symlink(root + "/real", root + "/a-link");

	Discover();

	ASSERT_EQ(cd_count, 1);
	EXPECT_EQ(cd_table[0].path.String(), real);
}

TEST_F(DrivesTest, WhatCannotBeOpenedOrReadIsPassedOverAndTheWalkGoesOn)
{
	namespace fs = std::filesystem;
	const std::string first = Device("a/raw", Drive("FIRST"));
	const std::string closed = Device("b/raw", Drive("CLOSED"));
	const std::string hidden = Device("c/raw", Drive("HIDDEN"));
	// Comes after every obstacle in walk order: the unreadable file in b, the closed folder c and
	// the dead link in d. Finding it proves that none of them ended the walk.
	const std::string last = Device("e/raw", Drive("LAST"));
	const fs::path folder = fs::path(hidden).parent_path();
	// A raw file whose drive is gone: the link leads nowhere.
	fs::create_directories(folder.parent_path() / "d");
	fs::create_symlink(folder.parent_path() / "gone", folder.parent_path() / "d/raw");
	fs::permissions(closed, fs::perms::none);
	fs::permissions(folder, fs::perms::none);

	{
		// Scoped to the discovery, so that it is gone before the permissions are put back.
		FileModesApply modes;
		Discover();
	}
	// The tree must be removable again, whatever was found.
	fs::permissions(folder, fs::perms::owner_all);
	fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);

	ASSERT_EQ(cd_count, 2);
	EXPECT_EQ(cd_table[0].path.String(), first);
	EXPECT_EQ(cd_table[1].path.String(), last);
	EXPECT_TRUE(Log("CLOSED").empty());
	EXPECT_TRUE(Log("HIDDEN").empty());
}

// Three ways to be no CD: the geometry request fails, the geometry names another type, or the file
// does not describe a device at all.
TEST_F(DrivesTest, DevicesThatAreNoCDGetNothing)
{
	const std::vector<std::string> devices = {
	    Device("fails/raw", Drive("FAILS", "geometry = fail\n")),
	    Device("disk/raw", Drive("DISK", "type = disk\n")),
	    Device("broken/raw", "this is = not a device\n"),
	};

	Discover();

	EXPECT_EQ(cd_count, 0);
	EXPECT_EQ(fMenu->CountItems(), 0);
	EXPECT_TRUE(Log("FAILS").empty());
	EXPECT_TRUE(Log("DISK").empty());
	// Each was opened for its geometry, and closed again.
	for (const std::string& device : devices)
		EXPECT_EQ(DescriptorsOpenOn(device), 0) << device;
}

TEST_F(DrivesTest, AMissingDeviceRootGivesNoDrives)
{
	std::filesystem::remove_all(Root().Path() + "/dev");
	// A stale count, so that the 0 expected below cannot simply be left over from the start.
	cd_count = 3;

	Discover();

	EXPECT_EQ(cd_count, 0);
	EXPECT_EQ(fMenu->CountItems(), 0);
}

// The list is stored under the plain title, because the name in the table is also the key of the
// speed list. The current speed 1408 is 8 * 176, hence the mark on "8".
TEST_F(DrivesTest, ADriveThatDoesNotAnswerIsTitledErrorAndListedUnderIt)
{
	Device("mute/raw", Drive("MUTE", "fail = inquiry\ncurrent = 1408\n"));
	StoreList("Error!", "4 8 *");

	Discover();

	ASSERT_EQ(cd_count, 1);
	EXPECT_STREQ(cd_table[0].name.String(), "Error!");
	EXPECT_STREQ(fMenu->ItemAt(0)->Label(), "Error!");
	EXPECT_EQ(SpeedLabels(cd_table[0].submenu), (std::vector<std::string>{"4", "8"}));
	EXPECT_EQ(MarkedLabel(cd_table[0].submenu), "8");
}

TEST_F(DrivesTest, SubmenusAreBuiltFromTheStoredList)
{
	std::string longList;
	std::vector<std::string> first128;
	// Two factors more than a submenu shows: 129 and 130 must be dropped.
	for (int i = 1; i <= 130; i++) {
		longList += std::to_string(i) + " ";
		if (i <= 128)
			first128.push_back(std::to_string(i));
	}
	longList += "*";

	struct Case
	{
		const char* name;
		const char* list; // null: nothing stored
		int currentFactor;
		std::vector<std::string> labels;
		const char* marked;
	};
	// In NOSPACE the last factor has no space after it and is not listed; the drive runs at just
	// that factor, 16, so nothing is marked. LONG runs at 128, the last factor that still fits.
	const Case cases[] = {
	    {"NOLIST", NULL, 8, {}, ""},
	    {"EMPTY", "*", 8, {}, ""},
	    {"EQUAL", "4 8 16 *", 8, {"4", "8", "16"}, "8"},
	    // At build time only an equal factor is marked.
	    {"BETWEEN", "4 8 16 *", 6, {"4", "8", "16"}, ""},
	    {"NOSPACE", "4 8 16", 16, {"4", "8"}, ""},
	    {"LONG", longList.c_str(), 128, first128, "128"},
	    // A token that is no number ends the list: the menu shows only what a
	    // later scan would keep.
	    {"TOKEN", "4 x 8 *", 4, {"4"}, "4"},
	};
	for (const Case& c : cases) {
		// A little above the factor's speed: reading divides and drops the rest.
		std::string extra = "current = " + std::to_string(c.currentFactor * 176 + 100) + "\n";
		// For factor 8 this gives 8 * 176 + 100 = 1508, and 1508 / 176 is 8 again with 100
		// dropped.
		Device(std::string(c.name) + "/raw", Drive(c.name, extra));
		if (c.list != NULL)
			StoreList(Identity(c.name).c_str(), c.list);
	}

	Discover();

	ASSERT_EQ(cd_count, (int32)std::size(cases));
	// Walk order is the byte order of the folder names.
	for (int32 i = 0; i < cd_count; i++) {
		const std::string name = cd_table[i].name.String();
		// The table is in folder order and the cases are not (BETWEEN is walked first), so each
		// drive is matched to its case by identity.
		const Case* c = NULL;
		for (const Case& candidate : cases) {
			if (Identity(candidate.name) == name)
				c = &candidate;
		}
		ASSERT_NE(c, nullptr) << name;
		SCOPED_TRACE(c->name);
		BMenu* submenu = cd_table[i].submenu;
		EXPECT_EQ(SpeedLabels(submenu), c->labels);
		EXPECT_EQ(MarkedLabel(submenu), c->marked);
		// The separator and "Scan..." close every submenu.
		ASSERT_GE(submenu->CountItems(), 2);
		EXPECT_NE(dynamic_cast<BSeparatorItem*>(submenu->ItemAt(submenu->CountItems() - 2)),
		          nullptr);
		EXPECT_STREQ(submenu->ItemAt(submenu->CountItems() - 1)->Label(), "Scan...");
	}
	// Without a stored list the drive's speed is not even read.
	EXPECT_TRUE(CommandsStarting(Log("NOLIST"), "5a").empty());
	// The counterpart shows that the log does record the command when it is sent, so the empty
	// result for NOLIST means something.
	EXPECT_FALSE(CommandsStarting(Log("EQUAL"), "5a").empty());
}

// A failed read counts as factor 0, and building marks an equal factor only: "0" in the first
// list, nothing in the second. A keeper pass differs, as it marks the first factor at or above the
// current one, which for 0 would be "4".
TEST_F(DrivesTest, ADriveWhoseSpeedCannotBeReadIsMarkedOnlyAtZero)
{
	Device("a/raw", Drive("ZERO", "fail = mode_sense\n"));
	Device("b/raw", Drive("NONE", "fail = mode_sense\n"));
	StoreList(Identity("ZERO").c_str(), "0 4 *");
	StoreList(Identity("NONE").c_str(), "4 8 *");

	Discover();

	ASSERT_EQ(cd_count, 2);
	EXPECT_EQ(MarkedLabel(cd_table[0].submenu), "0");
	EXPECT_EQ(MarkedLabel(cd_table[1].submenu), "");
}

TEST_F(DrivesTest, ItemsCarryTheCommandMessagesToTheTarget)
{
	std::string path = Device("drive/raw", Drive("CMD"));
	StoreList(Identity("CMD").c_str(), "8 *");
	BHandler view("view");
	BMessenger target(&view);

	{
		// ScanATAPI is called directly here, to pass a target of the test's own; its caller must
		// hold cd_lock.
		BAutolock locker(cd_lock);
		fMenu = std::make_unique<BPopUpMenu>("Context", false, false);
		ScanATAPI(fMenu.get(), &target);
	}

	ASSERT_EQ(cd_count, 1);
	BMenu* submenu = cd_table[0].submenu;
	// One speed item, the separator and "Scan...".
	ASSERT_EQ(submenu->CountItems(), 3);
	BMenuItem* speed = submenu->ItemAt(0);
	// Codes and field names are spelled out instead of taken from the constants in Discovery.h, so
	// a change to those constants shows up here.
	EXPECT_EQ(speed->Message()->what, (uint32)'SPEE');
	EXPECT_EQ(speed->Message()->FindInt32("speed"), 8);
	EXPECT_EQ(StringField(speed->Message(), "dev"), path);
	EXPECT_EQ(speed->Shortcut(), 0);

	BMenuItem* scan = submenu->ItemAt(2);
	EXPECT_EQ(scan->Message()->what, (uint32)'SCAN');
	EXPECT_EQ(StringField(scan->Message(), "dev"), path);
	EXPECT_EQ(StringField(scan->Message(), "cd_name"), Identity("CMD"));

	EXPECT_TRUE(speed->Messenger() == target);
	EXPECT_TRUE(scan->Messenger() == target);
}

// Lists are keyed by identity, so twins share one; stored factors are keyed by device path, so
// each twin keeps its own.
TEST_F(DrivesTest, TwoDrivesOfOneIdentityShareTheirList)
{
	Device("one/raw", Drive("TWIN", "", "one"));
	Device("two/raw", Drive("TWIN", "", "two"));
	StoreList(Identity("TWIN").c_str(), "4 8 *");

	Discover();

	ASSERT_EQ(cd_count, 2);
	EXPECT_EQ(cd_table[0].name, cd_table[1].name);
	EXPECT_NE(cd_table[0].path, cd_table[1].path);
	EXPECT_EQ(SpeedLabels(cd_table[0].submenu), (std::vector<std::string>{"4", "8"}));
	EXPECT_EQ(SpeedLabels(cd_table[1].submenu), (std::vector<std::string>{"4", "8"}));
}

TEST_F(DrivesTest, TheTableHoldsSixteenDrivesAndNamesThoseLeftOutOnce)
{
	std::vector<std::string> paths;
	for (int i = 0; i < 18; i++) {
		char folder[16];
		// Two digits make byte order agree with number order; without the padding "10" would be
		// walked before "2", and other drives would be left out.
		snprintf(folder, sizeof(folder), "%02d/raw", i);
		paths.push_back(Device(folder, Drive("D" + std::to_string(i))));
	}
	// A disk beyond the table is no drive left out.
	Device("19/raw", "type = disk\n");
	const std::string said = "Velarion: the menu holds 16 drives, so these have no submenu and no "
	                         "speed is kept for them: ";

	OutputCapture output;
	Discover();
	EXPECT_EQ(output.Take(), said + paths[16] + ", " + paths[17] + "\n");
	EXPECT_EQ(cd_count, 16);
	// The others are left out altogether: every drive shown is kept.
	EXPECT_EQ(fMenu->CountItems(), 16);
	EXPECT_EQ(cd_table[15].name.String(), Identity("D15"));
	EXPECT_TRUE(Log("D16").empty());
	EXPECT_TRUE(Log("D17").empty());

	// Said again only when those left out change.
	Discover();
	EXPECT_EQ(output.Take(), "");
	// Leaves 17 drives, of which only 17/raw is beyond the table: a different set from before, so
	// it is announced.
	ASSERT_EQ(unlink(paths[16].c_str()), 0);
	Discover();
	EXPECT_EQ(output.Take(), said + paths[17] + "\n");
	// Now exactly 16 drives remain. 17/raw gets the last entry, and with none left out there is
	// nothing to say.
	ASSERT_EQ(unlink(paths[0].c_str()), 0);
	Discover();
	EXPECT_EQ(output.Take(), "");
	EXPECT_EQ(cd_count, 16);
}

TEST_F(DrivesTest, ALaterDiscoveryCountsOnlyWhatItFinds)
{
	std::string keep = Device("a/raw", Drive("KEEP"));
	std::string gone = Device("b/raw", Drive("GONE"));
	Discover();
	ASSERT_EQ(cd_count, 2);

	unlink(gone.c_str());
	Discover();

	ASSERT_EQ(cd_count, 1);
	EXPECT_EQ(cd_table[0].path.String(), keep);
	// The entry must point into the menu just built, not at a submenu of the earlier one.
	EXPECT_EQ(cd_table[0].submenu, fMenu->SubmenuAt(0));
}

TEST_F(DrivesTest, AListChangedMeanwhileIsShownWhole)
{
	// Another thread stores the drive's list again and again while menus are
	// built. Each build reads the stored text under the settings lock, so it
	// shows one whole list, never a freed or half-replaced text.
	Device("drive/raw", Drive("SHARED"));
	const std::string identity = Identity("SHARED");
	const std::vector<std::string> shortList = {"4"};
	const std::vector<std::string> longList = {"2", "4", "8", "16", "24", "32", "40"};
	StoreList(identity.c_str(), "4 *");

	std::atomic<bool> stop{false};
	std::thread writer([&] {
		for (int round = 0; !stop; round++) {
			// Taken anew each round, so that the builds get their turn at the settings between two
			// changes.
			BAutolock locker(settings_lock);
			// Even rounds store the seven factors, odd rounds the single one, matching longList
			// and shortList.
			SETTINGS->SetString(identity.c_str(), round % 2 == 0 ? "2 4 8 16 24 32 40 *" : "4 *");
		}
	});
	for (int build = 0; build < 200; build++) {
		Discover();
		ASSERT_EQ(cd_count, 1);
		const std::vector<std::string> labels = SpeedLabels(cd_table[0].submenu);
		// Which text is stored at the moment of a build is up to the scheduler, so either list is
		// right; a mixture or a shortened list is not.
		EXPECT_TRUE(labels == shortList || labels == longList) << "build " << build;
	}
	// Must come before the join, which would otherwise wait for a loop that never ends.
	stop = true;
	writer.join();
}
