/*
 * These tests cover how files are replaced as a whole, through a BFile opened to erase its file
 * and through BPrivate::replace_file. New content becomes visible under the file's name at a Sync
 * or at closing, and a failed write leaves the old content there. The tests also check the mode of
 * the new file, the clearing of leftover temporaries, the making of the settings folder and the
 * messages on standard error. Directory listings before and after show whether a temporary was
 * left behind.
 */
#include <FileReplacement.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <File.h>
#include <FileDescriptor.h>

#include "OutputCapture.h"
#include "StorageFixture.h"

namespace {

// Gives 0 for a file that cannot be examined, which matches none of the modes expected below.
mode_t mode_of(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes with the file size limited to 4 KiB, so that a write of more fails
// part way, even for root.
ssize_t write_beyond_the_limit(BFile& file)
{
	std::string big(size_t{64} * 1024, 'b');
	struct rlimit saved;
	getrlimit(RLIMIT_FSIZE, &saved);
	// The soft limit alone is lowered; the hard limit stays, so the saved value can be set again
	// without privileges.
	struct rlimit limited = saved;
	limited.rlim_cur = 4096;
	// By default the signal ends the process. Ignored, it lets the write past the limit fail with
	// EFBIG instead.
	signal(SIGXFSZ, SIG_IGN);
	setrlimit(RLIMIT_FSIZE, &limited);
	ssize_t result = file.Write(big.data(), big.size());
	// The limit holds for the whole process, so it is lifted before returning; otherwise later
	// writes of the test run would fail too.
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, SIG_DFL);
	return result;
}

} // namespace

TEST(FileReplacementTest, WhatIsNotARegularFileIsNeitherOpenedNorReplaced)
{
	TemporaryDirectory tree;
	ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0600), 0);
	ASSERT_EQ(symlink((tree / "fifo").c_str(), (tree / "link to fifo").c_str()), 0);
	ASSERT_EQ(symlink("/dev/null", (tree / "link to device").c_str()), 0);
	std::vector<std::string> before = DirectoryListing(tree.Path());

	for (const char* name : {"fifo", "link to fifo", "link to device"}) {
		std::string path = tree / name;
		for (uint32 mode : {uint32(B_READ_ONLY), uint32(B_READ_WRITE), uint32(0x602)}) {
			// Opening a FIFO normally waits for the other end, and no process opens it here. The
			// guard turns such a wait into a failed check instead of a test run that never ends.
			HangGuard guard;
			BFile file(path.c_str(), mode);
			EXPECT_EQ(file.InitCheck(), B_NOT_ALLOWED) << name << " mode " << mode;
			EXPECT_FALSE(guard.Fired()) << name << " mode " << mode;
		}
		HangGuard guard;
		EXPECT_EQ(BPrivate::replace_file(path.c_str(), "x", 1, 0600), B_NOT_ALLOWED) << name;
		EXPECT_FALSE(guard.Fired()) << name;
	}
	// The same listing shows that no temporary was left by the refused calls.
	EXPECT_EQ(DirectoryListing(tree.Path()), before);
	struct stat st;
	ASSERT_EQ(lstat((tree / "fifo").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	// The link itself must remain, because a rename over its name would have put a regular file in
	// its place.
	EXPECT_EQ(std::filesystem::read_symlink(tree / "link to device"), "/dev/null");
}

TEST(FileReplacementTest, AnErasedFileKeepsItsOldContentUntilTheNewIsWhole)
{
	TemporaryDirectory tree;
	std::string path = tree / "file";
	WriteFile(path, "old");

	BFile file(path.c_str(), B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE);
	ASSERT_EQ(file.InitCheck(), B_OK);
	ASSERT_EQ(file.Write("new", 3), 3);
	// The name still leads to the old content, while reading through the same BFile already gives
	// what was written.
	EXPECT_EQ(ReadFile(path), "old");
	char back[3];
	EXPECT_EQ(file.ReadAt(0, back, 3), 3);
	EXPECT_EQ(std::string(back, 3), "new");

	EXPECT_EQ(file.Sync(), B_OK);
	EXPECT_EQ(ReadFile(path), "new");
	// Once replaced, the file is written in place.
	EXPECT_EQ(file.Write("er", 2), 2);
	EXPECT_EQ(file.Sync(), B_OK);
	file.Unset();
	EXPECT_EQ(ReadFile(path), "newer");
	EXPECT_EQ(DirectoryListing(tree.Path()), std::vector<std::string>{"file"});
}

TEST(FileReplacementTest, ClosingReplacesOnlyWhatWasWrittenWhole)
{
	const struct
	{
		const char* what;
		const char* write; // NULL: nothing; "": a write that fails
		bool sync;
		// Looked at only when sync is true; the cases without it carry B_OK as a filler.
		status_t synced;
		const char* content;
	} kCases[] = {
	    {"written and closed", "new", false, B_OK, "new"},
	    {"written and synced", "new", true, B_OK, "new"},
	    {"nothing written, closed", NULL, false, B_OK, "old"},
	    {"nothing written, synced: an empty file", NULL, true, B_OK, ""},
	    {"a failed write, closed", "", false, B_OK, "old"},
	    {"a failed write, synced", "", true, B_IO_ERROR, "old"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		TemporaryDirectory tree;
		std::string path = tree / "file";
		WriteFile(path, "old");
		{
			// The inner scope ends the BFile's life, so the content is checked after it has been
			// closed.
			BFile file(path.c_str(), B_WRITE_ONLY | B_ERASE_FILE);
			ASSERT_EQ(file.InitCheck(), B_OK);
			if (c.write != NULL && c.write[0] != '\0') {
				EXPECT_EQ(file.Write(c.write, strlen(c.write)), ssize_t(strlen(c.write)));
			} else if (c.write != NULL) {
				// The result may be a short count or an error; both differ from the full 64 KiB.
				EXPECT_NE(write_beyond_the_limit(file), 64 * 1024);
			}
			if (c.sync) {
				// With nothing written this still puts the erased, empty file in place, whereas
				// closing without a Sync keeps "old".
				EXPECT_EQ(file.Sync(), c.synced);
				// A failure is reported again, never turned into success.
				EXPECT_EQ(file.Sync(), c.synced);
			}
		}
		EXPECT_EQ(ReadFile(path), c.content);
		EXPECT_EQ(DirectoryListing(tree.Path()), std::vector<std::string>{"file"});
	}
}

TEST(FileReplacementTest, TheNewFileKeepsTheOldOnesMode)
{
	TemporaryDirectory tree;
	for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
		std::string path = tree / "file";
		WriteFile(path, "old");
		// Set explicitly, because the mode WriteFile leaves may depend on the umask, or on the
		// round before, as the file stays between rounds.
		ASSERT_EQ(chmod(path.c_str(), mode), 0);
		{
			BFile file(path.c_str(), 0x602);
			ASSERT_EQ(file.Write("new", 3), 3);
		}
		EXPECT_EQ(mode_of(path), mode);
		// The 0666 asked for does not count here: an existing file's own mode wins.
		ASSERT_EQ(BPrivate::replace_file(path.c_str(), "again", 5, 0666), B_OK);
		EXPECT_EQ(mode_of(path), mode);
		EXPECT_EQ(ReadFile(path), "again");
	}

	// A new file: the mode asked for, less the umask.
	mode_t saved = umask(022);
	EXPECT_EQ(BPrivate::replace_file((tree / "new").c_str(), "x", 1, 0666), B_OK);
	EXPECT_EQ(BPrivate::replace_file((tree / "private").c_str(), "x", 1, 0600), B_OK);
	BFile created((tree / "created").c_str(), 0x602);
	// Closed while the umask is still 022, so 0666 becomes 0644 whether the mode is settled at
	// opening or at closing. 0600 has no bits that this umask takes away.
	created.Unset();
	umask(saved);
	EXPECT_EQ(mode_of(tree / "new"), mode_t(0644));
	EXPECT_EQ(mode_of(tree / "private"), mode_t(0600));
	EXPECT_EQ(mode_of(tree / "created"), mode_t(0644));
}

TEST(FileReplacementTest, ASaveRemovesOnlyTemporariesThatNoProcessHolds)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	WriteFile(path, "old");
	// The pattern is a dot, the file's name, a dot and sixteen lower-case hexadecimal digits. The
	// names in kKept each miss it in one point.
	const char* const kHeld = ".Velarion.0123456789abcdef";
	const char* const kLeftByAKill = ".Velarion.fedcba9876543210";
	const char* const kKept[] = {
	    ".Velarion.0123",             // too short for one of ours
	    ".Velarion.0123456789ABCDEF", // not our digits
	    ".Other.0123456789abcdef",    // another file's
	    "Velarion.0123456789abcdef",  // not hidden
	};
	WriteFile(tree / kHeld, "writing");
	WriteFile(tree / kLeftByAKill, "killed");
	for (const char* name : kKept)
		WriteFile(tree / name, "other");
	// A lock through a description of its own stands for another process.
	BPrivate::FileDescriptor held(open((tree / kHeld).c_str(), O_RDONLY | O_CLOEXEC));
	// An flock lock belongs to the open file description, so it also stands against another
	// opening of the file in this same process. It must be held before the save below, which
	// removes the unlocked leftover.
	ASSERT_EQ(flock(held.Get(), LOCK_EX), 0);

	ASSERT_EQ(BPrivate::replace_file(path.c_str(), "new", 3, 0600), B_OK);

	EXPECT_EQ(ReadFile(path), "new");
	EXPECT_TRUE(std::filesystem::exists(tree / kHeld));
	EXPECT_FALSE(std::filesystem::exists(tree / kLeftByAKill));
	for (const char* name : kKept)
		EXPECT_TRUE(std::filesystem::exists(tree / name)) << name;
}

TEST(FileReplacementTest, TheSettingsFolderIsMadeBeforeItsFirstFile)
{
	TemporaryDirectory tree;
	std::string settings = tree / "home/.config";
	ScopedEnvironment environment;
	environment.Set("BE_SETTINGS_DIR", settings);

	{
		BFile file("/boot/home/config/settings/Velarion", B_WRITE_ONLY | B_CREATE_FILE);
		// Neither "home" nor ".config" exists before this; both are made, with mode 0700.
		ASSERT_EQ(file.InitCheck(), B_OK);
	}
	EXPECT_TRUE(std::filesystem::is_regular_file(settings + "/Velarion"));
	EXPECT_EQ(mode_of(settings), mode_t(0700));
	EXPECT_EQ(mode_of(tree / "home"), mode_t(0700));

	std::filesystem::remove_all(tree / "home");
	// The host path of the settings folder works like the Be path used above, and through
	// replace_file as well.
	ASSERT_EQ(BPrivate::replace_file((settings + "/deskbar_items").c_str(), "x", 1, 0600), B_OK);
	EXPECT_EQ(ReadFile(settings + "/deskbar_items"), "x");

	// Only the settings folder: below it, or elsewhere, no folder is made.
	BFile below("/boot/home/config/settings/sub/file", B_WRITE_ONLY | B_CREATE_FILE);
	// The settings folder exists again by now, so the missing part is "sub", which is not made.
	EXPECT_EQ(below.InitCheck(), B_ENTRY_NOT_FOUND);
	BFile elsewhere((tree / "missing/file").c_str(), 0x602);
	EXPECT_EQ(elsewhere.InitCheck(), B_ENTRY_NOT_FOUND);
	EXPECT_FALSE(std::filesystem::exists(tree / "missing"));
}

TEST(FileReplacementTest, AFailedReplacementIsSaidOncePerCauseUntilOneWorks)
{
	TemporaryDirectory tree;
	std::string path = tree / "Velarion";
	const std::string prefix = std::string(program_invocation_short_name) + ": ";
	const std::string tail = "; the last choice will not be kept\n";
	// The BFile is closed when the lambda returns, so a replacement has happened or failed by
	// then. Errors are not handed back, as the test looks at the messages.
	auto save = [&](const char* content) {
		BFile file(path.c_str(), 0x602);
		if (file.InitCheck() == B_OK)
			file.Write(content, strlen(content));
	};
	OutputCapture errors(STDERR_FILENO);

	std::filesystem::create_directories(path);
	save("a");
	save("b");
	// Two saves failed for the same cause, and one message is expected for both.
	EXPECT_EQ(errors.Take(), prefix + "cannot write " + path + ": Is a directory" + tail);

	// Another cause is said again; a write that fails part way is one.
	std::filesystem::remove(path);
	{
		BFile file(path.c_str(), 0x602);
		ASSERT_EQ(file.InitCheck(), B_OK);
		EXPECT_NE(write_beyond_the_limit(file), 64 * 1024);
	}
	// EFBIG, which the kit's statuses have as B_BAD_VALUE.
	EXPECT_EQ(errors.Take(), prefix + "cannot write " + path + ": Invalid argument" + tail);
	// No file stood at this path before, so the failed write must not leave a partial one there.
	EXPECT_FALSE(std::filesystem::exists(path));

	save("c");
	save("d");
	// The first save that works ends the failure and says so once; "d" is saved without a message.
	EXPECT_EQ(errors.Take(), prefix + path + " is written again\n");
	EXPECT_EQ(ReadFile(path), "d");

	// The archives' own writer reports the same way.
	std::filesystem::remove(path);
	std::filesystem::create_directories(path);
	EXPECT_EQ(BPrivate::replace_file(path.c_str(), "e", 1, 0600), B_IS_A_DIRECTORY);
	// The same cause as at the start is said again, because the saves in between worked.
	EXPECT_EQ(errors.Take(), prefix + "cannot write " + path + ": Is a directory" + tail);
}
