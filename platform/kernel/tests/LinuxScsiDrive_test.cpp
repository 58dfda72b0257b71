// The real-drive driver against a stand-in kernel: which nodes it opens, how
// often and how, and what it says when the user may not set a drive's speed.

#include <LinuxScsiDrive.h>

#include <CAM.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace BPrivate;

namespace {

// Nodes, sysfs and SG_IO as a test lays them out.
class FakeKernel : public NodeHost
{
public:
	struct Node
	{
		mode_t type = S_IFBLK;
		dev_t device = 0;
		bool readable = true;
		bool writable = true;
	};

	struct OpenCall
	{
		std::string path;
		int flags;
	};

	// A drive: its block node, and its generic node unless generic is empty.
	void AddDrive(const std::string& block, dev_t blockDevice, const std::string& generic,
	              dev_t genericDevice)
	{
		fNodes["/dev/" + block] = Node{S_IFBLK, blockDevice};
		std::string device = "dev/block/" + std::to_string(major(blockDevice)) + ":" +
		                     std::to_string(minor(blockDevice)) + "/device";
		fSysfs[device + "/type"] = "5\n";
		if (generic.empty())
			return;
		fNodes["/dev/" + generic] = Node{S_IFCHR, genericDevice};
		fDirectories[device + "/scsi_generic"] = {generic};
		fSysfs[device + "/scsi_generic/" + generic + "/dev"] =
		    std::to_string(major(genericDevice)) + ":" + std::to_string(minor(genericDevice)) +
		    "\n";
	}

	int Open(const std::string& path, int flags) override
	{
		fOpens.push_back({path, flags});
		auto found = fNodes.find(path);
		if (found == fNodes.end()) {
			errno = ENOENT;
			return -1;
		}
		const Node& node = found->second;
		if (!node.readable || ((flags & O_ACCMODE) == O_RDWR && !node.writable)) {
			errno = EACCES;
			return -1;
		}
		int fd = fNextFd++;
		fOpen[fd] = path;
		fOpenedAs[fd] = node;
		return fd;
	}

	void Close(int fd) override
	{
		EXPECT_EQ(fOpen.erase(fd), 1u) << "closed twice or never opened: " << fd;
	}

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
		if (error == 0 && !fSense.empty() && request.sbp != NULL) {
			request.sb_len_wr =
			    static_cast<unsigned char>(std::min<size_t>(fSense.size(), request.mx_sb_len));
			memcpy(request.sbp, fSense.data(), request.sb_len_wr);
		}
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

	void Say(const std::string& line) override { fSaid.push_back(line); }

	uint64 MediaChanges(dev_t device) override
	{
		auto found = fMediaChanges.find(device);
		return found != fMediaChanges.end() ? found->second : 0;
	}

	std::map<std::string, Node> fNodes;
	std::map<std::string, std::string> fSysfs;
	std::map<std::string, std::vector<std::string>> fDirectories;
	// SG_IO failures to come, in order; 0 for a request carried out
	std::deque<int> fErrors;
	unsigned char fStatus = 0;
	// sense data that each request carried out writes, if any
	std::vector<unsigned char> fSense;
	// the kernel's media-change events so far, by block device
	std::map<dev_t, uint64> fMediaChanges;

	std::vector<OpenCall> fOpens;
	// the path of the descriptor each request went to
	std::vector<std::string> fRequests;
	std::vector<std::string> fSaid;
	std::map<int, std::string> fOpen;

private:
	static void Fill(const Node& node, struct stat& status)
	{
		memset(&status, 0, sizeof(status));
		status.st_mode = node.type | 0660;
		status.st_rdev = node.device;
	}

	int fNextFd = 100;
	std::map<int, Node> fOpenedAs;
};

struct Outcome
{
	int error;
	uint8 camStatus;
	uint8 scsiStatus;
};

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

std::string said(const std::string& text)
{
	return std::string(program_invocation_short_name) + ": " + text;
}

const int kReadWrite = O_RDWR | O_NONBLOCK | O_CLOEXEC;
const int kReadOnly = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

} // namespace

TEST(LinuxScsiDrive, SpeaksThroughTheGenericNodeOpenedOnce)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg3", makedev(21, 3));
	{
		LinuxScsiDrive drive("/dev/sr0", kernel);
		for (int i = 0; i < 3; i++) {
			Outcome outcome = test_unit_ready(drive);
			EXPECT_EQ(outcome.error, 0);
			EXPECT_EQ(outcome.camStatus, CAM_REQ_CMP);
		}
		kernel.fStatus = 0x02;
		EXPECT_EQ(test_unit_ready(drive).scsiStatus, 0x02);
		ASSERT_EQ(kernel.fOpens.size(), 1u);
		EXPECT_EQ(kernel.fOpens[0].path, "/dev/sg3");
		EXPECT_EQ(kernel.fOpens[0].flags, kReadWrite);
		EXPECT_EQ(kernel.fRequests, std::vector<std::string>(4, "/dev/sg3"));
	}
	// Closed with the driver.
	EXPECT_TRUE(kernel.fOpen.empty());
	EXPECT_TRUE(kernel.fSaid.empty());
}

TEST(LinuxScsiDrive, WithoutAUsableGenericNodeTheBlockNodeIsKeptOpen)
{
	struct Case
	{
		const char* name;
		void (*change)(FakeKernel&);
	} cases[] = {
	    {"no generic node in sysfs", [](FakeKernel& k) { k.fDirectories.clear(); }},
	    {"generic node not open to the user",
	     [](FakeKernel& k) { k.fNodes["/dev/sg3"].readable = false; }},
	    {"generic node of another device",
	     [](FakeKernel& k) { k.fNodes["/dev/sg3"].device = makedev(21, 4); }},
	    {"generic node missing", [](FakeKernel& k) { k.fNodes.erase("/dev/sg3"); }},
	};
	for (const Case& c : cases) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg3", makedev(21, 3));
		c.change(kernel);
		LinuxScsiDrive drive("/dev/sr0", kernel);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(test_unit_ready(drive).error, 0) << c.name;

		int blockOpens = 0;
		for (const FakeKernel::OpenCall& open : kernel.fOpens) {
			if (open.path == "/dev/sr0") {
				blockOpens++;
				EXPECT_EQ(open.flags, kReadWrite) << c.name;
			}
		}
		EXPECT_EQ(blockOpens, 1) << c.name;
		EXPECT_EQ(kernel.fRequests, std::vector<std::string>(3, "/dev/sr0")) << c.name;
		// Whatever was opened and found wrong is closed again.
		EXPECT_EQ(kernel.fOpen.size(), 1u) << c.name;
	}
}

TEST(LinuxScsiDrive, ANodeOpenOnlyForReadingIsUsedAndSaidOnce)
{
	FakeKernel kernel;
	kernel.AddDrive("sr21", makedev(11, 21), "sg21", makedev(21, 21));
	kernel.fNodes["/dev/sr21"].writable = false;
	kernel.fNodes["/dev/sg21"].writable = false;
	{
		LinuxScsiDrive drive("/dev/sr21", kernel);
		EXPECT_EQ(test_unit_ready(drive).error, 0);
		EXPECT_EQ(test_unit_ready(drive).error, 0);
	}
	// Another driver of the same node, as after the raw file was written anew.
	LinuxScsiDrive again("/dev/sr21", kernel);
	EXPECT_EQ(test_unit_ready(again).error, 0);

	ASSERT_GE(kernel.fOpens.size(), 3u);
	// Read-write first, the generic node before the block node at each step.
	EXPECT_EQ(kernel.fOpens[0].path, "/dev/sg21");
	EXPECT_EQ(kernel.fOpens[0].flags, kReadWrite);
	EXPECT_EQ(kernel.fOpens[1].path, "/dev/sr21");
	EXPECT_EQ(kernel.fOpens[1].flags, kReadWrite);
	EXPECT_EQ(kernel.fOpens[2].path, "/dev/sg21");
	EXPECT_EQ(kernel.fOpens[2].flags, kReadOnly);
	EXPECT_EQ(kernel.fSaid, std::vector<std::string>{
	                            said("/dev/sr21 is read-only for you, so its speed cannot be "
	                                 "set: add yourself to group cdrom")});
}

TEST(LinuxScsiDrive, ANodeThatCannotBeOpenedIsSaidOnceWhenAccessIsTheReason)
{
	FakeKernel kernel;
	kernel.AddDrive("sr22", makedev(11, 22), "sg22", makedev(21, 22));
	kernel.fNodes["/dev/sr22"].readable = false;
	kernel.fNodes["/dev/sg22"].readable = false;
	kernel.AddDrive("sr23", makedev(11, 23), "", 0);
	kernel.fNodes["/dev/sr23"].type = S_IFREG;

	LinuxScsiDrive denied("/dev/sr22", kernel);
	LinuxScsiDrive deniedAgain("/dev/sr22", kernel);
	LinuxScsiDrive gone("/dev/sr24", kernel);
	LinuxScsiDrive notADrive("/dev/sr23", kernel);
	for (LinuxScsiDrive* drive : {&denied, &deniedAgain, &denied}) {
		Outcome outcome = test_unit_ready(*drive);
		EXPECT_EQ(outcome.error, EACCES);
		EXPECT_EQ(outcome.camStatus, CAM_DEV_NOT_THERE);
	}
	EXPECT_EQ(test_unit_ready(gone).error, ENOENT);
	EXPECT_EQ(test_unit_ready(gone).camStatus, CAM_DEV_NOT_THERE);
	EXPECT_EQ(test_unit_ready(notADrive).error, ENODEV);

	EXPECT_TRUE(kernel.fRequests.empty());
	EXPECT_TRUE(kernel.fOpen.empty());
	EXPECT_EQ(kernel.fSaid, std::vector<std::string>{said(
	                            "cannot open /dev/sr22: permission denied: add yourself to group "
	                            "cdrom")});
}

TEST(LinuxScsiDrive, ADriveThatWentAwayIsLetGoAndFoundAgain)
{
	struct Case
	{
		int error;
		uint8 camStatus;
		bool letGo;
	} cases[] = {
	    {ENODEV, CAM_DEV_NOT_THERE, true},
	    {ENXIO, CAM_DEV_NOT_THERE, true},
	    {EIO, CAM_REQ_CMP_ERR, false},
	    {EPERM, CAM_REQ_CMP_ERR, false},
	};
	for (const Case& c : cases) {
		FakeKernel kernel;
		kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
		LinuxScsiDrive drive("/dev/sr0", kernel);
		ASSERT_EQ(test_unit_ready(drive).error, 0);

		kernel.fErrors.push_back(c.error);
		Outcome failed = test_unit_ready(drive);
		EXPECT_EQ(failed.error, c.error) << c.error;
		EXPECT_EQ(failed.camStatus, c.camStatus) << c.error;
		EXPECT_EQ(kernel.fOpen.empty(), c.letGo) << c.error;

		EXPECT_EQ(test_unit_ready(drive).error, 0) << c.error;
		EXPECT_EQ(kernel.fOpens.size(), c.letGo ? 2u : 1u) << c.error;
		EXPECT_EQ(kernel.fOpen.size(), 1u) << c.error;
	}
}

TEST(LinuxScsiDrive, ANodeThatNowStandsForAnotherDeviceIsOpenedAnew)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
	LinuxScsiDrive drive("/dev/sr0", kernel);
	ASSERT_EQ(test_unit_ready(drive).error, 0);

	// Unplugged and plugged in again: the same node name, another device.
	kernel.fNodes.erase("/dev/sg0");
	kernel.AddDrive("sr0", makedev(11, 1), "sg1", makedev(21, 1));
	ASSERT_EQ(test_unit_ready(drive).error, 0);

	ASSERT_EQ(kernel.fOpens.size(), 2u);
	EXPECT_EQ(kernel.fOpens[1].path, "/dev/sg1");
	EXPECT_EQ(kernel.fRequests, (std::vector<std::string>{"/dev/sg0", "/dev/sg1"}));
	EXPECT_EQ(kernel.fOpen, (std::map<int, std::string>{{101, "/dev/sg1"}}));
}

TEST(LinuxScsiDrive, GeometryIsTheKernelsPeripheralType)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg0", makedev(21, 0));
	kernel.AddDrive("sr1", makedev(11, 1), "", 0);
	kernel.fSysfs["dev/block/11:1/device/type"] = "0\n";
	kernel.fNodes["/dev/sr2"] = FakeKernel::Node{S_IFCHR, makedev(11, 2)};

	device_geometry geometry;
	LinuxScsiDrive cd("/dev/sr0", kernel);
	ASSERT_EQ(cd.GetGeometry(geometry), 0);
	EXPECT_EQ(geometry.device_type, B_CD);
	LinuxScsiDrive disk("/dev/sr1", kernel);
	ASSERT_EQ(disk.GetGeometry(geometry), 0);
	EXPECT_EQ(geometry.device_type, B_DISK);
	LinuxScsiDrive notABlockDevice("/dev/sr2", kernel);
	EXPECT_EQ(notABlockDevice.GetGeometry(geometry), ENODEV);
	LinuxScsiDrive missing("/dev/sr3", kernel);
	EXPECT_EQ(missing.GetGeometry(geometry), ENOENT);
	// Opening a node costs the drive commands; the geometry needs none.
	EXPECT_TRUE(kernel.fOpens.empty());
}

TEST(LinuxScsiDrive, TheMediaStatusComesFromWhatTheDriveAnswered)
{
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg3", makedev(21, 3));
	LinuxScsiDrive drive("/dev/sr0", kernel);
	auto media_status = [&drive] {
		status_t status = 1;
		EXPECT_EQ(drive.GetMediaStatus(status), 0);
		return status;
	};
	uint8 sense[32];
	auto command = [&] {
		raw_device_command record;
		memset(&record, 0, sizeof(record));
		record.command_length = 6;
		record.sense_data = sense;
		record.sense_data_length = sizeof(sense);
		EXPECT_EQ(drive.Command(record), 0);
	};

	command();
	EXPECT_EQ(media_status(), B_OK);

	// UNIT ATTENTION, not ready to ready: another disc.
	kernel.fStatus = 0x02;
	kernel.fSense = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00};
	command();
	kernel.fStatus = 0x00;
	kernel.fSense.clear();
	command();
	EXPECT_EQ(media_status(), B_DEV_MEDIA_CHANGED);
	EXPECT_EQ(media_status(), B_OK);

	// NOT READY, medium not present.
	kernel.fStatus = 0x02;
	kernel.fSense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00};
	command();
	EXPECT_EQ(media_status(), B_DEV_NO_MEDIA);
	// The status request itself sends the drive nothing.
	EXPECT_EQ(kernel.fRequests.size(), 4u);
}

TEST(LinuxScsiDrive, TheKernelsMediaChangeEventIsAChangeToo)
{
	// A kernel that polls the drive takes its UNIT ATTENTION itself and
	// tells of the change by an event.
	FakeKernel kernel;
	kernel.AddDrive("sr0", makedev(11, 0), "sg3", makedev(21, 3));
	kernel.fMediaChanges[makedev(11, 0)] = 2;
	LinuxScsiDrive drive("/dev/sr0", kernel);
	auto media_status = [&drive] {
		status_t status = 1;
		EXPECT_EQ(drive.GetMediaStatus(status), 0);
		return status;
	};

	// Events from before the first look are no news.
	EXPECT_EQ(media_status(), B_OK);
	kernel.fMediaChanges[makedev(11, 0)] = 3;
	// Another drive's event is not this one's.
	kernel.fMediaChanges[makedev(11, 1)] = 7;
	EXPECT_EQ(media_status(), B_DEV_MEDIA_CHANGED);
	EXPECT_EQ(media_status(), B_OK);
	EXPECT_TRUE(kernel.fRequests.empty());
}
