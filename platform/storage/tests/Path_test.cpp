// The mapping of Be paths onto host directories, and BPath itself.

#include <Path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include <Entry.h>
#include <File.h>
#include <StoragePrivate.h>

#include "StorageFixture.h"

namespace {

// Turns Be paths into host paths and compares the text that comes out, then tries BPath by itself.
// Where a Be directory lies on the host depends on environment variables, so the fixture clears
// the six listed here before a test sets its own. Paths then go through HostPath or through a
// BFile opened on a Be path. The runtime directory is tested by what ends up on disk, and the
// tests at the end need no fixture.
const char* const kVariables[] = {"BE_SETTINGS_DIR", "BE_DEVICE_ROOT",  "BE_RUNTIME_DIR",
                                  "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"};

// Starts from an environment with none of the variables that the mapping reads.
class PathMappingTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// A value left from the session that runs the tests would outrank the one a test sets,
		// such as a BE_SETTINGS_DIR over XDG_CONFIG_HOME.
		for (const char* name : kVariables)
			fEnvironment.Unset(name);
	}

	// Uses EXPECT, since gtest's ASSERT macros need a function that returns void. A BPath without
	// a path gives "", because a std::string cannot be built from NULL.
	std::string HostPath(const char* path)
	{
		BPath result(path);
		EXPECT_EQ(result.InitCheck(), B_OK) << path;
		return result.Path() != NULL ? result.Path() : "";
	}

	ScopedEnvironment fEnvironment;
	TemporaryDirectory fTree;
};

} // namespace

TEST_F(PathMappingTest, SettingsDirectoryComesFromTheFirstVariableSet)
{
	// BE_SETTINGS_DIR stands for the settings directory itself, while the other two name a parent
	// in which a velarion folder is used: /s/be gives /s/be/Velarion, but /s/xdg gives
	// /s/xdg/velarion/Velarion.
	const std::string settings = "/boot/home/config/settings/Velarion";
	struct
	{
		const char* name;
		std::map<std::string, std::string> variables;
		std::string expected;
	} cases[] = {
	    {"BE_SETTINGS_DIR first",
	     {{"BE_SETTINGS_DIR", "/s/be"}, {"XDG_CONFIG_HOME", "/s/xdg"}, {"HOME", "/s/home"}},
	     "/s/be/Velarion"},
	    {"then XDG_CONFIG_HOME",
	     {{"XDG_CONFIG_HOME", "/s/xdg"}, {"HOME", "/s/home"}},
	     "/s/xdg/velarion/Velarion"},
	    {"then HOME/.config", {{"HOME", "/s/home"}}, "/s/home/.config/velarion/Velarion"},
	    {"a relative XDG value is ignored",
	     {{"XDG_CONFIG_HOME", "xdg"}, {"HOME", "/s/home"}},
	     "/s/home/.config/velarion/Velarion"},
	    {"our own variable is normalised",
	     {{"BE_SETTINGS_DIR", "/s//be/./x/.."}},
	     "/s/be/Velarion"},
	};
	for (const auto& c : cases) {
		// One environment for each case. The second case leaves BE_SETTINGS_DIR out and would
		// still get /s/be if the first case's value outlived its turn.
		ScopedEnvironment environment;
		for (const auto& [name, value] : c.variables)
			environment.Set(name, value);
		EXPECT_EQ(HostPath(settings.c_str()), c.expected) << c.name;
	}
}

TEST_F(PathMappingTest, DeviceRootComesFromItsVariableOrTheRuntimeDirectory)
{
	// The further down the list a variable stands, the more is added to it: BE_DEVICE_ROOT is the
	// root itself, BE_RUNTIME_DIR gets /dev/disk, and XDG_RUNTIME_DIR gets /be/dev/disk. With none
	// set, user 1000 gets /tmp/be-1000/dev/disk.
	struct
	{
		const char* name;
		std::map<std::string, std::string> variables;
		std::string expected;
	} cases[] = {
	    {"BE_DEVICE_ROOT",
	     {{"BE_DEVICE_ROOT", "/d/root"}, {"BE_RUNTIME_DIR", "/r"}},
	     "/d/root/scsi/raw"},
	    {"BE_RUNTIME_DIR",
	     {{"BE_RUNTIME_DIR", "/r"}, {"XDG_RUNTIME_DIR", "/x"}},
	     "/r/dev/disk/scsi/raw"},
	    {"XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", "/x"}}, "/x/be/dev/disk/scsi/raw"},
	    {"neither", {}, "/tmp/be-" + std::to_string(getuid()) + "/dev/disk/scsi/raw"},
	};
	for (const auto& c : cases) {
		ScopedEnvironment environment;
		for (const auto& [name, value] : c.variables)
			environment.Set(name, value);
		EXPECT_EQ(HostPath("/dev/disk/scsi/raw"), c.expected) << c.name;
	}
}

TEST_F(PathMappingTest, OnlyPathsAtOrBelowTheBeDirectoriesAreTranslated)
{
	fEnvironment.Set("BE_SETTINGS_DIR", "/s").Set("BE_DEVICE_ROOT", "/d");
	// A path is normalised first and then matched by whole components.
	// /dev//disk/./ata/../scsi/raw becomes /dev/disk/scsi/raw and so /d/scsi/raw, while
	// /dev/diskette/raw shares only its letters with /dev/disk and stays as it is.
	struct
	{
		const char* path;
		const char* expected;
	} cases[] = {
	    {"/dev/disk", "/d"},
	    {"/dev/disk/", "/d"},
	    {"/dev//disk/./ata/../scsi/raw", "/d/scsi/raw"},
	    {"/boot/home/config/settings", "/s"},
	    {"/dev/diskette/raw", "/dev/diskette/raw"},
	    {"/dev/dis", "/dev/dis"},
	    {"/boot/home/config/settingsX", "/boot/home/config/settingsX"},
	    // Leaving the Be directory by ".." leaves its mapping too.
	    {"/boot/home/config/settings/../x", "/boot/home/config/x"},
	    {"/dev/disk/../sr0", "/dev/sr0"},
	    {"/tmp/a", "/tmp/a"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(HostPath(c.path), c.expected) << c.path;
}

TEST_F(PathMappingTest, AHostPathIsNotTranslatedAgain)
{
	// A host directory that itself lies below a Be path.
	fEnvironment.Set("BE_DEVICE_ROOT", "/dev/disk/emulated");
	std::string once = HostPath("/dev/disk/scsi/raw");
	EXPECT_EQ(once, "/dev/disk/emulated/scsi/raw");
	// A second translation would give /dev/disk/emulated/emulated/scsi/raw.
	EXPECT_EQ(HostPath(once.c_str()), once);
	EXPECT_EQ(HostPath("/dev/disk/emulated"), "/dev/disk/emulated");
}

TEST_F(PathMappingTest, VariablesAreReadOnceUntilReloaded)
{
	// Plain setenv, so that the reload is a step of its own and the test can look at the mapping
	// before and after it.
	setenv("BE_SETTINGS_DIR", "/first", 1);
	BPrivate::reload_storage_environment();
	EXPECT_EQ(HostPath("/boot/home/config/settings/x"), "/first/x");

	setenv("BE_SETTINGS_DIR", "/second", 1);
	EXPECT_EQ(HostPath("/boot/home/config/settings/x"), "/first/x");
	BPrivate::reload_storage_environment();
	EXPECT_EQ(HostPath("/boot/home/config/settings/x"), "/second/x");
}

TEST_F(PathMappingTest, FilesOpenAtTheirHostPath)
{
	fEnvironment.Set("BE_SETTINGS_DIR", fTree.Path());
	BFile file("/boot/home/config/settings/Velarion", B_WRITE_ONLY | B_CREATE_FILE);
	ASSERT_EQ(file.InitCheck(), B_OK);
	ASSERT_EQ(file.Write("abc", 3), 3);
	// The BFile is still open here, so the bytes must reach the host file without waiting for a
	// close.
	EXPECT_EQ(ReadFile(fTree / "Velarion"), "abc");
}

TEST_F(PathMappingTest, RuntimeDirectoryIsCreatedClosedToOthers)
{
	// The test makes neither run nor run/be, so the call has to make the parent as well.
	std::string runtime = fTree / "run/be";
	fEnvironment.Set("BE_RUNTIME_DIR", runtime);
	// With this umask a directory asked for with mode 0777 would come out as 0755, so the 0700
	// expected below has to be the call's own doing.
	umask(022);

	std::string path;
	ASSERT_EQ(BPrivate::get_runtime_directory(&path), B_OK);
	EXPECT_EQ(path, runtime);
	struct stat st;
	// lstat does not follow links, so a link to a directory would fail the S_ISDIR check.
	ASSERT_EQ(lstat(runtime.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	// Asked again, the same directory serves.
	EXPECT_EQ(BPrivate::get_runtime_directory(&path), B_OK);
}

TEST_F(PathMappingTest, RuntimeDirectoryThatIsNotSafelyOursIsRefused)
{
	struct
	{
		const char* name;
		// Puts something unfit at path. The second argument is a free name beside it, for a case
		// that needs a target to link to.
		void (*make)(const std::string& path, const std::string& other);
		bool needsRoot;
	} cases[] = {
	    {"open to others",
	     [](const std::string& path, const std::string&) {
		     mkdir(path.c_str(), 0700);
		     // chmod sets the mode exactly, whereas the umask could take bits away from the mode
		     // given to mkdir.
		     chmod(path.c_str(), 0755);
	     },
	     false},
	    {"a link to a directory of ours",
	     [](const std::string& path, const std::string& other) {
		     // The target is the user's own and closed to others, which leaves the link as the
		     // only ground for refusal.
		     mkdir(other.c_str(), 0700);
		     symlink(other.c_str(), path.c_str());
	     },
	     false},
	    {"another user's",
	     [](const std::string& path, const std::string&) {
		     mkdir(path.c_str(), 0700);
		     EXPECT_EQ(chown(path.c_str(), getuid() + 1, getgid()), 0);
	     },
	     true},
	    {"a file", [](const std::string& path, const std::string&) { WriteFile(path, "x"); },
	     false},
	};
	for (const auto& c : cases) {
		if (c.needsRoot && geteuid() != 0) {
			std::cout << "not tried without root, which alone can give a directory away: " << c.name
			          << "\n";
			continue;
		}
		TemporaryDirectory tree;
		std::string runtime = tree / "be-test";
		c.make(runtime, tree / "other");
		ScopedEnvironment environment;
		environment.Set("BE_RUNTIME_DIR", runtime);
		std::string path;
		// Any error will do: the cases fail for different reasons, and only the refusal matters.
		EXPECT_NE(BPrivate::get_runtime_directory(&path), B_OK) << c.name;
	}
}

TEST(PathTest, LeafAppendAndParent)
{
	BPath path("/a/b", "c");
	ASSERT_EQ(path.InitCheck(), B_OK);
	EXPECT_STREQ(path.Path(), "/a/b/c");
	EXPECT_STREQ(path.Leaf(), "c");

	// The joined path is normalised as text: /a/b/c/d/../e becomes /a/b/c/e, though no such
	// directories need exist.
	ASSERT_EQ(path.Append("d/../e"), B_OK);
	EXPECT_STREQ(path.Path(), "/a/b/c/e");
	// A refused Append keeps the path it had, unlike a refused SetTo, which leaves none.
	EXPECT_EQ(path.Append("/abs"), B_BAD_VALUE);
	EXPECT_STREQ(path.Path(), "/a/b/c/e");

	BPath parent;
	ASSERT_EQ(path.GetParent(&parent), B_OK);
	EXPECT_STREQ(parent.Path(), "/a/b/c");

	BPath root("/");
	// The root has a path but no last component, hence an empty leaf; NULL is for a BPath without
	// a path.
	EXPECT_STREQ(root.Leaf(), "");
	EXPECT_EQ(root.GetParent(&parent), B_ENTRY_NOT_FOUND);
}

TEST(PathTest, InvalidPathsLeaveNoPath)
{
	BPath empty;
	EXPECT_EQ(empty.InitCheck(), B_NO_INIT);
	EXPECT_EQ(empty.Path(), nullptr);
	EXPECT_EQ(empty.Leaf(), nullptr);

	BPath path("/a");
	// The earlier /a must not survive the failed call, or a caller that skips the status would go
	// on with the old path.
	EXPECT_EQ(path.SetTo(""), B_BAD_VALUE);
	EXPECT_EQ(path.Path(), nullptr);
	EXPECT_EQ(path.SetTo("/a", "/b"), B_BAD_VALUE);
	EXPECT_EQ(path.SetTo((const char*)NULL), B_BAD_VALUE);
}

TEST(PathTest, NormalizeResolvesLinksOfTheDirectory)
{
	TemporaryDirectory tree;
	ASSERT_EQ(mkdir((tree / "real").c_str(), 0755), 0);
	ASSERT_EQ(symlink((tree / "real").c_str(), (tree / "link").c_str()), 0);
	// The temporary directory may itself lie below a link, so the expected path has to be resolved
	// too. realpath allocates the result when given NULL, and the caller frees it.
	char* realTree = realpath(tree.Path().c_str(), NULL);
	ASSERT_NE(realTree, nullptr);
	std::string expected = std::string(realTree) + "/real/leaf";
	free(realTree);

	// Nothing named leaf exists: normalising needs the directory, not the last component. Below,
	// the directory is missing as well, and that fails.
	BPath path((tree / "link").c_str(), "leaf", true);
	ASSERT_EQ(path.InitCheck(), B_OK);
	EXPECT_EQ(std::string(path.Path()), expected);

	EXPECT_NE(BPath((tree / "missing/x").c_str(), NULL, true).InitCheck(), B_OK);
}
