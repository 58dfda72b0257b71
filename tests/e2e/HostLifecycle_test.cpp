// The host's life as a desktop session sees it: ended by signals, started
// again at login only when it has items to bring back, gone after "Quit",
// and its output kept in a log that stays small.

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <Message.h>

#include "HostFixture.h"

namespace {

const char kVelarion[] = "VelarionDeskbarView";

class HostLifecycle : public HostFixture
{
protected:
	void AddTestItem()
	{
		ProgramResult add = Deskbar({"add", BuiltProgram("deskbar_test_item")});
		ASSERT_EQ(add.status, 0) << add.err;
	}

	std::string ArchivePath() const { return fSettingsDir + "/deskbar_items"; }

	int32 ArchivedItems() const
	{
		std::string bytes = ReadFile(ArchivePath());
		BMessage items;
		if (items.Unflatten(bytes.data(), ssize_t(bytes.size())) != B_OK)
			return -1;
		type_code type;
		int32 count = 0;
		items.GetInfo("item", &type, &count);
		return count;
	}

	// The archives of a quit with the test item, whose image has gone since.
	void KeepArchivesOfAGoneImage()
	{
		StartHost();
		AddTestItem();
		QuitHost();
		std::string bytes = ReadFile(ArchivePath());
		BMessage items;
		ASSERT_EQ(items.Unflatten(bytes.data(), ssize_t(bytes.size())), B_OK);
		BMessage entry;
		ASSERT_EQ(items.FindMessage("item", &entry), B_OK);
		entry.ReplaceString("path", "/nonexistent/add-on");
		BMessage stale(items.what);
		stale.AddMessage("item", &entry);
		std::string gone(size_t(stale.FlattenedSize()), '\0');
		stale.Flatten(gone.data(), ssize_t(gone.size()));
		WriteFile(ArchivePath(), gone);
	}

	// `deskbar serve ARGS` run to its end, with a bound in case it stays.
	ProgramResult ServeToTheEnd(const std::vector<std::string>& options)
	{
		std::vector<std::string> argv = {"/usr/bin/timeout", "20", BuiltProgram("deskbar"),
		                                 "serve"};
		argv.insert(argv.end(), options.begin(), options.end());
		return Run(argv);
	}

	// Chooses "Quit" in Velarion's own menu, as a person would.
	void ChooseQuit()
	{
		ASSERT_EQ(Deskbar({"press", kVelarion, "primary"}).status, 0);
		ProgramResult quit = Deskbar({"choose", "Quit"});
		ASSERT_EQ(quit.status, 0) << quit.err;
	}

	size_t CountOf(const std::string& text, const std::string& what) const
	{
		size_t count = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			count++;
		return count;
	}
};

TEST_F(HostLifecycle, EachSignalOfALogoutQuitsWithTheArchivesKept)
{
	const struct
	{
		const char* name;
		int signal;
	} kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
	for (const auto& c : kSignals) {
		SCOPED_TRACE(c.name);
		unlink(ArchivePath().c_str());
		StartHost();
		AddTestItem();
		ASSERT_EQ(kill(fHostPid, c.signal), 0);
		EXPECT_EQ(WaitForHostEnd(15), 0) << HostOutput();
		EXPECT_EQ(ArchivedItems(), 1);

		StartHost();
		EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
		QuitHost();
	}
}

TEST_F(HostLifecycle, AStuckItemDoesNotKeepASignalFromEndingTheHost)
{
	StartHost();
	AddTestItem();
	QuitHost();
	const std::string kept = ReadFile(ArchivePath());
	ASSERT_FALSE(kept.empty());

	// The restored item gets stuck in its press, and the window with it.
	std::string stuck = fRoot + "/stuck";
	std::string log = fRoot + "/own.log";
	fEnvironment["TEST_ITEM_STUCK_PRESS"] = stuck;
	StartHostWith({"--headless", "--log", log});
	pid_t press = StartProgram({BuiltProgram("deskbar"), "press", "TestItem", "primary"},
	                           fEnvironment, fRoot + "/press.log");
	ASSERT_GT(press, 0);
	ASSERT_TRUE(Eventually([&] { return access(stuck.c_str(), F_OK) == 0; }));

	ASSERT_EQ(kill(fHostPid, SIGTERM), 0);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(WaitForHostEnd(30), 1) << ReadFile(log);
	// Well before the item would have come back on its own.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
	EXPECT_EQ(ReadFile(ArchivePath()), kept);
	EXPECT_NE(ReadFile(log).find("the quit did not finish"), std::string::npos) << ReadFile(log);
	int status;
	waitpid(press, &status, 0);

	fEnvironment.erase("TEST_ITEM_STUCK_PRESS");
	StartHost();
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
}

TEST_F(HostLifecycle, LogoutAndLoginBringTheItemBackUntilItIsQuit)
{
	// No items kept: the autostart entry starts nothing.
	for (const char* archive : {"none", "empty"}) {
		SCOPED_TRACE(archive);
		if (std::string(archive) == "empty") {
			StartHost();
			QuitHost();
			ASSERT_EQ(ArchivedItems(), 0);
		}
		ProgramResult login = ServeToTheEnd({"--headless", "--if-items"});
		EXPECT_EQ(login.status, 0) << login.err;
		EXPECT_NE(Deskbar({"items"}).status, 0) << "a host runs";
	}

	StartHost();
	ProgramResult run = Run({BuiltProgram("Velarion")});
	ASSERT_EQ(run.status, 0) << run.err;
	ASSERT_EQ(kill(fHostPid, SIGTERM), 0);
	ASSERT_EQ(WaitForHostEnd(15), 0);

	// At the next login the item is back, and "Quit" ends it all.
	StartHostWith({"--headless", "--if-items"});
	EXPECT_EQ(Deskbar({"items"}).out, std::string(kVelarion) + "\n");
	ChooseQuit();
	EXPECT_EQ(WaitForHostEnd(15), 0) << HostOutput();
	EXPECT_EQ(ArchivedItems(), 0);
	ProgramResult login = ServeToTheEnd({"--headless", "--if-items"});
	EXPECT_EQ(login.status, 0) << login.err;
}

TEST_F(HostLifecycle, ALoginHostWithNothingToRestoreEnds)
{
	KeepArchivesOfAGoneImage();
	ProgramResult login = ServeToTheEnd({"--headless", "--if-items"});
	EXPECT_EQ(login.status, 0) << login.err;
	// Started at login, it has nobody at a terminal: what it says goes to the
	// log in the runtime folder, not into the session's output.
	EXPECT_EQ(login.err, "");
	EXPECT_EQ(login.out, "");
	std::string log = ReadFile(fRuntimeDir + "/deskbar.log");
	EXPECT_NE(log.find("cannot restore"), std::string::npos) << log;
	EXPECT_EQ(ArchivedItems(), 0);
}

TEST_F(HostLifecycle, AHostThePlatformStartsWaitsForItsItemEvenWithNothingRestored)
{
	// Started to take an item, it must not end before the item comes, even
	// when what was kept from the last session cannot be brought back.
	KeepArchivesOfAGoneImage();
	StartHostWith({"--headless", "--log", fRuntimeDir + "/deskbar.log"});
	EXPECT_EQ(WaitForHostEnd(0.5), -1) << "the host ended";
	AddTestItem();
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
}

TEST_F(HostLifecycle, OnlyAHostStartedByHandStaysWithoutItems)
{
	const struct
	{
		const char* how;
		std::vector<std::string> options;
		bool stays;
	} kCases[] = {
	    {"by hand", {"--headless"}, true},
	    {"by hand, logging elsewhere", {"--headless", "--log", "ROOT/elsewhere.log"}, true},
	    {"as the platform starts it", {"--headless", "--log", "RUNTIME/deskbar.log"}, false},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.how);
		std::vector<std::string> options = c.options;
		for (std::string& option : options) {
			if (option.starts_with("RUNTIME/"))
				option = fRuntimeDir + option.substr(7);
			if (option.starts_with("ROOT/"))
				option = fRoot + option.substr(4);
		}
		StartHostWith(options);
		AddTestItem();
		ASSERT_EQ(Deskbar({"remove", "TestItem"}).status, 0);
		if (c.stays) {
			EXPECT_EQ(Deskbar({"items"}).status, 0);
			EXPECT_EQ(WaitForHostEnd(0.5), -1) << "the host ended";
			QuitHost();
		} else {
			EXPECT_EQ(WaitForHostEnd(15), 0);
		}
	}
}

TEST_F(HostLifecycle, TheLogCountsRepeatsAndTheTerminalSeesEveryLine)
{
	// A drive that fails every speed command: the keeper's status line comes
	// once a second.
	std::string drive = fRoot + "/drive.log";
	WriteFile(fDeviceRoot + "/scsi/0/0/0/0/raw", "fail = set_speed\nlog = \"" + drive + "\"\n");
	const std::string line = "<SCSI Status: 02>\n";
	auto speedCommands = [&] {
		return CountOf(ReadFile(drive), "\nbb ") + ReadFile(drive).starts_with("bb ");
	};

	std::string log = fRoot + "/own.log";
	StartHostWith({"--headless", "--log", log});
	ASSERT_EQ(Run({BuiltProgram("Velarion")}).status, 0);
	ASSERT_TRUE(Eventually([&] { return speedCommands() >= 3; }));
	QuitHost();
	std::string written = ReadFile(log);
	EXPECT_EQ(CountOf(written, line), 1u) << written;
	size_t count = written.find(line + "last line repeated ");
	ASSERT_NE(count, std::string::npos) << written;
	EXPECT_GE(atoi(written.c_str() + count + line.size() + strlen("last line repeated ")), 2)
	    << written;
	EXPECT_EQ(HostOutput(), "") << "the host's output went past its log";

	// Without --log, as before: every line where the output goes.
	StartHost();
	ASSERT_TRUE(Eventually([&] { return CountOf(HostOutput(), line) >= 3; })) << HostOutput();
	EXPECT_EQ(CountOf(HostOutput(), "repeated"), 0u);
}

TEST_F(HostLifecycle, QtIsLoadedOnlyToShowItemsOnADesktop)
{
	auto loadsQt = [this] {
		std::string maps = ReadFile("/proc/" + std::to_string(fHostPid) + "/maps");
		EXPECT_FALSE(maps.empty());
		return maps.find("libQt6") != std::string::npos;
	};
	StartHost();
	AddTestItem();
	EXPECT_FALSE(loadsQt());
	QuitHost();

	StartDesktopHost();
	ASSERT_EQ(Deskbar({"items"}).out, "TestItem\n");
	EXPECT_TRUE(loadsQt());
}

} // namespace

TEST_F(HostLifecycle, ItemsAddedOrRemovedAreKeptEvenWhenTheHostIsKilled)
{
	StartHost();
	AddTestItem();
	ProgramResult run = Run({BuiltProgram("Velarion")});
	ASSERT_EQ(run.status, 0) << run.err;
	// Kept once the window has shown the item, which the program does not
	// wait for.
	EXPECT_TRUE(Eventually([this] { return ArchivedItems() == 2; }));
	ASSERT_EQ(kill(fHostPid, SIGKILL), 0);
	WaitForHostEnd(15);

	StartHostWith({"--headless", "--if-items"});
	EXPECT_EQ(Deskbar({"items"}).out, std::string("TestItem\n") + kVelarion + "\n");
	ASSERT_EQ(Deskbar({"remove", "TestItem"}).status, 0);
	EXPECT_TRUE(Eventually([this] { return ArchivedItems() == 1; }));
	ASSERT_EQ(kill(fHostPid, SIGKILL), 0);
	WaitForHostEnd(15);

	StartHostWith({"--headless", "--if-items"});
	EXPECT_EQ(Deskbar({"items"}).out, std::string(kVelarion) + "\n");
}

TEST_F(HostLifecycle, AHostProgramThatCannotBeRunIsSaidWithTheReason)
{
	StageBuild({"deskbar", "Velarion"});
	// Executable by its mode, but no program the kernel can run.
	WriteFile(fRoot + "/build/bin/deskbar", "not a program\n");
	ASSERT_EQ(chmod((fRoot + "/build/bin/deskbar").c_str(), 0755), 0);

	ProgramResult run = Run({BuiltProgram("Velarion")});
	EXPECT_NE(run.status, 0);
	EXPECT_NE(run.err.find("cannot start the Deskbar host: " + fRoot +
	                       "/build/bin/deskbar: " + strerror(ENOEXEC)),
	          std::string::npos)
	    << run.err;
	int connection = Connect();
	EXPECT_LT(connection, 0) << "a host runs";
	if (connection >= 0)
		close(connection);
}
