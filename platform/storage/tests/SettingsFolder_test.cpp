// The settings folder: used only when nobody else can change it, and
// filled once from where older versions kept their files.

#include <StoragePrivate.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <File.h>

#include "OutputCapture.h"
#include "StorageFixture.h"

namespace {

// Checks that settings are used only from a folder that other users cannot change. The first tests
// hand check_owned_path trees with chosen modes, links and owners, and compare the problem it
// names. The later ones open files by their Be settings path with BFile, or call
// check_settings_directory, and look at the status, at what is left on disk and at the exact text
// on standard error. The cases that give files to another user run only as root.
const uid_t kOtherUser = 65534; // nobody

// BE_SETTINGS_DIR is read before XDG_CONFIG_HOME, and that before HOME, so one left over from the
// session would hide what a test sets.
const char* const kVariables[] = {"BE_SETTINGS_DIR", "XDG_CONFIG_HOME", "HOME"};

class SettingsFolderTest : public testing::Test
{
protected:
	void SetUp() override
	{
		for (const char* name : kVariables)
			fEnvironment.Unset(name);
	}

	// The mask keeps the setuid, setgid and sticky bits, so a comparison with 0700 also shows that
	// these are clear. A path that cannot be read gives 0.
	static mode_t Mode(const std::string& path)
	{
		struct stat st;
		return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
	}

	ScopedEnvironment fEnvironment;
	TemporaryDirectory fTree;
};

} // namespace

TEST_F(SettingsFolderTest, OnlyPathsThatNobodyElseCanChangePass)
{
	// Each case builds a tree with make and then judges path, starting from top. The problem is
	// written without the tree's own path, which differs on every run and is put in front when
	// comparing.
	const struct
	{
		const char* name;
		std::function<void(const std::string& tree)> make;
		const char* path; // below the tree
		bool ownOnly;
		const char* problem;  // "" when the path passes
		// Cases that leave this out get "" and are judged from the tree itself.
		const char* top = ""; // below the tree; "" for the tree itself
	} kCases[] = {
	    {"own folders",
	     [](const std::string& t) { std::filesystem::create_directories(t + "/a/b"); }, "a/b", true,
	     ""},
	    {"not made yet", [](const std::string&) {}, "a/b/c", true, ""},
	    {"the folder writable by its group",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/a/b");
		     chmod((t + "/a/b").c_str(), 0770);
	     },
	     "a/b", true, "/a/b is writable by its group"},
	    {"a folder above writable by everyone",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/a/b");
		     // The folder b is closed, but whoever can write to a can rename b away and put
		     // another in its place.
		     chmod((t + "/a").c_str(), 0777);
	     },
	     "a/b", true, "/a is writable by everyone"},
	    {"a sticky folder above, open to all as /tmp is, of root's or the user's own",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/a/b");
		     // In a sticky folder only the owner of an entry, of the folder, or root can rename or
		     // remove that entry, so b cannot be exchanged.
		     chmod((t + "/a").c_str(), 01777);
	     },
	     "a/b", true, ""},
	    {"a sticky folder open to all as the folder itself",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/a/b");
		     // The sticky bit does not stop others from adding files, so it excuses a folder on
		     // the way but not the settings folder itself.
		     chmod((t + "/a/b").c_str(), 01777);
	     },
	     "a/b", true, "/a/b is writable by everyone"},
	    {"a file writable by everyone",
	     [](const std::string& t) {
		     WriteFile(t + "/a/image", "x");
		     chmod((t + "/a/image").c_str(), 0666);
	     },
	     "a/image", false, "/a/image is writable by everyone"},
	    {"an own link to an own folder is followed",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/real/b");
		     // A relative target is looked up from the folder that holds the link, so this leads
		     // to real in the same tree.
		     symlink("real", (t + "/a").c_str());
	     },
	     "a/b", true, ""},
	    {"an own link into a folder open to all",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/open/b");
		     chmod((t + "/open").c_str(), 0777);
		     // The problem names /open, where the link leads, and not the link /a.
		     symlink((t + "/open").c_str(), (t + "/a").c_str());
	     },
	     "a/b", true, "/open is writable by everyone"},
	    {"a link out of the judged folder leads to a folder that is judged",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/home/open/b");
		     // Moves the folder out of home, so that the link made below leads from inside the
		     // judged part to a place beside it. Starting at home must not spare /open from being
		     // judged.
		     std::filesystem::rename(t + "/home/open", t + "/open");
		     chmod((t + "/open").c_str(), 0777);
		     symlink((t + "/open").c_str(), (t + "/home/a").c_str());
	     },
	     "home/a/b", true, "/open is writable by everyone", "home"},
	    {"the folders above the judged one are not judged",
	     [](const std::string& t) {
		     std::filesystem::create_directories(t + "/home/a");
		     // The tree is open to everyone, yet the path passes because judging starts at home,
		     // one level further down.
		     chmod(t.c_str(), 0777);
	     },
	     "home/a", true, "", "home"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.name);
		TemporaryDirectory tree;
		c.make(tree.Path());
		std::string problem;
		// Without a top of its own, a case starts at its tree, so the modes of the system's
		// folders above cannot change the result.
		std::string top = c.top[0] == '\0' ? tree.Path() : tree / c.top;
		status_t status = BPrivate::check_owned_path(tree / c.path, top, c.ownOnly, &problem);
		if (c.problem[0] == '\0') {
			EXPECT_EQ(status, B_OK) << problem;
		} else {
			EXPECT_EQ(status, B_PERMISSION_DENIED);
			EXPECT_EQ(problem, tree.Path() + c.problem);
		}
	}
}

TEST_F(SettingsFolderTest, AnotherUsersFolderOrFileIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a folder to another user takes root";
	std::string folder = fTree / "settings";
	std::string image = fTree / "image";
	std::filesystem::create_directories(folder);
	WriteFile(image, "x");
	ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
	ASSERT_EQ(chown(image.c_str(), kOtherUser, kOtherUser), 0);
	// The name that this host gives the number, since it need not be the same everywhere.
	const std::string other = BPrivate::user_name(kOtherUser);
	for (const std::string& path : {folder, image}) {
		std::string problem;
		// ownOnly is false here, and still another user's folder or file is refused.
		EXPECT_EQ(BPrivate::check_owned_path(path, "", false, &problem), B_PERMISSION_DENIED);
		std::string expected = path;
		expected += " belongs to " + other + ", not to you";
		EXPECT_EQ(problem, expected);
	}
	// Root's own, where the settings folder must be the user's: below it,
	// only root's files pass.
	std::string problem;
	// The test runs as root at this point, so root's folder is the user's own and passes even with
	// ownOnly set.
	ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
	EXPECT_EQ(BPrivate::check_owned_path(folder, "", true, &problem), B_OK) << problem;
}

TEST_F(SettingsFolderTest, AFolderOthersCanWriteIsRefusedOnceAndNoFileInItIsUsed)
{
	std::string settings = fTree / "config/velarion";
	std::filesystem::create_directories(settings);
	WriteFile(settings + "/Velarion", "planted");
	// Only the parent is opened up. The settings folder and its file keep their modes, so the
	// refusal has to come from looking further up.
	ASSERT_EQ(chmod((fTree / "config").c_str(), 0777), 0);
	fEnvironment.Set("XDG_CONFIG_HOME", fTree / "config");

	OutputCapture errors(STDERR_FILENO);
	// Four opens and one direct check are refused, but the text compared below holds a single
	// message, so the refusal is told once and not at each open.
	for (int attempt = 0; attempt < 2; attempt++) {
		BFile read("/boot/home/config/settings/Velarion", B_READ_ONLY);
		EXPECT_EQ(read.InitCheck(), B_PERMISSION_DENIED);
		BFile save("/boot/home/config/settings/Velarion", 0x602);
		EXPECT_EQ(save.InitCheck(), B_PERMISSION_DENIED);
	}
	EXPECT_EQ(BPrivate::check_settings_directory(), B_PERMISSION_DENIED);
	std::string folder = fTree / "config";
	EXPECT_EQ(errors.Take(), std::string(program_invocation_short_name) + ": the settings folder " +
	                             settings + " is refused, since " + folder +
	                             " is writable by everyone; no choice is read or kept there "
	                             "until you run chmod go-w " +
	                             folder + "\n");
	// The refused saves must not have emptied or replaced the file on their way.
	EXPECT_EQ(ReadFile(settings + "/Velarion"), "planted");

	// Mended, it is used at once.
	ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
	// No reload comes before this open, so a refusal must not be remembered: the folder is judged
	// again. Nothing more may be written to standard error either.
	BFile read("/boot/home/config/settings/Velarion", B_READ_ONLY);
	EXPECT_EQ(read.InitCheck(), B_OK);
	EXPECT_EQ(errors.Take(), "");
}

TEST_F(SettingsFolderTest, OlderFilesMoveInOnceAndNeverOverNewerOnes)
{
	// The first three cases differ in what lies at the old and new places. The last has the same
	// old files as the first and the same folder, but named by BE_SETTINGS_DIR, and then nothing
	// moves.
	const struct
	{
		const char* name;
		bool settingsDirectoryVariable;
		bool newerThere;
		bool oldIsFolder;
		bool moved;
	} kCases[] = {
	    {"the old files alone", false, false, false, true},
	    {"newer ones already there", false, true, false, false},
	    {"another program's folder of that name", false, false, true, false},
	    {"BE_SETTINGS_DIR names the folder", true, false, false, false},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.name);
		TemporaryDirectory tree;
		ScopedEnvironment environment;
		// The old files lie directly in .config, and the new folder is velarion inside it.
		std::string config = tree / "home/.config";
		std::string settings = config + "/velarion";
		environment.Set("HOME", tree / "home");
		if (c.settingsDirectoryVariable)
			environment.Set("BE_SETTINGS_DIR", settings);
		// Both names are set up and checked, though only Velarion is opened further down: a single
		// open has to move the two together.
		for (const char* name : {"Velarion", "deskbar_items"}) {
			if (c.oldIsFolder)
				std::filesystem::create_directories(config + "/" + name);
			else
				WriteFile(config + "/" + name, std::string("old ") + name);
			if (c.newerThere)
				WriteFile(settings + "/" + name, std::string("new ") + name);
		}
		// A name that is not one of the two, to show that the move takes these and not everything
		// in .config.
		WriteFile(config + "/other", "left alone");

		// The open is what sets off the move. Its status is not checked, since in two of the cases
		// there is no file to open.
		BFile file("/boot/home/config/settings/Velarion", B_READ_ONLY);
		for (const char* name : {"Velarion", "deskbar_items"}) {
			std::string kept = settings + "/" + name;
			if (c.moved) {
				EXPECT_EQ(ReadFile(kept), std::string("old ") + name);
				EXPECT_FALSE(std::filesystem::exists(config + "/" + name));
			} else {
				EXPECT_TRUE(std::filesystem::exists(config + "/" + name));
				if (c.newerThere) {
					EXPECT_EQ(ReadFile(kept), std::string("new ") + name);
				} else {
					// With nothing moved and nothing newer there, no empty file may appear at the
					// new place.
					EXPECT_FALSE(std::filesystem::exists(kept));
				}
			}
		}
		EXPECT_EQ(ReadFile(config + "/other"), "left alone");
		// Checked only after a move, where the folder was made by the code under test. In the case
		// with newer files WriteFile had put them there first.
		if (c.moved) {
			EXPECT_EQ(Mode(settings), mode_t(0700));
		}
	}
}

TEST_F(SettingsFolderTest, AFolderAboveThatIsNotTheUsersToWriteIsNamedWithTheFix)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a root-owned folder to stand in takes root";
	// ~/.config made by root, as `sudo` of a desktop program leaves it: the
	// user cannot make the settings folder in it.
	std::string home = fTree / "home";
	std::filesystem::create_directories(home + "/.config");
	// The child runs as another user and has to pass through this folder to reach home.
	ASSERT_EQ(chmod(fTree.Path().c_str(), 0755), 0);
	// Only home changes hands; .config inside it still belongs to root, which is what keeps the
	// child from making velarion.
	ASSERT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0);
	int ends[2];
	ASSERT_EQ(pipe(ends), 0);
	// Giving up root cannot be undone, so it happens in a child and the test process keeps its
	// rights for the tests that follow.
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		dup2(ends[1], STDERR_FILENO);
		// The group goes first, because after setuid the process may no longer change it. Exit
		// code 3 tells a failure here from a wrong status, which gives 1.
		if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
			_exit(3);
		setenv("HOME", home.c_str(), 1);
		BPrivate::reload_storage_environment();
		// _exit skips the exit handlers and buffered output that the child copied from the test
		// process, which would otherwise run or be printed twice.
		_exit(BPrivate::check_settings_directory() == B_PERMISSION_DENIED ? 0 : 1);
	}
	// While the parent held this end open, a read from a child that said nothing would wait for
	// ever instead of meeting the end of the pipe.
	close(ends[1]);
	int status = -1;
	// Waiting before reading works because the message is short enough for the pipe to hold; a
	// child that filled the pipe would block and never exit.
	ASSERT_EQ(waitpid(child, &status, 0), child);
	char buffer[4096];
	ssize_t got = read(ends[0], buffer, sizeof(buffer));
	close(ends[0]);
	std::string said(buffer, got > 0 ? size_t(got) : 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	// The message names the folder that could not be made, but the command is for .config, the
	// folder above it that the user cannot write to.
	EXPECT_EQ(said, std::string(program_invocation_short_name) +
	                    ": cannot make the settings folder " + home +
	                    "/.config/velarion: Permission denied; no choice is kept until you run "
	                    "sudo chown " +
	                    BPrivate::user_name(kOtherUser) + " " + home + "/.config\n");
}

TEST_F(SettingsFolderTest, FilesInItAreReachedThroughTheFolderAndNeverThroughALink)
{
	// The settings folder kept elsewhere, through the user's own link: the
	// folder that the link leads to is the one written.
	std::string kept = fTree / "dotfiles/velarion";
	std::filesystem::create_directories(kept);
	std::filesystem::create_directories(fTree / "config");
	ASSERT_EQ(symlink(kept.c_str(), (fTree / "config/velarion").c_str()), 0);
	fEnvironment.Set("XDG_CONFIG_HOME", fTree / "config");
	{
		// The inner block closes the file before its content is read back through the folder's
		// real path.
		BFile save("/boot/home/config/settings/deskbar_items", 0x602);
		ASSERT_EQ(save.InitCheck(), B_OK);
		ASSERT_EQ(save.Write("items", 5), 5);
		EXPECT_EQ(save.Sync(), B_OK);
	}
	EXPECT_EQ(ReadFile(kept + "/deskbar_items"), "items");

	// A link where a file is: neither read nor written through, and said.
	std::string profile = fTree / "profile";
	WriteFile(profile, "the user's own");
	// This link stands for a file inside the folder, unlike the one above, which stands for the
	// folder and is followed.
	ASSERT_EQ(symlink(profile.c_str(), (kept + "/Velarion").c_str()), 0);
	OutputCapture errors(STDERR_FILENO);
	BFile read("/boot/home/config/settings/Velarion", B_READ_ONLY);
	EXPECT_EQ(read.InitCheck(), B_LINK_LIMIT);
	BFile save("/boot/home/config/settings/Velarion", 0x602);
	EXPECT_EQ(save.InitCheck(), B_LINK_LIMIT);
	// Two opens are refused, but one message is expected, and it speaks of writing. It gives the
	// path by way of config, not the dotfiles folder behind the link.
	EXPECT_EQ(errors.Take(), std::string(program_invocation_short_name) + ": cannot write " +
	                             fTree.Path() +
	                             "/config/velarion/Velarion: it is a symbolic link, which is never "
	                             "followed in the settings folder; the last choice will not be "
	                             "kept\n");
	EXPECT_EQ(ReadFile(profile), "the user's own");
	// The link itself must remain, so a save may not put a new file in its place either.
	EXPECT_TRUE(std::filesystem::is_symlink(kept + "/Velarion"));
}
