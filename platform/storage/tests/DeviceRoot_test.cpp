// The default device root, made from a fake sysfs tree.

#include <Directory.h>
#include <Entry.h>
#include <Path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <StoragePrivate.h>

#include "StorageFixture.h"

namespace {

class DeviceRootTest : public testing::Test
{
protected:
	void SetUp() override
	{
		fEnvironment.Unset("BE_DEVICE_ROOT")
		    .Set("BE_RUNTIME_DIR", fTree / "run")
		    .Set("BE_SYSFS_ROOT", fTree / "sys");
		fRoot = fTree / "run/dev/disk";
		// Made by the test before the platform sees it, so made as safely.
		ASSERT_EQ(mkdir((fTree / "run").c_str(), 0700), 0);
	}

	// A SCSI device as the kernel lists it: its peripheral type and, for a
	// block device, its node.
	void AddDevice(const std::string& address, const char* type, const char* blockNode)
	{
		std::string device = fTree / ("sys/class/scsi_device/" + address + "/device");
		write_file(device + "/type", type);
		if (blockNode != nullptr)
			std::filesystem::create_directories(device + "/block/" + blockNode);
	}

	void RemoveDevice(const std::string& address)
	{
		std::filesystem::remove_all(fTree / ("sys/class/scsi_device/" + address));
	}

	// Relative path -> content of every file below the root.
	std::map<std::string, std::string> RootFiles()
	{
		std::map<std::string, std::string> files;
		if (!std::filesystem::exists(fRoot))
			return files;
		for (const auto& item : std::filesystem::recursive_directory_iterator(fRoot)) {
			if (!item.is_directory())
				files[std::filesystem::relative(item.path(), fRoot).string()] =
				    read_file(item.path().string()).value_or("?");
		}
		return files;
	}

	void OpenRoot()
	{
		BDirectory root("/dev/disk");
		EXPECT_EQ(root.InitCheck(), B_OK);
	}

	TemporaryDirectory fTree;
	ScopedEnvironment fEnvironment;
	std::string fRoot;
};

} // namespace

TEST_F(DeviceRootTest, OneRawFilePerOpticalDrive)
{
	AddDevice("1:0:0:0", "5\n", "sr0");
	AddDevice("2:0:1:0", "5\n", "sr1");
	AddDevice("0:0:0:0", "0\n", "sda");   // a disk
	AddDevice("3:0:0:0", "5\n", nullptr); // no block node: nothing to open
	AddDevice("host4", "5\n", "sr4");     // not an address
	AddDevice("1:2:3", "5\n", "sr5");

	OpenRoot();
	std::map<std::string, std::string> expected = {
	    {"scsi/1/0/0/0/raw", "node = \"/dev/sr0\"\n"},
	    {"scsi/2/0/1/0/raw", "node = \"/dev/sr1\"\n"},
	};
	EXPECT_EQ(RootFiles(), expected);

	struct stat st;
	ASSERT_EQ(stat(fRoot.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);

	// The walk sees them through the Be path.
	BDirectory scsi("/dev/disk/scsi/1/0/0/0");
	BEntry entry;
	ASSERT_EQ(scsi.GetNextEntry(&entry), B_OK);
	BPath path;
	entry.GetPath(&path);
	EXPECT_EQ(std::string(path.Path()), fRoot + "/scsi/1/0/0/0/raw");
}

TEST_F(DeviceRootTest, FollowsDrivesThatComeAndGo)
{
	AddDevice("1:0:0:0", "5", "sr0");
	OpenRoot();
	ASSERT_EQ(RootFiles().size(), 1u);

	AddDevice("1:0:1:0", "5", "sr1");
	OpenRoot();
	EXPECT_EQ(RootFiles().size(), 2u);

	RemoveDevice("1:0:0:0");
	OpenRoot();
	std::map<std::string, std::string> expected = {{"scsi/1/0/1/0/raw", "node = \"/dev/sr1\"\n"}};
	EXPECT_EQ(RootFiles(), expected);
	// The gone drive's directories go with it.
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/scsi/1/0/0"));

	RemoveDevice("1:0:1:0");
	OpenRoot();
	EXPECT_TRUE(RootFiles().empty());
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/scsi"));
}

TEST_F(DeviceRootTest, ANodeThatChangesIsRewritten)
{
	AddDevice("1:0:0:0", "5", "sr0");
	OpenRoot();
	RemoveDevice("1:0:0:0");
	AddDevice("1:0:0:0", "5", "sr3");
	OpenRoot();
	EXPECT_EQ(RootFiles()["scsi/1/0/0/0/raw"], "node = \"/dev/sr3\"\n");
}

TEST_F(DeviceRootTest, OlderKernelsNameTheNodeInTheDeviceDirectory)
{
	std::string device = fTree / "sys/class/scsi_device/0:0:0:0/device";
	write_file(device + "/type", "5");
	std::filesystem::create_directories(device + "/block:sr2");

	OpenRoot();
	EXPECT_EQ(RootFiles()["scsi/0/0/0/0/raw"], "node = \"/dev/sr2\"\n");
}

TEST_F(DeviceRootTest, NothingElseStaysInTheDefaultRoot)
{
	AddDevice("1:0:0:0", "5", "sr0");
	write_file(fRoot + "/stray", "x");
	write_file(fRoot + "/scsi/1/0/0/0/raw.old", "x");
	write_file(fRoot + "/ata/0/raw", "type = disk");
	std::filesystem::create_directories(fRoot + "/empty");
	ASSERT_EQ(symlink("/", (fRoot + "/scsi/link").c_str()), 0);

	OpenRoot();
	std::map<std::string, std::string> expected = {{"scsi/1/0/0/0/raw", "node = \"/dev/sr0\"\n"}};
	EXPECT_EQ(RootFiles(), expected);
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/empty"));
	EXPECT_FALSE(std::filesystem::is_symlink(fRoot + "/scsi/link"));
}

TEST_F(DeviceRootTest, OnlyOpeningTheRootItselfUpdatesIt)
{
	AddDevice("1:0:0:0", "5", "sr0");
	OpenRoot();
	AddDevice("1:0:1:0", "5", "sr1");

	// Neither a subdirectory nor an entry or path object touches the tree.
	BDirectory scsi("/dev/disk/scsi");
	EXPECT_EQ(scsi.InitCheck(), B_OK);
	BEntry entry("/dev/disk");
	EXPECT_TRUE(entry.IsDirectory());
	BPath path("/dev/disk");
	EXPECT_EQ(RootFiles().size(), 1u);

	// The host path of the root is the root too.
	BDirectory byHostPath(fRoot.c_str());
	EXPECT_EQ(RootFiles().size(), 2u);
}

TEST_F(DeviceRootTest, NoSysfsMeansNoDrives)
{
	write_file(fRoot + "/scsi/1/0/0/0/raw", "node = \"/dev/sr0\"\n");
	OpenRoot();
	EXPECT_TRUE(RootFiles().empty());
}

TEST_F(DeviceRootTest, ATreeNamedByTheVariableIsNeverRewritten)
{
	std::string own = fTree / "own/dev/disk";
	write_file(own + "/scsi/9/0/0/0/raw", "type = cd\n");
	write_file(own + "/stray", "x");
	AddDevice("1:0:0:0", "5", "sr0");
	fEnvironment.Set("BE_DEVICE_ROOT", own);

	BDirectory root("/dev/disk");
	ASSERT_EQ(root.InitCheck(), B_OK);
	EXPECT_EQ(root.CountEntries(), 2);
	EXPECT_EQ(read_file(own + "/scsi/9/0/0/0/raw"), "type = cd\n");
	EXPECT_EQ(read_file(own + "/stray"), "x");
	EXPECT_FALSE(std::filesystem::exists(own + "/scsi/1"));
	EXPECT_EQ(BPrivate::update_device_root(), B_NOT_ALLOWED);
	EXPECT_FALSE(std::filesystem::exists(fRoot));
}
