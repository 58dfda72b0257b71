/*
 * Checks that a ScriptedDevice takes over the ioctls sent to a device file, records them and
 * answers from a script. The fixture writes the file into a temporary tree and opens it before the
 * script exists, so the script has to work on a descriptor that is already open. Queued answers
 * are used up first and the default follows; the geometry is scripted separately. When the
 * ScriptedDevice goes out of scope, the same descriptor gets its earlier answers again.
 */
#include <DriverTesting.h>

#include <gtest/gtest.h>

#include <KernelTemporaryTree.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace BPrivate;

namespace {

class ScriptedDeviceTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		fPath = fTree.Write("dev/disk/scsi/0/raw", "speeds = 706 1412\n");
		fFD = open(fPath.c_str(), O_RDONLY);
		// A fatal failure here makes gtest skip the test body but still run TearDown, where
		// close(-1) merely fails with EBADF.
		ASSERT_GE(fFD, 0);
	}

	void TearDown() override { close(fFD); }

	// Takes the record by reference, so the caller reads the statuses of the answer from the same
	// object it sent.
	int Send(raw_device_command& command)
	{
		return ioctl(fFD, B_RAW_DEVICE_COMMAND, &command, sizeof(command));
	}

	TemporaryTree fTree;
	std::string fPath;
	int fFD = -1;
};

// The caller's buffers must hold at least 8 bytes of data and 32 of sense, the lengths set below,
// and must outlive the record, which keeps only pointers. The command itself asks for 0x24, that
// is 36 bytes, but data_length limits the transfer to 8.
raw_device_command inquiry_record(uint8* data, uint8* sense)
{
	raw_device_command command;
	memset(&command, 0, sizeof(command));
	const uint8 bytes[] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
	memcpy(command.command, bytes, sizeof(bytes));
	command.command_length = sizeof(bytes);
	command.flags = B_RAW_DEVICE_DATA_IN;
	command.data = data;
	command.data_length = 8;
	command.sense_data = sense;
	command.sense_data_length = 32;
	command.timeout = 123;
	return command;
}

} // namespace

TEST_F(ScriptedDeviceTest, RecordsEachRequestAsItArrived)
{
	ScriptedDevice device(fPath.c_str());
	uint8 data[8] = {};
	uint8 sense[32] = {};
	raw_device_command command = inquiry_record(data, sense);
	ASSERT_EQ(Send(command), 0);
	// Both changes follow the first request, which must still show byte 15 as 0 and a zeroed sense
	// area: the command is copied and the sense area examined on arrival. Byte 15 lies beyond the
	// command length of 6, so the whole array is recorded.
	sense[3] = 1;
	command.command[15] = 0x99;
	ASSERT_EQ(Send(command), 0);

	std::vector<ScriptedRequest> requests = device.Requests();
	ASSERT_EQ(requests.size(), 2u);
	const ScriptedRequest& first = requests[0];
	EXPECT_EQ(first.recordSize, sizeof(raw_device_command));
	EXPECT_EQ(first.Command(), (std::vector<uint8>{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
	EXPECT_EQ(first.command[15], 0);
	EXPECT_EQ(first.commandLength, 6);
	EXPECT_EQ(first.flags, B_RAW_DEVICE_DATA_IN);
	EXPECT_EQ(first.data, data);
	EXPECT_EQ(first.dataLength, 8u);
	EXPECT_EQ(first.senseData, sense);
	EXPECT_EQ(first.senseLength, 32u);
	EXPECT_EQ(first.timeout, 123);
	EXPECT_TRUE(first.senseWasZero);

	EXPECT_FALSE(requests[1].senseWasZero);
	EXPECT_EQ(requests[1].command[15], 0x99);
}

TEST_F(ScriptedDeviceTest, AnswersInTheOrderQueuedThenTheDefault)
{
	ScriptedDevice device(fPath.c_str());
	ScriptedAnswer failing;
	// A result of -1 reaches the caller as errno EIO, yet the statuses and sense bytes are
	// delivered too.
	failing.ioctlResult = -1;
	failing.camStatus = CAM_DATA_RUN_ERR;
	failing.scsiStatus = 0x28;
	failing.sense = {0x70, 0x00, 0x05};
	ScriptedAnswer answering;
	// Ten bytes for a buffer of eight: the last one to arrive is the 8 in data[7].
	answering.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	device.QueueAnswer(failing);
	device.QueueAnswer(answering);

	uint8 data[8] = {};
	uint8 sense[32] = {};
	raw_device_command command = inquiry_record(data, sense);
	errno = 0;
	EXPECT_EQ(Send(command), -1);
	EXPECT_EQ(errno, EIO);
	EXPECT_EQ(command.cam_status, CAM_DATA_RUN_ERR);
	EXPECT_EQ(command.scsi_status, 0x28);
	EXPECT_EQ(sense[2], 0x05);

	// The same record is sent again, so the good statuses must overwrite those of the failed
	// request.
	EXPECT_EQ(Send(command), 0);
	EXPECT_EQ(command.cam_status, CAM_REQ_CMP);
	EXPECT_EQ(command.scsi_status, 0);
	// As much as the buffer holds.
	EXPECT_EQ(data[7], 8);

	// Both queued answers are used up by now, so this one serves the third request. The ioctl
	// still returns 0, as its result is scripted apart from the CAM status.
	ScriptedAnswer fallback;
	fallback.camStatus = 4;
	device.SetDefaultAnswer(fallback);
	EXPECT_EQ(Send(command), 0);
	EXPECT_EQ(command.cam_status, 4);
	EXPECT_EQ(device.Requests().size(), 3u);
}

TEST_F(ScriptedDeviceTest, ScriptsTheGeometry)
{
	ScriptedDevice device(fPath.c_str());
	device_geometry geometry;
	memset(&geometry, 0, sizeof(geometry));
	ASSERT_EQ(ioctl(fFD, B_GET_GEOMETRY, &geometry, sizeof(geometry)), 0);
	EXPECT_EQ(geometry.device_type, B_CD);

	device_geometry disk;
	memset(&disk, 0, sizeof(disk));
	disk.device_type = B_DISK;
	device.SetGeometry(0, disk);
	ASSERT_EQ(ioctl(fFD, B_GET_GEOMETRY, &geometry, sizeof(geometry)), 0);
	EXPECT_EQ(geometry.device_type, B_DISK);

	// The first argument is the result of the ioctl; with -1 the call fails even though a geometry
	// is given.
	device.SetGeometry(-1, disk);
	EXPECT_EQ(ioctl(fFD, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1);
	// Counts the request made before any geometry was set and the failed one as well: 1 + 1 + 1.
	EXPECT_EQ(device.CountGeometryRequests(), 3);
}

TEST_F(ScriptedDeviceTest, FileHasItsOwnDriverAgainOnceRemoved)
{
	uint8 data[8] = {};
	uint8 sense[32] = {};
	{
		ScriptedDevice device(fPath.c_str());
		ScriptedAnswer answer;
		answer.data = {0x42};
		device.SetDefaultAnswer(answer);
		raw_device_command command = inquiry_record(data, sense);
		ASSERT_EQ(Send(command), 0);
		EXPECT_EQ(data[0], 0x42);
	}
	// data[0] still holds 0x42 from the script, so the 0x05 expected below must be newly written.
	raw_device_command command = inquiry_record(data, sense);
	ASSERT_EQ(Send(command), 0);
	// The emulated drive's peripheral type.
	EXPECT_EQ(data[0], 0x05);
}
