// The node monitor on the device root: an emulated tree that BE_DEVICE_ROOT
// names, and the default root made from a fake sysfs tree, told of the
// kernel's device events through a socket of the test's own.

#include <NodeMonitor.h>

#include <Directory.h>
#include <Looper.h>
#include <Message.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <DeviceRootMonitor.h>
#include <KernelEventually.h>
#include <MessageRecorder.h>
#include <StorageFixture.h>

namespace {

// A file's device and inode, as the messages name them.
struct stat stat_of(const std::string& path)
{
	struct stat st = {};
	EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
	return st;
}

const uid_t kNobody = 65534;

int64 Int64Of(const BMessage& message, const char* name)
{
	int64 value = -1;
	message.FindInt64(name, &value);
	return value;
}

// For the life of the object, the calling thread meets files as an ordinary
// user would, when the test runs as root; threads it starts meanwhile too.
class AsUser
{
public:
	AsUser() : fSwitched(geteuid() == 0)
	{
		if (fSwitched) {
			syscall(SYS_setfsgid, kNobody);
			syscall(SYS_setfsuid, kNobody);
		}
	}
	~AsUser()
	{
		if (fSwitched) {
			syscall(SYS_setfsuid, 0);
			syscall(SYS_setfsgid, 0);
		}
	}
	AsUser(const AsUser&) = delete;
	AsUser& operator=(const AsUser&) = delete;

private:
	bool fSwitched;
};

class NodeMonitorTest : public testing::Test
{
protected:
	void SetUp() override
	{
		fRoot = fTree / "disk";
		std::filesystem::create_directories(fRoot);
		fEnvironment.Set("BE_DEVICE_ROOT", fRoot).Set("BE_RUNTIME_DIR", fTree / "run");
		fLooper->AddHandler(fInbox);
		fLooper->AddHandler(fOther);
		fLooper->Run();
	}

	void TearDown() override
	{
		stop_watching(BMessenger(fInbox));
		stop_watching(BMessenger(fOther));
		if (fLooper->Lock()) {
			fLooper->RemoveHandler(fInbox);
			fLooper->RemoveHandler(fOther);
			fLooper->Quit();
		}
		delete fInbox;
		delete fOther;
	}

	status_t Watch(MessageRecorder* inbox)
	{
		BDirectory root("/dev/disk");
		node_ref node;
		EXPECT_EQ(root.GetNodeRef(&node), B_OK);
		return watch_node(&node, B_WATCH_DIRECTORY, BMessenger(inbox));
	}

	// Waits for the inbox to hold this many messages; then gives the last.
	BMessage WaitForMessage(MessageRecorder* inbox, size_t count)
	{
		EXPECT_TRUE(Eventually([&] { return inbox->Count() >= count; }))
		    << "messages: " << inbox->Count() << ", waited for " << count;
		std::vector<BMessage> messages = inbox->Messages();
		return messages.size() >= count ? messages[count - 1] : BMessage();
	}

	// A raw file made whole in one step, as a script that lays out a tree
	// would make it.
	void AddRawFile(const std::string& relative, const std::string& content = "speeds = 1764\n")
	{
		std::string path = fRoot + "/" + relative;
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		WriteFile(fRoot + "/raw.new", content);
		ASSERT_EQ(rename((fRoot + "/raw.new").c_str(), path.c_str()), 0);
	}

	static void ExpectEntry(const BMessage& message, int32 opcode, const struct stat& file,
	                        const struct stat& directory)
	{
		EXPECT_EQ(message.what, uint32(B_NODE_MONITOR));
		EXPECT_EQ(message.FindInt32("opcode"), opcode);
		EXPECT_EQ(message.FindInt32("device"), int32(file.st_dev));
		EXPECT_EQ(Int64Of(message, "directory"), int64(directory.st_ino));
		EXPECT_EQ(Int64Of(message, "node"), int64(file.st_ino));
		EXPECT_STREQ(message.FindString("name"), "raw");
	}

	TemporaryDirectory fTree;
	ScopedEnvironment fEnvironment;
	std::string fRoot;
	BLooper* fLooper = new BLooper("node monitor test");
	MessageRecorder* fInbox = new MessageRecorder("inbox");
	MessageRecorder* fOther = new MessageRecorder("other");
};

} // namespace

TEST_F(NodeMonitorTest, RawFilesCreatedAndRemovedAnywhereBelowTheRootAreTold)
{
	AddRawFile("scsi/0/raw");
	ASSERT_EQ(Watch(fInbox), B_OK);

	// Deep below the root, in directories made after the watch began.
	AddRawFile("usb/1/0/0/raw");
	struct stat usb = stat_of(fRoot + "/usb/1/0/0/raw");
	ExpectEntry(WaitForMessage(fInbox, 1), B_ENTRY_CREATED, usb, stat_of(fRoot + "/usb/1/0/0"));

	// Files of other names are no drives; the next message is the removal.
	WriteFile(fRoot + "/scsi/0/notes", "not a drive\n");
	struct stat scsi = stat_of(fRoot + "/scsi/0/raw");
	struct stat scsiDirectory = stat_of(fRoot + "/scsi/0");
	std::filesystem::remove_all(fRoot + "/scsi");
	ExpectEntry(WaitForMessage(fInbox, 2), B_ENTRY_REMOVED, scsi, scsiDirectory);

	// A raw file put in another's place is another drive.
	AddRawFile("usb/1/0/0/raw", "speeds = 2822\n");
	struct stat replaced = stat_of(fRoot + "/usb/1/0/0/raw");
	ExpectEntry(WaitForMessage(fInbox, 3), B_ENTRY_REMOVED, usb, stat_of(fRoot + "/usb/1/0/0"));
	ExpectEntry(WaitForMessage(fInbox, 4), B_ENTRY_CREATED, replaced,
	            stat_of(fRoot + "/usb/1/0/0"));
	EXPECT_EQ(fInbox->Count(), 4u);
}

TEST_F(NodeMonitorTest, ADriveThatBecomesReadableOrUnreadableIsTold)
{
	// Root reads whatever the mode says; only a user meets a refusal. The
	// file system uid is the calling thread's own, and the monitor's thread,
	// started by the first watch, takes this thread's.
	// The drive's folder is that user's; the device root stays the process's
	// own, as a device root must be to be used at all.
	ASSERT_EQ(chmod(fTree.Path().c_str(), 0755), 0);
	std::string folder = fRoot + "/scsi/0";
	std::filesystem::create_directories(folder);
	if (geteuid() == 0) {
		ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
	}
	AsUser user;
	std::string raw = folder + "/raw";
	WriteFile(raw, "speeds = 1764\n");
	ASSERT_EQ(chmod(raw.c_str(), 0), 0);
	status_t watched = Watch(fInbox);
	ASSERT_EQ(watched, B_OK);

	struct Case
	{
		const char* name;
		mode_t mode;
	} cases[] = {{"readable", 0644}, {"unreadable", 0200}, {"readable again", 0400}};
	size_t count = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(chmod(raw.c_str(), c.mode), 0);
		BMessage message = WaitForMessage(fInbox, ++count);
		EXPECT_EQ(message.FindInt32("opcode"), B_STAT_CHANGED);
		EXPECT_EQ(Int64Of(message, "node"), int64(stat_of(raw).st_ino));
		EXPECT_EQ(message.FindInt32("device"), int32(stat_of(raw).st_dev));
	}
	// A change that leaves it as readable as it was says nothing: the next
	// message is the removal.
	ASSERT_EQ(chmod(raw.c_str(), 0440), 0);
	ASSERT_EQ(unlink(raw.c_str()), 0);
	EXPECT_EQ(WaitForMessage(fInbox, ++count).FindInt32("opcode"), B_ENTRY_REMOVED);
}

TEST_F(NodeMonitorTest, StopWatchingEndsDeliveryToThatTargetOnly)
{
	ASSERT_EQ(Watch(fInbox), B_OK);
	ASSERT_EQ(Watch(fOther), B_OK);
	// Watched twice, told once.
	ASSERT_EQ(Watch(fInbox), B_OK);
	AddRawFile("a/raw");
	WaitForMessage(fInbox, 1);
	WaitForMessage(fOther, 1);

	EXPECT_EQ(stop_watching(BMessenger(fInbox)), B_OK);
	EXPECT_EQ(stop_watching(BMessenger(fInbox)), B_BAD_VALUE);
	AddRawFile("b/raw");
	// Both are told by one looper, the stopped one first if at all.
	EXPECT_EQ(WaitForMessage(fOther, 2).FindInt32("opcode"), B_ENTRY_CREATED);
	EXPECT_EQ(fInbox->Count(), 1u);

	// With the last watcher gone the monitor ends; a new watch starts afresh.
	EXPECT_EQ(stop_watching(BMessenger(fOther)), B_OK);
	ASSERT_EQ(Watch(fInbox), B_OK);
	AddRawFile("c/raw");
	EXPECT_EQ(WaitForMessage(fInbox, 2).FindInt32("opcode"), B_ENTRY_CREATED);
	EXPECT_EQ(fOther->Count(), 2u);
}

TEST_F(NodeMonitorTest, OnlyTheDeviceRootCanBeWatched)
{
	node_ref root;
	ASSERT_EQ(BDirectory("/dev/disk").GetNodeRef(&root), B_OK);
	node_ref other;
	std::filesystem::create_directories(fRoot + "/scsi");
	ASSERT_EQ(BDirectory((fRoot + "/scsi").c_str()).GetNodeRef(&other), B_OK);

	EXPECT_EQ(watch_node(&other, B_WATCH_DIRECTORY, BMessenger(fInbox)), B_BAD_VALUE);
	EXPECT_EQ(watch_node(NULL, B_WATCH_DIRECTORY, BMessenger(fInbox)), B_BAD_VALUE);
	EXPECT_EQ(watch_node(&root, 0, BMessenger(fInbox)), B_BAD_VALUE);
	EXPECT_EQ(watch_node(&root, B_WATCH_DIRECTORY, BMessenger()), B_BAD_VALUE);
	EXPECT_EQ(stop_watching(BMessenger(fInbox)), B_BAD_VALUE);
}

namespace {

// The default root, made from a fake sysfs tree; the kernel's device events
// come from the test.
class DefaultRootMonitorTest : public NodeMonitorTest
{
protected:
	void SetUp() override
	{
		NodeMonitorTest::SetUp();
		ASSERT_EQ(mkdir((fTree / "run").c_str(), 0700), 0);
		fEnvironment.Unset("BE_DEVICE_ROOT").Set("BE_SYSFS_ROOT", fTree / "sys");
		fRoot = fTree / "run/dev/disk";
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fEvents), 0);
		BPrivate::set_device_event_socket(fEvents[0]);
	}

	void TearDown() override
	{
		NodeMonitorTest::TearDown();
		BPrivate::set_device_event_socket(-1);
		close(fEvents[0]);
		close(fEvents[1]);
	}

	// A virtio drive with a serial number, as sysfs lists it.
	void AddDrive()
	{
		std::string device = fTree / ("sys/" + std::string(kDevice));
		WriteFile(device + "/type", "5\n");
		WriteFile(device + "/vendor", "QEMU    \n");
		WriteFile(device + "/model", "QEMU CD-ROM     \n");
		WriteFile(device + "/vpd_pg80", std::string("\x05\x80\x00\x04", 4) + "0001");
		std::filesystem::create_directories(device + "/block/sr0");
		std::string link = fTree / "sys/class/scsi_device/0:0:0:0";
		std::filesystem::create_directories(link);
		std::filesystem::create_directory_symlink("../../../" + std::string(kDevice),
		                                          link + "/device");
	}

	void RemoveDrive()
	{
		std::filesystem::remove_all(fTree / "sys/devices");
		std::filesystem::remove_all(fTree / "sys/class/scsi_device/0:0:0:0");
	}

	// One event in the kernel's form: "ACTION@DEVPATH", then its fields.
	void SendEvent(const std::string& action, const std::string& subsystem)
	{
		std::string event = action + "@/devices/virtio1/host0/target0:0:0/0:0:0:0/block/sr0";
		event += '\0';
		for (const std::string& field :
		     {"ACTION=" + action, "SUBSYSTEM=" + subsystem, std::string("DEVNAME=sr0")}) {
			event += field;
			event += '\0';
		}
		ASSERT_EQ(send(fEvents[1], event.data(), event.size(), 0), ssize_t(event.size()));
	}

	static constexpr const char* kDevice =
	    "devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:0/0:0:0:0";
	const std::string kRawFile = "QEMU_QEMU_CD-ROM_0001/raw";
	int fEvents[2] = {-1, -1};
};

} // namespace

TEST_F(DefaultRootMonitorTest, ADeviceEventBringsTheRootUpToDateBeforeItIsTold)
{
	ASSERT_EQ(Watch(fInbox), B_OK);
	ASSERT_FALSE(std::filesystem::exists(fRoot + "/" + kRawFile));

	// The drive is in sysfs before the kernel tells of it.
	AddDrive();
	SendEvent("add", "block");
	BMessage created = WaitForMessage(fInbox, 1);
	EXPECT_EQ(created.FindInt32("opcode"), B_ENTRY_CREATED);
	ASSERT_TRUE(std::filesystem::exists(fRoot + "/" + kRawFile));
	EXPECT_EQ(Int64Of(created, "node"), int64(stat_of(fRoot + "/" + kRawFile).st_ino));

	RemoveDrive();
	SendEvent("remove", "scsi");
	EXPECT_EQ(WaitForMessage(fInbox, 2).FindInt32("opcode"), B_ENTRY_REMOVED);
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/" + kRawFile));
	EXPECT_EQ(fInbox->Count(), 2u);
}
