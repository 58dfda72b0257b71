// What the host and the program trust, and how they say what they refuse:
// folders and files that others can change, links and FIFOs where files are
// expected, and saves that fail.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <Message.h>

#include "FifoTrap.h"
#include "HostFixture.h"

namespace {

// Messages that the tests expect spell this owner as nobody, so the machine must give the id that
// name. Handing a path to it takes root, so the cases that do so are passed over or skipped for
// anyone else.
const uid_t kOtherUser = 65534; // nobody
const char kVelarion[] = "VelarionDeskbarView";
// AddDrive sets no vendor in the raw file, and this is the label the menu then shows. A menu line
// adds " >" to it for the submenu, while choose takes the bare label.
const char kDrive[] = "EMULATED OPTICAL DRIVE 1.00";

// Cuts at the last slash: /a/images/item gives /a/images. The path must hold a slash, since
// without one rfind gives npos and the whole text comes back.
std::string parent_of(const std::string& path)
{
	return path.substr(0, path.rfind('/'));
}

// Each search starts one character after the last hit, so overlapping hits count too: "aa" is in
// "aaa" twice. The tests use it where a line must be said exactly once, which a plain find could
// not show.
size_t CountOf(const std::string& text, const std::string& what)
{
	size_t count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		count++;
	return count;
}

class Trust : public HostFixture
{
protected:
	// Archives that name a copy of the test item at imagePath, as a host
	// that had it on its shelf leaves them.
	void KeepArchivesNaming(const std::string& imagePath)
	{
		std::filesystem::create_directories(std::filesystem::path(imagePath).parent_path());
		// A copy, since the callers change its mode and owner or put something else in its place,
		// which must not touch the built item that other tests use.
		std::filesystem::copy_file(BuiltProgram("deskbar_test_item"), imagePath,
		                           std::filesystem::copy_options::overwrite_existing);
		// Writable by its owner alone, so that the host accepts it on add; a caller spoils it only
		// afterwards. A failing ASSERT leaves just this helper, and the calling test goes on.
		ASSERT_EQ(chmod(imagePath.c_str(), 0755), 0);
		StartHost();
		ProgramResult add = Deskbar({"add", imagePath});
		ASSERT_EQ(add.status, 0) << add.err;
		QuitHost();
		// Without the path in the written archives, a later check that nothing was loaded would
		// pass merely because there was nothing to load.
		ASSERT_NE(ReadFile(fSettingsDir + "/deskbar_items").find(imagePath), std::string::npos);
	}

	// Whether the host process has the file mapped: loaded, even if it made
	// no item.
	bool HostLoaded(const std::string& path)
	{
		// The kernel lists a mapped file under its real path, so an image reached through a link
		// must be looked for where the link leads. It is a plain text search: a longer path that
		// begins with this one matches too.
		return ReadFile("/proc/" + std::to_string(fHostPid) + "/maps").find(path) !=
		       std::string::npos;
	}

	// Starts `deskbar serve ARGS` in the background and waits for its end:
	// its exit status, or -1 when it still ran after 15 s (then killed).
	int ServeUntilEnd(const std::vector<std::string>& options)
	{
		std::vector<std::string> argv = {BuiltProgram("deskbar"), "serve"};
		argv.insert(argv.end(), options.begin(), options.end());
		pid_t host = StartProgram(argv, fEnvironment, fRoot + "/host.log");
		int status = -1;
		// With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, so the
		// poll also reaps it and fills in status.
		bool ended = Eventually([&] { return waitpid(host, &status, WNOHANG) == host; });
		if (!ended) {
			kill(host, SIGKILL);
			waitpid(host, NULL, 0);
			return -1;
		}
		// A death by signal is told apart from an ordinary exit: SIGKILL, which is 9, gives 137. A
		// crash therefore cannot pass for the status 1 that the tests expect of a refusal.
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	void AddDrive(const std::string& log)
	{
		// The drive writes the commands it gets to this log as hex bytes, and the tests search it
		// for sequences such as "bb 00" to learn what reached the drive.
		WriteFile(fDeviceRoot + "/scsi/0/0/0/0/raw", "log = \"" + log + "\"\n");
	}
};

} // namespace

// One set of archives serves all the cases. Each case spoils a mode or an owner, checks what the
// login start, the host, the program and the quit say, then undoes the damage. The end shows that
// the archives were good throughout, so it was the folder that kept the item out.
TEST_F(Trust, ASettingsFolderOthersCanChangeIsRefusedAndNothingInItLoaded)
{
	std::string image = fRoot + "/images/item";
	KeepArchivesNaming(image);
	// Kept to compare with after each quit: a refused folder must not be written either, so these
	// bytes have to stay as they are.
	std::string planted = ReadFile(fSettingsDir + "/deskbar_items");
	const struct
	{
		const char* what;
		std::function<void()> make;
		std::string says;
		bool needsRoot;
	} kCases[] = {
	    {"writable by everyone", [&] { chmod(fSettingsDir.c_str(), 0777); },
	     fSettingsDir +
	         " is writable by everyone; no choice is read or kept there until you "
	         "run chmod go-w " +
	         fSettingsDir,
	     false},
	    {"writable by its group", [&] { chmod(fSettingsDir.c_str(), 0770); },
	     fSettingsDir + " is writable by its group", false},
	    {"a folder above writable by everyone", [&] { chmod(fRoot.c_str(), 0777); },
	     fRoot + " is writable by everyone", false},
	    {"another user's", [&] { ASSERT_EQ(chown(fSettingsDir.c_str(), kOtherUser, 0), 0); },
	     fSettingsDir + " belongs to nobody, not to you; no choice is read or kept there until "
	                    "you move it out of the way, or set BE_SETTINGS_DIR to a folder of your "
	                    "own",
	     true},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		// Passes over this one case rather than skipping the test, so the other cases still run
		// without root.
		if (c.needsRoot && geteuid() != 0)
			continue;
		c.make();
		// Both logs start empty for each case; otherwise a line left by the case before could
		// satisfy the search or spoil the count of one.
		unlink((fRoot + "/host.log").c_str());
		unlink((fRuntimeDir + "/deskbar.log").c_str());
		std::string line = "the settings folder " + fSettingsDir + " is refused, since " + c.says;

		// At login: nothing to do, and the log says why.
		EXPECT_EQ(ServeUntilEnd({"--headless", "--if-items"}), 1);
		std::string log = ReadFile(fRuntimeDir + "/deskbar.log");
		EXPECT_NE(log.find(line), std::string::npos) << log;

		// By hand: it serves, with none of the planted items.
		StartHost();
		EXPECT_EQ(Deskbar({"items"}).out, "");
		// An empty list is not proof enough: loading an image already runs its initialisers, even
		// when no item comes of it. So the process's own mappings are checked as well.
		EXPECT_FALSE(HostLoaded(image));
		EXPECT_EQ(CountOf(HostOutput(), line), 1u) << HostOutput();
		// The program says it too, where the person who started it sees it.
		ProgramResult run = Run({BuiltProgram("Velarion")});
		EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
		// A quit cannot keep the items there, and says so.
		ProgramResult quit = Deskbar({"quit"});
		// The failure to keep the items is reported through the status, yet it does not hold the
		// host back: it must still end.
		EXPECT_EQ(quit.status, 1);
		EXPECT_NE(quit.err.find("the items were not kept"), std::string::npos) << quit.err;
		EXPECT_TRUE(Eventually([this] { return !HostRunning(); }));
		EXPECT_EQ(ReadFile(fSettingsDir + "/deskbar_items"), planted);

		// Undoes every case at once, whichever one ran. The folder may belong to the other user at
		// this point, which root can still change; for anyone else the chown names the owner it
		// already has.
		ASSERT_EQ(chmod(fSettingsDir.c_str(), 0700), 0);
		ASSERT_EQ(chmod(fRoot.c_str(), 0700), 0);
		ASSERT_EQ(chown(fSettingsDir.c_str(), geteuid(), getegid()), 0);
	}

	// Sound again, the very same archives bring the item back.
	StartHost();
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
	EXPECT_TRUE(HostLoaded(image));
}

TEST_F(Trust, AnArchivedImageOthersCanChangeIsSkipped)
{
	const struct
	{
		const char* what;
		std::function<void(const std::string& image)> make;
		std::string says;
		bool needsRoot;
	} kCases[] = {
	    {"in a folder writable by everyone",
	     [&](const std::string& image) { chmod(parent_of(image).c_str(), 0777); },
	     "/images is writable by everyone", false},
	    {"writable by its group", [&](const std::string& image) { chmod(image.c_str(), 0775); },
	     "/images/item is writable by its group", false},
	    {"through an own link into a folder open to all",
	     [&](const std::string& image) {
		     // The archived path stays the same but now leads through the user's own link into a
		     // folder that others can change. The check has to judge the folder where the file
		     // really is, so the expected reason names /open and not /images.
		     std::filesystem::rename(parent_of(image), fRoot + "/open");
		     chmod((fRoot + "/open").c_str(), 0777);
		     symlink((fRoot + "/open").c_str(), parent_of(image).c_str());
	     },
	     "/open is writable by everyone", false},
	    {"another user's",
	     [&](const std::string& image) { ASSERT_EQ(chown(image.c_str(), kOtherUser, 0), 0); },
	     "/images/item belongs to nobody, not to you", true},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		if (c.needsRoot && geteuid() != 0)
			continue;
		// The link case leaves /images as a link, and remove_all deletes a link without following
		// it, so the folder behind it needs a removal of its own.
		std::filesystem::remove_all(fRoot + "/images");
		std::filesystem::remove_all(fRoot + "/open");
		std::string image = fRoot + "/images/item";
		KeepArchivesNaming(image);
		c.make(image);
		// KeepArchivesNaming has already run a host that wrote here; only the output of the next
		// one counts.
		unlink((fRoot + "/host.log").c_str());

		StartHost();
		EXPECT_EQ(Deskbar({"items"}).out, "");
		EXPECT_FALSE(HostLoaded(fRoot + "/images/item"));
		// Had the image been loaded through the link, the mappings would show it under this path
		// and the check above would miss it.
		EXPECT_FALSE(HostLoaded(fRoot + "/open/item"));
		EXPECT_NE(HostOutput().find("deskbar: not restoring an item from " + image + ": " + fRoot +
		                            c.says),
		          std::string::npos)
		    << HostOutput();
		QuitHost();
	}
}

TEST_F(Trust, TheLogIsNeverOpenedThroughAPlantedLink)
{
	std::string profile = fRoot + "/profile";
	WriteFile(profile, "the user's own\n");
	std::string log = fRuntimeDir + "/deskbar.log";
	// Opening the log for writing through this link would change the user's own file, so the test
	// ends by comparing its text.
	ASSERT_EQ(symlink(profile.c_str(), log.c_str()), 0);

	// In a runtime folder open to others, the folder is refused first.
	ASSERT_EQ(chmod(fRuntimeDir.c_str(), 0777), 0);
	// The link is in place already, but the folder's fault must be the one reported: in a folder
	// open to others, what a check of the link finds could be changed right after it.
	EXPECT_EQ(ServeUntilEnd({"--headless", "--log", log}), 1);
	EXPECT_NE(HostOutput().find("deskbar: the runtime directory " + fRuntimeDir +
	                            " (BE_RUNTIME_DIR) is not yours alone"),
	          std::string::npos)
	    << HostOutput();

	// In a sound one, the link itself is refused, by the host and by the
	// program that would start one.
	ASSERT_EQ(chmod(fRuntimeDir.c_str(), 0700), 0);
	unlink((fRoot + "/host.log").c_str());
	EXPECT_EQ(ServeUntilEnd({"--headless", "--log", log}), 1);
	EXPECT_NE(HostOutput().find("deskbar: cannot write the log " + log +
	                            ": it is a symbolic link, which is never followed there; remove "
	                            "it and start again\n"),
	          std::string::npos)
	    << HostOutput();
	ProgramResult run = Run({BuiltProgram("Velarion")});
	EXPECT_NE(run.err.find(log + ": it is a symbolic link"), std::string::npos) << run.err;
	// The program would have to open the log for the host it starts, so it has to give up before
	// starting one.
	EXPECT_EQ(HostsStarted(), 0);

	EXPECT_EQ(ReadFile(profile), "the user's own\n");
}

// A plain open of a FIFO waits until the other end is opened, so one in the place of a file could
// stop the host or the program for good. The steps go through the places that open a path: two
// logs, an item's image, a drive's log and the icon's output.
TEST_F(Trust, AFifoWhereAFileIsExpectedHangsNothing)
{
	std::string fifo = fRoot + "/fifo";
	ASSERT_TRUE(MakeFifo(fifo));

	// The host's own log.
	EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [&] {
		EXPECT_EQ(ServeUntilEnd({"--headless", "--log", fifo}), 1);
	}));
	EXPECT_NE(HostOutput().find("cannot write the log " + fifo + ": it is not a regular file"),
	          std::string::npos)
	    << HostOutput();

	// The log of a host that the program starts.
	std::string log = fRuntimeDir + "/deskbar.log";
	ASSERT_TRUE(MakeFifo(log));
	EXPECT_TRUE(ReturnsWithoutAWriter(log, [&] {
		ProgramResult run = Run({BuiltProgram("Velarion")});
		EXPECT_NE(run.err.find(log + ": it is not a regular file"), std::string::npos) << run.err;
	}));
	unlink(log.c_str());

	// An archived item's image.
	std::string image = fRoot + "/images/item";
	KeepArchivesNaming(image);
	// The swap comes after the archives are written, since the add needs a real image to load.
	ASSERT_EQ(unlink(image.c_str()), 0);
	ASSERT_TRUE(MakeFifo(image));
	unlink((fRoot + "/host.log").c_str());
	// StartHost has to come back although the image cannot be used: one bad archive costs its own
	// item and not the host.
	EXPECT_TRUE(ReturnsWithoutAWriter(image, [&] { StartHost(); }));
	EXPECT_NE(HostOutput().find("deskbar: not restoring an item from " + image +
	                            ": it is not a regular file"),
	          std::string::npos)
	    << HostOutput();
	QuitHost();

	// An emulated drive's log: the menu is built, and the keeper runs.
	AddDrive(fifo);
	StartHost();
	EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [&] {
		ProgramResult run = Run({BuiltProgram("Velarion")});
		EXPECT_EQ(run.status, 0) << run.err;
		EXPECT_EQ(Deskbar({"press", kVelarion, "primary"}).status, 0);
		EXPECT_TRUE(Deskbar({"menu"}).out.starts_with(std::string(kDrive) + " >\n"));
	}));

	// The icon's output.
	EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [&] {
		ProgramResult icon = Deskbar({"icon", kVelarion, fifo});
		EXPECT_EQ(icon.status, 1);
		EXPECT_EQ(icon.err, "deskbar: cannot write " + fifo + ": it is not a regular file\n");
	}));
}

TEST_F(Trust, ARuntimeFolderThatIsALinkIsNamedAsOne)
{
	// The target is a sound folder with mode 0700, so that the link is the only thing left to
	// refuse.
	std::string real = fRoot + "/real-run";
	ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
	std::string link = fRoot + "/linked-run";
	ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
	fEnvironment["BE_RUNTIME_DIR"] = link;
	const std::string says = "the runtime directory " + link +
	                         " (BE_RUNTIME_DIR) is a symbolic link, which is never followed: "
	                         "remove the link (rm " +
	                         link + ") and start again\n";

	// The same reason is said three times with different openings. The command exits with 2, as no
	// host answers it, while the serve and the program exit with 1.
	ProgramResult items = Deskbar({"items"});
	EXPECT_EQ(items.status, 2);
	EXPECT_EQ(items.err, "deskbar: no Deskbar host answers: " + says);
	EXPECT_EQ(ServeUntilEnd({"--headless"}), 1);
	EXPECT_EQ(HostOutput(), "deskbar: " + says);
	ProgramResult run = Run({BuiltProgram("Velarion")});
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "Velarion: " + says);
	// Nothing may have been made through the link before it was refused, neither a socket nor a
	// log.
	EXPECT_TRUE(std::filesystem::is_empty(real));
}

TEST_F(Trust, TheProgramFailsWhenTheRuntimeFolderIsNotTheUsersAlone)
{
	// Mode 0755 lets others read and enter but not write, and that is already too much for the
	// runtime folder.
	ASSERT_EQ(chmod(fRuntimeDir.c_str(), 0755), 0);
	ProgramResult run = Run({BuiltProgram("Velarion")});
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "Velarion: the runtime directory " + fRuntimeDir +
	                       " (BE_RUNTIME_DIR) is not yours alone: it is open to others (mode "
	                       "0755); run chmod 700 " +
	                       fRuntimeDir + "\n");
	EXPECT_EQ(HostsStarted(), 0);
}

TEST_F(Trust, SettingsLeftInTheOldPlaceKeepTheirChoices)
{
	// An older version's files, directly in the configuration folder.
	std::string config = fRoot + "/config";
	std::string raw = fDeviceRoot + "/scsi/0/0/0/0/raw";
	std::string drive = fRoot + "/drive.log";
	AddDrive(drive);
	BMessage settings;
	settings.AddInt32(raw.c_str(), 8);
	// Flatten writes into memory that the caller provides, so the buffer is given its full size
	// first.
	std::string bytes(size_t(settings.FlattenedSize()), '\0');
	ASSERT_EQ(settings.Flatten(bytes.data(), ssize_t(bytes.size())), B_OK);
	WriteFile(config + "/Velarion", bytes);
	// With this variable set, the folder it names would be used and the configuration folder never
	// looked at.
	fEnvironment.erase("BE_SETTINGS_DIR");
	fEnvironment["XDG_CONFIG_HOME"] = config;

	StartHost();
	ProgramResult run = Run({BuiltProgram("Velarion")});
	ASSERT_EQ(run.status, 0) << run.err;
	// The keeper sends the kept 8 (8 x 177 KB/s) to the drive.
	EXPECT_TRUE(Eventually([&] {
		// The speed is sent in KB/s as two bytes, high byte first: 8 x 177 is 1416, or 0x0588,
		// hence "05 88". It shows that the old choice was not just moved but put to use.
		return ReadFile(drive).find("bb 00 05 88") != std::string::npos;
	})) << ReadFile(drive);
	EXPECT_FALSE(std::filesystem::exists(config + "/Velarion"));
	BMessage moved;
	std::string kept = ReadFile(config + "/velarion/Velarion");
	ASSERT_EQ(moved.Unflatten(kept.data(), ssize_t(kept.size())), B_OK);
	int32 factor = 0;
	EXPECT_EQ(moved.FindInt32(raw.c_str(), &factor), B_OK);
	EXPECT_EQ(factor, 8);
}

TEST_F(Trust, AFullDiskIsSaidOnceAndTheChoiceKeptOnceSpaceReturns)
{
	AddDrive(fRoot + "/drive.log");
	// As root: the settings folder on a small tmpfs that only the host sees,
	// in a mount namespace of its own, reached through the host's root. As
	// anyone else: a folder that cannot be written stands in for a full one.
	bool full = geteuid() == 0;
	if (full) {
		// The words after the script become $0, the settings folder, and $1, the deskbar program,
		// so the paths need no quoting of their own. The exec lets the host take over the shell's
		// process, so fHostPid is the host itself, as the /proc path below needs.
		const char* const mountAndServe = "mount -t tmpfs -o size=64k,mode=0700 velarion-test "
		                                  "\"$0\" && exec \"$1\" serve --headless";
		fHostPid = StartProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
		                         "-c", mountAndServe, fSettingsDir, BuiltProgram("deskbar")},
		                        fEnvironment, fRoot + "/host.log");
		ASSERT_GT(fHostPid, 0);
		// Also stops waiting when the process has ended, as it does where mounting is not allowed;
		// the next check then tells that apart from a host that serves.
		ASSERT_TRUE(
		    Eventually([this] { return Deskbar({"items"}).status == 0 || !HostRunning(); }));
		ASSERT_TRUE(HostRunning()) << "no mount namespace here: " << HostOutput();
	} else {
		StartHost();
	}
	// The tmpfs is not visible at the plain path from here, so the test reads and fills it through
	// the host's root. The messages still name the plain path, which is the one the host uses.
	std::string seen =
	    full ? "/proc/" + std::to_string(fHostPid) + "/root" + fSettingsDir : fSettingsDir;
	std::string file = fSettingsDir + "/Velarion";
	auto runOutOfRoom = [&] {
		if (!full) {
			// Without write permission on the folder, no file can be made, renamed or removed in
			// it, though an existing one could still be overwritten in place.
			ASSERT_EQ(chmod(fSettingsDir.c_str(), 0500), 0);
			return;
		}
		std::ofstream filler(seen + "/filler", std::ios::binary);
		std::string block(4096, 'x');
		// Flushing each block brings the failure out at once, and the stream's failed state then
		// ends the loop. The 64 KB of the tmpfs hold at most sixteen blocks of 4096 bytes.
		while (filler.write(block.data(), std::streamsize(block.size())))
			filler.flush();
	};
	auto makeRoom = [&] {
		if (full)
			ASSERT_EQ(unlink((seen + "/filler").c_str()), 0);
		else
			ASSERT_EQ(chmod(fSettingsDir.c_str(), 0700), 0);
	};
	ASSERT_EQ(Run({BuiltProgram("Velarion")}).status, 0);
	auto choose = [&](const char* factor) {
		ASSERT_EQ(Deskbar({"press", kVelarion, "primary"}).status, 0);
		ProgramResult chosen = Deskbar({"choose", kDrive, factor});
		ASSERT_EQ(chosen.status, 0) << chosen.err << Deskbar({"menu"}).out;
	};
	// The results are not checked on purpose: a file that is absent or cannot be read leaves the
	// factor at 0, which none of the comparisons accept.
	auto stored = [&] {
		BMessage settings;
		std::string bytes = ReadFile(seen + "/Velarion");
		settings.Unflatten(bytes.data(), ssize_t(bytes.size()));
		int32 factor = 0;
		settings.FindInt32((fDeviceRoot + "/scsi/0/0/0/0/raw").c_str(), &factor);
		return factor;
	};
	// The speeds come from a scan: 10 16 24 32 40 for the drive's defaults.
	choose("Scan...");
	choose("16");
	ASSERT_EQ(stored(), 16);

	runOutOfRoom();
	const std::string failed = "cannot write " + file + ": " +
	                           (full ? "No space left on device" : "Permission denied") +
	                           "; the last choice will not be kept";
	// Two choices fail in a row, and the line must still appear only once. The file has to keep
	// the 16 from before, not a part of a newer save.
	choose("24");
	choose("32");
	EXPECT_EQ(CountOf(HostOutput(), failed), 1u) << HostOutput();
	EXPECT_EQ(stored(), 16);

	makeRoom();
	// Differs both from the 16 on disk and from the 32 chosen last, so finding 24 there proves
	// that this choice was saved.
	choose("24");
	EXPECT_EQ(stored(), 24);
	EXPECT_NE(HostOutput().find(file + " is written again"), std::string::npos) << HostOutput();
}

TEST_F(Trust, AConfigurationFolderOfRootsIsNamedWithTheFix)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a second user takes root";
	// The user is nobody; their ~/.config was made by root (a desktop program
	// run with sudo), so the settings folder cannot be made in it.
	std::string home = fRoot + "/home";
	std::string runtime = fRoot + "/nobody-run";
	StageBuild({"deskbar", "Velarion"});
	std::filesystem::create_directories(home + "/.config");
	ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
	// Only these two are handed over; .config stays with root, and that is the fault under test.
	for (const std::string& path : {home, runtime})
		ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
	std::map<std::string, std::string> environment = fEnvironment;
	environment.erase("BE_SETTINGS_DIR");
	environment["HOME"] = home;
	// An empty value counts as not set, so the folder falls back to .config under HOME.
	environment["XDG_CONFIG_HOME"] = "";
	environment["BE_RUNTIME_DIR"] = runtime;
	const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
	                                           "--clear-groups"};

	std::vector<std::string> serve = asNobody;
	serve.insert(serve.end(), {BuiltProgram("deskbar"), "serve", "--headless"});
	pid_t host = StartProgram(serve, environment, fRoot + "/host.log");
	ASSERT_GT(host, 0);
	std::vector<std::string> program = asNobody;
	program.push_back(BuiltProgram("Velarion"));
	bool listening = Eventually([&] { return std::filesystem::exists(runtime + "/deskbar"); });
	ProgramResult run, quit;
	// The results are only gathered here and judged after the host has ended. An ASSERT returns
	// from the test at once, and before that point it would leave the host running.
	if (listening) {
		run = RunProgram(program, environment);
		std::vector<std::string> command = asNobody;
		command.insert(command.end(), {BuiltProgram("deskbar"), "quit"});
		quit = RunProgram(command, environment);
	}
	if (!Eventually([&] { return waitpid(host, NULL, WNOHANG) == host; }, 10)) {
		kill(host, SIGKILL);
		waitpid(host, NULL, 0);
	}

	ASSERT_TRUE(listening) << HostOutput();
	const std::string line = "cannot make the settings folder " + home +
	                         "/.config/velarion: Permission denied; no choice is kept until you "
	                         "run sudo chown nobody " +
	                         home + "/.config";
	// The program works on without a place for its choices; it warns but does not fail.
	EXPECT_EQ(run.status, 0);
	EXPECT_TRUE(run.err.starts_with("Velarion: " + line + "\n")) << run.err;
	EXPECT_NE(HostOutput().find("deskbar: " + line), std::string::npos) << HostOutput();
	// The item's archive could not be kept either: the quit says so.
	EXPECT_EQ(quit.status, 1);
	EXPECT_EQ(quit.err, "deskbar: the items were not kept: cannot write " + home +
	                        "/.config/velarion/deskbar_items: Permission denied\n");
}

TEST_F(Trust, AFolderMadeByAnotherUserBetweenTheCheckAndTheSaveIsNeverWritten)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a second user takes root";
	// The configuration folder in a folder open to all, as /tmp is, and gone
	// while the host runs: another user may make it first.
	std::string shared = fRoot + "/shared";
	ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
	// A separate chmod, because the umask would take bits away from the mode given to mkdir.
	ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
	std::string config = shared + "/victim-config";
	std::string settings = config + "/velarion";
	std::string profile = fRoot + "/profile";
	WriteFile(profile, "the user's own\n");
	std::string pause = fRoot + "/pause";
	ASSERT_EQ(mkdir(pause.c_str(), 0700), 0);
	fEnvironment.erase("BE_SETTINGS_DIR");
	fEnvironment["XDG_CONFIG_HOME"] = config;

	// Only the host pauses, the first time it makes the folder once armed.
	fEnvironment["LD_PRELOAD"] = BuiltProgram("e2e_folder_pause.so");
	fEnvironment["FOLDER_PAUSE_NAME"] = "victim-config";
	fEnvironment["FOLDER_PAUSE_DIR"] = pause;
	const char* sanitizer = getenv("ASAN_OPTIONS");
	// AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as a
	// preloaded one is; this option turns that check off. Options already set are kept in front of
	// it.
	fEnvironment["ASAN_OPTIONS"] =
	    std::string(sanitizer != NULL ? sanitizer : "") + ":verify_asan_link_order=0";
	StartHost();
	// StartHost has passed these on already. Left in place, they would make the programs run below
	// load the pausing library too.
	for (const char* name : {"LD_PRELOAD", "FOLDER_PAUSE_NAME", "FOLDER_PAUSE_DIR"})
		fEnvironment.erase(name);
	ASSERT_EQ(Run({BuiltProgram("Velarion")}).status, 0);
	// Both files written, by the attach and by the add, before the folder goes.
	ASSERT_TRUE(Eventually([&] {
		return std::filesystem::exists(settings + "/Velarion") &&
		       std::filesystem::exists(settings + "/deskbar_items");
	})) << HostOutput();
	std::filesystem::remove_all(config);

	// "Quit" saves the settings, and the removal writes the archives.
	WriteFile(pause + "/armed", "");
	ASSERT_EQ(Deskbar({"press", kVelarion, "primary"}).status, 0);
	ProgramResult chosen;
	// The command may wait for the host's answer while the host waits for the go file, so it runs
	// in a thread and leaves the test free to plant the folders.
	std::thread quit([&] { chosen = Deskbar({"choose", "Quit"}); });
	bool paused = Eventually([&] { return std::filesystem::exists(pause + "/paused"); });
	if (paused) {
		// The other user's folders, with the user's files linked in them.
		for (const std::string& folder : {config, settings}) {
			EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
			EXPECT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
		}
		for (const char* name : {"Velarion", "deskbar_items"}) {
			std::string link = settings + "/" + name;
			EXPECT_EQ(symlink(profile.c_str(), link.c_str()), 0);
			// lchown changes the owner of the link itself; chown would follow it and give away the
			// user's own file.
			EXPECT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
		}
	}
	// Written even when no pause was seen, so that a host that pauses late is let go and the join
	// can return. The ASSERT waits until after the join, since destroying a thread that is not
	// joined ends the whole test program.
	WriteFile(pause + "/go", "");
	quit.join();
	ASSERT_TRUE(paused) << "the host made no settings folder";
	EXPECT_EQ(chosen.status, 0) << chosen.err;

	EXPECT_EQ(ReadFile(profile), "the user's own\n");
	EXPECT_TRUE(Eventually([&] {
		return HostOutput().find("the settings folder " + settings + " is refused, since " +
		                         settings + " belongs to nobody, not to you") != std::string::npos;
	})) << HostOutput();
}

TEST_F(Trust, ADamagedSettingsFileIsKeptAndSaidInTheHostsLog)
{
	std::string file = fSettingsDir + "/Velarion";
	const std::string damaged = "HMF1 and then the disk gave out";
	WriteFile(file, damaged);
	StartHost();
	ASSERT_EQ(Run({BuiltProgram("Velarion")}).status, 0);
	const std::string line = "Velarion: the settings file " + file + " is damaged; it is kept as " +
	                         file + ".damaged, and the defaults are used\n";
	EXPECT_TRUE(Eventually([&] { return HostOutput().find(line) != std::string::npos; }))
	    << HostOutput();
	// The damaged bytes are kept whole under the new name, so whatever can be saved from them is
	// still there.
	EXPECT_EQ(ReadFile(file + ".damaged"), damaged);
	// The defaults replace it right after the line.
	EXPECT_TRUE(Eventually([&] {
		BMessage defaults;
		std::string written = ReadFile(file);
		return defaults.Unflatten(written.data(), ssize_t(written.size())) == B_OK;
	}));
	QuitHost();
	// Counted after the quit, so that a repetition while the host is ending would show as well.
	EXPECT_EQ(CountOf(HostOutput(), line), 1u) << HostOutput();
}

TEST_F(Trust, ADrivePlantedWhereAnotherUserMayWriteIsNeverUsed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a second user takes root";
	// The other user reaches the device root, and no further.
	for (const std::string& folder : {fRoot, fRoot + "/dev"})
		ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
	std::string profile = fRoot + "/profile";
	std::string sound = fDeviceRoot + "/sound/raw";
	std::string planted = fDeviceRoot + "/planted";
	// What the other user writes: a drive whose log is the user's own file.
	const std::string plant =
	    "mkdir -p \"$0\" && printf 'vendor = \"PLANTED\"\\nlog = \"%s\"\\n' \"$1\" >\"$0/raw\"";
	// Runs as the other user instead of changing owners afterwards, so the files are theirs from
	// the start and the modes set by each case must really let them write.
	auto plantAsOther = [&] {
		ProgramResult made =
		    RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
		                "/bin/sh", "-c", plant, planted, profile});
		ASSERT_EQ(made.status, 0) << made.err;
	};
	const std::string fixedRoot = "; no drive is read there until you ";
	const std::string fixedFile = "; it is not used until you move it out of the way, or set "
	                              "BE_DEVICE_ROOT to a folder of your own";
	// A refused root hides the sound drive too, so soundListed is false there; a refused drive
	// folder or raw file costs only that one drive.
	const struct
	{
		const char* what;
		std::function<void()> plant;
		std::string says;
		bool soundListed;
	} kCases[] = {
	    {"a device root writable by everyone",
	     [&] {
		     ASSERT_EQ(chmod(fDeviceRoot.c_str(), 0777), 0);
		     plantAsOther();
	     },
	     "the device root " + fDeviceRoot + " is refused, since " + fDeviceRoot +
	         " is writable by everyone" + fixedRoot + "run chmod go-w " + fDeviceRoot,
	     false},
	    {"a device root of the other user's",
	     [&] {
		     ASSERT_EQ(chown(fDeviceRoot.c_str(), kOtherUser, kOtherUser), 0);
		     plantAsOther();
	     },
	     "the device root " + fDeviceRoot + " is refused, since " + fDeviceRoot +
	         " belongs to nobody, not to you" + fixedRoot +
	         "move it out of the way, or set BE_DEVICE_ROOT to a folder of your own",
	     false},
	    {"a drive folder of the other user's",
	     [&] {
		     ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
		     ASSERT_EQ(chown(planted.c_str(), kOtherUser, kOtherUser), 0);
		     plantAsOther();
	     },
	     "the raw device file " + planted + "/raw is refused, since " + planted +
	         " belongs to nobody, not to you" + fixedFile,
	     true},
	    {"a raw file of the other user's",
	     [&] {
		     ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
		     // Open just long enough for the other user to write the file. It is closed again
		     // below, so the folder passes and only the owner of the raw file is left to refuse.
		     ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
		     plantAsOther();
		     ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
	     },
	     "the raw device file " + planted + "/raw is refused, since " + planted +
	         "/raw belongs to nobody, not to you" + fixedFile,
	     true},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		WriteFile(profile, "the user's own\n");
		WriteFile(sound, "vendor = \"SOUND\"\nlog = \"" + fRoot + "/sound.log\"\n");
		// The commands counted below must come from this case alone.
		unlink((fRoot + "/sound.log").c_str());
		unlink((fRoot + "/host.log").c_str());
		c.plant();
		StartHost();
		ASSERT_EQ(Run({BuiltProgram("Velarion")}).status, 0);
		ASSERT_EQ(Deskbar({"press", kVelarion, "primary"}).status, 0);
		std::string menu = Deskbar({"menu"}).out;
		EXPECT_EQ(menu.find("PLANTED"), std::string::npos) << menu;
		// Compares with soundListed instead of expecting true, so it also fails when a sound drive
		// shows under a refused root.
		EXPECT_EQ(menu.starts_with("SOUND OPTICAL DRIVE 1.00 >\n"), c.soundListed) << menu;
		// The keeper's passes meanwhile reach the sound drive alone.
		if (c.soundListed) {
			EXPECT_TRUE(Eventually([&] {
				// Two speed commands show that the keeper has kept on working, so a planted drive
				// would have had its chance to write before the profile is read.
				return CountOf(ReadFile(fRoot + "/sound.log"), "bb 00") >= 2;
			})) << ReadFile(fRoot + "/sound.log");
		}
		EXPECT_EQ(ReadFile(profile), "the user's own\n");
		// The root is looked at more than once by now, but the reason may be said only once. The
		// line break makes the match run to the end of the line.
		EXPECT_EQ(CountOf(HostOutput(), c.says + "\n"), 1u) << HostOutput();
		QuitHost();
		// Without the archives the next host starts with an empty shelf, and the program adds its
		// item anew.
		unlink((fSettingsDir + "/deskbar_items").c_str());
		std::filesystem::remove_all(planted);
		ASSERT_EQ(chmod(fDeviceRoot.c_str(), 0755), 0);
		ASSERT_EQ(chown(fDeviceRoot.c_str(), 0, 0), 0);
	}
}
