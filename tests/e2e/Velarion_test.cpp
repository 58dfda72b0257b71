// Velarion end to end: the real program image against a real headless
// Deskbar host, on emulated drives, each test in a world of its own.

#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include <Message.h>

#include "HostFixture.h"

namespace {

const char kItem[] = "VelarionDeskbarView";
const char kPlextor[] = "PLEXTOR DVDR PX-716A 1.11";
const char kLG[] = "HL-DT-ST DVDRAM GH24NSD1 LG00";

class Velarion : public HostFixture
{
protected:
	void SetUp() override
	{
		HostFixture::SetUp();
		fPlextorRaw = fDeviceRoot + "/scsi/0/0/0/0/raw";
		fLGRaw = fDeviceRoot + "/scsi/1/0/0/0/raw";
		// Two drives as they report themselves; speeds in KB/s.
		WriteFile(fPlextorRaw, "vendor = \"PLEXTOR\"\n"
		                       "product = \"DVDR PX-716A\"\n"
		                       "revision = \"1.11\"\n"
		                       "speeds = 706 1411 2822 4234 5645 7056\n"
		                       "log = \"" +
		                           fRoot + "/plextor.log\"\n");
		WriteFile(fLGRaw, "vendor = \"HL-DT-ST\"\n"
		                  "product = \"DVDRAM GH24NSD1\"\n"
		                  "revision = \"LG00\"\n"
		                  "speeds = 1764 2822 4234 5645 7056 8467\n"
		                  "log = \"" +
		                      fRoot + "/lg.log\"\n");
		fSettingsPath = fSettingsDir + "/Velarion";
	}

	ProgramResult RunVelarion() { return Run({BuiltProgram("Velarion")}); }

	void Install()
	{
		StartHost();
		ProgramResult run = RunVelarion();
		ASSERT_EQ(run.status, 0) << run.err;
		ASSERT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n");
	}

	void OpenMenu()
	{
		ProgramResult press = Deskbar({"press", kItem, "primary"});
		ASSERT_EQ(press.status, 0) << press.err;
	}

	std::string Menu() { return Deskbar({"menu"}).out; }

	BMessage Settings()
	{
		std::string bytes = ReadFile(fSettingsPath);
		BMessage settings;
		settings.Unflatten(bytes.data(), ssize_t(bytes.size()));
		return settings;
	}

	void StoreSettings(const BMessage& settings)
	{
		ssize_t size = settings.FlattenedSize();
		std::string bytes(size_t(size), '\0');
		ASSERT_EQ(settings.Flatten(bytes.data(), size), B_OK);
		WriteFile(fSettingsPath, bytes);
	}

	int32 StoredFactor(const std::string& rawPath)
	{
		int32 factor = 0;
		Settings().FindInt32(rawPath.c_str(), &factor);
		return factor;
	}

	std::string StoredList(const char* identity)
	{
		const char* list = "";
		BMessage settings = Settings();
		settings.FindString(identity, &list);
		return list;
	}

	// A drive that takes every command and answers none: its latency is far
	// beyond any time-out.
	void WriteHungDrive()
	{
		WriteFile(fDeviceRoot + "/scsi/2/0/0/0/raw",
		          "latency_ms = 600000\nlog = \"" + fRoot + "/hung.log\"\n");
	}

	// Waits until a command reaches the hung drive (its log grows), which
	// then holds its sender for as long as the platform lets it.
	void WaitForATryOfTheHungDrive()
	{
		size_t seen = LogLines("hung.log");
		ASSERT_TRUE(Eventually([&] { return LogLines("hung.log") > seen; }, 40));
	}

	size_t LogLines(const std::string& log)
	{
		std::string text = ReadFile(fRoot + "/" + log);
		return size_t(std::count(text.begin(), text.end(), '\n'));
	}

	int32 ArchivedItems()
	{
		std::string bytes = ReadFile(fSettingsDir + "/deskbar_items");
		BMessage items;
		type_code type;
		int32 count = 0;
		if (items.Unflatten(bytes.data(), ssize_t(bytes.size())) == B_OK)
			items.GetInfo("item", &type, &count);
		return count;
	}

	// What the program says when it leaves its item in a headless host
	// that `host` reaches.
	static std::string HeadlessHint(const std::string& host)
	{
		return "BDeskbar: there is no display (DISPLAY, WAYLAND_DISPLAY), so the item is in a "
		       "headless Deskbar: \"" +
		       host + " items\" lists it; \"" + host + " press ITEM primary\", \"" + host +
		       " menu\" and \"" + host + " choose LABEL...\" use its menu; \"" + host +
		       " quit\" ends the host\n";
	}

	// The argument vector of a running process, one string per argument.
	std::vector<std::string> CommandLine(pid_t pid)
	{
		std::string all = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
		std::vector<std::string> args;
		for (size_t start = 0; start < all.size();) {
			size_t end = all.find('\0', start);
			args.push_back(all.substr(start, end - start));
			start = end == std::string::npos ? all.size() : end + 1;
		}
		return args;
	}

	bool LogHas(const std::string& log, const std::string& start)
	{
		std::string text = ReadFile(fRoot + "/" + log);
		return text.starts_with(start) || text.find("\n" + start) != std::string::npos;
	}

	std::string fPlextorRaw;
	std::string fLGRaw;
	std::string fSettingsPath;
};

} // namespace

TEST_F(Velarion, StartingTheProgramInstallsTheItemAndEndsAtOnce)
{
	StartHost();
	ProgramResult run = RunVelarion();
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n");
}

TEST_F(Velarion, WithoutAHostTheProgramStartsOneWithItsItem)
{
	// Started from a folder that could be a disc's mount point.
	std::string folder = fRoot + "/mounted disc";
	std::filesystem::create_directories(folder);
	ProgramResult run =
	    Run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", folder, BuiltProgram("Velarion")});
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "");
	std::string host = std::filesystem::canonical(BuiltProgram("deskbar")).string();
	EXPECT_EQ(run.err, HeadlessHint(host));
	ASSERT_TRUE(AdoptHost()) << "no host answers";
	EXPECT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n");
	// Detached, in a session of its own, its output in the runtime folder.
	EXPECT_NE(getsid(fHostPid), getsid(0));
	EXPECT_TRUE(std::filesystem::exists(fRuntimeDir + "/deskbar.log"));
	// Keeping no folder busy, and shown by a path with no detours.
	std::string procFolder = "/proc/" + std::to_string(fHostPid);
	EXPECT_EQ(std::filesystem::read_symlink(procFolder + "/cwd"), "/");
	std::vector<std::string> args = CommandLine(fHostPid);
	ASSERT_FALSE(args.empty());
	EXPECT_EQ(args[0], host);
	// With the program's environment: its settings and drives.
	OpenMenu();
	EXPECT_TRUE(Menu().starts_with(std::string(kPlextor) + " >\n")) << Menu();
}

TEST_F(Velarion, TheProgramRunWhileItsHostEndsWithTheLastItemGetsANewHost)
{
	// Removing the last item ends the host the program started; a program
	// run at that moment finds it quitting, and must not lose its item to it.
	for (int round = 0; round < 5; round++) {
		ASSERT_EQ(RunVelarion().status, 0);
		ASSERT_TRUE(AdoptHost()) << "round " << round;
		ASSERT_EQ(Deskbar({"remove", kItem}).status, 0);
		ProgramResult again = RunVelarion();
		EXPECT_EQ(again.status, 0) << again.err;
		ASSERT_TRUE(AdoptHost()) << "round " << round
		                         << ": no host after the second program: " << again.err;
		EXPECT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n") << "round " << round;
		ASSERT_EQ(Deskbar({"remove", kItem}).status, 0);
		ASSERT_TRUE(Eventually([this] { return Deskbar({"items"}).status == 2; }));
	}
}

TEST_F(Velarion, TheProgramRunWhileAQuitWaitsForAStuckItemGetsANewHost)
{
	// The test item gets stuck in its press, and the window with it, for a
	// minute.
	std::string stuck = fRoot + "/stuck";
	fEnvironment["TEST_ITEM_STUCK_PRESS"] = stuck;
	StartHost();
	ASSERT_EQ(Deskbar({"add", BuiltProgram("deskbar_test_item")}).status, 0);
	pid_t press = StartProgram({BuiltProgram("deskbar"), "press", "TestItem", "primary"},
	                           fEnvironment, fRoot + "/press.log");
	ASSERT_GT(press, 0);
	ASSERT_TRUE(Eventually([&] { return access(stuck.c_str(), F_OK) == 0; }));

	pid_t quit = StartProgram({BuiltProgram("deskbar"), "quit"}, fEnvironment, fRoot + "/quit.log");
	ASSERT_GT(quit, 0);
	// Once the host has the quit, it takes no item, whatever its window does:
	// a file that is no add-on is refused for that before it is looked at.
	ASSERT_TRUE(Eventually([&] {
		return Deskbar({"add", stuck}).err.find("the Deskbar is quitting") != std::string::npos;
	}));
	const int quittingHost = fHostPid;
	ProgramResult run = RunVelarion();
	EXPECT_EQ(run.status, 0) << run.err;

	int status = -1;
	ASSERT_EQ(waitpid(quit, &status, 0), quit);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
	EXPECT_EQ(ReadFile(fRoot + "/quit.log"),
	          "deskbar: the host did not finish quitting within 5 s (an item is stuck)\n");
	// The host that quit ended at that deadline, and said so.
	EXPECT_EQ(WaitForHostEnd(15), 1);
	EXPECT_NE(HostOutput().find("the quit did not finish within 5 s (an item is stuck)"),
	          std::string::npos)
	    << HostOutput();
	waitpid(press, &status, 0);

	// The item is in a new host, beside the one that came back from the archives.
	ASSERT_TRUE(AdoptHost()) << run.err;
	EXPECT_NE(fHostPid, quittingHost);
	EXPECT_EQ(Deskbar({"items"}).out, std::string("TestItem\n") + kItem + "\n");
	EXPECT_TRUE(Eventually([this] { return ArchivedItems() == 2; }));
}

TEST_F(Velarion, TwoProgramsStartedAtOnceEndWithOneHostAndOneItem)
{
	std::vector<pid_t> programs;
	for (const char* log : {"/first.log", "/second.log"})
		programs.push_back(StartProgram({BuiltProgram("Velarion")}, fEnvironment, fRoot + log));
	for (pid_t program : programs) {
		int status = -1;
		ASSERT_EQ(waitpid(program, &status, 0), program);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
	EXPECT_EQ(HostsStarted(), 1);
	ASSERT_TRUE(AdoptHost());
	EXPECT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n");
}

TEST_F(Velarion, AHostThatEndsBeforeItTakesRequestsIsReportedAtOnceWithItsLog)
{
	// The lock of a host that runs, held here: the host started for the
	// program leaves at once, and nobody listens.
	int lock = open((fRuntimeDir + "/deskbar.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	auto start = std::chrono::steady_clock::now();
	ProgramResult run = RunVelarion();
	auto took = std::chrono::steady_clock::now() - start;
	close(lock);
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "");
	std::string log = fRuntimeDir + "/deskbar.log";
	EXPECT_EQ(run.err, "BDeskbar: the Deskbar host ended before it took requests; see its log, " +
	                       log + "\n");
	EXPECT_NE(ReadFile(log).find("already running"), std::string::npos) << ReadFile(log);
	// Told by the host's end, not by the 10 s that a host may take to start.
	EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(Velarion, AHostThatNeverAnswersIsGivenUpOnAndNoOtherIsStarted)
{
	SilentHost stuck(fRuntimeDir + "/deskbar");
	ProgramResult run = RunVelarion();
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "BDeskbar: no Deskbar host answers in time; see its log, " + fRuntimeDir +
	                       "/deskbar.log\n");
	EXPECT_EQ(HostsStarted(), 0);
}

TEST_F(Velarion, AnItemTheHostRefusesFailsTheProgramWithTheHostsReason)
{
	SilentHost refusing(fRuntimeDir + "/deskbar", "the shelf takes no more items");
	ProgramResult run = RunVelarion();
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.err,
	          "BDeskbar: the item was not put into the Deskbar: the shelf takes no more items\n");
	EXPECT_EQ(HostsStarted(), 0);
}

TEST_F(Velarion, HelpAndVersionAnswerAndEveryOtherArgumentIsIgnored)
{
	const std::string usage = "usage: Velarion [--help | --version]\n";
	const struct
	{
		std::vector<std::string> args;
		std::string out; // the start of what it prints
		bool installs;
	} cases[] = {
	    {{"--help"}, usage, false},
	    {{"-h"}, usage, false},
	    {{"--version"}, "Velarion (Velarion) 1.0a\n", false},
	    {{"anything", "--version"}, "Velarion (Velarion) 1.0a\n", false},
	    {{"anything", "-x"}, "", true},
	    {{"--", "--help"}, "", true},
	};
	StartHost();
	for (const auto& test : cases) {
		SCOPED_TRACE(test.args[0] + " " + (test.args.size() > 1 ? test.args[1] : ""));
		std::vector<std::string> argv = {BuiltProgram("Velarion")};
		argv.insert(argv.end(), test.args.begin(), test.args.end());
		ProgramResult run = Run(argv);
		EXPECT_EQ(run.status, 0) << run.err;
		if (test.out.empty()) {
			EXPECT_EQ(run.out, "");
		} else {
			EXPECT_TRUE(run.out.starts_with(test.out)) << run.out;
		}
		EXPECT_EQ(Deskbar({"items"}).out, test.installs ? std::string(kItem) + "\n" : "");
		Deskbar({"remove", kItem});
	}
}

TEST_F(Velarion, WithoutADisplayTheProgramSaysHowToDriveTheHeadlessHost)
{
	std::string folder = std::filesystem::canonical(BuiltProgram("deskbar")).parent_path();
	// A headless host that runs already: what the program can see decides.
	const struct
	{
		const char* name;
		std::map<std::string, std::string> environment;
		std::string hint;
	} cases[] = {
	    {"no display", {}, HeadlessHint(folder + "/deskbar")},
	    {"an X display", {{"DISPLAY", ":99"}}, ""},
	    {"a Wayland display", {{"WAYLAND_DISPLAY", "wayland-9"}}, ""},
	};
	StartHost();
	for (const auto& test : cases) {
		SCOPED_TRACE(test.name);
		std::map<std::string, std::string> environment = fEnvironment;
		for (const auto& [name, value] : test.environment)
			environment[name] = value;
		ProgramResult run = RunProgram({BuiltProgram("Velarion")}, environment);
		EXPECT_EQ(run.status, 0);
		EXPECT_EQ(run.err, test.hint);
		EXPECT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n");
		Deskbar({"remove", kItem});
	}
	QuitHost();

	// A host started from a folder whose name a shell would split is named
	// so that the line can be pasted.
	std::string spaced = fRoot + "/Velarion's host";
	std::filesystem::create_directories(spaced);
	std::filesystem::create_symlink(BuiltProgram("deskbar"), spaced + "/deskbar");
	fHostPid = StartProgram({spaced + "/deskbar", "serve", "--headless"}, fEnvironment,
	                        fRoot + "/host.log");
	ASSERT_TRUE(Eventually([this] { return Deskbar({"items"}).status == 0; }));
	ProgramResult quoted = RunVelarion();
	EXPECT_EQ(quoted.err, HeadlessHint("'" + fRoot + "/Velarion'\\''s host/deskbar'"));
	QuitHost();

	// A host found on the PATH is named as people type it.
	fEnvironment["PATH"] = folder + ":/usr/bin:/bin";
	ProgramResult run = RunVelarion();
	EXPECT_EQ(run.err, HeadlessHint("deskbar"));
	EXPECT_TRUE(AdoptHost());
}

TEST_F(Velarion, RunningTheProgramTwiceLeavesOneItem)
{
	Install();
	ProgramResult again = RunVelarion();
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_EQ(Deskbar({"items"}).out, std::string(kItem) + "\n");
}

TEST_F(Velarion, TheItemAttachesWithAFifoForItsSettingsAndMakesAMissingFolder)
{
	// A FIFO neither blocks the attach nor is replaced.
	ASSERT_EQ(mkfifo(fSettingsPath.c_str(), 0600), 0);
	Install();
	OpenMenu();
	EXPECT_TRUE(Menu().starts_with(std::string(kPlextor) + " >\n")) << Menu();
	struct stat st;
	ASSERT_EQ(lstat(fSettingsPath.c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	QuitHost();

	// A new account without its settings folder: the defaults are saved.
	std::filesystem::remove_all(fSettingsDir);
	Install();
	// The item attaches, and saves, on the window thread: a press is handled
	// after it.
	OpenMenu();
	EXPECT_EQ(StoredFactor("UpdateInterval"), -1);
	ASSERT_EQ(stat(fSettingsDir.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Velarion, TheMenuListsEachDriveByIdentityWithItsStoredList)
{
	BMessage settings;
	settings.AddString(kPlextor, "4 8 16 *");
	StoreSettings(settings);
	Install();
	OpenMenu();
	EXPECT_EQ(Menu(), std::string(kPlextor) +
	                      " >\n"
	                      "  4\n"
	                      "  8\n"
	                      "  16\n"
	                      "  -\n"
	                      "  Scan...\n" +
	                      kLG +
	                      " >\n"
	                      "  -\n"
	                      "  Scan...\n"
	                      "-\n"
	                      "About\n"
	                      "-\n"
	                      "Quit\n");
}

TEST_F(Velarion, OnlyAFloppyBelowTheDeviceRootHidesADrive)
{
	// A device root whose own path names a floppy shows its drives; a drive
	// in a floppy's folder below the root is never opened.
	const std::string root = fRoot + "/floppy/dev/disk";
	WriteFile(root + "/scsi/0/0/0/0/raw", ReadFile(fPlextorRaw));
	WriteFile(root + "/floppy0/raw", "vendor = \"TEAC\"\nlog = \"" + fRoot + "/teac.log\"\n");
	fEnvironment["BE_DEVICE_ROOT"] = root;
	Install();
	OpenMenu();
	EXPECT_EQ(Menu(), std::string(kPlextor) + " >\n"
	                                          "  -\n"
	                                          "  Scan...\n"
	                                          "-\n"
	                                          "About\n"
	                                          "-\n"
	                                          "Quit\n");
	EXPECT_EQ(ReadFile(fRoot + "/teac.log"), "");
}

TEST_F(Velarion, PrimaryAndSecondaryOpenTheMenuTertiaryOnlyClosesAnOpenOne)
{
	Install();
	for (const char* button : {"primary", "secondary"}) {
		SCOPED_TRACE(button);
		ASSERT_EQ(Deskbar({"press", kItem, button}).status, 0);
		EXPECT_TRUE(Menu().ends_with("-\nAbout\n-\nQuit\n")) << Menu();
	}
	// The press closes the open menu, as a click outside it would, and the
	// tertiary button alone opens none.
	ASSERT_EQ(Deskbar({"press", kItem, "tertiary"}).status, 0);
	EXPECT_EQ(Deskbar({"menu"}).status, 1);
}

TEST_F(Velarion, TheHostsLogNamesTheDriveBeyondTheSixteenth)
{
	// Fifteen more after the two of every test, all after them in the walk.
	for (int i = 0; i < 15; i++) {
		char folder[16];
		snprintf(folder, sizeof(folder), "/zz/%02d/raw", i);
		WriteFile(fDeviceRoot + folder, "product = \"EXTRA\"\n");
	}
	Install();
	OpenMenu();
	const std::string menu = Menu();
	size_t extras = 0;
	for (size_t at = menu.find("EMULATED EXTRA 1.00 >\n"); at != std::string::npos;
	     at = menu.find("EMULATED EXTRA 1.00 >\n", at + 1))
		extras++;
	EXPECT_EQ(extras, 14u) << menu;
	const std::string line = "Velarion: the menu holds 16 drives, so these have no submenu and no "
	                         "speed is kept for them: " +
	                         fDeviceRoot + "/zz/14/raw\n";
	EXPECT_NE(HostOutput().find(line), std::string::npos) << HostOutput();
}

TEST_F(Velarion, ChoosingAFactorSetsTheDriveAndStoresTheFactor)
{
	BMessage settings;
	settings.AddString(kPlextor, "4 8 16 *");
	StoreSettings(settings);
	Install();
	OpenMenu();
	ASSERT_EQ(Deskbar({"choose", kPlextor, "8"}).status, 0);

	// Stored before choose returns; sent by a task of its own: 8 x 177 KB/s.
	EXPECT_EQ(StoredFactor(fPlextorRaw), 8);
	EXPECT_TRUE(Eventually([this] { return LogHas("plextor.log", "bb 00 05 88 "); }))
	    << ReadFile(fRoot + "/plextor.log");
	// The keeper marks the speed that the drive now reports.
	OpenMenu();
	EXPECT_TRUE(Eventually([this] { return Menu().find("\n  * 8\n") != std::string::npos; }))
	    << Menu();
}

TEST_F(Velarion, ADvdDriveThatIgnoresSetCdSpeedIsSetAndKeptWithSetStreaming)
{
	// With a DVD in it, the LG takes SET CD SPEED and does nothing with it.
	WriteFile(fLGRaw, "vendor = \"HL-DT-ST\"\n"
	                  "product = \"DVDRAM GH24NSD1\"\n"
	                  "revision = \"LG00\"\n"
	                  "speeds = 1764 2822 4234 5645 7056 8467\n"
	                  "medium = dvd\n"
	                  "honours = set_streaming\n"
	                  "log = \"" +
	                      fRoot + "/lg.log\"\n");
	BMessage settings;
	settings.AddString(kLG, "16 24 48 *");
	StoreSettings(settings);
	Install();
	OpenMenu();
	ASSERT_EQ(Deskbar({"choose", kLG, "16"}).status, 0);

	// 16 x 177 = 2832 KB per 1000 ms, right after SET CD SPEED.
	const std::string streaming16 = "b6 00 00 00 00 00 00 00 00 00 1c 00";
	EXPECT_TRUE(Eventually([&] { return LogHas("lg.log", streaming16); }));
	OpenMenu();
	EXPECT_TRUE(Eventually([this] { return Menu().find("\n  * 16\n") != std::string::npos; }))
	    << Menu();
	// The keeper keeps it: one SET STREAMING after each of its SET CD SPEEDs,
	// the disc read once. The choice's own speed task may meet a pass (a pass
	// begun before the choice was stored may even send the old factor), so
	// the pairs are judged in the passes that begin once the choice is kept.
	const size_t kept = ReadFile(fRoot + "/lg.log").size();
	const auto linesSinceKept = [&] {
		std::vector<std::string> lines;
		std::istringstream log(ReadFile(fRoot + "/lg.log").substr(kept));
		for (std::string line; std::getline(log, line);)
			lines.push_back(line);
		return lines;
	};
	EXPECT_TRUE(Eventually([&] {
		size_t passes = 0;
		for (const std::string& line : linesSinceKept())
			passes += line.starts_with("bb 00 0b 10 ff ff") ? 1 : 0;
		return passes >= 3;
	}));
	// The first pass after the mark may have begun before it, and the last
	// may be under way as the log is read.
	std::vector<std::string> lines = linesSinceKept();
	size_t first = 0;
	while (first < lines.size() && !lines[first].starts_with("bb "))
		first++;
	size_t pairs = 0;
	for (size_t i = first; i + 1 < lines.size(); i++) {
		if (lines[i].starts_with("bb ")) {
			EXPECT_TRUE(lines[i].starts_with("bb 00 0b 10 ff ff")) << i << ": " << lines[i];
			EXPECT_EQ(lines[i + 1], streaming16) << i;
			pairs++;
		}
	}
	EXPECT_GE(pairs, 2u);
	size_t configurations = 0;
	std::istringstream log(ReadFile(fRoot + "/lg.log"));
	for (std::string line; std::getline(log, line);)
		configurations += line.starts_with("46 ") ? 1 : 0;
	EXPECT_EQ(configurations, 1u);
	OpenMenu();
	EXPECT_NE(Menu().find("\n  * 16\n"), std::string::npos) << Menu();

	// A scan finds the factors the drive keeps for the disc.
	ASSERT_EQ(Deskbar({"choose", kLG, "Scan..."}).status, 0);
	EXPECT_EQ(StoredList(kLG), "10 16 24 32 40 48 *");
	// The CD drive beside it never gets SET STREAMING.
	EXPECT_FALSE(LogHas("plextor.log", "b6 "));
}

TEST_F(Velarion, TheKeeperStoresEachDrivesMaximumWhenNoFactorIsStored)
{
	Install();
	EXPECT_TRUE(Eventually([this] {
		return StoredFactor(fPlextorRaw) == 40 && StoredFactor(fLGRaw) == 48;
	})) << ReadFile(fSettingsPath);
}

TEST_F(Velarion, ScanStoresTheMergedListAndTheMenuShowsIt)
{
	BMessage settings;
	settings.AddString(kPlextor, "6 *");
	StoreSettings(settings);
	Install();
	OpenMenu();
	ASSERT_EQ(Deskbar({"choose", kPlextor, "Scan..."}).status, 0);
	EXPECT_EQ(StoredList(kPlextor), "4 6 8 16 24 32 40 *");

	OpenMenu();
	std::string menu = Menu();
	std::string plextor = menu.substr(0, menu.find(kLG));
	// Marks come and go with the keeper; the labels stay.
	for (size_t at; (at = plextor.find("* ")) != std::string::npos;)
		plextor.erase(at, 2);
	EXPECT_EQ(plextor, std::string(kPlextor) + " >\n  4\n  6\n  8\n  16\n  24\n  32\n  40\n"
	                                           "  -\n  Scan...\n");
}

TEST_F(Velarion, AboutShowsTheAlert)
{
	Install();
	OpenMenu();
	ASSERT_EQ(Deskbar({"choose", "About"}).status, 0);
	// The alert is shown from a thread of its own.
	std::string alerts;
	ASSERT_TRUE(Eventually([&] { return !(alerts = Deskbar({"alerts"}).out).empty(); }));
	EXPECT_TRUE(alerts.starts_with("About\tVelarion 1.0a\\n\\n")) << alerts;
	EXPECT_TRUE(alerts.ends_with("\tOk\n")) << alerts;
	EXPECT_EQ(std::count(alerts.begin(), alerts.end(), '\n'), 1);
	ASSERT_EQ(Deskbar({"dismiss"}).status, 0);
	EXPECT_EQ(Deskbar({"alerts"}).out, "");
}

TEST_F(Velarion, QuitSavesTheSettingsAndRemovesTheItem)
{
	Install();
	ASSERT_TRUE(Eventually([this] { return StoredFactor(fPlextorRaw) == 40; }));
	ASSERT_EQ(unlink(fSettingsPath.c_str()), 0);
	OpenMenu();
	ASSERT_EQ(Deskbar({"choose", "Quit"}).status, 0);
	EXPECT_EQ(Deskbar({"items"}).out, "");
	EXPECT_EQ(StoredFactor(fPlextorRaw), 40);
	EXPECT_EQ(StoredFactor(fLGRaw), 48);
}

TEST_F(Velarion, TheNextHostBringsTheItemBackFromItsArchive)
{
	Install();
	QuitHost();
	StartHost();
	ASSERT_TRUE(Eventually([this] { return Deskbar({"items"}).out == std::string(kItem) + "\n"; }));
	OpenMenu();
	std::string menu = Menu();
	EXPECT_TRUE(menu.starts_with(std::string(kPlextor) + " >\n")) << menu;
	EXPECT_TRUE(menu.ends_with("-\nAbout\n-\nQuit\n")) << menu;
}

TEST_F(Velarion, TheIconShowsTheDiscOnTheGreySquare)
{
	Install();
	std::string path = fRoot + "/icon.png";
	ProgramResult icon = Deskbar({"icon", kItem, path});
	ASSERT_EQ(icon.status, 0) << icon.err;
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
	image.format = PNG_FORMAT_RGBA;
	std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
	ASSERT_TRUE(png_image_finish_read(&image, NULL, rgba.data(), 0, NULL));
	ASSERT_EQ(image.width, 16u);
	auto pixel = [&](int x, int y) {
		const ptrdiff_t at = ptrdiff_t{y * 16 + x} * 4;
		return std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 4);
	};
	// The hole of the disc shows the grey square; the speed line is orange.
	EXPECT_EQ(pixel(9, 7), (std::vector<uint8_t>{185, 185, 185, 255}));
	std::vector<uint8_t> line = pixel(2, 7);
	EXPECT_GT(line[0], 200);
	EXPECT_LT(line[2], 80);
}

TEST_F(Velarion, DrivesThatComeAndGoWhileTheHostRunsChangeTheMenuWithinTwoSeconds)
{
	const std::string teacRaw = fDeviceRoot + "/scsi/2/0/0/0/raw";
	const char kTeac[] = "TEAC DV-W28E 1.0B";
	BMessage settings;
	settings.AddString(kTeac, "4 8 16 *");
	settings.AddInt32(teacRaw.c_str(), 8);
	StoreSettings(settings);
	Install();
	auto menuHas = [this](const std::string& text) {
		OpenMenu();
		return Menu().find(text) != std::string::npos;
	};
	ASSERT_TRUE(menuHas(std::string(kPlextor) + " >\n"));
	ASSERT_FALSE(menuHas(kTeac));

	// Plugged in: the raw file appears whole, as the platform writes them.
	WriteFile(fRoot + "/teac.raw", "vendor = \"TEAC\"\n"
	                               "product = \"DV-W28E\"\n"
	                               "revision = \"1.0B\"\n"
	                               "speeds = 1764 2822 4234 5645 7056\n"
	                               "log = \"" +
	                                   fRoot + "/teac.log\"\n");
	std::filesystem::create_directories(std::filesystem::path(teacRaw).parent_path());
	ASSERT_EQ(rename((fRoot + "/teac.raw").c_str(), teacRaw.c_str()), 0);
	EXPECT_TRUE(Eventually([&] { return menuHas(std::string(kTeac) + " >\n  4\n  "); }, 2))
	    << Menu();
	// Its stored factor 8, 8 x 177 KB/s, from the keeper.
	EXPECT_TRUE(Eventually([this] { return LogHas("teac.log", "bb 00 05 88 "); }, 2))
	    << ReadFile(fRoot + "/teac.log");
	EXPECT_TRUE(menuHas(std::string(kPlextor) + " >\n")) << "the drives already there stay";

	// Pulled out, with all its directories.
	std::filesystem::remove_all(fDeviceRoot + "/scsi/0");
	EXPECT_TRUE(Eventually([&] { return !menuHas(kPlextor); }, 2)) << Menu();
	EXPECT_TRUE(menuHas(kTeac));
	EXPECT_TRUE(menuHas(kLG));
}

TEST_F(Velarion, ADriveThatBecomesReadableOrUnreadableWhileTheHostRunsComesAndGoes)
{
	// Root reads every file whatever its mode: the host and the program run
	// as an ordinary user, as on a desktop.
	if (geteuid() == 0) {
		fRunAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
		StageBuild({"deskbar", "Velarion"});
		for (const auto& item : std::filesystem::recursive_directory_iterator(fRoot))
			ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0) << item.path();
		ASSERT_EQ(chown(fRoot.c_str(), 65534, 65534), 0);
	}
	ASSERT_EQ(chmod(fLGRaw.c_str(), 0), 0);
	Install();
	auto menuHas = [this](const std::string& text) {
		OpenMenu();
		return Menu().find(text) != std::string::npos;
	};
	ASSERT_TRUE(menuHas(std::string(kPlextor) + " >\n")) << Menu();
	ASSERT_FALSE(menuHas(kLG)) << "the drive cannot be read yet";

	ASSERT_EQ(chmod(fLGRaw.c_str(), 0644), 0);
	EXPECT_TRUE(Eventually([&] { return menuHas(std::string(kLG) + " >\n"); }, 2)) << Menu();
	// Its maximum, 48 x 177 KB/s, stored and sent by the keeper.
	EXPECT_TRUE(Eventually([this] { return LogHas("lg.log", "bb 00 21 30 "); }, 2))
	    << ReadFile(fRoot + "/lg.log");

	ASSERT_EQ(chmod(fLGRaw.c_str(), 0200), 0);
	EXPECT_TRUE(Eventually([&] { return !menuHas(kLG); }, 2)) << Menu();
	EXPECT_TRUE(menuHas(kPlextor));
}

TEST_F(Velarion, AHungDriveLeavesAChoiceOnAnotherDriveAndItsOwnScanAnsweredInSeconds)
{
	BMessage settings;
	settings.AddString(kPlextor, "4 8 16 *");
	StoreSettings(settings);
	WriteHungDrive();
	// The test item makes the host's limit on a drive command one second.
	fEnvironment["TEST_ITEM_DRIVE_LIMIT_MS"] = "1000";
	StartHost();
	ASSERT_EQ(Deskbar({"add", BuiltProgram("deskbar_test_item")}).status, 0);
	ProgramResult run = RunVelarion();
	ASSERT_EQ(run.status, 0) << run.err;
	// Kept once shown, not only at a quit that the hung drive might hold up.
	EXPECT_TRUE(Eventually([this] { return ArchivedItems() == 2; }));

	// Chosen while the keeper waits on the hung drive.
	WaitForATryOfTheHungDrive();
	OpenMenu();
	auto start = std::chrono::steady_clock::now();
	ProgramResult choose = Deskbar({"choose", kPlextor, "8"});
	EXPECT_EQ(choose.status, 0) << choose.err;
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	EXPECT_EQ(StoredFactor(fPlextorRaw), 8);
	EXPECT_TRUE(Eventually([this] { return LogHas("plextor.log", "bb 00 05 88 "); }));

	// The hung drive answered no INQUIRY; its scan finds nothing, quickly.
	OpenMenu();
	ASSERT_NE(Menu().find("Error! >\n"), std::string::npos) << Menu();
	start = std::chrono::steady_clock::now();
	ProgramResult scan = Deskbar({"choose", "Error!", "Scan..."});
	EXPECT_EQ(scan.status, 0) << scan.err;
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
	EXPECT_EQ(StoredList("Error!"), "*");
}

TEST_F(Velarion, WhileAHungDriveIsTriedPressesChoicesAndScansOfTheOtherAreAnswered)
{
	BMessage settings;
	settings.AddString(kPlextor, "4 8 16 *");
	StoreSettings(settings);
	WriteHungDrive();
	// Set by the test item: one second for the first time-out, so that the
	// start is quick; then, from its press on, five minutes for each try of
	// the hung drive, which takes ten.
	const std::string limits = fRoot + "/limits";
	WriteFile(limits, "1000 200\n");
	fEnvironment["TEST_ITEM_DRIVE_LIMITS_FILE"] = limits;
	StartHost();
	ASSERT_EQ(Deskbar({"add", BuiltProgram("deskbar_test_item")}).status, 0);
	ProgramResult run = RunVelarion();
	ASSERT_EQ(run.status, 0) << run.err;
	WriteFile(limits, "300000 200\n");
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	WaitForATryOfTheHungDrive();

	// Each bounded far below the try under way: a command that waited for it
	// would be ended by its bound, and fail.
	auto bounded = [this](const std::vector<std::string>& args) {
		std::vector<std::string> argv = {"/usr/bin/timeout", "30", BuiltProgram("deskbar")};
		argv.insert(argv.end(), args.begin(), args.end());
		return Run(argv);
	};
	// Marks come and go with the keeper; the labels stay.
	auto labels = [this] {
		std::string menu = Menu();
		for (size_t at; (at = menu.find("* ")) != std::string::npos;)
			menu.erase(at, 2);
		return menu;
	};
	const size_t tries = LogLines("hung.log");
	ProgramResult press = bounded({"press", kItem, "primary"});
	ASSERT_EQ(press.status, 0) << press.err;
	EXPECT_EQ(labels(), std::string(kPlextor) + " >\n  4\n  8\n  16\n  -\n  Scan...\n" + kLG +
	                        " >\n  -\n  Scan...\nError! >\n  -\n  Scan...\n-\nAbout\n-\nQuit\n");
	ProgramResult choose = bounded({"choose", kPlextor, "8"});
	EXPECT_EQ(choose.status, 0) << choose.err;
	EXPECT_EQ(StoredFactor(fPlextorRaw), 8);
	EXPECT_TRUE(Eventually([this] { return LogHas("plextor.log", "bb 00 05 88 "); }));

	ASSERT_EQ(bounded({"press", kItem, "primary"}).status, 0);
	ProgramResult scan = bounded({"choose", kPlextor, "Scan..."});
	EXPECT_EQ(scan.status, 0) << scan.err;
	EXPECT_EQ(StoredList(kPlextor), "4 8 16 24 32 40 *");
	ASSERT_EQ(bounded({"press", kItem, "primary"}).status, 0);
	EXPECT_TRUE(labels().starts_with(std::string(kPlextor) +
	                                 " >\n  4\n  8\n  16\n  24\n  32\n  40\n  -\n  Scan...\n"))
	    << Menu();
	// All the while, the hung drive got nothing but the one try.
	EXPECT_EQ(LogLines("hung.log"), tries);
}

TEST_F(Velarion, ASecondProgramWhileADriveHangsLeavesTheHostAnswering)
{
	// The platform's own limit: a try of the hung drive holds the drive
	// table (in the menu's build or the keeper's pass) longer than a command
	// waits for the host, and a second view's keeper waits for that table.
	WriteHungDrive();
	Install();
	WaitForATryOfTheHungDrive();

	pid_t again = StartProgram({BuiltProgram("Velarion")}, fEnvironment, fRoot + "/again.log");
	ASSERT_GT(again, 0);
	for (int i = 0; i < 3; i++) {
		ProgramResult items = Deskbar({"items"});
		EXPECT_EQ(items.status, 0) << items.err;
		EXPECT_EQ(items.out, std::string(kItem) + "\n");
		usleep(500000);
	}
	int status = -1;
	ASSERT_EQ(waitpid(again, &status, 0), again);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(fRoot + "/again.log");
	// A press is taken once the first time-out has freed the window; a quit
	// that met that time-out would end the host at the quit's deadline.
	EXPECT_EQ(Deskbar({"press", kItem, "primary"}).status, 0);
}
