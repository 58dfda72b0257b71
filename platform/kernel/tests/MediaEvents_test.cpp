/*
 * Builds uevent messages by hand and checks which of them parse_media_change_event takes for a
 * media change, and which device number it then gives. Event joins a header and its keys into one
 * NUL-separated buffer, and the table-driven test hands that buffer over with its size, because
 * the NULs inside it rule out an ordinary C string.
 */
#include <MediaEvents.h>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <string>

using namespace BPrivate;

namespace {

// A uevent as the kernel sends it: the header and the keys, each ended by NUL.
std::string Event(const std::string& header, std::initializer_list<const char*> keys)
{
	std::string message = header;
	message += '\0';
	for (const char* key : keys) {
		message += key;
		message += '\0';
	}
	return message;
}

} // namespace

TEST(MediaEvents, OnlyABlockDevicesMediaChangeCounts)
{
	// Cases for sr0 and sr1 share this header. The expected makedev(11, 1) can therefore come only
	// from the MAJOR and MINOR keys, not from the path.
	const char* const sr0 = "change@/devices/pci0000:00/0000:00:01.1/ata2/host1/target1:0:0/"
	                        "1:0:0:0/block/sr0";
	struct Case
	{
		const char* name;
		std::string message;
		bool change;
		dev_t device;
	} cases[] = {
	    {"a disc in sr0",
	     Event(sr0, {"ACTION=change", "DEVPATH=/devices/x/block/sr0", "SUBSYSTEM=block",
	                 "DISK_MEDIA_CHANGE=1", "MAJOR=11", "MINOR=0", "DEVNAME=sr0", "SEQNUM=1234"}),
	     true, makedev(11, 0)},
	    {"keys in another order, sr1",
	     Event(sr0, {"MINOR=1", "MAJOR=11", "DISK_MEDIA_CHANGE=1", "SUBSYSTEM=block"}), true,
	     makedev(11, 1)},
	    {"an eject request",
	     Event(sr0, {"SUBSYSTEM=block", "DISK_EJECT_REQUEST=1", "MAJOR=11", "MINOR=0"}), false, 0},
	    {"the SCSI device's event",
	     Event("change@/devices/x/1:0:0:0", {"SUBSYSTEM=scsi", "SDEV_MEDIA_CHANGE=1"}), false, 0},
	    {"not a block device",
	     Event(sr0, {"SUBSYSTEM=scsi", "DISK_MEDIA_CHANGE=1", "MAJOR=11", "MINOR=0"}), false, 0},
	    {"no device number", Event(sr0, {"SUBSYSTEM=block", "DISK_MEDIA_CHANGE=1"}), false, 0},
	    {"a bad device number",
	     Event(sr0, {"SUBSYSTEM=block", "DISK_MEDIA_CHANGE=1", "MAJOR=eleven", "MINOR=0"}), false,
	     0},
	    {"the keys only in the header", std::string("SUBSYSTEM=block") + '\0', false, 0},
	    // A message cut short, its last text without its NUL.
	    {"cut short",
	     Event(sr0, {"SUBSYSTEM=block", "DISK_MEDIA_CHANGE=1", "MAJOR=11"}) + "MINOR=3", true,
	     makedev(11, 3)},
	    {"empty", std::string(), false, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		dev_t device = 0;
		EXPECT_EQ(parse_media_change_event(c.message.data(), c.message.size(), device), c.change);
		// The number is compared only where a change is expected, so the test leaves open what a
		// refused message does to device.
		if (c.change) {
			EXPECT_EQ(device, c.device);
		}
	}
}
