// The default device root, made from a fake sysfs tree.

#include <Directory.h>
#include <Entry.h>
#include <Path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <StoragePrivate.h>

#include "StorageFixture.h"

namespace {

// Each test fills a fake sysfs tree below fTree, opens "/dev/disk" through OpenRoot and compares
// the files that then stand below fRoot with a complete expected map. The order matters: opening
// is what brings the tree up to date, so devices are added or removed before it.
class DeviceRootTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// With BE_DEVICE_ROOT set, opening "/dev/disk" would use that tree and rewrite nothing, as
		// the last test shows. It is unset so that a value from the caller's shell cannot decide
		// the results.
		fEnvironment.Unset("BE_DEVICE_ROOT")
		    .Set("BE_RUNTIME_DIR", fTree / "run")
		    .Set("BE_SYSFS_ROOT", fTree / "sys");
		fRoot = fTree / "run/dev/disk";
		// Made by the test before the platform sees it, so made as safely.
		ASSERT_EQ(mkdir((fTree / "run").c_str(), 0700), 0);
	}

	// A SCSI device as the kernel lists it: at its place in the device tree
	// (a path below sysfs that ends in its address), with its peripheral type,
	// the identity texts, its node (none for a device without one) and the
	// serial number page (none when serial is empty).
	struct Device
	{
		// The defaults describe a drive that gets a raw file but has no serial, so its name comes
		// from its port. The padding and newlines in the texts are there to be trimmed.
		Device(std::string path_, const char* node_, const char* type_ = "5\n",
		       std::string vendor_ = "QEMU    \n", std::string model_ = "QEMU DVD-ROM    \n",
		       std::string serial_ = std::string())
		    : path(std::move(path_)), node(node_), type(type_), vendor(std::move(vendor_)),
		      model(std::move(model_)), serial(std::move(serial_))
		{
		}

		std::string path;
		const char* node;
		const char* type;
		std::string vendor;
		std::string model;
		std::string serial;
	};

	void AddDevice(const Device& device)
	{
		std::string directory = fTree / ("sys/" + device.path);
		// WriteFile has to make the missing directories itself, since nothing has made this
		// device's directory yet.
		WriteFile(directory + "/type", device.type);
		WriteFile(directory + "/vendor", device.vendor);
		WriteFile(directory + "/model", device.model);
		if (device.node != NULL)
			std::filesystem::create_directories(directory + "/block/" + device.node);
		if (!device.serial.empty()) {
			// The header is built from single characters because a string literal would end at the
			// '\x00'. Its last byte is the length, 4 for "0001", so a serial has to stay below 256
			// bytes.
			std::string page = {'\x05', '\x80', '\x00', static_cast<char>(device.serial.size())};
			WriteFile(directory + "/vpd_pg80", page + device.serial);
		}
		std::string address = std::filesystem::path(device.path).filename();
		std::string link = fTree / ("sys/class/scsi_device/" + address);
		std::filesystem::create_directories(link);
		// The link stands in sys/class/scsi_device/<address>, so three steps up lead to sys, from
		// where device.path is counted. Being relative, it works wherever the temporary tree lies.
		std::filesystem::create_directory_symlink("../../../" + device.path, link + "/device");
	}

	// An ATA port (".../ataN") and its port number.
	void AddAtaPort(const std::string& path, int number)
	{
		// The number is passed apart from the directory name because the two may differ: a port
		// directory "ata3" with 1 in port_no gives a name with "ata-1".
		std::string name = std::filesystem::path(path).filename();
		WriteFile(fTree / ("sys/" + path + "/ata_port/" + name + "/port_no"),
		          std::to_string(number) + "\n");
	}

	// A USB device, with a serial number unless it is empty.
	void AddUsbDevice(const std::string& path, const std::string& serial)
	{
		WriteFile(fTree / ("sys/" + path + "/idVendor"), "46f4\n");
		if (!serial.empty())
			WriteFile(fTree / ("sys/" + path + "/serial"), serial + "\n");
	}

	// Gone with its SCSI host, as an unplugged drive is.
	void RemoveDevice(const std::string& path)
	{
		// Cutting at "/host" removes the directory that holds the host too: for kIde that is the
		// whole of ata2 with its ata_port, for usb_drive(3) it is "2-1:1.0". The USB device "2-1"
		// above it stays, with its serial, so it need not be added again.
		std::filesystem::remove_all(fTree / ("sys/" + path.substr(0, path.find("/host"))));
		// The class entry lies outside the directory just removed and would be left with a
		// dangling "device" link.
		std::filesystem::remove_all(
		    fTree / ("sys/class/scsi_device/" + std::filesystem::path(path).filename().string()));
	}

	// Relative path -> content of every file below the root.
	std::map<std::string, std::string> RootFiles()
	{
		std::map<std::string, std::string> files;
		// The iterator throws on a missing directory, while a root that was never made should
		// simply count as one without files.
		if (!std::filesystem::exists(fRoot))
			return files;
		for (const auto& item : std::filesystem::recursive_directory_iterator(fRoot)) {
			// is_directory() follows links, so a link to a directory is not listed here and a test
			// has to look for it separately. A file that cannot be read is listed with "?" instead
			// of being dropped.
			if (!item.is_directory())
				files[std::filesystem::relative(item.path(), fRoot).string()] =
				    ReadFile(item.path().string()).value_or("?");
		}
		return files;
	}

	void OpenRoot()
	{
		BDirectory root("/dev/disk");
		EXPECT_EQ(root.InitCheck(), B_OK);
	}

	// Opening the root leaves exactly this raw file, naming this node.
	void ExpectOnlyRawFile(const std::string& rawFile, const std::string& node,
	                       const std::string& why)
	{
		OpenRoot();
		// The whole map is compared, so a raw file left over from an earlier opening fails the
		// test as much as a missing one.
		EXPECT_EQ(RootFiles(),
		          (std::map<std::string, std::string>{{rawFile, "node = \"/dev/" + node + "\"\n"}}))
		    << why;
	}

	// Declared before fEnvironment and so destroyed after it: the tree outlives the object that
	// set the variables naming it.
	TemporaryDirectory fTree;
	ScopedEnvironment fEnvironment;
	std::string fRoot;
};

} // namespace

namespace {

// This drive has SCSI host 1 but ATA port 2. The 2 in kIdeName is the one AddAtaPort writes, so a
// test that expects this name has to add the port as well.
const char* const kIde = "devices/pci0000:00/0000:00:01.1/ata2/host1/target1:0:0/1:0:0:0";
const char* const kIdeName = "pci-0000:00:01.1-ata-2";
const char* const kVirtio = "devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:0/0:0:0:0";
const char* const kVirtioName = "pci-0000:00:04.0-scsi-0:0:0:0";

// The host number occurs in the host, the target and the address, and nowhere above them: 3 gives
// "host3/target3:0:0/3:0:0:0". Two calls with different numbers thus describe the same USB port.
std::string usb_drive(int host)
{
	std::string h = std::to_string(host);
	return "devices/pci0000:00/0000:00:05.0/usb2/2-1/2-1:1.0/host" + h + "/target" + h + ":0:0/" +
	       h + ":0:0:0";
}

} // namespace

TEST_F(DeviceRootTest, OneRawFilePerOpticalDrive)
{
	AddAtaPort("devices/pci0000:00/0000:00:01.1/ata2", 2);
	AddDevice({kIde, "sr0"});
	// Vendor, model and serial are all present here, so the name is made of them,
	// QEMU_QEMU_CD-ROM_0001, and not of the port as for the drive above.
	AddDevice({kVirtio, "sr1", "5\n", "QEMU    ", "QEMU CD-ROM     ", "0001"});
	// A disk; a CD device without a node; a name that is no address.
	AddDevice({"devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:1/0:0:1:0", "sda", "0\n"});
	AddDevice({"devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:2/0:0:2:0", NULL});
	AddDevice({"devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:3/host4", "sr4"});

	OpenRoot();
	std::map<std::string, std::string> expected = {
	    {std::string(kIdeName) + "/raw", "node = \"/dev/sr0\"\n"},
	    {"QEMU_QEMU_CD-ROM_0001/raw", "node = \"/dev/sr1\"\n"},
	};
	EXPECT_EQ(RootFiles(), expected);

	struct stat st;
	ASSERT_EQ(stat(fRoot.c_str(), &st), 0);
	// The root is open to its owner alone, whatever the umask of the test run.
	EXPECT_EQ(st.st_mode & 0777, 0700u);

	// The walk sees them through the Be path, in the byte order of the names.
	BDirectory root("/dev/disk");
	BEntry entry;
	std::vector<std::string> names;
	while (root.GetNextEntry(&entry) == B_OK) {
		BPath path;
		entry.GetPath(&path);
		names.push_back(path.Leaf());
	}
	// 'Q' is 0x51 and 'p' is 0x70, so the name made of the identity texts comes before the one
	// made of the port, though its drive was added second.
	EXPECT_EQ(names, (std::vector<std::string>{"QEMU_QEMU_CD-ROM_0001", kIdeName}));
}

TEST_F(DeviceRootTest, AUsbDriveKeepsItsNameWhenPluggedInAgain)
{
	struct Case
	{
		const char* name;
		const char* serial;
		// The serial loses its outer spaces and its colons become '_', giving "1-0000_00_05.0-1".
		// Without a serial the port is used, with the bus number written as 0: "2-1:1.0" becomes
		// "usb-0:1:1.0".
		const char* rawFile;
	} cases[] = {
	    {"by its serial", "  1-0000:00:05.0-1 ", "QEMU_QEMU_DVD-ROM_1-0000_00_05.0-1/raw"},
	    {"by its port", "", "pci-0000:00:05.0-usb-0:1:1.0-scsi-0:0:0:0/raw"},
	};
	for (const Case& c : cases) {
		AddUsbDevice("devices/pci0000:00/0000:00:05.0/usb2/2-1", c.serial);
		AddDevice({usb_drive(3), "sr0"});
		ExpectOnlyRawFile(c.rawFile, "sr0", c.name);

		// Plugged in again: another host number, another node.
		RemoveDevice(usb_drive(3));
		// Address 7:0:0:0 has to give the same "scsi-0:0:0:0" as 3:0:0:0 did, because the host is
		// counted from the first one of its adapter.
		AddDevice({usb_drive(7), "sr1"});
		ExpectOnlyRawFile(c.rawFile, "sr1", c.name);
		// The USB device's serial file survives RemoveDevice. Left in place, it would give the
		// second case, which writes none, a name made of the first case's serial.
		std::filesystem::remove_all(fTree / "sys");
	}
}

TEST_F(DeviceRootTest, NamesAreMadeOfTheTrimmedSysfsTexts)
{
	// Bytes outside letters, digits and ".+-" are written as '_'; a serial of
	// spaces or of NUL bytes is none.
	struct Case
	{
		const char* vendor;
		const char* model;
		// A std::string, since two of the serials hold NUL bytes that a plain C string would end
		// at. In the first case '/' and the inner space become '_', and so does each of the two
		// bytes of the non-ASCII letter: "K1_2___". The second serial ends at its NUL and leaves
		// "X".
		std::string serial;
		const char* rawFile;
	} cases[] = {
	    {" HL-DT-ST ", "DVD+-RW GH50N\n", "K1/2 \xc3\xa4 ", "HL-DT-ST_DVD+-RW_GH50N_K1_2___/raw"},
	    {"A", "B", std::string("X\0Y", 3), "A_B_X/raw"},
	    {"A", "B", "    ", "pci-0000:00:04.0-scsi-0:0:0:0/raw"},
	    {"A", "B", std::string(4, '\0'), "pci-0000:00:04.0-scsi-0:0:0:0/raw"},
	};
	for (const Case& c : cases) {
		AddDevice({kVirtio, "sr0", "5\n", c.vendor, c.model, c.serial});
		ExpectOnlyRawFile(c.rawFile, "sr0", c.rawFile);
		// The sysfs tree is removed but the root is kept, so the next case also has to get rid of
		// this one's raw file if its name differs.
		std::filesystem::remove_all(fTree / "sys");
	}
}

TEST_F(DeviceRootTest, PortNamesFollowTheDevicePath)
{
	struct Case
	{
		const char* name;
		const char* path;
		// NULL for a device that does not hang on an ATA port; its name then uses the SCSI
		// address.
		const char* port;
		// On an ATA port, target 1 adds ".1" ("ata-1.1"), while channel 1 with target 0, behind a
		// multiplier, adds ".1.0". Behind a bridge the PCI address nearest to the device counts,
		// 0000:02:00.0 and not 0000:00:1c.0.
		const char* rawFile;
	} cases[] = {
	    {"ATA port", kIde, "devices/pci0000:00/0000:00:01.1/ata2", "pci-0000:00:01.1-ata-2/raw"},
	    {"second device of a port",
	     "devices/pci0000:00/0000:00:01.1/ata1/host0/target0:0:1/0:0:1:0",
	     "devices/pci0000:00/0000:00:01.1/ata1", "pci-0000:00:01.1-ata-1.1/raw"},
	    {"behind a port multiplier",
	     "devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:1:0/2:1:0:0",
	     "devices/pci0000:00/0000:00:1f.2/ata3", "pci-0000:00:1f.2-ata-1.1.0/raw"},
	    {"host counted from the adapter's first",
	     "devices/pci0000:00/0000:00:04.0/virtio1/host6/target6:0:2/6:0:2:1", NULL,
	     "pci-0000:00:04.0-scsi-1:0:2:1/raw"},
	    {"USB hub chain",
	     "devices/pci0000:00/0000:00:05.0/usb2/2-1/2-1.3/2-1.3:1.0/host3/target3:0:0/3:0:0:0", NULL,
	     "pci-0000:00:05.0-usb-0:1.3:1.0-scsi-0:0:0:0/raw"},
	    {"behind a PCI bridge",
	     "devices/pci0000:00/0000:00:1c.0/0000:02:00.0/ata5/host4/target4:0:0/4:0:0:0",
	     "devices/pci0000:00/0000:00:1c.0/0000:02:00.0/ata5", "pci-0000:02:00.0-ata-1/raw"},
	    {"platform device", "devices/platform/sata.0/ata1/host0/target0:0:0/0:0:0:0",
	     "devices/platform/sata.0/ata1", "platform-sata.0-ata-1/raw"},
	};
	for (const Case& c : cases) {
		// The first case has port number 2 and the others 1, even where the directory is "ata3" or
		// "ata5": the expected names follow port_no and not the directory.
		if (c.port != NULL)
			AddAtaPort(c.port, std::string(c.name) == "ATA port" ? 2 : 1);
		// A sibling host that came up first.
		std::filesystem::create_directories(fTree /
		                                    "sys/devices/pci0000:00/0000:00:04.0/virtio1/host5");
		// Of these cases, the one with host6 shares its parent with host5, so its host is counted
		// as 6 - 5 = 1 and the name ends in "scsi-1:0:2:1".
		AddDevice({c.path, "sr0"});
		ExpectOnlyRawFile(c.rawFile, "sr0", c.name);
		std::filesystem::remove_all(fTree / "sys");
	}
}

TEST_F(DeviceRootTest, DrivesThatWouldShareANameTakeTheirPorts)
{
	AddAtaPort("devices/pci0000:00/0000:00:01.1/ata2", 2);
	AddDevice({kIde, "sr0", "5\n", "QEMU", "QEMU DVD-ROM", "1"});
	// This drive and the one before would both be QEMU_QEMU_DVD-ROM_1. Both fall back to their
	// ports, so neither name depends on which drive is found first. The third differs in its
	// serial and keeps the name made of its texts.
	AddDevice({kVirtio, "sr1", "5\n", "QEMU", "QEMU DVD-ROM", "1"});
	AddDevice({"devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:1/0:0:1:0", "sr2", "5\n",
	           "QEMU", "QEMU DVD-ROM", "2"});

	OpenRoot();
	std::map<std::string, std::string> expected = {
	    {std::string(kIdeName) + "/raw", "node = \"/dev/sr0\"\n"},
	    {std::string(kVirtioName) + "/raw", "node = \"/dev/sr1\"\n"},
	    {"QEMU_QEMU_DVD-ROM_2/raw", "node = \"/dev/sr2\"\n"},
	};
	EXPECT_EQ(RootFiles(), expected);
}

TEST_F(DeviceRootTest, FollowsDrivesThatComeAndGo)
{
	AddAtaPort("devices/pci0000:00/0000:00:01.1/ata2", 2);
	AddDevice({kIde, "sr0"});
	OpenRoot();
	ASSERT_EQ(RootFiles().size(), 1u);

	AddDevice({kVirtio, "sr1"});
	OpenRoot();
	EXPECT_EQ(RootFiles().size(), 2u);

	RemoveDevice(kIde);
	OpenRoot();
	std::map<std::string, std::string> expected = {
	    {std::string(kVirtioName) + "/raw", "node = \"/dev/sr1\"\n"}};
	EXPECT_EQ(RootFiles(), expected);
	// The gone drive's directory goes with it.
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/" + kIdeName));

	RemoveDevice(kVirtio);
	OpenRoot();
	EXPECT_TRUE(RootFiles().empty());
	// The root itself stays when its last drive goes; is_empty() would throw if it were missing.
	EXPECT_TRUE(std::filesystem::is_empty(fRoot));
}

TEST_F(DeviceRootTest, ANodeThatChangesIsRewritten)
{
	AddDevice({kVirtio, "sr0"});
	OpenRoot();
	RemoveDevice(kVirtio);
	// The root is not opened between removal and return, so the raw file's name is already there
	// and its content alone is out of date.
	AddDevice({kVirtio, "sr3"});
	OpenRoot();
	EXPECT_EQ(RootFiles()[std::string(kVirtioName) + "/raw"], "node = \"/dev/sr3\"\n");
}

TEST_F(DeviceRootTest, OlderKernelsNameTheNodeInTheDeviceDirectory)
{
	// No node here means no "block" directory, which leaves the "block:sr2" entry as the one place
	// that names it.
	AddDevice({kVirtio, NULL});
	std::filesystem::create_directories(fTree / ("sys/" + std::string(kVirtio) + "/block:sr2"));

	OpenRoot();
	EXPECT_EQ(RootFiles()[std::string(kVirtioName) + "/raw"], "node = \"/dev/sr2\"\n");
}

TEST_F(DeviceRootTest, NothingElseStaysInTheDefaultRoot)
{
	AddDevice({kVirtio, "sr0"});
	// Among them the raw file of a name from before.
	WriteFile(fRoot + "/scsi/1/0/0/0/raw", "node = \"/dev/sr0\"\n");
	WriteFile(fRoot + "/stray", "x");
	WriteFile(fRoot + "/" + kVirtioName + "/raw.old", "x");
	WriteFile(fRoot + "/ata/0/raw", "type = disk");
	std::filesystem::create_directories(fRoot + "/empty");
	// The directory for this link was made by writing "raw.old" above. The link points to "/", so
	// clearing the root has to remove the link itself and not go through it.
	ASSERT_EQ(symlink("/", (fRoot + "/" + kVirtioName + "/link").c_str()), 0);

	OpenRoot();
	std::map<std::string, std::string> expected = {
	    {std::string(kVirtioName) + "/raw", "node = \"/dev/sr0\"\n"}};
	EXPECT_EQ(RootFiles(), expected);
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/empty"));
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/scsi"));
	// RootFiles passes over links to directories and over empty directories, hence the separate
	// checks. is_symlink() looks at the link and not at its target.
	EXPECT_FALSE(std::filesystem::is_symlink(fRoot + "/" + kVirtioName + "/link"));
}

TEST_F(DeviceRootTest, OnlyOpeningTheRootItselfUpdatesIt)
{
	AddDevice({kVirtio, "sr0"});
	OpenRoot();
	AddDevice({"devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:1/0:0:1:0", "sr1"});

	// Neither a subdirectory nor an entry or path object touches the tree.
	BDirectory drive((std::string("/dev/disk/") + kVirtioName).c_str());
	EXPECT_EQ(drive.InitCheck(), B_OK);
	BEntry entry("/dev/disk");
	EXPECT_TRUE(entry.IsDirectory());
	BPath path("/dev/disk");
	// The second drive is in sysfs by now, so a count of 1 shows that none of the three objects
	// above brought the tree up to date.
	EXPECT_EQ(RootFiles().size(), 1u);

	// The host path of the root is the root too.
	BDirectory byHostPath(fRoot.c_str());
	EXPECT_EQ(RootFiles().size(), 2u);
}

TEST_F(DeviceRootTest, NoSysfsMeansNoDrives)
{
	// No device is added, so the sys directory that BE_SYSFS_ROOT names does not exist. The raw
	// file from before still has to go.
	WriteFile(fRoot + "/scsi/1/0/0/0/raw", "node = \"/dev/sr0\"\n");
	OpenRoot();
	EXPECT_TRUE(RootFiles().empty());
}

TEST_F(DeviceRootTest, ATreeNamedByTheVariableIsNeverRewritten)
{
	std::string own = fTree / "own/dev/disk";
	WriteFile(own + "/scsi/9/0/0/0/raw", "type = cd\n");
	WriteFile(own + "/stray", "x");
	AddDevice({kVirtio, "sr0"});
	// Set after SetUp has unset it, and before the first opening, so that the default root is
	// never made in this test.
	fEnvironment.Set("BE_DEVICE_ROOT", own);

	BDirectory root("/dev/disk");
	ASSERT_EQ(root.InitCheck(), B_OK);
	// The two entries are "scsi" and "stray"; the drive in sysfs adds none.
	EXPECT_EQ(root.CountEntries(), 2);
	EXPECT_EQ(ReadFile(own + "/scsi/9/0/0/0/raw"), "type = cd\n");
	EXPECT_EQ(ReadFile(own + "/stray"), "x");
	EXPECT_FALSE(std::filesystem::exists(own + "/scsi/1"));
	// Asking for the update directly is refused as well, and the check after it shows that the
	// default root was not made instead.
	EXPECT_EQ(BPrivate::update_device_root(), B_NOT_ALLOWED);
	EXPECT_FALSE(std::filesystem::exists(fRoot));
}
