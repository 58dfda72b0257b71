#include "DrivesFixture.h"

#include <OS.h>

#include <FifoTrap.h>
#include <KernelEventually.h>
#include <KernelTesting.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drives/SpeedKeeper.h"

namespace {

std::string Current(int factor)
{
	// A little above the factor's speed: reading divides and drops the rest.
	return "current = " + std::to_string(factor * 176 + 50) + "\n";
}

void Pass()
{
	BAutolock locker(cd_lock);
	SetSpeeds();
	UpdateSpeeds();
}

bool Closed(int fd)
{
	return fcntl(fd, F_GETFD) == -1;
}

} // namespace

TEST_F(DrivesTest, KeeperMarksTheFirstFactorAtOrAboveTheCurrentOne)
{
	struct Case
	{
		const char* name;
		const char* extra;
		const char* list;
		const char* markedBefore; // marked by hand before the pass, or null
		const char* marked;
	};
	const std::string six = Current(6), eight = Current(8), twenty = Current(20);
	const Case cases[] = {
	    {"A_SIX", six.c_str(), "4 8 16 *", NULL, "8"},
	    {"B_EIGHT", eight.c_str(), "4 8 16 *", NULL, "8"},
	    // Nothing reaches 20: the mark stays where it was.
	    {"C_TWENTY", twenty.c_str(), "4 8 16 *", "4", "4"},
	    // A speed that cannot be read counts as 0.
	    {"D_ZERO", "fail = mode_sense\n", "4 8 16 *", "16", "4"},
	    // Only the separator and "Scan...": nothing to mark.
	    {"E_NONE", eight.c_str(), NULL, NULL, ""},
	};
	for (const Case& c : cases) {
		Device(std::string(c.name) + "/raw", Drive(c.name, c.extra));
		if (c.list != NULL)
			StoreList(Identity(c.name).c_str(), c.list);
	}
	Discover();
	ASSERT_EQ(cd_count, (int32)std::size(cases));
	for (int32 i = 0; i < cd_count; i++) {
		if (cases[i].markedBefore == NULL)
			continue;
		BMenu* submenu = cd_table[i].submenu;
		for (int32 j = 0; j < submenu->CountItems(); j++) {
			if (strcmp(submenu->ItemAt(j)->Label(), cases[i].markedBefore) == 0)
				submenu->ItemAt(j)->SetMarked(true);
		}
	}

	{
		BAutolock locker(cd_lock);
		UpdateSpeeds();
	}

	for (int32 i = 0; i < cd_count; i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(MarkedLabel(cd_table[i].submenu), cases[i].marked);
	}
}

TEST_F(DrivesTest, KeeperStoresAndSavesTheMaximumOnceThenResendsIt)
{
	// The emulated drive's maximum is 7056 KB/s: factor 40.
	std::string path = Device("drive/raw", Drive("MAX"));
	Discover();
	ASSERT_EQ(cd_count, 1);
	ASSERT_FALSE(SettingsFileExists());

	Pass();
	EXPECT_EQ(StoredFactor(path), 40);
	ASSERT_TRUE(SettingsFileExists());
	PSettings saved;
	ASSERT_TRUE(saved.Load(kSettingsPath));
	EXPECT_EQ(saved.GetInt32(path.c_str(), -1), 40);

	// Later passes send the stored factor again and never save.
	std::filesystem::remove(SettingsFile());
	Pass();
	Pass();
	EXPECT_FALSE(SettingsFileExists());
	std::vector<std::string> log = Log("MAX");
	EXPECT_EQ(CommandsStarting(log, "bb"), std::vector<std::string>(3, SetSpeedCommand(40)));
	// One maximum read in the first pass, one current read per pass.
	EXPECT_EQ(CommandsStarting(log, "5a").size(), 4u);
}

TEST_F(DrivesTest, KeeperSendsAStoredFactorEveryPass)
{
	struct Case
	{
		const char* name;
		const char* extra;
		int32 stored; // -1: stored as "none"
		int32 sent;
	};
	const Case cases[] = {
	    {"A_EIGHT", "", 8, 8},
	    {"B_NONE", "", -1, 40},
	};
	std::vector<std::string> paths;
	for (const Case& c : cases) {
		paths.push_back(Device(std::string(c.name) + "/raw", Drive(c.name, c.extra)));
		StoreFactor(paths.back(), c.stored);
	}
	Discover();
	ASSERT_EQ(cd_count, (int32)std::size(cases));

	Pass();
	Pass();

	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(StoredFactor(paths[i]), cases[i].sent);
		EXPECT_EQ(CommandsStarting(Log(cases[i].name), "bb"),
		          std::vector<std::string>(2, SetSpeedCommand(cases[i].sent)));
	}
}

TEST_F(DrivesTest, AMaximumThatCannotBeReadIsNeverStored)
{
	// Until the drive can be read (no access yet, busy), each pass sends it
	// its maximum and stores nothing; a stored 0, which only such a failed
	// read ever wrote, counts as nothing stored.
	struct Case
	{
		const char* name;
		const char* extra;
		int32 stored; // before the passes; -1: none
		int32 storedAfter;
		std::vector<int> sent; // one factor a pass, -1: the maximum
	};
	// A pass reads the maximum and the current speed, five attempts each when
	// they fail: ten failures are one pass without access.
	const Case cases[] = {
	    {"A_NEVER", "fail = mode_sense\n", -1, -1, {-1, -1}},
	    {"B_LATER", "mode_sense_failures = 10\n", -1, 40, {-1, 40}},
	    {"C_HEALS", "", 0, 40, {40, 40}},
	    {"D_ZERO_UNREADABLE", "fail = mode_sense\n", 0, 0, {-1, -1}},
	};
	std::vector<std::string> paths;
	for (const Case& c : cases) {
		paths.push_back(Device(std::string(c.name) + "/raw", Drive(c.name, c.extra)));
		StoreFactor(paths.back(), c.stored);
	}
	Discover();
	ASSERT_EQ(cd_count, (int32)std::size(cases));
	Pass();
	// Not yet read: not stored.
	EXPECT_EQ(StoredFactor(paths[1]), -1);
	Pass();

	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(StoredFactor(paths[i]), cases[i].storedAfter);
		std::vector<std::string> sent;
		for (int factor : cases[i].sent)
			sent.push_back(SetSpeedCommand(factor));
		EXPECT_EQ(CommandsStarting(Log(cases[i].name), "bb"), sent);
	}
	PSettings saved;
	ASSERT_TRUE(saved.Load(kSettingsPath));
	EXPECT_EQ(saved.GetInt32(paths[1].c_str(), -1), 40);
	EXPECT_EQ(saved.GetInt32(paths[2].c_str(), -1), 40);
	EXPECT_EQ(saved.GetInt32(paths[0].c_str(), -1), -1);
}

TEST_F(DrivesTest, KeeperPassesOverADriveThatCannotBeOpened)
{
	std::string gone = Device("a/raw", Drive("GONE"));
	std::string stays = Device("b/raw", Drive("STAYS"));
	StoreFactor(stays, 8);
	Discover();
	ASSERT_EQ(cd_count, 2);
	unlink(gone.c_str());

	Pass();

	EXPECT_EQ(StoredFactor(gone), -1);
	EXPECT_EQ(CommandsStarting(Log("STAYS"), "bb"), std::vector<std::string>{SetSpeedCommand(8)});
}

TEST_F(DrivesTest, AFifoNamedRawHangsNeitherDiscoveryNorTheKeeper)
{
	// A FIFO where a raw file is expected is opened without waiting for a
	// writer, and is no drive: the geometry request fails on it.
	std::string real = Device("a/raw", Drive("REAL"));
	std::string fifo = Device("b/raw", "");
	std::filesystem::remove(fifo);
	ASSERT_TRUE(MakeFifo(fifo));
	StoreFactor(real, 8);

	ASSERT_TRUE(ReturnsWithoutAWriter(fifo, [this] { Discover(); }));
	ASSERT_EQ(cd_count, 1);
	EXPECT_EQ(cd_table[0].path, real.c_str());

	// A drive whose raw file became a FIFO after discovery is passed over.
	std::string turned = Device("c/raw", Drive("TURNED"));
	Discover();
	ASSERT_EQ(cd_count, 2);
	std::filesystem::remove(turned);
	ASSERT_TRUE(MakeFifo(turned));
	EXPECT_TRUE(ReturnsWithoutAWriter(turned, [] { Pass(); }));
	EXPECT_EQ(StoredFactor(turned), -1);
	EXPECT_EQ(CommandsStarting(Log("REAL"), "bb"), std::vector<std::string>{SetSpeedCommand(8)});
	EXPECT_EQ(DescriptorsOpenOn(turned), 0);
}

TEST_F(DrivesTest, KeeperKeepsOnlyTheDrivesOfTheLatestDiscovery)
{
	std::string kept = Device("a/raw", Drive("KEPT"));
	std::string dropped = Device("b/raw", Drive("DROPPED"));
	StoreList(Identity("DROPPED").c_str(), "4 8 *");

	// Before any discovery the table is empty: a pass sends nothing and
	// stores nothing, whatever the device tree holds.
	Pass();
	EXPECT_TRUE(Log("KEPT").empty());
	EXPECT_TRUE(Log("DROPPED").empty());
	EXPECT_FALSE(SettingsFileExists());

	Discover();
	ASSERT_EQ(cd_count, 2);
	// The next discovery no longer takes the second device for a CD drive,
	// though it still answers commands. Its entry stays behind in the table,
	// pointing to a submenu of the deleted menu; the keeper must not use it.
	Device("b/raw", Drive("DROPPED", "type = disk\n"));
	Discover();
	ASSERT_EQ(cd_count, 1);
	const size_t droppedBefore = Log("DROPPED").size();

	Pass();

	EXPECT_EQ(CommandsStarting(Log("KEPT"), "bb"), std::vector<std::string>{SetSpeedCommand(40)});
	EXPECT_EQ(Log("DROPPED").size(), droppedBefore);
	EXPECT_EQ(StoredFactor(dropped), -1);
}

TEST_F(DrivesTest, KeeperSharesTheStoreUnderItsLock)
{
	// Commands on another thread keep clearing the drive's factor and saving,
	// so that passes keep storing and saving its maximum meanwhile.
	std::string path = Device("drive/raw", Drive("SHARED"));
	Discover();
	ASSERT_EQ(cd_count, 1);

	std::atomic<bool> stop{false};
	std::thread commands([&] {
		while (!stop) {
			BAutolock locker(settings_lock);
			SETTINGS->SetInt32(path.c_str(), -1);
			SETTINGS->SetString("other", "4 8 *");
			SETTINGS->Save(kSettingsPath);
		}
	});
	for (int pass = 0; pass < 50; pass++)
		Pass();
	stop = true;
	commands.join();

	Pass();
	EXPECT_EQ(StoredFactor(path), 40);
	PSettings saved;
	ASSERT_TRUE(saved.Load(kSettingsPath));
	EXPECT_EQ(saved.GetInt32(path.c_str(), -1), 40);
	for (const std::string& command : CommandsStarting(Log("SHARED"), "bb"))
		EXPECT_EQ(command, SetSpeedCommand(40));
}

TEST_F(DrivesTest, DrivesOfOneIdentityKeepTheirOwnFactors)
{
	std::string one = Device("one/raw", Drive("TWIN", "", "one"));
	std::string two = Device("two/raw", Drive("TWIN", "", "two"));
	StoreList(Identity("TWIN").c_str(), "4 8 *");
	StoreFactor(one, 4);
	StoreFactor(two, 8);
	Discover();
	ASSERT_EQ(cd_count, 2);

	Pass();

	EXPECT_EQ(CommandsStarting(Log("one"), "bb"), std::vector<std::string>{SetSpeedCommand(4)});
	EXPECT_EQ(CommandsStarting(Log("two"), "bb"), std::vector<std::string>{SetSpeedCommand(8)});
}

TEST_F(DrivesTest, KeeperLeavesAHeldDriveAlone)
{
	std::string held = Device("a/raw", Drive("HELD"));
	std::string free = Device("b/raw", Drive("FREE"));
	StoreFactor(held, 8);
	StoreFactor(free, 8);
	Discover();
	const size_t before = Log("HELD").size();

	{
		DriveHold hold(held.c_str());
		// Holds nest: one release leaves the other in force.
		{
			DriveHold inner(held.c_str());
		}
		Pass();
		EXPECT_EQ(Log("HELD").size(), before);
		EXPECT_EQ(CommandsStarting(Log("FREE"), "bb").size(), 1u);
	}

	Pass();
	EXPECT_EQ(CommandsStarting(Log("HELD"), "bb"), std::vector<std::string>{SetSpeedCommand(8)});
}

TEST_F(DrivesTest, AHeldProbeKeepsTheKeeperOffTheDriveUntilItEnds)
{
	// The drive keeps 4 and 8 of the factors up to its maximum of 8.
	std::string path = Device("drive/raw", Drive("PROBED", "speeds = 704 1416\nlatency_ms = 1\n"));
	StoreFactor(path, 4);
	Discover();

	// Passes on another thread while the probe runs: none of them may send
	// the stored 4 between a factor the probe sets and its read-back.
	std::atomic<bool> stop{false};
	std::thread passes([&] {
		while (!stop)
			Pass();
	});
	int found[kSpeedTableSize];
	int counts[8];
	for (int& count : counts)
		count = ProbeHeldDrive(path.c_str(), found);
	stop = true;
	passes.join();

	for (int count : counts)
		EXPECT_EQ(count, 2);
	EXPECT_EQ(found[0], 4);
	EXPECT_EQ(found[1], 8);
	EXPECT_EQ(found[2], 0);
	// Released at the end: the next pass reaches the drive again.
	const size_t before = CommandsStarting(Log("PROBED"), "bb").size();
	Pass();
	EXPECT_EQ(CommandsStarting(Log("PROBED"), "bb").size(), before + 1);
}

TEST_F(DrivesTest, AHoldWaitsForThePassThatUsesTheDrive)
{
	std::string slow = Device("a/raw", Drive("SLOW", "latency_ms = 20\n"));
	StoreFactor(slow, 8);
	Discover();

	struct Passes
	{
		std::atomic<bool> stop{false};
		std::atomic<int32> count{0};
	} passes;
	thread_id thread = spawn_thread(
	    [](void* data) -> int32 {
		    Passes* passes = static_cast<Passes*>(data);
		    while (!passes->stop) {
			    Pass();
			    passes->count++;
			    // A breath between passes, as the keeper's pause is: the
			    // lock a pass holds is no queue, and passes back to back
			    // could keep the hold from it for a minute.
			    snooze(1000);
		    }
		    return 0;
	    },
	    "passes", B_NORMAL_PRIORITY, &passes);
	resume_thread(thread);
	ASSERT_TRUE(Eventually([&] { return !Log("SLOW").empty(); }));

	std::optional<DriveHold> hold(std::in_place, slow.c_str());
	// The hold is granted only once the request in flight is over and the
	// pass has closed the drive; from then on the passes no longer reach it,
	// not even to finish what they had started.
	EXPECT_EQ(DescriptorsOpenOn(slow), 0);
	const size_t granted = Log("SLOW").size();
	const int32 seen = passes.count;
	ASSERT_TRUE(Eventually([&] { return passes.count >= seen + 2; }));
	EXPECT_EQ(Log("SLOW").size(), granted);
	hold.reset();

	passes.stop = true;
	status_t result;
	wait_for_thread(thread, &result);
}

TEST_F(DrivesTest, KeeperThreadStartsWithAPassAndStopsWhenAsked)
{
	std::string path = Device("drive/raw", Drive("KEPT"));
	StoreFactor(path, 8);
	Discover();

	thread_id keeper = StartAutoUpdate(NULL);
	ASSERT_GT(keeper, 0);
	ASSERT_TRUE(Eventually([&] { return !CommandsStarting(Log("KEPT"), "bb").empty(); }));
	StopAutoUpdate(keeper);

	// Ended between passes: a pass always completes, so every SET CD SPEED
	// has its read-back.
	std::vector<std::string> log = Log("KEPT");
	EXPECT_EQ(CommandsStarting(log, "bb").size(), CommandsStarting(log, "5a").size());
}

TEST_F(DrivesTest, KeeperPausesASecondBetweenPasses)
{
	// What the keeper asks of the kernel, read as it asks it: the first look
	// does not wait, and each pause after a pass is a wait of one second on
	// its semaphore, cut short only by a stop.
	std::string path = Device("drive/raw", Drive("PACED"));
	StoreFactor(path, 8);
	Discover();

	BPrivate::SemaphoreWaitLog waits;
	thread_id keeper = StartAutoUpdate(NULL);
	ASSERT_GT(keeper, 0);
	auto keepersWaits = [&] {
		std::vector<BPrivate::SemaphoreWait> found;
		for (const BPrivate::SemaphoreWait& wait : waits.Waits()) {
			if (wait.thread == keeper)
				found.push_back(wait);
		}
		return found;
	};
	const bool paused = Eventually([&] { return keepersWaits().size() >= 2; });
	const size_t passes = CommandsStarting(Log("PACED"), "bb").size();
	StopAutoUpdate(keeper);

	ASSERT_TRUE(paused) << "the keeper never paused after its first pass";
	const std::vector<BPrivate::SemaphoreWait> asked = keepersWaits();
	EXPECT_EQ(asked[0].timeout, 0) << "the first pass does not come at once";
	EXPECT_GE(passes, 1u) << "no pass before the pause";
	for (size_t i = 1; i < asked.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(asked[i].semaphore, asked[0].semaphore);
		EXPECT_EQ(asked[i].count, 1);
		EXPECT_EQ(asked[i].flags & B_RELATIVE_TIMEOUT, uint32(B_RELATIVE_TIMEOUT));
		EXPECT_EQ(asked[i].timeout, 1000000) << "a pause of another length than a second";
	}
}

TEST_F(DrivesTest, KeeperNeverMeetsAMenuBeingRebuilt)
{
	// Menus rebuilt one after the other, as scans rebuild them, while the
	// keeper passes: each rebuild deletes the submenus that the table points
	// to. Under the sanitizers, a pass that met a deleted submenu or a
	// half-built table shows.
	std::string path = Device(
	    "drive/raw", Drive("BUSY", "speeds = 704 1416 7056\ncurrent = 1416\nlatency_ms = 2\n"));
	StoreList(Identity("BUSY").c_str(), "4 8 16 *");
	StoreFactor(path, 8);
	Discover();

	thread_id keeper = StartAutoUpdate(NULL);
	ASSERT_GT(keeper, 0);
	const bool twoPasses = Eventually([&] {
		Discover();
		return CommandsStarting(Log("BUSY"), "bb").size() >= 2;
	});
	StopAutoUpdate(keeper);

	ASSERT_TRUE(twoPasses);
	ASSERT_EQ(cd_count, 1);
	EXPECT_EQ(cd_table[0].submenu, fMenu->SubmenuAt(0));
	EXPECT_EQ(MarkedLabel(cd_table[0].submenu), "8");
}

TEST_F(DrivesTest, AKeeperStoppedBeforeItRunsMakesNoPass)
{
	std::string path = Device("drive/raw", Drive("NEVER"));
	StoreFactor(path, 8);
	Discover();
	const std::vector<std::string> discovered = Log("NEVER");

	// A keeper that has never run, as one stopped at once: it finds no
	// semaphore to pause on when it first runs.
	thread_id keeper = spawn_thread(AutoUpdate_func, "AutoUpdate_func", B_NORMAL_PRIORITY, NULL);
	ASSERT_GT(keeper, 0);
	StopAutoUpdate(keeper);

	EXPECT_EQ(Log("NEVER"), discovered);
}

TEST_F(DrivesTest, SpeedTaskSendsTheFactorAndClosesTheDescriptor)
{
	std::string path = Device("drive/raw", Drive("TASK"));
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);

	SetSpeedAsync(fd, 8);

	ASSERT_TRUE(Eventually([&] { return Closed(fd); }));
	EXPECT_EQ(CommandsStarting(Log("TASK"), "bb"), std::vector<std::string>{SetSpeedCommand(8)});
}

TEST_F(DrivesTest, SpeedTaskOwnsItsRecord)
{
	EXPECT_EQ(set_speed_async_func(NULL), 0);

	std::string path = Device("drive/raw", Drive("RECORD"));
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	// The task frees the record and closes the descriptor, once.
	EXPECT_EQ(set_speed_async_func(new speed_task{fd, -1}), 0);
	EXPECT_TRUE(Closed(fd));
	EXPECT_EQ(CommandsStarting(Log("RECORD"), "bb"), std::vector<std::string>{SetSpeedCommand(-1)});
}
