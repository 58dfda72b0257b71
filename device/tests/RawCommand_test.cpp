/*
 * Checks the raw command channel against a scripted drive: how a request's outcome becomes 0 or
 * -1, what is printed, and how the record handed to the driver is filled. Each test sends an
 * INQUIRY or a numbered dummy command through SendATAPI or GetATAPI and then looks at the requests
 * the device recorded. A request with no answer queued for it succeeds, which several tests use
 * for their closing call.
 */
#include "device/RawCommand.h"

#include "DeviceFixture.h"

#include <cstring>

using BPrivate::ScriptedRequest;

namespace {

// The allocation length 0x24 is 36, the size of the data buffers used with it.
const unsigned char kInquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};

} // namespace

TEST_F(ScriptedDrive, NoDeviceMeansNoRequest)
{
	unsigned char data[36];
	// A pattern the drive did not send, so that the check at the end shows the buffer was left
	// alone.
	memset(data, 0xAB, sizeof(data));
	EXPECT_EQ(GetATAPI(-1, data, sizeof(data), kInquiry, sizeof(kInquiry)), -1);
	EXPECT_EQ(SendATAPI(-1, data, sizeof(data), kInquiry, sizeof(kInquiry)), -1);
	EXPECT_TRUE(Requests().empty());
	EXPECT_EQ(Output(), "");
	EXPECT_EQ(data[0], 0xAB);
}

TEST_F(ScriptedDrive, DeliveryDecidesBeforeTheScsiStatus)
{
	// Delivery is settled first. A completed request counts only if the ioctl succeeded too, while
	// a run error counts even when the ioctl failed. Only then does the SCSI status matter: a
	// non-zero one prints its line and gives -1. That is why status 0x02 behind cam status 0x04
	// prints nothing.
	struct Case
	{
		const char* name;
		int ioctlResult;
		uint8 camStatus;
		uint8 scsiStatus;
		int result;
		const char* output;
	} cases[] = {
	    {"completed, good", 0, CAM_REQ_CMP, 0x00, 0, ""},
	    {"run error with a failed ioctl", -1, CAM_DATA_RUN_ERR, 0x00, 0, ""},
	    {"run error", 0, CAM_DATA_RUN_ERR, 0x00, 0, ""},
	    {"completed but ioctl failed", -1, CAM_REQ_CMP, 0x00, -1, ""},
	    {"cam error hides the status", 0, 0x04, 0x02, -1, ""},
	    {"no cam status", 0, 0x00, 0x00, -1, ""},
	    {"failed ioctl, cam error", -1, 0x04, 0x00, -1, ""},
	    {"check condition", 0, CAM_REQ_CMP, 0x02, -1, "<SCSI Status: 02>\n"},
	    {"run error with status 0x28", 0, CAM_DATA_RUN_ERR, 0x28, -1, "<SCSI Status: 28>\n"},
	    {"failed ioctl, run error, busy", -1, CAM_DATA_RUN_ERR, 0x08, -1, "<SCSI Status: 08>\n"},
	    {"status with high bits", 0, CAM_REQ_CMP, 0xc0, -1, "<SCSI Status: c0>\n"},
	};
	for (const Case& c : cases) {
		fDevice->QueueAnswer(Answer(c.ioctlResult, c.camStatus, c.scsiStatus));
		unsigned char data[36] = {};
		EXPECT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), c.result)
		    << c.name;
		EXPECT_EQ(Output(), c.output) << c.name;
	}
	// One request for each case: the channel itself never retries, whatever the outcome.
	EXPECT_EQ(Requests().size(), std::size(cases));
}

TEST_F(ScriptedDrive, RecordIsFilledAsTheDriverExpects)
{
	unsigned char data[36] = {};
	ASSERT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), 0);
	ASSERT_EQ(SendATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), 0);
	ASSERT_EQ(SendATAPI(fFD, NULL, 0, kInquiry, sizeof(kInquiry)), 0);

	std::vector<ScriptedRequest> requests = Requests();
	ASSERT_EQ(requests.size(), 3u);
	for (const ScriptedRequest& request : requests) {
		// The record's size is passed to the ioctl as its length argument.
		EXPECT_EQ(request.recordSize, sizeof(raw_device_command));
		EXPECT_EQ(request.Command(), std::vector<uint8>(kInquiry, kInquiry + 6));
		EXPECT_EQ(request.commandLength, 6);
		// The command area holds 16 bytes; those behind a shorter command must be 0, not leftovers
		// from the stack.
		for (int i = 6; i < 16; i++)
			EXPECT_EQ(request.command[i], 0) << i;
		EXPECT_EQ(request.scsiStatus, 0);
		// Both statuses go in as 0. If the ioctl fails before the driver fills them in, cam status
		// 0 then counts as not delivered.
		EXPECT_EQ(request.camStatus, 0);
		EXPECT_NE(request.senseData, nullptr);
		EXPECT_EQ(request.senseLength, 32u);
		EXPECT_TRUE(request.senseWasZero);
		EXPECT_EQ(request.timeout, 60000000);
	}
	// GetATAPI sets data-in and short-read-valid, together 5. SendATAPI sets no flag even with a
	// buffer, which marks the data as going to the drive.
	EXPECT_EQ(requests[0].flags, 5);
	EXPECT_EQ(requests[0].data, data);
	EXPECT_EQ(requests[0].dataLength, 36u);
	EXPECT_EQ(requests[1].flags, 0);
	EXPECT_EQ(requests[1].data, data);
	EXPECT_EQ(requests[1].dataLength, 36u);
	EXPECT_EQ(requests[2].flags, 0);
	EXPECT_EQ(requests[2].data, nullptr);
	EXPECT_EQ(requests[2].dataLength, 0u);
}

TEST_F(ScriptedDrive, AnswerArrivesInTheBuffer)
{
	// Four bytes for a buffer of 36: a short answer is a success, and the caller is not told its
	// length.
	fDevice->QueueAnswer(Answer(0, CAM_REQ_CMP, 0, {0x05, 0x80, 0x00, 0x02}));
	unsigned char data[36] = {};
	ASSERT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), 0);
	EXPECT_EQ(data[0], 0x05);
	EXPECT_EQ(data[1], 0x80);
	EXPECT_EQ(data[3], 0x02);
}

TEST_F(ScriptedDrive, EachRequestStartsWithAnEmptySenseArea)
{
	BPrivate::ScriptedAnswer failing = Answer(0, CAM_REQ_CMP, 0x02);
	// Fills the whole sense area with a non-zero pattern, which would show in the next request if
	// the area were reused without clearing.
	failing.sense = std::vector<uint8>(32, 0x5E);
	fDevice->QueueAnswer(failing);
	fDevice->QueueAnswer(failing);

	unsigned char data[36] = {};
	EXPECT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), -1);
	EXPECT_EQ(SendATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), -1);
	EXPECT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), 0);

	std::vector<ScriptedRequest> requests = Requests();
	ASSERT_EQ(requests.size(), 3u);
	// Recorded when the request arrived: the sense area lives on the sender's stack and is gone by
	// now.
	for (const ScriptedRequest& request : requests)
		EXPECT_TRUE(request.senseWasZero);
	EXPECT_EQ(Output(), "<SCSI Status: 02>\n<SCSI Status: 02>\n");
}

TEST_F(ScriptedDrive, CommandsOfMoreThan16BytesAreRefused)
{
	unsigned char command[17];
	for (int i = 0; i < 17; i++)
		command[i] = static_cast<unsigned char>(0xA0 + i);

	EXPECT_EQ(SendATAPI(fFD, NULL, 0, command, 17), -1);
	// The claimed length is far beyond the array, so the refusal has to come before any command
	// byte is copied.
	EXPECT_EQ(GetATAPI(fFD, NULL, 0, command, 1000), -1);
	EXPECT_TRUE(Requests().empty());

	// Exactly 16 bytes still fit, so the limit itself is allowed.
	EXPECT_EQ(SendATAPI(fFD, NULL, 0, command, 16), 0);
	std::vector<ScriptedRequest> requests = Requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].commandLength, 16);
	EXPECT_EQ(requests[0].Command(), std::vector<uint8>(command, command + 16));
}

TEST_F(ScriptedDrive, DescriptorStaysOpenAfterAFailure)
{
	fDevice->QueueAnswer(Answer(-1, 0x04, 0));
	unsigned char data[36] = {};
	EXPECT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), -1);
	// F_GETFD gives -1 on a closed descriptor, so this shows the failed request did not close the
	// caller's.
	EXPECT_NE(fcntl(fFD, F_GETFD), -1);
	EXPECT_EQ(GetATAPI(fFD, data, sizeof(data), kInquiry, sizeof(kInquiry)), 0);
}
