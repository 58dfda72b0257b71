// The real-drive driver against a stand-in kernel: which nodes it opens for
// each request and how, what it does when another program holds the drive or
// the drive moved to another node, and what it says when the user may not
// set a drive's speed.

#include <LinuxScsiDrive.h>

#include <CAM.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "StorageFixture.h"

using namespace BPrivate;

namespace {

const gid_t kCdrom = 24;

// Nodes, sysfs and SG_IO as a test lays them out. Opens are decided by the
// nodes' modes, owners and access lists as the kernel decides them, for a
// caller who is in group cdrom unless a test says otherwise.
class FakeKernel : public NodeHost
{
public:
	// Tests write Node{type, device}, so those two fields have to stay first. The others then keep
	// their defaults: owned by root and group cdrom, mode 0660.
	struct Node
	{
		mode_t type = S_IFBLK;
		dev_t device = 0;
		mode_t mode = 0660;
		uid_t owner = 0;
		gid_t group = kCdrom;
		// an access control list, and what it grants the caller
		bool accessList = false;
		// Three permission bits, 4 to read and 2 to write. They replace those of the mode when
		// accessList is set.
		mode_t listed = 0;
		// another program has it open exclusively (a generic node answers
		// EBUSY)
		bool held = false;
	};

	struct OpenCall
	{
		std::string path;
		int flags;
	};

	FakeKernel()
	{
		// The caller's groups are those of the login, while fGroups is the group database. They
		// agree here; a test changes the login alone to show a user who was added to the group but
		// has not logged in again.
		fCaller.uid = 1000;
		fCaller.gid = 1000;
		fCaller.groups = {1000, kCdrom};
		fCaller.name = "velarion";
		fGroups[kCdrom] = {"cdrom", {"velarion"}};
		fGroups[0] = {"root", {}};
	}

	// A drive: its block node, and its generic node unless generic is empty.
	// A drive added again at the same numbers is a new device to sysfs.
	void AddDrive(const std::string& block, dev_t blockDevice, const std::string& generic,
	              dev_t genericDevice)
	{
		// This is a fresh Node, so access set earlier for the name is lost: SetAccess has to come
		// after AddDrive.
		fNodes["/dev/" + block] = Node{S_IFBLK, blockDevice};
		std::string device = DeviceDirectory(blockDevice);
		fSysfs[device + "/type"] = "5\n";
		// The path is made from the major and minor number and stays the same for a new drive at
		// those numbers. The inode is what tells the two apart.
		fSysfsInodes[device] = fNextInode++;
		fDirectories.erase(device + "/scsi_generic");
		if (generic.empty())
			return;
		fNodes["/dev/" + generic] = Node{S_IFCHR, genericDevice};
		fDirectories[device + "/scsi_generic"] = {generic};
		// Decimal numbers and a newline, as sysfs writes them: makedev(21, 3) becomes 21:3. A test
		// that gives the node itself another number turns it into the node of some other device.
		fSysfs[device + "/scsi_generic/" + generic + "/dev"] =
		    std::to_string(major(genericDevice)) + ":" + std::to_string(minor(genericDevice)) +
		    "\n";
	}

	// Unplugged: its nodes and its sysfs device are gone.
	void RemoveDrive(const std::string& block, const std::string& generic)
	{
		// Read before the node is erased, since the sysfs path is made from its numbers.
		dev_t device = fNodes["/dev/" + block].device;
		fNodes.erase("/dev/" + block);
		fNodes.erase("/dev/" + generic);
		fSysfsInodes.erase(DeviceDirectory(device));
		// The name stays in the map with an empty node, and Drives leaves such entries out of what
		// it returns.
		for (auto& [name, node] : fDrives) {
			if (node == "/dev/" + block)
				node.clear();
		}
	}

	// Both nodes of a drive alike.
	void SetAccess(const std::string& block, const std::string& generic, mode_t mode, uid_t owner,
	               gid_t group)
	{
		// The index operator below would create a missing node with device number 0, so both names
		// have to be added first.
		for (const std::string& name : {block, generic}) {
			Node& node = fNodes["/dev/" + name];
			node.mode = mode;
			node.owner = owner;
			node.group = group;
		}
	}

	// The path is relative to the sysfs root, as in the calls the driver makes: makedev(11, 0)
	// gives dev/block/11:0/device.
	static std::string DeviceDirectory(dev_t device)
	{
		return "dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
		       "/device";
	}

	// Existence is checked first, then permission, then whether another program holds the node.
	// The order matters: with mode 0640 a read-write open of a held generic node fails with
	// EACCES, and the read-only open gets EBUSY.
	int Open(const std::string& path, int flags) override
	{
		// Recorded before the checks, so refused opens are in the list as well.
		fOpens.push_back({path, flags});
		// Exclusive opens are the burners'.
		EXPECT_EQ(flags & O_EXCL, 0) << path;
		auto found = fNodes.find(path);
		if (found == fNodes.end()) {
			errno = ENOENT;
			return -1;
		}
		const Node& node = found->second;
		// 6 is read and write, 4 is read. All wanted bits have to be granted: a group member
		// facing mode 0640 has 4, and 4 & 6 is not 6, so a read-write open is refused.
		const mode_t wanted = (flags & O_ACCMODE) == O_RDWR ? 6 : 4;
		if ((Allowed(node) & wanted) != wanted) {
			errno = EACCES;
			return -1;
		}
		if (node.held && node.type == S_IFCHR) {
			errno = EBUSY;
			return -1;
		}
		int fd = fNextFd++;
		fOpen[fd] = path;
		// A copy, so StatDescriptor tells of the node that was opened even if its name goes to
		// another device afterwards.
		fOpenedAs[fd] = node;
		return fd;
	}

	// Erasing gives 1 for an open descriptor and 0 otherwise. Tests look for an empty fOpen to see
	// that nothing was left open.
	void Close(int fd) override
	{
		EXPECT_EQ(fOpen.erase(fd), 1u) << "closed twice or never opened: " << fd;
	}

	// Returns the error itself, unlike Open, which returns -1 and sets errno. Permissions play no
	// part, so a node can be looked at by a caller who may not open it.
	int Stat(const std::string& path, struct stat& status) override
	{
		auto found = fNodes.find(path);
		if (found == fNodes.end())
			return ENOENT;
		Fill(found->second, status);
		return 0;
	}

	int StatDescriptor(int fd, struct stat& status) override
	{
		if (fOpen.count(fd) == 0)
			return EBADF;
		Fill(fOpenedAs[fd], status);
		return 0;
	}

	// Notes where the request went, then takes the next planned error if there is one; with none
	// left, requests succeed. The SCSI status is filled in on success alone, as a request that
	// failed on the way has no answer from the drive.
	int PassThrough(int fd, sg_io_hdr_t& request) override
	{
		fRequests.push_back(fOpen.count(fd) != 0 ? fOpen[fd] : "(closed)");
		int error = 0;
		if (!fErrors.empty()) {
			error = fErrors.front();
			fErrors.pop_front();
		}
		if (error == 0)
			request.status = fStatus;
		return error;
	}

	int ReadSysfs(const std::string& path, std::string& text) override
	{
		auto found = fSysfs.find(path);
		if (found == fSysfs.end())
			return ENOENT;
		text = found->second;
		return 0;
	}

	int ListSysfs(const std::string& path, std::vector<std::string>& names) override
	{
		auto found = fDirectories.find(path);
		if (found == fDirectories.end())
			return ENOENT;
		names = found->second;
		return 0;
	}

	int StatSysfs(const std::string& path, struct stat& status) override
	{
		auto found = fSysfsInodes.find(path);
		if (found == fSysfsInodes.end())
			return ENOENT;
		memset(&status, 0, sizeof(status));
		status.st_mode = S_IFDIR | 0755;
		status.st_ino = found->second;
		return 0;
	}

	std::map<std::string, std::string> Drives() override
	{
		// Counted so that tests can tell a remembered position from a new search.
		fDriveLookups++;
		std::map<std::string, std::string> drives;
		for (const auto& [name, node] : fDrives) {
			if (!node.empty())
				drives[name] = node;
		}
		return drives;
	}

	NodeCaller Caller() override { return fCaller; }

	bool HasAccessList(const std::string& path) override
	{
		auto found = fNodes.find(path);
		return found != fNodes.end() && found->second.accessList;
	}

	// False stands for a group without a name. The message then has to show the number, as in the
	// case with group 77.
	bool Group(gid_t gid, std::string& name, std::vector<std::string>& members) override
	{
		auto found = fGroups.find(gid);
		if (found == fGroups.end())
			return false;
		name = found->second.first;
		members = found->second.second;
		return true;
	}

	void Say(const std::string& line) override { fSaid.push_back(line); }

	std::map<std::string, Node> fNodes;
	std::map<std::string, std::string> fSysfs;
	std::map<std::string, std::vector<std::string>> fDirectories;
	std::map<std::string, ino_t> fSysfsInodes;
	// what sysfs names each drive: raw-file folder name -> block node
	std::map<std::string, std::string> fDrives;
	NodeCaller fCaller;
	std::map<gid_t, std::pair<std::string, std::vector<std::string>>> fGroups;
	// SG_IO failures to come, in order; 0 for a request carried out
	std::deque<int> fErrors;
	unsigned char fStatus = 0;

	std::vector<OpenCall> fOpens;
	// the path of the descriptor each request went to
	std::vector<std::string> fRequests;
	std::vector<std::string> fSaid;
	std::map<int, std::string> fOpen;
	int fDriveLookups = 0;

private:
	// The first rule that fits decides: root, the access list, the owner, the group, everyone
	// else. An owner without rights is therefore not helped by the group's. For a caller in cdrom,
	// mode 0640 gives (0640 >> 3) & 7, which is 4.
	mode_t Allowed(const Node& node) const
	{
		if (fCaller.uid == 0)
			return 7;
		if (node.accessList)
			return node.listed;
		if (fCaller.uid == node.owner)
			return (node.mode >> 6) & 7;
		if (std::find(fCaller.groups.begin(), fCaller.groups.end(), node.group) !=
		    fCaller.groups.end())
			return (node.mode >> 3) & 7;
		return node.mode & 7;
	}

	static void Fill(const Node& node, struct stat& status)
	{
		memset(&status, 0, sizeof(status));
		status.st_mode = node.type | node.mode;
		status.st_rdev = node.device;
		status.st_uid = node.owner;
		status.st_gid = node.group;
	}

	int fNextFd = 100;
	// Counts up and is not reset, so a drive added again gets an inode unlike its earlier one.
	ino_t fNextInode = 5000;
	std::map<int, Node> fOpenedAs;
};

struct Outcome
{
	int error;
	uint8 camStatus;
	uint8 scsiStatus;
};

// Six zero bytes are the TEST UNIT READY command, so the memset already builds it, and no data
// buffer is needed. The CAM status starts at 0xEE to show whether the driver filled it in.
Outcome test_unit_ready(LinuxScsiDrive& drive)
{
	raw_device_command command;
	memset(&command, 0, sizeof(command));
	command.command_length = 6;
	command.timeout = 1000000;
	command.cam_status = 0xEE;
	int error = drive.Command(command);
	return {error, command.cam_status, command.scsi_status};
}

// Lines begin with the name of the running program, taken from glibc, so the expected text holds
// whatever the test binary is called.
std::string said(const std::string& text)
{
	return std::string(program_invocation_short_name) + ": " + text;
}

std::vector<std::string> paths_opened(const FakeKernel& kernel)
{
	std::vector<std::string> paths;
	for (const FakeKernel::OpenCall& open : kernel.fOpens)
		paths.push_back(open.path);
	return paths;
}

// Tests compare the flags for equality, so one added or left out fails them. On Linux, O_NONBLOCK
// lets a CD drive be opened with no disc in it, and O_CLOEXEC keeps the descriptor from programs
// started later.
const int kReadWrite = O_RDWR | O_NONBLOCK | O_CLOEXEC;
const int kReadOnly = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
const char* const kName = "QEMU_QEMU_CD-ROM_VLR0001";

} // namespace

TEST(LinuxScsiDrive, OpensTheGenericNodeForEachRequestAndClosesIt)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg3", makedev(21, 3));
	kernel.fDrives[kName] = "/dev/sr0";
	LinuxScsiDrive drive("/dev/sr0", kName, kernel);
	for (int i = 0; i < 3; i++) {
		Outcome outcome = test_unit_ready(drive);
		EXPECT_EQ(outcome.error, 0);
		EXPECT_EQ(outcome.camStatus, CAM_REQ_CMP);
		// Nothing is held between requests.
		EXPECT_TRUE(kernel.fOpen.empty()) << i;
	}
	// From here on the drive answers check condition. The request still opens and closes the node
	// like the three before it, which makes four of each below.
	kernel.fStatus = 0x02;
	EXPECT_EQ(test_unit_ready(drive).scsiStatus, 0x02);

	EXPECT_EQ(paths_opened(kernel), std::vector<std::string>(4, "/dev/sg3"));
	for (const FakeKernel::OpenCall& open : kernel.fOpens)
		EXPECT_EQ(open.flags, kReadWrite);
	EXPECT_EQ(kernel.fRequests, std::vector<std::string>(4, "/dev/sg3"));
	// Where the drive is, is worked out once while it stays there.
	EXPECT_EQ(kernel.fDriveLookups, 1);
	EXPECT_TRUE(kernel.fSaid.empty());
}

// The generic node is preferred but not needed. When sysfs says 21:3 and the node turns out to be
// 21:4, it belongs to some other device and must not get the request, even though the caller may
// open it.
TEST(LinuxScsiDrive, WithoutAUsableGenericNodeTheBlockNodeIsOpenedForEachRequest)
{
	struct Case
	{
		const char* name;
		void (*change)(FakeKernel&);
	} cases[] = {
	    {"no generic node in sysfs", [](FakeKernel& k) { k.fDirectories.clear(); }},
	    {"generic node not open to the user",
	     [](FakeKernel& k) { k.fNodes["/dev/sg3"].mode = 0600; }},
	    {"generic node of another device",
	     [](FakeKernel& k) { k.fNodes["/dev/sg3"].device = makedev(21, 4); }},
	    {"generic node missing", [](FakeKernel& k) { k.fNodes.erase("/dev/sg3"); }},
	};
	for (const Case& c : cases) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg3", makedev(21, 3));
		// Changed before the driver is made, so it meets this state at its first request.
		c.change(kernel);
		LinuxScsiDrive drive("/dev/sr0", "", kernel);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(test_unit_ready(drive).error, 0) << c.name;
			// Whatever was opened, and found wrong or used, is closed again.
			EXPECT_TRUE(kernel.fOpen.empty()) << c.name;
		}

		// Only opens of the block node are counted; how often the generic node is tried is left
		// open.
		int blockOpens = 0;
		for (const FakeKernel::OpenCall& open : kernel.fOpens) {
			if (open.path == "/dev/sr0") {
				blockOpens++;
				EXPECT_EQ(open.flags, kReadWrite) << c.name;
			}
		}
		EXPECT_EQ(blockOpens, 3) << c.name;
		EXPECT_EQ(kernel.fRequests, std::vector<std::string>(3, "/dev/sr0")) << c.name;
		EXPECT_TRUE(kernel.fSaid.empty()) << c.name;
	}
}

TEST(LinuxScsiDrive, ADriveThatAnotherProgramHoldsGetsNothingAndIsSaidTakenAndFree)
{
	// Held with read-write access and with read access only: neither the
	// block node nor a read-only open is tried instead.
	for (mode_t mode : {mode_t(0660), mode_t(0640)}) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		kernel.SetAccess("sr0", "sg0", mode, 0, kCdrom);
		LinuxScsiDrive drive("/dev/sr0", "", kernel);
		// One request while the drive is free. With mode 0640 it also brings the read-only line,
		// which stays in fSaid, as just the opens and requests are cleared below.
		ASSERT_EQ(test_unit_ready(drive).error, 0);
		kernel.fOpens.clear();
		kernel.fRequests.clear();

		kernel.fNodes["/dev/sg0"].held = true;
		for (int i = 0; i < 3; i++) {
			Outcome outcome = test_unit_ready(drive);
			EXPECT_EQ(outcome.error, EBUSY) << mode;
			EXPECT_EQ(outcome.camStatus, CAM_BUSY) << mode;
		}
		EXPECT_TRUE(kernel.fRequests.empty()) << mode;
		// Read-write opens that the mode refuses come first; the generic
		// node's EBUSY ends the request.
		std::vector<std::string> tried = {"/dev/sg0"};
		// Mode 0640 refuses both read-write opens, and the read-only open of the generic node gets
		// EBUSY. A read-only open of /dev/sr0 would succeed here, so its absence shows that the
		// request ended.
		if (mode == 0640)
			tried = {"/dev/sg0", "/dev/sr0", "/dev/sg0"};
		std::vector<std::string> expectedOpens;
		for (int i = 0; i < 3; i++)
			expectedOpens.insert(expectedOpens.end(), tried.begin(), tried.end());
		EXPECT_EQ(paths_opened(kernel), expectedOpens) << mode;

		// Two requests after the release bring a single line, as the three refused ones did.
		kernel.fNodes["/dev/sg0"].held = false;
		EXPECT_EQ(test_unit_ready(drive).error, 0) << mode;
		EXPECT_EQ(test_unit_ready(drive).error, 0) << mode;
		EXPECT_EQ(kernel.fRequests, std::vector<std::string>(2, "/dev/sg0")) << mode;
		EXPECT_TRUE(kernel.fOpen.empty()) << mode;

		// Taken once more: said once more.
		kernel.fNodes["/dev/sg0"].held = true;
		EXPECT_EQ(test_unit_ready(drive).error, EBUSY) << mode;
		const std::string taken = said("/dev/sr0 is held by another program (/dev/sg0 is open "
		                               "exclusively), so it is sent nothing until it is free");
		std::vector<std::string> expected = {taken, said("/dev/sr0 is free again"), taken};
		if (mode == 0640)
			expected.insert(expected.begin(),
			                said("/dev/sr0 is read-only for you, so its speed cannot be set: you "
			                     "are in its group cdrom, but /dev/sr0 has mode 0640, which lets "
			                     "the group only read it; no login session's device access "
			                     "(uaccess) is set on it"));
		EXPECT_EQ(kernel.fSaid, expected) << mode;
	}
}

// Each case sends three requests, two through one driver and one through another, and expects a
// single line. The cases differ in what refuses the caller and in whether joining the group would
// help.
TEST(LinuxScsiDrive, ARefusedOpenIsSaidOnceWithWhatRefusesIt)
{
	const std::string noSession = "; no login session's device access (uaccess) is set on it";
	struct Case
	{
		const char* name;
		mode_t mode;
		gid_t group;
		void (*change)(FakeKernel&);
		// whether the drive can be reached read-only
		bool readOnly;
		std::string line;
	} cases[] = {
	    {"not in the group", 0660, kCdrom,
	     [](FakeKernel& k) {
		     // Taken out of both the login and the group's list of members. The next case changes
		     // the login alone, and the advice becomes to log in again.
		     k.fCaller.groups = {1000};
		     k.fGroups[kCdrom].second.clear();
	     },
	     false,
	     "cannot open /dev/sr0: permission denied: add yourself to its group cdrom" + noSession},
	    {"in the group's list, not yet in this login", 0660, kCdrom,
	     [](FakeKernel& k) { k.fCaller.groups = {1000}; }, false,
	     "cannot open /dev/sr0: permission denied: you are listed in its group cdrom, but this "
	     "login is not in it yet: log in again"},
	    {"in the group, the mode keeps the group out", 0600, kCdrom, [](FakeKernel&) {}, false,
	     "cannot open /dev/sr0: permission denied: you are in its group cdrom, but /dev/sr0 has "
	     "mode 0600, which keeps the group out" +
	         noSession},
	    {"in the group, the mode lets the group only read", 0640, kCdrom, [](FakeKernel&) {}, true,
	     "/dev/sr0 is read-only for you, so its speed cannot be set: you are in its group cdrom, "
	     "but /dev/sr0 has mode 0640, which lets the group only read it" +
	         noSession},
	    {"a group that would not help either", 0600, 0, [](FakeKernel&) {}, false,
	     "cannot open /dev/sr0: permission denied: /dev/sr0 has mode 0600, which keeps out "
	     "everyone but its owner" +
	         noSession},
	    {"readable by all, writable by its owner alone", 0644, 0, [](FakeKernel&) {}, true,
	     "/dev/sr0 is read-only for you, so its speed cannot be set: /dev/sr0 has mode 0644, "
	     "which lets no one but its owner write it" +
	         noSession},
	    {"an access control list", 0660, kCdrom,
	     [](FakeKernel& k) {
		     for (const char* node : {"/dev/sr0", "/dev/sg0"}) {
			     // The list grants nothing, though mode 0660 would let a member of cdrom in. The
			     // line has to name the list, since neither group nor mode is the cause.
			     k.fNodes[node].accessList = true;
			     k.fNodes[node].listed = 0;
		     }
	     },
	     false,
	     "cannot open /dev/sr0: permission denied: an access control list on it refuses you "
	     "(getfacl /dev/sr0)"},
	    {"a group without a name", 0660, 77, [](FakeKernel& k) { k.fGroups.erase(77); }, false,
	     "cannot open /dev/sr0: permission denied: add yourself to its group 77" + noSession},
	};
	for (const Case& c : cases) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		// Root owns both nodes and the caller is user 1000, so the owner's bits do not help in
		// these cases.
		kernel.SetAccess("sr0", "sg0", c.mode, 0, c.group);
		c.change(kernel);
		{
			// This driver is destroyed before the second one is made, so what was said has to be
			// remembered outside it.
			LinuxScsiDrive drive("/dev/sr0", "", kernel);
			for (int i = 0; i < 2; i++) {
				Outcome outcome = test_unit_ready(drive);
				// Read-only access is enough for this command. It succeeds, and the line warns
				// about the speed alone.
				EXPECT_EQ(outcome.error, c.readOnly ? 0 : EACCES) << c.name;
				if (!c.readOnly) {
					EXPECT_EQ(outcome.camStatus, CAM_DEV_NOT_THERE) << c.name;
				}
			}
		}
		// Another driver of the same node, as after the raw file was written
		// anew, says nothing new.
		LinuxScsiDrive again("/dev/sr0", "", kernel);
		test_unit_ready(again);

		EXPECT_EQ(kernel.fSaid, std::vector<std::string>{said(c.line)}) << c.name;
		EXPECT_TRUE(kernel.fOpen.empty()) << c.name;
		if (c.readOnly) {
			EXPECT_EQ(kernel.fRequests, std::vector<std::string>(3, "/dev/sg0")) << c.name;
			// Read-write first, the generic node before the block node at
			// each step.
			ASSERT_GE(kernel.fOpens.size(), 3u) << c.name;
			EXPECT_EQ(kernel.fOpens[0].path, "/dev/sg0");
			EXPECT_EQ(kernel.fOpens[0].flags, kReadWrite);
			EXPECT_EQ(kernel.fOpens[1].path, "/dev/sr0");
			EXPECT_EQ(kernel.fOpens[1].flags, kReadWrite);
			EXPECT_EQ(kernel.fOpens[2].path, "/dev/sg0");
			EXPECT_EQ(kernel.fOpens[2].flags, kReadOnly);
		} else {
			EXPECT_TRUE(kernel.fRequests.empty()) << c.name;
		}
	}
}

// A missing node keeps its own error, ENOENT, and a regular file in its place gives ENODEV. Both
// show without an open, so nothing is sent and nobody is told.
TEST(LinuxScsiDrive, ANodeThatIsNoDriveGetsNoRequestAndNoWord)
{
	FakeKernel kernel;
	kernel.AddDrive("sr23", makedev(11, 23), "", 0);
	kernel.fNodes["/dev/sr23"].type = S_IFREG;
	LinuxScsiDrive gone("/dev/sr24", "", kernel);
	LinuxScsiDrive notADrive("/dev/sr23", "", kernel);

	Outcome outcome = test_unit_ready(gone);
	EXPECT_EQ(outcome.error, ENOENT);
	EXPECT_EQ(outcome.camStatus, CAM_DEV_NOT_THERE);
	EXPECT_EQ(test_unit_ready(notADrive).error, ENODEV);
	EXPECT_TRUE(kernel.fOpens.empty());
	EXPECT_TRUE(kernel.fRequests.empty());
	EXPECT_TRUE(kernel.fSaid.empty());
}

// Each case lets the driver find the drive once, changes the machine and sends one more request.
// The name has to decide where that goes, not the node remembered from before.
TEST(LinuxScsiDrive, TheNodeFollowsTheDriveThatTheRawFileNames)
{
	struct Case
	{
		const char* name;
		void (*change)(FakeKernel&);
		// where the next request goes, or empty for nowhere
		const char* next;
		int error;
	} cases[] = {
	    {"plugged in again onto another node",
	     [](FakeKernel& k) {
		     k.RemoveDrive("sr0", "sg0");
		     k.AddDrive("sr1", makedev(11, 1), "sg1", makedev(21, 1));
		     k.fDrives[kName] = "/dev/sr1";
	     },
	     "/dev/sg1", 0},
	    {"its old node now another drive's",
	     [](FakeKernel& k) {
		     k.RemoveDrive("sr0", "sg0");
		     // Node name and numbers are the same as before. The new inode and the list of drives
		     // are what show that this is another drive.
		     k.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		     k.fDrives["OTHER_DRIVE"] = "/dev/sr0";
		     k.AddDrive("sr1", makedev(11, 1), "sg1", makedev(21, 1));
		     k.fDrives[kName] = "/dev/sr1";
	     },
	     "/dev/sg1", 0},
	    {"its generic node renumbered",
	     [](FakeKernel& k) {
		     k.fNodes.erase("/dev/sg0");
		     // The old path now leads to device 21:9, while sysfs gives the drive sg9 with 21:5. A
		     // driver that kept the path would send the request to some other device.
		     k.fNodes["/dev/sg0"] = FakeKernel::Node{S_IFCHR, makedev(21, 9)};
		     k.AddDrive("sr0", makedev(11, 0), "sg9", makedev(21, 5));
	     },
	     "/dev/sg9", 0},
	    {"pulled out, its old node another drive's",
	     [](FakeKernel& k) {
		     // This empties the entry for kName, so the drive is nowhere. The new /dev/sr0 could
		     // be opened, but it is another drive and must not get the request.
		     k.RemoveDrive("sr0", "sg0");
		     k.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		     k.fDrives["OTHER_DRIVE"] = "/dev/sr0";
	     },
	     "", ENODEV},
	    {"pulled out", [](FakeKernel& k) { k.RemoveDrive("sr0", "sg0"); }, "", ENODEV},
	};
	for (const Case& c : cases) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		kernel.fDrives[kName] = "/dev/sr0";
		LinuxScsiDrive drive("/dev/sr0", kName, kernel);
		ASSERT_EQ(test_unit_ready(drive).error, 0) << c.name;

		c.change(kernel);
		kernel.fRequests.clear();
		Outcome outcome = test_unit_ready(drive);
		EXPECT_EQ(outcome.error, c.error) << c.name;
		EXPECT_EQ(kernel.fRequests,
		          c.next[0] != 0 ? std::vector<std::string>{c.next} : std::vector<std::string>())
		    << c.name;
		EXPECT_TRUE(kernel.fOpen.empty()) << c.name;
		EXPECT_TRUE(kernel.fSaid.empty()) << c.name;
	}
}

TEST(LinuxScsiDrive, ADriveThatComesBackIsReachedAgain)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
	kernel.fDrives[kName] = "/dev/sr0";
	LinuxScsiDrive drive("/dev/sr0", kName, kernel);
	ASSERT_EQ(test_unit_ready(drive).error, 0);

	kernel.RemoveDrive("sr0", "sg0");
	EXPECT_EQ(test_unit_ready(drive).error, ENODEV);
	EXPECT_EQ(test_unit_ready(drive).error, ENODEV);
	kernel.AddDrive("sr2", makedev(11, 2), "sg2", makedev(21, 2));
	kernel.fDrives[kName] = "/dev/sr2";
	EXPECT_EQ(test_unit_ready(drive).error, 0);
	EXPECT_EQ(test_unit_ready(drive).error, 0);

	// The two requests sent while the drive was away reached no node.
	EXPECT_EQ(kernel.fRequests, (std::vector<std::string>{"/dev/sg0", "/dev/sg2", "/dev/sg2"}));
	// Looked for at each request while it was away, then known again.
	EXPECT_EQ(kernel.fDriveLookups, 4);
}

// No drive is listed as cd0, so there is nothing to follow and the node from the raw file is used.
// A drive that was listed and has gone gives ENODEV instead.
TEST(LinuxScsiDrive, ANameThatSysfsNeverGaveKeepsTheNodeAsWritten)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
	kernel.fDrives[kName] = "/dev/sr0";
	LinuxScsiDrive drive("/dev/sr0", "cd0", kernel);
	EXPECT_EQ(test_unit_ready(drive).error, 0);
	EXPECT_EQ(kernel.fRequests, std::vector<std::string>{"/dev/sg0"});
}

// ENODEV and ENXIO mean that the device is gone, so the remembered position is dropped and the
// next request searches again, two searches in all. After EIO or EPERM the position still holds
// and one search is enough.
TEST(LinuxScsiDrive, ADriveThatWentAwayDuringARequestIsLookedForAgain)
{
	struct Case
	{
		int error;
		uint8 camStatus;
		bool lookAgain;
	} cases[] = {
	    {ENODEV, CAM_DEV_NOT_THERE, true},
	    {ENXIO, CAM_DEV_NOT_THERE, true},
	    {EIO, CAM_REQ_CMP_ERR, false},
	    {EPERM, CAM_REQ_CMP_ERR, false},
	};
	for (const Case& c : cases) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		kernel.fDrives[kName] = "/dev/sr0";
		LinuxScsiDrive drive("/dev/sr0", kName, kernel);
		ASSERT_EQ(test_unit_ready(drive).error, 0);

		// Waits in the queue for the next request and is used once, so the request after that
		// succeeds.
		kernel.fErrors.push_back(c.error);
		Outcome failed = test_unit_ready(drive);
		EXPECT_EQ(failed.error, c.error) << c.error;
		EXPECT_EQ(failed.camStatus, c.camStatus) << c.error;
		EXPECT_TRUE(kernel.fOpen.empty()) << c.error;

		EXPECT_EQ(test_unit_ready(drive).error, 0) << c.error;
		EXPECT_EQ(kernel.fDriveLookups, c.lookAgain ? 2 : 1) << c.error;
	}
}

// The type is read from sysfs, where 5 is a CD drive and 0 a disk. The node has to be there and be
// a block device: a missing one gives ENOENT, a character device ENODEV.
TEST(LinuxScsiDrive, GeometryIsTheKernelsPeripheralType)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
	kernel.AddDrive("sr1", makedev(11, 1), "", 0);
	// Replaces the 5 that AddDrive wrote for this drive.
	kernel.fSysfs["dev/block/11:1/device/type"] = "0\n";
	kernel.fNodes["/dev/sr2"] = FakeKernel::Node{S_IFCHR, makedev(11, 2)};
	kernel.AddDrive("sr5", makedev(11, 5), "sg5", makedev(21, 5));
	kernel.fDrives[kName] = "/dev/sr5";

	device_geometry geometry;
	LinuxScsiDrive cd("/dev/sr0", "", kernel);
	ASSERT_EQ(cd.GetGeometry(geometry), 0);
	EXPECT_EQ(geometry.device_type, B_CD);
	LinuxScsiDrive disk("/dev/sr1", "", kernel);
	ASSERT_EQ(disk.GetGeometry(geometry), 0);
	EXPECT_EQ(geometry.device_type, B_DISK);
	LinuxScsiDrive notABlockDevice("/dev/sr2", "", kernel);
	EXPECT_EQ(notABlockDevice.GetGeometry(geometry), ENODEV);
	LinuxScsiDrive missing("/dev/sr3", "", kernel);
	EXPECT_EQ(missing.GetGeometry(geometry), ENOENT);
	// A raw file whose node went stale still finds its drive.
	kernel.fSysfs["dev/block/11:5/device/type"] = "5\n";
	// There is no /dev/sr4, but the name is listed at /dev/sr5, and the type is read there.
	LinuxScsiDrive moved("/dev/sr4", kName, kernel);
	ASSERT_EQ(moved.GetGeometry(geometry), 0);
	EXPECT_EQ(geometry.device_type, B_CD);
	// Opening a node costs the drive commands; the geometry needs none.
	EXPECT_TRUE(kernel.fOpens.empty());
}

// Runs the real NodeHost on a small tree laid out like sysfs, where a drive is a directory below
// devices and links lead to it from elsewhere. The relative paths used with the fake have to work
// here too.
TEST(LinuxScsiDrive, TheKernelIsReadBelowTheSysfsRoot)
{
	TemporaryDirectory tree;
	ScopedEnvironment environment;
	// Set before the first read below, so that the tree is read and not the machine's own sysfs.
	environment.Set("BE_SYSFS_ROOT", tree / "sys");
	const std::string device = "devices/pci0000:00/0000:00:05.0/usb2/2-1/2-1:1.0/host7/"
	                           "target7:0:0/7:0:0:0";
	WriteFile(tree / ("sys/" + device + "/type"), "5\n");
	// Vendor and model are padded with spaces. The name expected at the end drops the padding and
	// turns the space inside the model into an underscore.
	WriteFile(tree / ("sys/" + device + "/vendor"), "QEMU    \n");
	WriteFile(tree / ("sys/" + device + "/model"), "QEMU CD-ROM     \n");
	WriteFile(tree / "sys/devices/pci0000:00/0000:00:05.0/usb2/2-1/idVendor", "46f4\n");
	// The serial number lies with the USB device, several directories above the SCSI device that
	// holds vendor and model.
	WriteFile(tree / "sys/devices/pci0000:00/0000:00:05.0/usb2/2-1/serial", "VLR0001\n");
	WriteFile(tree / ("sys/" + device + "/scsi_generic/sg4/dev"), "21:4\n");
	std::filesystem::create_directories(tree / ("sys/" + device + "/block/sr1"));
	std::filesystem::create_directories(tree / "sys/class/scsi_device/7:0:0:0");
	// A link's target counts from the folder that holds the link: three steps up from
	// class/scsi_device/7:0:0:0 is the root of the tree.
	std::filesystem::create_directory_symlink("../../../" + device,
	                                          tree / "sys/class/scsi_device/7:0:0:0/device");
	std::filesystem::create_directories(tree / "sys/dev/block");
	std::filesystem::create_directory_symlink("../../" + device + "/block/sr1",
	                                          tree / "sys/dev/block/11:1");
	// Completes the path dev/block/11:1/device: 11:1 leads to block/sr1, and this link goes from
	// there two steps up to the SCSI device.
	std::filesystem::create_directory_symlink("../..",
	                                          tree / ("sys/" + device + "/block/sr1/device"));

	NodeHost& kernel = NodeHost::Kernel();
	std::string text;
	EXPECT_EQ(kernel.ReadSysfs("dev/block/11:1/device/type", text), 0);
	EXPECT_EQ(text, "5\n");
	std::vector<std::string> names;
	EXPECT_EQ(kernel.ListSysfs("dev/block/11:1/device/scsi_generic", names), 0);
	EXPECT_EQ(names, std::vector<std::string>{"sg4"});
	struct stat status;
	EXPECT_EQ(kernel.StatSysfs("dev/block/11:1/device", status), 0);
	struct stat direct;
	ASSERT_EQ(stat((tree / ("sys/" + device)).c_str(), &direct), 0);
	// Equal inodes show that the links were followed to the device directory. The inode of a link
	// itself would not identify the drive.
	EXPECT_EQ(status.st_ino, direct.st_ino);
	EXPECT_EQ(kernel.Drives(),
	          (std::map<std::string, std::string>{{"QEMU_QEMU_CD-ROM_VLR0001", "/dev/sr1"}}));
}
