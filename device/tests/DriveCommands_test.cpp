/*
 * Checks the drive commands and the speed probe from both ends: what a caller gets back, and which
 * bytes reach the drive. Most tests script the drive: they queue answers before the call, requests
 * consume them in order, and the recorded requests and captured status lines are compared
 * afterwards. The queue order must therefore match the order in which the command under test sends
 * its requests. The other probe tests describe an emulated drive in a raw file and read its
 * request log back, because there the speed a drive reports has to follow from the speed it was
 * set to.
 */
#include "device/ATAPI.h"

#include "DeviceFixture.h"

#include <cstring>

using BPrivate::ScriptedAnswer;
using BPrivate::ScriptedRequest;

namespace {

// Byte 2 names the page that Speeds puts at offset 8 of its answer, and 0x1C in byte 8 is 28, the
// length of that answer and of the buffer the readers pass.
const std::vector<uint8> kModeSense = {0x5A, 0x00, 0x2A, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x1C, 0x00, 0x00, 0x00};

// An INQUIRY answer with the three fields, each given with its full width.
ScriptedAnswer InquiryAnswer(const std::string& vendor, const std::string& product,
                             const std::string& revision)
{
	// The fields fill the 36 bytes exactly: 8 + 8 = 16, 16 + 16 = 32, 32 + 4 = 36. Nothing checks
	// their widths here, so a longer vendor or product would run into the next field and a longer
	// revision would write past the end of the vector. Copying by size keeps NULs inside a field.
	std::vector<uint8> data(36, 0);
	data[0] = 0x05;
	memcpy(data.data() + 8, vendor.data(), vendor.size());
	memcpy(data.data() + 16, product.data(), product.size());
	memcpy(data.data() + 32, revision.data(), revision.size());
	ScriptedAnswer answer;
	answer.data = data;
	return answer;
}

ScriptedAnswer CheckCondition()
{
	// Every sense byte is 0x70, so the first one marks fixed format while the key, the low four
	// bits of byte 2, is 0. A test that depends on a particular sense key needs Refusal instead.
	ScriptedAnswer answer;
	answer.scsiStatus = 0x02;
	answer.sense = std::vector<uint8>(18, 0x70);
	return answer;
}

} // namespace

#pragma mark - SET CD SPEED

TEST_F(ScriptedDrive, SetSpeedSendsFactorTimes177)
{
	// 8 x 177 = 1416 is 0x0588. -1 is not multiplied, which would give 0xFF4F, but goes out as
	// 0xFFFF; -2 has no such meaning and is multiplied: -354 in 16 bits is 0xFE9E.
	struct Case
	{
		int factor;
		uint8 high;
		uint8 low;
	} cases[] = {
	    {-1, 0xFF, 0xFF},
	    {8, 0x05, 0x88},
	    {4, 0x02, 0xC4},
	    {0, 0x00, 0x00},
	    {1, 0x00, 0xB1},
	    // 371 x 177 = 65667: only the low 16 bits go out.
	    {371, 0x00, 0x83},
	    {-2, 0xFE, 0x9E},
	};
	for (const Case& c : cases)
		EXPECT_EQ(SetSpeedATAPI(fFD, c.factor), 0) << c.factor;

	std::vector<ScriptedRequest> requests = Requests();
	// Stops the test on a wrong count, since the loop below uses the request's index to look up
	// its case.
	ASSERT_EQ(requests.size(), std::size(cases));
	for (size_t i = 0; i < requests.size(); i++) {
		const ScriptedRequest& request = requests[i];
		// Bytes 4 and 5, the write speed, stay at the maximum whatever read speed is asked for.
		EXPECT_EQ(request.Command(), (std::vector<uint8>{0xBB, 0x00, cases[i].high, cases[i].low,
		                                                 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}))
		    << cases[i].factor;
		EXPECT_EQ(request.flags, 0);
		EXPECT_EQ(request.data, nullptr);
		EXPECT_EQ(request.dataLength, 0u);
	}
}

TEST_F(ScriptedDrive, SetSpeedMakesOneAttempt)
{
	// A single failure is queued: a second attempt would meet the default answer, succeed and
	// return 0.
	fDevice->QueueAnswer(CheckCondition());
	EXPECT_EQ(SetSpeedATAPI(fFD, 8), -1);
	EXPECT_EQ(Requests().size(), 1u);
	EXPECT_EQ(Output(), "<SCSI Status: 02>\n");

	EXPECT_EQ(SetSpeedATAPI(-1, 8), -1);
	EXPECT_EQ(Requests().size(), 1u);
}

#pragma mark - MODE SENSE

TEST_F(ScriptedDrive, SpeedReadersDecodeFixedOffsets)
{
	// The readers return plain KB/s, not factors: 175 comes back as 175 although it is factor 0,
	// and 0xFFFF as 65535, not as a negative number.
	struct Case
	{
		uint16 maximum;
		uint16 current;
	} cases[] = {
	    {7056, 706},
	    {0xFFFF, 175},
	    {352, 0},
	};
	for (const Case& c : cases) {
		fDevice->QueueAnswer(Speeds(c.maximum, c.current));
		EXPECT_EQ(GetCurSpeed(fFD), c.current);
		fDevice->QueueAnswer(Speeds(c.maximum, c.current));
		EXPECT_EQ(GetMaxSpeed(fFD), c.maximum);
	}

	for (const ScriptedRequest& request : Requests()) {
		EXPECT_EQ(request.Command(), kModeSense);
		// 5 is the data-in and short-read-valid flags together, as GetATAPI sets them.
		EXPECT_EQ(request.flags, 5);
		EXPECT_EQ(request.dataLength, 28u);
	}
	EXPECT_EQ(Output(), "");
}

TEST_F(ScriptedDrive, SpeedReadersTryUpToFiveTimes)
{
	// The number of requests is failures + 1, but never above five. CAM status 0x04 means not
	// delivered, so no status line is printed even where the SCSI status is 0x02. It must not be
	// one of the two statuses that count as unreachable, because the readers give up on those
	// after one attempt.
	struct Case
	{
		const char* name;
		int failures;
		ScriptedAnswer failure;
		int requests;
		int result;
		const char* output;
	} cases[] = {
	    {"first attempt", 0, CheckCondition(), 1, 706, ""},
	    {"two check conditions", 2, CheckCondition(), 3, 706,
	     "<SCSI Status: 02>\n<SCSI Status: 02>\n"},
	    {"four undelivered", 4, Answer(-1, 0x04, 0), 5, 706, ""},
	    {"five check conditions", 5, CheckCondition(), 5, 0,
	     "<SCSI Status: 02>\n<SCSI Status: 02>\n<SCSI Status: 02>\n<SCSI Status: 02>\n"
	     "<SCSI Status: 02>\n"},
	    {"five undelivered", 5, Answer(0, 0x04, 0x02), 5, 0, ""},
	};
	for (const Case& c : cases) {
		// A device for each case, on the path that fFD already has open, so that neither requests
		// nor unused answers carry over from the case before.
		BPrivate::ScriptedDevice device(fPath.c_str());
		for (int i = 0; i < c.failures; i++)
			device.QueueAnswer(c.failure);
		device.SetDefaultAnswer(Speeds(7056, 706));

		EXPECT_EQ(GetCurSpeed(fFD), c.result) << c.name;
		std::vector<ScriptedRequest> requests = device.Requests();
		EXPECT_EQ(int(requests.size()), c.requests) << c.name;
		// A retry must not start with the sense data of the attempt before it, or an old sense key
		// could be taken for the new outcome.
		for (const ScriptedRequest& request : requests)
			EXPECT_TRUE(request.senseWasZero) << c.name;
		EXPECT_EQ(Output(), c.output) << c.name;
	}
}

TEST_F(ScriptedDrive, SpeedReadersKeepWhatAFailedAttemptLeft)
{
	// The first attempt leaves a current speed behind and fails; the second
	// succeeds with a short answer that stops before it. The buffer is not
	// cleared between attempts, so the first attempt's value is read.
	std::vector<uint8> leftBehind(28, 0);
	// 0x02C2 is 706, in the two bytes where the current speed is read.
	leftBehind[22] = 0x02;
	leftBehind[23] = 0xC2;
	fDevice->QueueAnswer(Answer(0, 0x04, 0, leftBehind));
	// A data run error counts as delivered, so this attempt ends the retries. Its ten bytes cover
	// offsets 0 to 9 and leave 22 and 23 as they were.
	fDevice->QueueAnswer(Answer(0, CAM_DATA_RUN_ERR, 0, std::vector<uint8>(10, 0)));
	EXPECT_EQ(GetCurSpeed(fFD), 706);
	EXPECT_EQ(Requests().size(), 2u);

	// Every attempt fails, and one of them left data: that value counts.
	for (int i = 0; i < 5; i++)
		fDevice->QueueAnswer(
		    Answer(0, CAM_REQ_CMP, 0x02, i == 2 ? Speeds(1764, 0).data : std::vector<uint8>{}));
	// Only the third answer carries data; the two after it bring none, so offsets 16 and 17 still
	// hold 1764 when the attempts run out.
	EXPECT_EQ(GetMaxSpeed(fFD), 1764);
}

TEST_F(ScriptedDrive, SpeedReadersWithoutADeviceGiveZero)
{
	EXPECT_EQ(GetCurSpeed(-1), 0);
	EXPECT_EQ(GetMaxSpeed(-1), 0);
	EXPECT_TRUE(Requests().empty());
	EXPECT_EQ(Output(), "");
}

#pragma mark - INQUIRY

TEST_F(ScriptedDrive, IdentityIsTheTrimmedFields)
{
	// Trailing spaces are cut from the full width of a field, and only then does the first NUL end
	// it. So "ABC " followed by NULs keeps its space, as the cut stops at the last NUL, and "AB  "
	// before a NUL keeps both. The joining spaces are put in even between empty fields, which is
	// why a blank identity is two spaces. The explicit lengths keep the NULs in the strings.
	struct Case
	{
		const char* name;
		std::string vendor;
		std::string product;
		std::string revision;
		const char* identity;
	} cases[] = {
	    {"padded fields", "SONY    ", "CD-ROM CDU-76E  ", "1.0a", "SONY CD-ROM CDU-76E 1.0a"},
	    {"four letters, four spaces", "TEAC    ", "CD-W552E        ", "1.09", "TEAC CD-W552E 1.09"},
	    {"vendor of spaces", "        ", "DRIVE           ", "1.00", " DRIVE 1.00"},
	    {"all spaces", "        ", "                ", "    ", "  "},
	    {"letters, then NULs", "LG      ", std::string("ABC\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), "1.00",
	     "LG ABC 1.00"},
	    {"letters, a space, NULs", "LG      ", std::string("ABC \0\0\0\0\0\0\0\0\0\0\0\0", 16),
	     "1.00", "LG ABC  1.00"},
	    {"spaces before a NUL stay", std::string("AB  \0   ", 8), "X               ", "1.00",
	     "AB   X 1.00"},
	    {"revision of four letters", "HL-DT-ST", "DVDRAM GH24NSD1 ", "LG00",
	     "HL-DT-ST DVDRAM GH24NSD1 LG00"},
	    {"inner spaces stay", "A B     ", "C  D            ", "E F ", "A B C  D E F"},
	    {"only spaces go", "AB\t     ", "X               ", "1.00", "AB\t X 1.00"},
	    {"all NULs", std::string(8, '\0'), std::string(16, '\0'), std::string(4, '\0'), "  "},
	};
	for (const Case& c : cases) {
		fDevice->QueueAnswer(InquiryAnswer(c.vendor, c.product, c.revision));
		EXPECT_STREQ(InfoATAPI(fFD).String(), c.identity) << c.name;
	}

	for (const ScriptedRequest& request : Requests()) {
		// 0x24 is 36, the size of the answer that InquiryAnswer builds.
		EXPECT_EQ(request.Command(), (std::vector<uint8>{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
		EXPECT_EQ(request.flags, 5);
		EXPECT_EQ(request.dataLength, 36u);
	}
}

TEST_F(ScriptedDrive, IdentityOfADriveThatDoesNotAnswer)
{
	fDevice->QueueAnswer(CheckCondition());
	EXPECT_STREQ(InfoATAPI(fFD).String(), "Error!");
	fDevice->QueueAnswer(Answer(-1, 0x04, 0));
	EXPECT_STREQ(InfoATAPI(fFD).String(), "Error!");
	EXPECT_STREQ(InfoATAPI(-1).String(), "Error!");
	// One request for each of the two calls with a device: the identity is not retried, and -1
	// sends nothing.
	EXPECT_EQ(Requests().size(), 2u);
	EXPECT_EQ(Output(), "<SCSI Status: 02>\n");
}

TEST_F(ScriptedDrive, IdentityOfAnAnswerWithoutDataIsEmptyFields)
{
	// The buffer is cleared before the request, so nothing of an earlier
	// answer shows.
	fDevice->QueueAnswer(InquiryAnswer("SONY    ", "CD-ROM          ", "1.00"));
	InfoATAPI(fFD);
	// An overrun or underrun counts as delivered, so the result is three empty fields and their
	// joining spaces, not "Error!".
	fDevice->QueueAnswer(Answer(0, CAM_DATA_RUN_ERR, 0));
	EXPECT_STREQ(InfoATAPI(fFD).String(), "  ");
}

#pragma mark - SET STREAMING and GET CONFIGURATION

namespace {

// CHECK CONDITION with fixed-format (0x70) or descriptor-format (0x72) sense.
ScriptedAnswer Refusal(uint8 format, uint8 senseKey)
{
	ScriptedAnswer answer;
	answer.scsiStatus = 0x02;
	answer.sense = std::vector<uint8>(18, 0);
	answer.sense[0] = format;
	// The sense key is in byte 1 of descriptor-format sense and in byte 2 of fixed-format sense.
	answer.sense[format == 0x72 ? 1 : 2] = senseKey;
	return answer;
}

// The 28 bytes that SET STREAMING should send. Numbers are big-endian: start block 0, end block
// 0xFFFFFFFF to take in any disc, then size and 1000 ms (0x03E8) for reading and the same pair for
// writing. A size of 1416 gives 00 00 05 88.
std::vector<uint8> Descriptor(uint8 flags, uint32 size)
{
	const uint8 s0 = uint8(size >> 24), s1 = uint8(size >> 16), s2 = uint8(size >> 8),
	            s3 = uint8(size);
	return {flags, 0,  0, 0, 0, 0,    0,  0,  0xFF, 0xFF, 0xFF, 0xFF, s0, s1,
	        s2,    s3, 0, 0, 3, 0xE8, s0, s1, s2,   s3,   0,    0,    3,  0xE8};
}

} // namespace

TEST_F(ScriptedDrive, SetStreamingSendsOneDescriptorForTheWholeDisc)
{
	struct Case
	{
		int factor;
		std::vector<uint8> descriptor;
	} cases[] = {
	    // 8 x 177 = 1416 KB per 1000 ms
	    {8, Descriptor(0x00, 1416)},
	    {1, Descriptor(0x00, 177)},
	    // The maximum: the drive's own speed again (restore defaults).
	    {-1, Descriptor(0x04, 0xFFFFFFFF)},
	};
	for (const Case& c : cases) {
		// Starts as true, so that false afterwards shows that the command wrote it.
		bool refused = true;
		EXPECT_EQ(SetStreamingATAPI(fFD, c.factor, &refused), 0) << c.factor;
		EXPECT_FALSE(refused) << c.factor;
	}

	std::vector<ScriptedRequest> requests = Requests();
	ASSERT_EQ(requests.size(), std::size(cases));
	for (size_t i = 0; i < requests.size(); i++) {
		SCOPED_TRACE(cases[i].factor);
		const ScriptedRequest& request = requests[i];
		EXPECT_EQ(request.Command(),
		          (std::vector<uint8>{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1C, 0}));
		// data to the drive
		EXPECT_EQ(request.flags, 0);
		EXPECT_EQ(request.dataLength, 28u);
		EXPECT_EQ(request.sentData, cases[i].descriptor);
	}
	EXPECT_EQ(Output(), "");
}

TEST_F(ScriptedDrive, RefusalIsAnIllegalRequestOnly)
{
	struct Case
	{
		const char* name;
		ScriptedAnswer answer;
		bool refused;
	} cases[] = {
	    {"illegal request", Refusal(0x70, 0x05), true},
	    {"illegal request, descriptor sense", Refusal(0x72, 0x05), true},
	    {"unit attention", Refusal(0x70, 0x06), false},
	    {"not ready", Refusal(0x70, 0x02), false},
	    {"no sense data", Answer(0, CAM_REQ_CMP, 0x02), false},
	    {"not delivered", Answer(-1, CAM_REQ_CMP_ERR, 0), false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		fDevice->QueueAnswer(c.answer);
		// Starts as the opposite of what is expected, so a command that leaves it unset fails the
		// test in either direction.
		bool refused = !c.refused;
		EXPECT_EQ(SetStreamingATAPI(fFD, 8, &refused), -1);
		EXPECT_EQ(refused, c.refused);
		fDevice->QueueAnswer(c.answer);
		refused = !c.refused;
		EXPECT_EQ(GetProfileATAPI(fFD, &refused), -1);
		EXPECT_EQ(refused, c.refused);
	}
	// The status line as for every other command: two for each delivered case.
	std::string lines;
	// Five of the six cases are delivered, and each is sent once by either command: 5 x 2 = 10
	// lines.
	for (int i = 0; i < 10; i++)
		lines += "<SCSI Status: 02>\n";
	EXPECT_EQ(Output(), lines);
}

TEST_F(ScriptedDrive, ProfileIsReadFromTheConfigurationHeader)
{
	// The values sit on both sides of the range limits in MediumOfProfile: 0x2F is still DVD and
	// 0x30 is not, 0x4F is still BD and 0x50 is not. 0xFFFF also shows that a large profile is not
	// mistaken for the -1 of a failure.
	struct Case
	{
		uint16 profile;
		drive_medium medium;
	} cases[] = {
	    {0x0000, kMediumNone},  {0x0008, kMediumCD},    {0x000A, kMediumCD},
	    {0x000F, kMediumCD},    {0x0010, kMediumDVD},   {0x001A, kMediumDVD},
	    {0x002F, kMediumDVD},   {0x0030, kMediumOther}, {0x003F, kMediumOther},
	    {0x0040, kMediumBD},    {0x0043, kMediumBD},    {0x004F, kMediumBD},
	    {0x0050, kMediumOther}, {0xFFFF, kMediumOther},
	};
	for (const Case& c : cases) {
		std::vector<uint8> header(8, 0);
		// The length field counts the bytes after itself: 8 - 4 = 4.
		header[3] = 4;
		header[6] = uint8(c.profile >> 8);
		header[7] = uint8(c.profile);
		fDevice->QueueAnswer(Answer(0, CAM_REQ_CMP, 0, header));
		const int profile = GetProfileATAPI(fFD);
		EXPECT_EQ(profile, c.profile);
		EXPECT_EQ(MediumOfProfile(profile), c.medium) << std::hex << c.profile;
	}

	const ScriptedRequest request = Requests().front();
	EXPECT_EQ(request.Command(), (std::vector<uint8>{0x46, 0x02, 0, 0, 0, 0, 0, 0x00, 0x08, 0}));
	EXPECT_EQ(request.flags, B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID);
	EXPECT_EQ(request.dataLength, 8u);
	EXPECT_EQ(GetProfileATAPI(-1), -1);
}

#pragma mark - Speed probe

namespace {

// A drive described by a raw file, for the probe, which opens it by path.
class EmulatedProbe : public ::testing::Test
{
protected:
	// The log line is appended directly, so a description has to end with a newline. fLog is set
	// here, so call this before passing fLog to CountOpenDescriptors.
	std::string Drive(const std::string& description)
	{
		fLog = fTree.Path() + "/requests.log";
		return fTree.Write("dev/disk/scsi/0/0/0/0/raw", description + "log = \"" + fLog + "\"\n");
	}

	// The SET CD SPEED requests the drive saw, as read speeds.
	std::vector<int> SetSpeeds() const
	{
		std::vector<int> speeds;
		std::string log = fTree.Read("requests.log");
		size_t start = 0;
		while (start < log.size()) {
			size_t end = log.find('\n', start);
			std::string line = log.substr(start, end - start);
			unsigned int opcode, rotation, high, low;
			// The log holds other commands too, such as the speed reads; only lines with opcode
			// 0xBB count. Bytes 05 88 become 1416.
			if (sscanf(line.c_str(), "%x %x %x %x", &opcode, &rotation, &high, &low) == 4 &&
			    opcode == 0xBB)
				speeds.push_back(int(high << 8 | low));
			start = end + 1;
		}
		return speeds;
	}

	TemporaryTree fTree;
	std::string fLog;
};

std::vector<int> Listed(const int* list, int count)
{
	// One entry more than count, so that the ending 0 is compared as well.
	return std::vector<int>(list, list + count + 1);
}

} // namespace

TEST_F(EmulatedProbe, ListsTheFactorsThatReadBackAsAsked)
{
	// 352, 704 and 1062 KB/s are factors 2, 4 and 6; asked for 3 the drive
	// runs at 352 (factor 2), asked for 5 at 704 (factor 4).
	std::string path = Drive("speeds = 352 704 1062\n");
	int list[128];
	// -5 can be neither a factor nor the ending 0, so an entry that still holds it was not
	// written.
	std::fill(std::begin(list), std::end(list), -5);
	int descriptors = CountOpenDescriptors(fLog);

	EXPECT_EQ(ScanSpeedATAPI(path.c_str(), list), 3);
	EXPECT_EQ(Listed(list, 3), (std::vector<int>{2, 4, 6, 0}));
	EXPECT_EQ(list[4], -5);
	// The maximum, 1062 / 176, is factor 6, so the probe asks for 2 to 6 and no further: 2 x 177 =
	// 354 up to 6 x 177 = 1062.
	EXPECT_EQ(SetSpeeds(), (std::vector<int>{354, 531, 708, 885, 1062}));
	EXPECT_EQ(CountOpenDescriptors(fLog), descriptors);
}

TEST_F(EmulatedProbe, MaximumBelowFactorTwoListsNothing)
{
	// 351 / 176 drops to factor 1, so there is nothing to try from 2 upwards. The drive was read,
	// though, and the list still gets its ending 0.
	std::string path = Drive("speeds = 176 351\n");
	int list[128];
	std::fill(std::begin(list), std::end(list), -5);
	int descriptors = CountOpenDescriptors(fLog);

	EXPECT_EQ(ScanSpeedATAPI(path.c_str(), list), 0);
	EXPECT_EQ(list[0], 0);
	EXPECT_EQ(list[1], -5);
	EXPECT_TRUE(SetSpeeds().empty());
	EXPECT_EQ(CountOpenDescriptors(fLog), descriptors);
}

TEST_F(EmulatedProbe, NeverTriesAboveFactor127)
{
	// A drive that runs at every factor up to 170.
	std::string speeds = "speeds =";
	// Each speed is the lowest of its factor. A request for 127 sends 22479, which lies between
	// 127 x 176 = 22352 and 128 x 176 = 22528, so rounding down reads back as 127.
	for (int factor = 2; factor <= 170; factor++)
		speeds += " " + std::to_string(factor * 176);
	std::string path = Drive(speeds + "\n");
	int list[129];
	std::fill(std::begin(list), std::end(list), -5);

	// Factors 2 to 127 are 126 entries, which puts the ending 0 at index 126.
	EXPECT_EQ(ScanSpeedATAPI(path.c_str(), list), 126);
	for (int i = 0; i < 126; i++)
		EXPECT_EQ(list[i], i + 2) << i;
	EXPECT_EQ(list[126], 0);
	EXPECT_EQ(list[127], -5);
	std::vector<int> sent = SetSpeeds();
	ASSERT_EQ(sent.size(), 126u);
	EXPECT_EQ(sent.back(), 127 * 177);
}

TEST_F(EmulatedProbe, UnopenablePathLeavesTheListAlone)
{
	int list[128];
	std::fill(std::begin(list), std::end(list), -5);
	int descriptors = CountOpenDescriptors();
	EXPECT_EQ(ScanSpeedATAPI((fTree.Path() + "/no/such/raw").c_str(), list), 0);
	EXPECT_EQ(list[0], -5);
	EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST_F(ScriptedDrive, ProbeAbandonedByAReadBackOfZero)
{
	// maximum: factor 6
	fDevice->QueueAnswer(Speeds(1062, 1062));
	// The answer to the SET CD SPEED request; each factor tried uses up one of these and one speed
	// reading.
	fDevice->QueueAnswer(Answer(0, CAM_REQ_CMP, 0));
	// factor 2 reads back 2
	fDevice->QueueAnswer(Speeds(1062, 352));
	fDevice->QueueAnswer(Answer(0, CAM_REQ_CMP, 0));
	// factor 3 reads back 0
	fDevice->QueueAnswer(Speeds(1062, 175));
	int list[128];
	std::fill(std::begin(list), std::end(list), -5);
	int descriptors = CountOpenDescriptors();

	EXPECT_EQ(ScanSpeedATAPI(fPath.c_str(), list), 0);
	// Factor 2 had already read back correctly, yet it is not in the list: an abandoned probe
	// hands over no partial result.
	EXPECT_EQ(list[0], -5);
	EXPECT_EQ(CountOpenDescriptors(), descriptors);
	// Nothing is sent after the read-back of 0.
	EXPECT_EQ(Requests().size(), 5u);
}

TEST_F(ScriptedDrive, ProbeOfADriveThatCannotBeReadListsNothing)
{
	// Not delivered, but not unreachable either, so the maximum is tried in full and comes back as
	// 0. That is below factor 2 and gives an empty list with its ending 0, unlike a read-back of 0
	// during the probe, which leaves the list untouched.
	fDevice->SetDefaultAnswer(Answer(0, 0x04, 0));
	int list[128];
	std::fill(std::begin(list), std::end(list), -5);
	EXPECT_EQ(ScanSpeedATAPI(fPath.c_str(), list), 0);
	EXPECT_EQ(list[0], 0);
	// Five attempts at the maximum, and nothing else.
	EXPECT_EQ(Requests().size(), 5u);
}
