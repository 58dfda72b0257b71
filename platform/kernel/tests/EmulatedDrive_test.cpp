/*
 * Exercises raw device files, text files of "key = value" lines named raw, through ioctl(), and
 * checks that they answer as an optical drive would. A test writes a description into its
 * temporary tree, opens it, and passes commands through send() or stream(), which fill a
 * raw_device_command and copy the reply into an Outcome. Failures can show at three levels, which
 * the tests keep apart: the ioctl result, the CAM status of the transport and the SCSI status of
 * the drive. Speed and disc state stay with the raw file from one request to the next, so tables
 * that need a fresh drive give each case a path of its own, while others run their rows in order
 * on one drive.
 */
#include <CAM.h>
#include <DriverTesting.h>
#include <Drivers.h>
#include <scsi.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>
#include <KernelTemporaryTree.h>
#include <OutputCapture.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Byte 4 is the allocation length: 0x24 is 36, the data length passed along with this command.
const std::vector<uint8> kInquiry = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
// Byte 2 asks for page 0x2A, and the last bytes of the allocation length, 0x00 0x1C, ask for 28
// bytes: an 8-byte header and 20 bytes of the page.
const std::vector<uint8> kModeSense = {0x5A, 0x00, 0x2A, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x1C, 0x00, 0x00, 0x00};

// The speed goes into bytes 2 and 3, high byte first: 708 is 0x02C4, so the command carries 02 C4,
// as the log test below spells out. The 0xFFFF after it is the write speed and does not depend on
// the argument.
std::vector<uint8> set_speed_command(uint16 speed)
{
	return {0xBB, 0x00, uint8(speed >> 8), uint8(speed), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
}

// Both status bytes start at 0xEE so that a status nobody wrote cannot pass for a good one. The
// error is meaningful only when result is -1, and stream() does not fill it.
struct Outcome
{
	int result = 0;
	int error = 0;
	uint8 scsiStatus = 0xEE;
	uint8 camStatus = 0xEE;
	std::vector<uint8> data;
	uint8 sense[32] = {};
};

// One raw device command, as the drive layer sends it.
Outcome send(int fd, const std::vector<uint8>& bytes, size_t dataLength,
             uint8 flags = B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID,
             bigtime_t timeout = 60000000)
{
	Outcome outcome;
	// Zeroed, so that bytes the drive did not send read as 0. The underrun and the failed INQUIRY
	// tests depend on that.
	outcome.data.assign(dataLength, 0);
	raw_device_command command;
	memset(&command, 0, sizeof(command));
	// The record holds at most 16 command bytes, so callers must stay within that; the longest
	// command passed here has 12.
	memcpy(command.command, bytes.data(), bytes.size());
	command.command_length = uint8(bytes.size());
	command.flags = flags;
	// An empty vector need not give a null pointer, so a command without data gets an explicit
	// NULL to go with its length of 0.
	command.data = dataLength > 0 ? outcome.data.data() : NULL;
	command.data_length = dataLength;
	command.sense_data = outcome.sense;
	command.sense_data_length = sizeof(outcome.sense);
	command.timeout = timeout;
	// Set to a marker before the call, so that a status left unwritten stays visible in the
	// Outcome.
	command.scsi_status = 0xEE;
	command.cam_status = 0xEE;
	outcome.result = ioctl(fd, B_RAW_DEVICE_COMMAND, &command, sizeof(command));
	// Read straight after the call, before other library calls can change it. A successful call
	// need not reset errno, so the value may then be an old one.
	outcome.error = errno;
	outcome.scsiStatus = command.scsi_status;
	outcome.camStatus = command.cam_status;
	return outcome;
}

// Joins two bytes, high byte first: 0x05 0x84 gives 1412. In a MODE SENSE reply the tests read the
// maximum speed at offset 16 and the current one at 22. There is no range check, so offset + 1
// must lie inside the data.
uint16 speed_at(const Outcome& outcome, size_t offset)
{
	return uint16((outcome.data[offset] << 8) | outcome.data[offset + 1]);
}

// Takes exactly width bytes, with trailing spaces and NULs kept, so that comparisons cover the
// padding as well. The field must lie inside the data.
std::string text_at(const Outcome& outcome, size_t offset, size_t width)
{
	return std::string(reinterpret_cast<const char*>(outcome.data.data()) + offset, width);
}

// A raw device file and a descriptor open on it.
class EmulatedDrive : public ::testing::Test
{
protected:
	// The default path ends in raw because a file of another name is no device. A malformed
	// description still opens normally here; it is the later ioctl() that fails. Using the same
	// path twice rewrites the file of the earlier descriptor, so tests with several drives pass
	// different paths.
	int Open(const std::string& description, const std::string& where = "scsi/0/0/0/0/raw")
	{
		std::string path = fTree.Write(where, description);
		int fd = open(path.c_str(), O_RDONLY);
		EXPECT_GE(fd, 0) << path;
		fDescriptors.push_back(fd);
		return fd;
	}

	// Runs before the fixture's members are destroyed, so the descriptors are closed while the
	// tree still exists. A test that calls open() itself adds its descriptor to the list to have
	// it closed here.
	void TearDown() override
	{
		for (int fd : fDescriptors)
			close(fd);
	}

	TemporaryTree fTree;
	std::vector<int> fDescriptors;
};

} // namespace

// The text fields have fixed widths of 8, 16 and 4 bytes at offsets 8, 16 and 32, which ends the
// reply at 36. Shorter texts are filled with spaces and longer ones cut, so "1.2345" becomes
// "1.23". The escapes case decodes to six characters, A"B\A~, and gets two spaces.
TEST_F(EmulatedDrive, InquiryAnswers36BytesWithPaddedFields)
{
	struct Case
	{
		const char* name;
		const char* description;
		const char* vendor;
		const char* product;
		const char* revision;
	} cases[] = {
	    {"defaults", "", "EMULATED", "OPTICAL DRIVE   ", "1.00"},
	    {"short texts padded", "vendor = \"AB\"\nproduct = \"\"\nrevision = \"7\"\n", "AB      ",
	     "                ", "7   "},
	    {"long texts cut",
	     "vendor = \"ABCDEFGHIJ\"\nproduct = \"0123456789abcdefXYZ\"\n"
	     "revision = \"1.2345\"\n",
	     "ABCDEFGH", "0123456789abcdef", "1.23"},
	    {"escapes", "vendor = \"A\\\"B\\\\\\x41\\x7e\"\n", "A\"B\\A~  ", "OPTICAL DRIVE   ",
	     "1.00"},
	};
	int index = 0;
	for (const Case& c : cases) {
		// A path for each case, drive0/raw, drive1/raw and so on, gives each description a drive
		// of its own.
		int fd = Open(c.description, "drive" + std::to_string(index++) + "/raw");
		Outcome outcome = send(fd, kInquiry, 36);
		ASSERT_EQ(outcome.result, 0) << c.name;
		EXPECT_EQ(outcome.scsiStatus, 0) << c.name;
		EXPECT_EQ(outcome.camStatus, CAM_REQ_CMP) << c.name;
		EXPECT_EQ(outcome.data[0], 0x05) << c.name;
		EXPECT_EQ(text_at(outcome, 8, 8), c.vendor) << c.name;
		EXPECT_EQ(text_at(outcome, 16, 16), c.product) << c.name;
		EXPECT_EQ(text_at(outcome, 32, 4), c.revision) << c.name;
	}
}

// The command allows 0x60, that is 96 bytes, but the reply has 36. The ioctl still succeeds and
// the data is usable; the 60 missing bytes show only as CAM_DATA_RUN_ERR, so callers must not take
// that status for a lost reply.
TEST_F(EmulatedDrive, InquiryIntoALargerBufferIsAnUnderrun)
{
	int fd = Open("");
	std::vector<uint8> command = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
	Outcome outcome = send(fd, command, 96);
	ASSERT_EQ(outcome.result, 0);
	EXPECT_EQ(outcome.camStatus, CAM_DATA_RUN_ERR);
	EXPECT_EQ(text_at(outcome, 8, 8), "EMULATED");
	// The first byte after the 36 of the reply keeps the zero that send() put there.
	EXPECT_EQ(outcome.data[36], 0);
}

TEST_F(EmulatedDrive, ModeSenseAnswersTheCapabilitiesPage)
{
	int fd = Open("speeds = 706 1412 2824\nmax_speed = 3000\ncurrent = 1412\n");
	Outcome outcome = send(fd, kModeSense, 28);
	ASSERT_EQ(outcome.result, 0);
	EXPECT_EQ(outcome.scsiStatus, 0);
	EXPECT_EQ(outcome.camStatus, CAM_REQ_CMP);
	// Header without block descriptors, then the page.
	EXPECT_EQ(outcome.data[6], 0);
	// Bytes 6 and 7 give the length of the block descriptors. Since it is 0, the page starts right
	// after the 8-byte header, and the fixed offsets used with speed_at() hold.
	EXPECT_EQ(outcome.data[7], 0);
	EXPECT_EQ(outcome.data[8], 0x2A);
	// The maximum sits at byte 8 of the page, offset 16 of the reply, and the current speed at
	// byte 14, offset 22. The maximum comes from max_speed even though 3000 is not among the
	// listed speeds.
	EXPECT_EQ(speed_at(outcome, 16), 3000);
	EXPECT_EQ(speed_at(outcome, 22), 1412);
}

// Without max_speed the maximum is the last and fastest listed speed, and without current the
// drive starts at its maximum. In the last case both are 500, which is not in the list: the
// current speed follows the maximum rather than the nearest listed speed.
TEST_F(EmulatedDrive, MaximumAndCurrentDefaultToTheFastestSpeed)
{
	struct Case
	{
		const char* description;
		uint16 maximum;
		uint16 current;
	} cases[] = {
	    {"", 7056, 7056},
	    {"speeds = 300 600\n", 600, 600},
	    {"speeds = 300 600\nmax_speed = 500\n", 500, 500},
	};
	int index = 0;
	for (const Case& c : cases) {
		int fd = Open(c.description, "drive" + std::to_string(index++) + "/raw");
		Outcome outcome = send(fd, kModeSense, 28);
		ASSERT_EQ(outcome.result, 0) << c.description;
		EXPECT_EQ(speed_at(outcome, 16), c.maximum) << c.description;
		EXPECT_EQ(speed_at(outcome, 22), c.current) << c.description;
	}
}

// Rounding goes down: 1411 gives 706, because 1412 is already above it. A request below the whole
// list gives the lowest speed instead of an error. 0xFFFF is a case apart and gives max_speed,
// 3000, whereas 60000 gives the fastest listed speed, 2824.
TEST_F(EmulatedDrive, SetCdSpeedTakesTheFastestSpeedNotAboveTheOneAsked)
{
	struct Case
	{
		uint16 asked;
		uint16 current;
	} cases[] = {
	    {708, 706},
	    {1411, 706},
	    {1412, 1412},
	    {2823, 1412},
	    {60000, 2824},
	    // lowest when all are above
	    {100, 706},
	    {0, 706},
	    // the maximum
	    {0xFFFF, 3000},
	};
	// One drive serves all rows. It starts at 1412 while the first row expects 706, so a command
	// that changed nothing would fail at once.
	int fd = Open("speeds = 706 1412 2824\nmax_speed = 3000\ncurrent = 1412\n");
	for (const Case& c : cases) {
		// SET CD SPEED moves no data, hence length 0 and no flags. Its effect is read back with
		// MODE SENSE.
		Outcome set = send(fd, set_speed_command(c.asked), 0, 0);
		ASSERT_EQ(set.result, 0) << c.asked;
		EXPECT_EQ(set.scsiStatus, 0) << c.asked;
		EXPECT_EQ(set.camStatus, CAM_REQ_CMP) << c.asked;
		Outcome read = send(fd, kModeSense, 28);
		EXPECT_EQ(speed_at(read, 22), c.current) << c.asked;
	}
}

TEST_F(EmulatedDrive, StateBelongsToTheRawFile)
{
	int first = Open("speeds = 706 1412\n", "a/raw");
	// Opened directly, since Open() would write the file a second time. This gives two independent
	// descriptors on one unchanged file.
	int again = open((fTree.Path() + "/a/raw").c_str(), O_RDONLY);
	ASSERT_GE(again, 0);
	fDescriptors.push_back(again);
	int other = Open("speeds = 706 1412\n", "b/raw");

	ASSERT_EQ(send(first, set_speed_command(708), 0, 0).result, 0);
	// The speed set through one descriptor is seen through the other, so the state is not kept per
	// descriptor. The drive with the same description under another path stays at its default,
	// 1412.
	EXPECT_EQ(speed_at(send(again, kModeSense, 28), 22), 706);
	EXPECT_EQ(speed_at(send(other, kModeSense, 28), 22), 1412);
}

// A command the drive refuses is still a delivered command: the ioctl returns 0 and CAM reports
// completion, and only SCSI status 2, CHECK CONDITION, with its sense data tells of the failure.
TEST_F(EmulatedDrive, FailingCommandsAnswerCheckCondition)
{
	int fd = Open("fail = inquiry set_speed\n");

	Outcome inquiry = send(fd, kInquiry, 36);
	EXPECT_EQ(inquiry.result, 0);
	EXPECT_EQ(inquiry.scsiStatus, 2);
	EXPECT_EQ(inquiry.camStatus, CAM_REQ_CMP);
	EXPECT_EQ(inquiry.sense[0], 0x70);
	EXPECT_NE(inquiry.sense[2], 0);
	// No data comes with a refusal, so the vendor field still holds the zeros from send().
	EXPECT_EQ(text_at(inquiry, 8, 8), std::string(8, '\0'));

	Outcome set = send(fd, set_speed_command(1764), 0, 0);
	EXPECT_EQ(set.scsiStatus, 2);
	EXPECT_EQ(set.camStatus, CAM_REQ_CMP);

	Outcome mode = send(fd, kModeSense, 28);
	EXPECT_EQ(mode.scsiStatus, 0);
	// The refused SET CD SPEED left the current speed at the default maximum.
	EXPECT_EQ(speed_at(mode, 22), 7056);

	int failingModeSense = Open("fail = mode_sense\n", "other/raw");
	EXPECT_EQ(send(failingModeSense, kModeSense, 28).scsiStatus, 2);
	EXPECT_EQ(send(failingModeSense, kInquiry, 36).scsiStatus, 0);
}

// The count is used up by MODE SENSE requests alone: the INQUIRY in between succeeds and does not
// shorten it, so the second MODE SENSE still fails and the third is answered.
TEST_F(EmulatedDrive, FirstModeSenseRequestsFailAsCounted)
{
	int fd = Open("mode_sense_failures = 2\n");
	EXPECT_EQ(send(fd, kModeSense, 28).scsiStatus, 2);
	EXPECT_EQ(send(fd, kInquiry, 36).scsiStatus, 0);
	EXPECT_EQ(send(fd, kModeSense, 28).scsiStatus, 2);
	Outcome third = send(fd, kModeSense, 28);
	EXPECT_EQ(third.scsiStatus, 0);
	EXPECT_EQ(speed_at(third, 22), 7056);
}

// Eight threads send ten requests each, 80 in all, of which exactly 5 must fail and 75 succeed. If
// two requests could take the same place in the count, there would be more than 5 failures.
TEST_F(EmulatedDrive, FailureCountHoldsForRequestsSentAtOnce)
{
	int fd = Open("mode_sense_failures = 5\n");
	std::atomic<int> failures{0};
	std::atomic<int> successes{0};
	std::vector<std::thread> threads;
	threads.reserve(8);
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&] {
			for (int i = 0; i < 10; i++) {
				Outcome outcome = send(fd, kModeSense, 28);
				if (outcome.scsiStatus == 2)
					failures++;
				else if (outcome.scsiStatus == 0 && speed_at(outcome, 22) == 7056)
					successes++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(failures, 5);
	EXPECT_EQ(successes, 75);
}

// A known operation code is not enough for an answer. INQUIRY with bit 0 of byte 1 set asks for
// vital product data, MODE SENSE here names page 0x01, and SET CD SPEED is cut to 6 bytes; each is
// refused like an unknown command, with sense key 5, ILLEGAL REQUEST.
TEST_F(EmulatedDrive, OtherCommandsAnswerCheckCondition)
{
	int fd = Open("");
	struct Case
	{
		const char* name;
		std::vector<uint8> command;
		size_t dataLength;
	} cases[] = {
	    {"test unit ready", {0x00, 0, 0, 0, 0, 0}, 0},
	    {"read capacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
	    {"vital product data", {0x12, 0x01, 0x80, 0x00, 0x24, 0x00}, 36},
	    {"another mode page", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0x1C, 0}, 28},
	    {"short set cd speed", {0xBB, 0, 0x02, 0xC4, 0xFF, 0xFF}, 0},
	};
	for (const Case& c : cases) {
		Outcome outcome = send(fd, c.command, c.dataLength);
		EXPECT_EQ(outcome.result, 0) << c.name;
		EXPECT_EQ(outcome.scsiStatus, 2) << c.name;
		EXPECT_EQ(outcome.camStatus, CAM_REQ_CMP) << c.name;
		EXPECT_EQ(outcome.sense[2], 0x05) << c.name;
	}
}

// Each request is logged with its full command in lower-case hex, in the order sent. The refused
// SET CD SPEED has its line too, so the log shows what reached the drive and not what succeeded.
TEST_F(EmulatedDrive, LogHasOneLinePerRequest)
{
	std::string log = fTree.Path() + "/requests.log";
	int fd = Open("log = \"" + log + "\"\nfail = set_speed\n");
	send(fd, kInquiry, 36);
	send(fd, set_speed_command(708), 0, 0);
	send(fd, kModeSense, 28);
	EXPECT_EQ(fTree.Read("requests.log"), "12 00 00 00 24 00\n"
	                                      "bb 00 02 c4 ff ff 00 00 00 00 00 00\n"
	                                      "5a 00 2a 00 00 00 00 00 1c 00 00 00\n");
}

TEST_F(EmulatedDrive, ALogThatIsNotTheUsersOwnFileIsRefusedAndSaidOnce)
{
	// Whoever can write a raw file names its log: through a link, or into
	// another user's file, it would write wherever the user may write.
	struct Case
	{
		const char* name;
		// Turns the empty target file into the situation under test at the log's path. A failing
		// ASSERT inside one of these functions leaves that function only, not the test.
		std::function<void(const std::string& log, const std::string& target)> make;
		const char* said;
		bool needsRoot;
	} cases[] = {
	    {"a link to another file",
	     [](const std::string& log, const std::string& target) {
		     ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
	     },
	     "it is a link", false},
	    {"a link to where no file is yet",
	     [](const std::string& log, const std::string& target) {
		     // With the target gone the link dangles, and opening it for writing with creation
		     // allowed would make a new file at the other end.
		     ASSERT_EQ(unlink(target.c_str()), 0);
		     ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
	     },
	     "it is a link", false},
	    {"another user's file",
	     [](const std::string& log, const std::string& target) {
		     ASSERT_EQ(rename(target.c_str(), log.c_str()), 0);
		     ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
		     // Writable by everyone, so that the file's owner is the ground left for refusing it,
		     // not its permissions.
		     ASSERT_EQ(chmod(log.c_str(), 0666), 0);
	     },
	     "it belongs to another user", true},
	};
	int index = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string folder = "case" + std::to_string(index++);
		if (c.needsRoot && geteuid() != 0) {
			std::cout << "not tried without root, which alone can give a file away: " << c.name
			          << "\n";
			continue;
		}
		const std::string target = fTree.Write(folder + "/target.log", "");
		const std::string log = fTree.Path() + "/" + folder + "/requests.log";
		c.make(log, target);

		// Capturing starts before the first request, so that a refusal printed by any of the three
		// requests is caught.
		OutputCapture errors(2);
		int fd = Open("log = \"" + log + "\"\n", folder + "/raw");
		send(fd, kInquiry, 36);
		send(fd, set_speed_command(708), 0, 0);
		// The drive answers as ever; only its log is left alone.
		EXPECT_EQ(send(fd, kInquiry, 36).scsiStatus, 0);
		const std::string said = errors.Take();

		struct stat status;
		// lstat() does not follow links, so this looks at the target itself. Where the target was
		// removed or renamed by the setup, it must still be absent, hence ENOENT.
		if (lstat(target.c_str(), &status) == 0) {
			EXPECT_EQ(status.st_size, 0) << "written through the link";
		} else {
			EXPECT_EQ(errno, ENOENT) << "made through the link";
		}
		// In the link cases the log path is a link and not a regular file, so this check applies
		// to the other user's file.
		if (lstat(log.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
			EXPECT_EQ(status.st_size, 0) << "written into another user's file";
		}
		const std::string line = "the drive log " + log + " is refused: " + c.said + "\n";
		EXPECT_NE(said.find(line), std::string::npos) << said;
		// The first and the last occurrence coincide only if the line was printed once, although
		// three requests were sent.
		EXPECT_EQ(said.find(line), said.rfind(line)) << "said more than once:\n" << said;
	}
}

TEST_F(EmulatedDrive, GeometryFollowsTypeAndGeometryKeys)
{
	struct Case
	{
		const char* description;
		int result;
		uint8 type;
	} cases[] = {
	    {"", 0, B_CD},
	    {"type = cd\n", 0, B_CD},
	    {"type = disk\n", 0, B_DISK},
	    {"geometry = ok\n", 0, B_CD},
	    {"geometry = fail\n", -1, 0},
	};
	int index = 0;
	for (const Case& c : cases) {
		int fd = Open(c.description, "drive" + std::to_string(index++) + "/raw");
		device_geometry geometry;
		// Filled with a pattern, so that a device type the call did not write is not mistaken for
		// the expected one.
		memset(&geometry, 0xAA, sizeof(geometry));
		EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), c.result)
		    << c.description;
		if (c.result == 0) {
			EXPECT_EQ(geometry.device_type, c.type) << c.description;
		}
		// The type is the geometry's alone; INQUIRY always tells a CD drive.
		EXPECT_EQ(send(fd, kInquiry, 36).data[0], 0x05) << c.description;
	}
}

// Covers blank lines, comments, CR LF line ends, tabs between values, a missing final newline and
// an empty fail list. A # inside quotes belongs to the text. Field widths count bytes: the
// accented letter takes two in UTF-8, so the 5-byte name gets three spaces.
TEST_F(EmulatedDrive, WellFormedFilesInEveryAllowedShape)
{
	struct Case
	{
		const char* file;
		const char* vendor;
	} cases[] = {
	    {"# a comment\n\n   \nvendor = \"SONY\"   # trailing comment\n", "SONY    "},
	    {"vendor=\"SONY\"\r\nspeeds=1764   2822\t4234\r\n", "SONY    "},
	    {"  vendor   =   \"# not a comment\"\n", "# not a "},
	    {"vendor = \"SONY\"", "SONY    "},
	    {"fail =\nmode_sense_failures = 0\nlatency_ms = 0\n", "EMULATED"},
	    {"vendor = \"caf\xc3\xa9\"\n", "caf\xc3\xa9   "},
	};
	int index = 0;
	for (const Case& c : cases) {
		int fd = Open(c.file, "drive" + std::to_string(index++) + "/raw");
		Outcome outcome = send(fd, kInquiry, 36);
		EXPECT_EQ(outcome.result, 0) << c.file;
		EXPECT_EQ(text_at(outcome, 8, 8), c.vendor) << c.file;
	}
}

// A single mistake rejects the whole file; no default stands in for the bad line. Among the rules
// shown: texts are quoted and numbers are not, a key appears once, speeds rise strictly from above
// 0 and fit 16 bits (65536 is one too many), and node stands without other keys.
TEST_F(EmulatedDrive, BadFilesAreNoDevice)
{
	const char* files[] = {
	    "colour = \"red\"\n",
	    "type = dvd\n",
	    "geometry = maybe\n",
	    "vendor = SONY\n",
	    "speeds = \"1764\"\n",
	    "vendor = \"SO\\qNY\"\n",
	    "vendor = \"\\x4\"\n",
	    "vendor = \"\\xZZ\"\n",
	    "vendor = \"SONY\n",
	    "vendor = \"SONY\" extra\n",
	    "vendor = \"A\"\nvendor = \"B\"\n",
	    "speeds = 2822 1764\n",
	    "speeds = 1764 1764\n",
	    "speeds =\n",
	    "speeds = 0 1764\n",
	    "speeds = 70000\n",
	    "max_speed = -1\n",
	    "max_speed = 0x10\n",
	    "current = 65536\n",
	    "fail = inquiry eject\n",
	    "mode_sense_failures = many\n",
	    "latency_ms = 1.5\n",
	    "log = \"relative/path\"\n",
	    "log = /tmp/unquoted\n",
	    "vendor \"SONY\"\n",
	    "= \"SONY\"\n",
	    "node = \"/dev/sda\"\n",
	    "node = \"/dev/sr0\"\nvendor = \"SONY\"\n",
	    "vendor = \"\xff\xfe\"\n",
	    "medium = hd_dvd\n",
	    "medium = \"dvd\"\n",
	    "honours =\n",
	    "honours = set_speed eject\n",
	};
	int index = 0;
	for (const char* file : files) {
		int fd = Open(file, "bad" + std::to_string(index++) + "/raw");
		device_geometry geometry;
		errno = 0;
		EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1) << file;
		Outcome outcome = send(fd, kInquiry, 36);
		EXPECT_EQ(outcome.result, -1) << file;
		EXPECT_NE(outcome.camStatus, CAM_REQ_CMP) << file;
		// An underrun still delivers usable data, so it is ruled out along with plain completion.
		EXPECT_NE(outcome.camStatus, CAM_DATA_RUN_ERR) << file;
	}
}

TEST_F(EmulatedDrive, LatencyBeyondTheTimeoutEndsTheRequest)
{
	// A drive whose request timed out fails every request until the drive
	// layer's own try of it is answered; that try comes soon here, and the
	// patient request after it is sent.
	const BPrivate::DriveTimeLimits saved = BPrivate::get_drive_time_limits();
	// The command limit stays as it was; the shortened second value is the pause before the drive
	// layer's first try, 0.1 s. These limits hold for the whole process, so they must be put back
	// for the tests that follow.
	BPrivate::set_drive_time_limits({saved.command, 100000, 100000});
	int fd = Open("latency_ms = 300\n");
	// The record allows 1000 microseconds, 1 ms, against a latency of 300 ms, so this request must
	// time out.
	Outcome late = send(fd, kInquiry, 36, B_RAW_DEVICE_DATA_IN, 1000);
	EXPECT_EQ(late.result, -1);
	EXPECT_EQ(late.camStatus, CAM_CMD_TIMEOUT);
	Outcome patient;
	EXPECT_TRUE(Eventually([&] {
		// Each round overwrites the Outcome, so after the loop it holds the answer that succeeded.
		// The default time-out of 60 s leaves ample room for the 300 ms latency.
		patient = send(fd, kInquiry, 36);
		return patient.result == 0;
	}));
	BPrivate::set_drive_time_limits(saved);
	EXPECT_EQ(patient.camStatus, CAM_REQ_CMP);
}

// The size argument must match the record exactly, and a null record is refused too. Where the
// record itself can be read but its contents do not fit together, the reason is also written into
// it as CAM_REQ_INVALID.
TEST_F(EmulatedDrive, RecordsOfAnotherSizeOrShapeAreRefused)
{
	int fd = Open("");
	raw_device_command command;
	memset(&command, 0, sizeof(command));
	memcpy(command.command, kInquiry.data(), kInquiry.size());
	command.command_length = 6;
	errno = 0;
	EXPECT_EQ(ioctl(fd, B_RAW_DEVICE_COMMAND, &command, 44), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(ioctl(fd, B_RAW_DEVICE_COMMAND, NULL, sizeof(command)), -1);
	device_geometry geometry;
	EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry) + 4), -1);

	// Data length without a buffer; a command of no bytes or of more than 16.
	command.data_length = 36;
	EXPECT_EQ(ioctl(fd, B_RAW_DEVICE_COMMAND, &command, sizeof(command)), -1);
	EXPECT_EQ(command.cam_status, CAM_REQ_INVALID);
	// Back to 0, so that the command length is the only thing wrong in the next checks. 0 and 17
	// lie just outside the accepted range of 1 to 16.
	command.data_length = 0;
	for (uint8 length : {uint8(0), uint8(17)}) {
		command.command_length = length;
		EXPECT_EQ(ioctl(fd, B_RAW_DEVICE_COMMAND, &command, sizeof(command)), -1) << int(length);
		EXPECT_EQ(command.cam_status, CAM_REQ_INVALID);
	}
}

TEST_F(EmulatedDrive, OnlyFilesNamedRawAreDevices)
{
	std::string path = fTree.Write("scsi/0/0/0/0/disk", "");
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	fDescriptors.push_back(fd);
	device_geometry geometry;
	EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1);
	// The empty description would be valid, so it is the name alone that makes this ENOTTY. A bad
	// descriptor gives EBADF instead, which lets callers tell the two apart.
	EXPECT_EQ(errno, ENOTTY);

	EXPECT_EQ(ioctl(-1, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1);
	EXPECT_EQ(errno, EBADF);
}

// A request that is not one of the device requests reaches the host's own ioctl(): FIONREAD on a
// pipe counts the 3 unread bytes.
TEST(BeIoctl, OtherRequestsGoToTheHost)
{
	int pipeEnds[2];
	ASSERT_EQ(pipe(pipeEnds), 0);
	ASSERT_EQ(write(pipeEnds[1], "abc", 3), 3);
	int pending = 0;
	EXPECT_EQ(ioctl(pipeEnds[0], FIONREAD, &pending, sizeof(pending)), 0);
	EXPECT_EQ(pending, 3);
	close(pipeEnds[0]);
	close(pipeEnds[1]);
}

// The description is well formed and the raw file opens, so the failure comes from the missing
// node and carries CAM_DEV_NOT_THERE.
TEST_F(EmulatedDrive, ARealDriveWithoutItsNodeIsNotThere)
{
	// No machine has this many drives.
	int fd = Open("node = \"/dev/sr9999\"\n");
	device_geometry geometry;
	EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1);
	Outcome outcome = send(fd, kInquiry, 36);
	EXPECT_EQ(outcome.result, -1);
	EXPECT_EQ(outcome.camStatus, CAM_DEV_NOT_THERE);
}

TEST_F(EmulatedDrive, ARawFileThatChangesIsReadAgain)
{
	int fd = Open("vendor = \"AAAA\"\n", "a/raw");
	const std::string path = fTree.Path() + "/a/raw";
	// Old enough that what was read of it is kept for the next requests.
	std::this_thread::sleep_for(std::chrono::milliseconds(250));
	EXPECT_EQ(text_at(send(fd, kInquiry, 36), 8, 4), "AAAA");
	EXPECT_EQ(text_at(send(fd, kInquiry, 36), 8, 4), "AAAA");

	// Written again in place, to the same size.
	fTree.Write("a/raw", "vendor = \"BBBB\"\n");
	// Path and size are the same as before, so neither is enough to tell that the kept description
	// is out of date.
	EXPECT_EQ(text_at(send(fd, kInquiry, 36), 8, 4), "BBBB");

	// Another file renamed over it: a new descriptor sees the new file, and
	// the old one a file that is no longer a raw file.
	std::string replacement = fTree.Write("a/raw.new", "vendor = \"CCCC\"\n");
	std::this_thread::sleep_for(std::chrono::milliseconds(250));
	ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
	int renewed = open(path.c_str(), O_RDONLY);
	ASSERT_GE(renewed, 0);
	fDescriptors.push_back(renewed);
	EXPECT_EQ(text_at(send(renewed, kInquiry, 36), 8, 4), "CCCC");
	// The old descriptor still refers to the replaced file, which no longer has a name in the
	// tree, so it stops being a device.
	EXPECT_EQ(send(fd, kInquiry, 36).error, ENOTTY);

	// Renamed to another name, the file is no device any more.
	ASSERT_EQ(rename(path.c_str(), (fTree.Path() + "/a/disk").c_str()), 0);
	// The name is judged at the time of the request, not when the file was opened: a descriptor
	// that worked a moment ago is refused after the rename.
	EXPECT_EQ(send(renewed, kInquiry, 36).error, ENOTTY);
}

TEST_F(EmulatedDrive, WhatIsNotARegularFileIsNoDevice)
{
	// A FIFO named raw that no one writes to, even with a scripted device
	// installed for it, and a device node: refused at once, nothing read.
	std::string fifo = fTree.Path() + "/fifo/raw";
	// Written only so that the folder exists for mkfifo().
	fTree.Write("fifo/placeholder", "");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	BPrivate::ScriptedDevice scripted(fifo.c_str());
	// Without O_NONBLOCK, opening a FIFO for reading would wait until someone opens it for
	// writing, which no one does here.
	int fifoFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fifoFd, 0);
	fDescriptors.push_back(fifoFd);
	int nodeFd = open("/dev/null", O_RDONLY);
	ASSERT_GE(nodeFd, 0);
	fDescriptors.push_back(nodeFd);

	for (int fd : {fifoFd, nodeFd}) {
		device_geometry geometry;
		errno = 0;
		EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1);
		EXPECT_EQ(errno, ENOTTY);
		Outcome outcome = send(fd, kInquiry, 36);
		EXPECT_EQ(outcome.result, -1);
		EXPECT_EQ(outcome.error, ENOTTY);
	}
	// The scripted device saw neither a command nor a geometry request, so the kind of file is
	// checked before a scripted device is consulted.
	EXPECT_TRUE(scripted.Requests().empty());
	EXPECT_EQ(scripted.CountGeometryRequests(), 0);
}

#pragma mark - Discs

namespace {

// The allocation length in bytes 7 and 8 is 8, room for the header alone, which already holds the
// current profile.
const std::vector<uint8> kGetConfiguration = {0x46, 0x02, 0, 0, 0, 0, 0, 0x00, 0x08, 0};

// SET STREAMING with one performance descriptor: size KB per time ms, or
// the drive's defaults restored.
Outcome stream(int fd, uint32 size, uint32 time, bool restore = false)
{
	// Bytes 9 and 10 give the parameter length, 0x001C or 28, which must agree with the size of
	// the descriptor below.
	const std::vector<uint8> command = {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1C, 0};
	uint8 descriptor[28] = {};
	descriptor[0] = restore ? 0x04 : 0x00;
	// The end address is set to the highest value and the start stays 0, so the request covers the
	// whole disc.
	memset(descriptor + 8, 0xFF, 4);
	for (int i = 0; i < 4; i++) {
		// Splits both numbers into four bytes, high byte first: 1416 is 0x00000588 and becomes 00
		// 00 05 88.
		descriptor[12 + i] = uint8(size >> (24 - 8 * i));
		descriptor[16 + i] = uint8(time >> (24 - 8 * i));
	}
	Outcome outcome;
	raw_device_command record;
	memset(&record, 0, sizeof(record));
	memcpy(record.command, command.data(), command.size());
	record.command_length = uint8(command.size());
	// The record's flags stay 0, without B_RAW_DEVICE_DATA_IN, since this descriptor goes to the
	// drive instead of coming from it.
	record.data = descriptor;
	record.data_length = sizeof(descriptor);
	record.sense_data = outcome.sense;
	record.sense_data_length = sizeof(outcome.sense);
	outcome.result = ioctl(fd, B_RAW_DEVICE_COMMAND, &record, sizeof(record));
	outcome.scsiStatus = record.scsi_status;
	outcome.camStatus = record.cam_status;
	return outcome;
}

status_t media_status(int fd)
{
	// Starts at 1, which is not B_OK, so a call that succeeds without writing a status is noticed.
	// Asking is not neutral: a change of disc is told once and then gone, so the number of calls
	// matters.
	status_t status = 1;
	EXPECT_EQ(ioctl(fd, B_GET_MEDIA_STATUS, &status, sizeof(status)), 0);
	return status;
}

} // namespace

TEST_F(EmulatedDrive, GetConfigurationAnswersTheDiscsProfile)
{
	struct Case
	{
		const char* medium; // the key's value, or null for none given
		uint16 profile;
		status_t status;
	} cases[] = {
	    {NULL, 0x08, B_OK},
	    {"cd", 0x08, B_OK},
	    {"dvd", 0x10, B_OK},
	    {"bd", 0x40, B_OK},
	    {"none", 0x00, B_DEV_NO_MEDIA},
	};
	int index = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.medium != NULL ? c.medium : "(default)");
		std::string file = c.medium != NULL ? std::string("medium = ") + c.medium + "\n" : "";
		int fd = Open(file, "disc" + std::to_string(index++) + "/raw");
		Outcome outcome = send(fd, kGetConfiguration, 8);
		ASSERT_EQ(outcome.result, 0);
		EXPECT_EQ(outcome.scsiStatus, 0);
		EXPECT_EQ(outcome.camStatus, CAM_REQ_CMP);
		// the header alone: data length 4, the current profile in bytes 6, 7
		EXPECT_EQ(outcome.data,
		          (std::vector<uint8>{0, 0, 0, 4, 0, 0, uint8(c.profile >> 8), uint8(c.profile)}));
		EXPECT_EQ(media_status(fd), c.status);
		// Asked twice to show that the answer is stable and that a newly opened drive does not
		// report a change of disc.
		EXPECT_EQ(media_status(fd), c.status);
	}
	// A record of another size is refused.
	int fd = Open("", "disc/raw");
	status_t status;
	EXPECT_EQ(ioctl(fd, B_GET_MEDIA_STATUS, &status, sizeof(status) + 1), -1);
}

// SET CD SPEED is accepted with good status even by a drive that does not act on it, so only the
// speed read back shows the effect. In the third case it stays at 3000, streaming then brings it
// to 706, and the restore returns it to the maximum. Where streaming is refused, the restore is
// refused as well and 1412 stays.
TEST_F(EmulatedDrive, TheCurrentSpeedFollowsWhatTheDriveHonours)
{
	struct Case
	{
		const char* honours; // the key's value, or null for none given
		uint16 afterSetCdSpeed;
		bool streamingRefused;
		uint16 afterStreaming;
		uint16 afterRestore;
	} cases[] = {
	    // SET CD SPEED 1416: 1412. SET STREAMING 708 KB per 1000 ms: 706.
	    {NULL, 1412, true, 1412, 1412},
	    {"set_speed", 1412, true, 1412, 1412},
	    // SET CD SPEED taken, the speed unchanged.
	    {"set_streaming", 3000, false, 706, 3000},
	    {"set_speed set_streaming", 1412, false, 706, 3000},
	};
	int index = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.honours != NULL ? c.honours : "(default)");
		std::string file = "medium = dvd\nspeeds = 706 1412 2824\nmax_speed = 3000\n";
		if (c.honours != NULL)
			file += std::string("honours = ") + c.honours + "\n";
		int fd = Open(file, "honours" + std::to_string(index++) + "/raw");

		Outcome set = send(fd, set_speed_command(1416), 0, 0);
		EXPECT_EQ(set.result, 0);
		EXPECT_EQ(set.scsiStatus, 0);
		EXPECT_EQ(speed_at(send(fd, kModeSense, 28), 22), c.afterSetCdSpeed);

		Outcome streamed = stream(fd, 708, 1000);
		EXPECT_EQ(streamed.result, 0);
		if (c.streamingRefused) {
			EXPECT_EQ(streamed.scsiStatus, 0x02);
			EXPECT_EQ(streamed.camStatus, CAM_REQ_CMP);
			// ILLEGAL REQUEST
			EXPECT_EQ(streamed.sense[2], 0x05);
		} else {
			EXPECT_EQ(streamed.scsiStatus, 0);
			// the whole descriptor taken
			EXPECT_EQ(streamed.camStatus, CAM_REQ_CMP);
		}
		EXPECT_EQ(speed_at(send(fd, kModeSense, 28), 22), c.afterStreaming);
		stream(fd, 0, 0, true);
		EXPECT_EQ(speed_at(send(fd, kModeSense, 28), 22), c.afterRestore);
	}
}

// The speed asked is size times 1000 over time, then rounded down to a listed speed. The third
// row, 0xFFFFFFFF KB in 1 ms, exceeds 32 bits when multiplied by 1000 and must still give the
// fastest speed.
TEST_F(EmulatedDrive, SetStreamingTakesSizePerTime)
{
	struct Case
	{
		uint32 size;
		uint32 time;
		uint8 status;
		uint16 current;
	} cases[] = {
	    {1416, 1000, 0, 1412},
	    // 2832 KB in 2 s: 1416 KB/s
	    {2832, 2000, 0, 1412},
	    {0xFFFFFFFF, 1, 0, 2824},
	    {1, 1000, 0, 706},
	    // no time: a field the drive cannot take, the speed unchanged
	    {1416, 0, 0x02, 706},
	};
	// The rows share one drive and their order counts: the last row is refused and expects 706
	// because the row before it left that speed.
	int fd = Open("medium = bd\nhonours = set_streaming\nspeeds = 706 1412 2824\n");
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.time));
		EXPECT_EQ(stream(fd, c.size, c.time).scsiStatus, c.status);
		EXPECT_EQ(speed_at(send(fd, kModeSense, 28), 22), c.current);
	}
}

TEST_F(EmulatedDrive, AnotherDiscIsToldOnce)
{
	const std::string path = fTree.Write("changer/raw", "medium = cd\n");
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	fDescriptors.push_back(fd);
	// The first question settles which disc is known; the steps below are changes against it, all
	// seen through this one descriptor.
	EXPECT_EQ(media_status(fd), B_OK);

	struct Step
	{
		const char* file;
		std::vector<status_t> statuses;
	} steps[] = {
	    {"medium = dvd\n", {B_DEV_MEDIA_CHANGED, B_OK, B_OK}},
	    // Other keys change, the disc stays: no change.
	    {"medium = dvd\nvendor = \"SONY\"\n", {B_OK}},
	    {"medium = none\n", {B_DEV_MEDIA_CHANGED, B_DEV_NO_MEDIA}},
	    {"medium = bd\n", {B_DEV_MEDIA_CHANGED, B_OK}},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.file);
		fTree.Write("changer/raw", step.file);
		// After a change, the first answer is B_DEV_MEDIA_CHANGED and the next tells the state
		// itself, also when the disc was taken out. The step that only adds a vendor goes straight
		// to B_OK, so rewriting the file does not count as a change by itself.
		for (status_t expected : step.statuses)
			EXPECT_EQ(media_status(fd), expected);
	}
}

TEST_F(EmulatedDrive, ADescriptionOthersMayChangeIsNoDeviceUntilThatIsFixed)
{
	const std::string folder = fTree.Path() + "/scsi/0/0/0/0";
	const std::string raw = folder + "/raw";
	const struct
	{
		const char* what;
		std::string path;
		// The first mode makes the path writable by others, the second is what the advised chmod
		// go-w leaves: 0664 becomes 0644, and 0777 becomes 0755.
		mode_t mode, fixed;
		std::string problem, fix;
	} kCases[] = {
	    {"the file writable by its group", raw, 0664, 0644, raw + " is writable by its group",
	     "run chmod go-w " + raw},
	    {"its folder writable by everyone", folder, 0777, 0755, folder + " is writable by everyone",
	     "run chmod go-w " + folder},
	    {"a folder above writable by its group", fTree.Path() + "/scsi", 0775, 0755,
	     fTree.Path() + "/scsi is writable by its group",
	     "run chmod go-w " + fTree.Path() + "/scsi"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		const std::string log = fTree.Path() + "/log";
		int fd = Open("log = \"" + log + "\"\n");
		ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
		OutputCapture errors(STDERR_FILENO);
		device_geometry geometry;
		EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), -1);
		EXPECT_EQ(errno, EACCES);
		EXPECT_EQ(send(fd, kInquiry, 36).result, -1);
		// Nothing is logged, so the refused command did not get as far as the emulated drive.
		EXPECT_EQ(fTree.Read("log"), "");
		// The whole output is compared, so both refused requests together must print this message
		// just once.
		EXPECT_EQ(errors.Take(), std::string(program_invocation_short_name) +
		                             ": the raw device file " + raw + " is refused, since " +
		                             c.problem + "; it is not used until you " + c.fix + "\n");

		// Mended, it is a drive again at once.
		ASSERT_EQ(chmod(c.path.c_str(), c.fixed), 0);
		// The same descriptor works again without being reopened, so the permissions are looked at
		// anew for later requests.
		EXPECT_EQ(ioctl(fd, B_GET_GEOMETRY, &geometry, sizeof(geometry)), 0);
		EXPECT_EQ(send(fd, kInquiry, 36).result, 0);
		// One line for the INQUIRY just sent: the refused one left none, and geometry requests are
		// not logged.
		EXPECT_EQ(fTree.Read("log"), "12 00 00 00 24 00\n");
		// Removed so that the next case starts without a log and its check for an empty one holds.
		unlink(log.c_str());
	}
}
