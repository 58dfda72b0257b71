#include "DrivesFixture.h"

#include <DriverTesting.h>

#include <KernelEventually.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drives/SpeedKeeper.h"

using BPrivate::ScriptedAnswer;
using BPrivate::ScriptedDevice;
using BPrivate::ScriptedRequest;

namespace {

void Pass()
{
	BAutolock locker(cd_lock);
	SetSpeeds();
	UpdateSpeeds();
}

// GET CONFIGURATION's header with a current profile.
ScriptedAnswer Profile(uint16 profile)
{
	ScriptedAnswer answer;
	answer.data = {0, 0, 0, 4, 0, 0, uint8(profile >> 8), uint8(profile)};
	return answer;
}

ScriptedAnswer CheckCondition(uint8 senseKey)
{
	ScriptedAnswer answer;
	answer.scsiStatus = 0x02;
	answer.sense = std::vector<uint8>(18, 0);
	answer.sense[0] = 0x70;
	answer.sense[2] = senseKey;
	return answer;
}

const uint8 kIllegalRequest = 0x05;
const uint8 kUnitAttention = 0x06;

// The requests from index `from` on, as their operation codes in hex.
std::vector<std::string> Opcodes(const std::vector<ScriptedRequest>& requests, size_t from)
{
	std::vector<std::string> opcodes;
	for (size_t i = from; i < requests.size(); i++) {
		char text[3];
		snprintf(text, sizeof(text), "%02x", requests[i].command[0]);
		opcodes.push_back(text);
	}
	return opcodes;
}

// Each pass's requests as opcodes: "bb b6 5a".
std::string Joined(const std::vector<std::string>& opcodes)
{
	std::string text;
	for (const std::string& opcode : opcodes)
		text += (text.empty() ? "" : " ") + opcode;
	return text;
}

} // namespace

#pragma mark - Scripted drives

class ScriptedDrives : public DrivesTest
{
protected:
	// A scripted drive with a stored factor, discovered; its requests so
	// far are discovery's.
	ScriptedDevice& Add(const std::string& name, int32 factor)
	{
		std::string path = Device(name + "/raw", "");
		fPaths.push_back(path);
		fDevices.push_back(std::make_unique<ScriptedDevice>(path.c_str()));
		StoreFactor(path, factor);
		return *fDevices.back();
	}

	void DiscoverAll()
	{
		Discover();
		ASSERT_EQ(cd_count, (int32)fDevices.size());
		for (auto& device : fDevices)
			fSeen.push_back(device->Requests().size());
	}

	// What drive i got since the last call (or discovery), as opcodes.
	std::string Since(size_t i)
	{
		std::vector<ScriptedRequest> requests = fDevices[i]->Requests();
		std::string text = Joined(Opcodes(requests, fSeen[i]));
		fSeen[i] = requests.size();
		return text;
	}

	std::vector<std::string> fPaths;
	std::vector<std::unique_ptr<ScriptedDevice>> fDevices;
	std::vector<size_t> fSeen;
};

TEST_F(ScriptedDrives, SetStreamingFollowsSetCdSpeedForDvdAndBdOnly)
{
	struct Case
	{
		const char* name;
		ScriptedAnswer configuration;
		const char* firstPass;
		const char* laterPass;
	};
	const Case cases[] = {
	    {"A_CD", Profile(0x08), "46 bb 5a", "bb 5a"},
	    {"B_NO_DISC", Profile(0x00), "46 bb 5a", "bb 5a"},
	    {"C_DVD", Profile(0x10), "46 bb b6 5a", "bb b6 5a"},
	    {"D_DVD_RW", Profile(0x13), "46 bb b6 5a", "bb b6 5a"},
	    {"E_BD", Profile(0x40), "46 bb b6 5a", "bb b6 5a"},
	    {"F_HD_DVD", Profile(0x50), "46 bb 5a", "bb 5a"},
	    // An old drive that does not know GET CONFIGURATION: a CD drive, not
	    // asked again.
	    {"G_OLD", CheckCondition(kIllegalRequest), "46 bb 5a", "bb 5a"},
	};
	for (const Case& c : cases)
		Add(c.name, 8);
	DiscoverAll();
	for (size_t i = 0; i < std::size(cases); i++)
		fDevices[i]->QueueAnswer(cases[i].configuration);

	Pass();
	for (size_t i = 0; i < std::size(cases); i++)
		EXPECT_EQ(Since(i), cases[i].firstPass) << cases[i].name;
	Pass();
	Pass();
	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(cases[i].name);
		std::string twice = cases[i].laterPass;
		twice.append(" ").append(cases[i].laterPass);
		EXPECT_EQ(Since(i), twice);
	}

	// Byte for byte: SET CD SPEED as ever, SET STREAMING with the same
	// factor right after it.
	for (size_t i : {size_t(0), size_t(2)}) {
		std::vector<ScriptedRequest> requests = fDevices[i]->Requests();
		const ScriptedRequest& last = requests[requests.size() - 1];
		EXPECT_EQ(last.command[0], 0x5A);
		const ScriptedRequest& speed = requests[requests.size() - (i == 0 ? 2 : 3)];
		EXPECT_EQ(speed.Command(),
		          (std::vector<uint8>{0xBB, 0x00, 0x05, 0x88, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
		if (i == 2) {
			const ScriptedRequest& streaming = requests[requests.size() - 2];
			ASSERT_EQ(streaming.sentData.size(), 28u);
			EXPECT_EQ(streaming.sentData[12] << 24 | streaming.sentData[13] << 16 |
			              streaming.sentData[14] << 8 | streaming.sentData[15],
			          8 * 177);
		}
	}
}

TEST_F(ScriptedDrives, ARefusalLastsUntilTheDiscChanges)
{
	ScriptedDevice& refuses = Add("A_REFUSES", 8);
	ScriptedDevice& busy = Add("B_BUSY", 8);
	DiscoverAll();

	refuses.QueueAnswer(Profile(0x10));
	refuses.QueueAnswer(ScriptedAnswer());
	refuses.QueueAnswer(CheckCondition(kIllegalRequest));
	// Not a refusal: the drive is asked again at the next pass.
	busy.QueueAnswer(Profile(0x10));
	busy.QueueAnswer(ScriptedAnswer());
	busy.QueueAnswer(CheckCondition(kUnitAttention));
	Pass();
	EXPECT_EQ(Since(0), "46 bb b6 5a");
	EXPECT_EQ(Since(1), "46 bb b6 5a");
	Pass();
	Pass();
	EXPECT_EQ(Since(0), "bb 5a bb 5a");
	EXPECT_EQ(Since(1), "bb b6 5a bb b6 5a");

	// Another disc: read again, and sent SET STREAMING again.
	refuses.QueueMediaStatus(B_DEV_MEDIA_CHANGED);
	refuses.QueueAnswer(Profile(0x10));
	Pass();
	EXPECT_EQ(Since(0), "46 bb b6 5a");
	Pass();
	EXPECT_EQ(Since(0), "bb b6 5a");

	// No disc: nothing to ask; then a CD: no SET STREAMING.
	refuses.QueueMediaStatus(B_DEV_NO_MEDIA);
	Pass();
	EXPECT_EQ(Since(0), "bb 5a");
	refuses.QueueMediaStatus(B_DEV_MEDIA_CHANGED);
	refuses.QueueAnswer(Profile(0x08));
	Pass();
	Pass();
	EXPECT_EQ(Since(0), "46 bb 5a bb 5a");
	// One media status request for each SET CD SPEED, none for the reads.
	EXPECT_EQ(refuses.CountMediaStatusRequests(), 8);
}

TEST_F(ScriptedDrives, GetConfigurationIsAskedOncePerDiscWhateverItsFailure)
{
	ScriptedAnswer undelivered;
	undelivered.ioctlResult = -1;
	undelivered.camStatus = CAM_REQ_CMP_ERR;
	ScriptedAnswer unreachable;
	unreachable.ioctlResult = -1;
	unreachable.camStatus = CAM_DEV_NOT_THERE;
	ScriptedAnswer held = unreachable;
	held.camStatus = CAM_BUSY;
	struct Case
	{
		const char* name;
		ScriptedAnswer failure;
		// the next passes' requests, until the disc changes
		const char* later;
	};
	const Case cases[] = {
	    {"A_NOT_READY", CheckCondition(0x02), "bb 5a bb 5a"},
	    {"B_MEDIUM_ERROR", CheckCondition(0x03), "bb 5a bb 5a"},
	    {"C_HARDWARE_ERROR", CheckCondition(0x04), "bb 5a bb 5a"},
	    {"D_UNIT_ATTENTION", CheckCondition(kUnitAttention), "bb 5a bb 5a"},
	    {"E_ABORTED", CheckCondition(0x0B), "bb 5a bb 5a"},
	    {"F_NOT_DELIVERED", undelivered, "bb 5a bb 5a"},
	    // Never got to the drive: the disc is still unknown, and asked for
	    // at the next pass, when it answers a DVD.
	    {"G_CANNOT_BE_OPENED", unreachable, "46 bb b6 5a bb b6 5a"},
	    {"H_HELD_BY_ANOTHER_PROGRAM", held, "46 bb b6 5a bb b6 5a"},
	};
	for (const Case& c : cases)
		Add(c.name, 8);
	DiscoverAll();
	for (size_t i = 0; i < std::size(cases); i++) {
		fDevices[i]->QueueAnswer(cases[i].failure);
		// What a later GET CONFIGURATION would be answered.
		fDevices[i]->SetDefaultAnswer(Profile(0x10));
	}
	Pass();
	for (size_t i = 0; i < std::size(cases); i++)
		EXPECT_EQ(Since(i), "46 bb 5a") << cases[i].name;
	Pass();
	Pass();
	for (size_t i = 0; i < std::size(cases); i++)
		EXPECT_EQ(Since(i), cases[i].later) << cases[i].name;

	// Another disc is a new chance, once.
	for (size_t i = 0; i < std::size(cases); i++)
		fDevices[i]->QueueMediaStatus(B_DEV_MEDIA_CHANGED);
	Pass();
	Pass();
	for (size_t i = 0; i < std::size(cases); i++)
		EXPECT_EQ(Since(i), "46 bb b6 5a bb b6 5a") << cases[i].name;
}

TEST_F(ScriptedDrives, ADriveThatCannotBeReachedIsAskedOncePerRead)
{
	// One attempt per read, not five, for a drive that cannot be opened or
	// that another program holds; any other failure is tried five times.
	ScriptedAnswer unreachable;
	unreachable.ioctlResult = -1;
	unreachable.camStatus = CAM_DEV_NOT_THERE;
	ScriptedAnswer held = unreachable;
	held.camStatus = CAM_BUSY;
	ScriptedAnswer undelivered = unreachable;
	undelivered.camStatus = CAM_REQ_CMP_ERR;
	struct Case
	{
		const char* name;
		ScriptedAnswer answer;
		const char* pass;
	};
	const Case cases[] = {
	    {"A_CANNOT_BE_OPENED", unreachable, "bb 5a"},
	    {"B_HELD", held, "bb 5a"},
	    {"C_NOT_DELIVERED", undelivered, "bb 5a 5a 5a 5a 5a"},
	};
	for (const Case& c : cases)
		Add(c.name, 8);
	DiscoverAll();
	for (size_t i = 0; i < std::size(cases); i++) {
		// Known to hold a CD, so that the pass asks for no configuration.
		fDevices[i]->QueueAnswer(Profile(0x08));
		fDevices[i]->QueueAnswer(ScriptedAnswer());
		fDevices[i]->QueueAnswer(ScriptedAnswer());
	}
	Pass();
	for (size_t i = 0; i < std::size(cases); i++) {
		Since(i);
		fDevices[i]->SetDefaultAnswer(cases[i].answer);
	}
	Pass();
	for (size_t i = 0; i < std::size(cases); i++)
		EXPECT_EQ(Since(i), cases[i].pass) << cases[i].name;

	// With no factor stored, the maximum is read once too, and none stored.
	StoreFactor(fPaths[0], -1);
	Pass();
	EXPECT_EQ(Since(0), "5a bb 5a");
	EXPECT_EQ(StoredFactor(fPaths[0]), -1);
}

#pragma mark - Emulated DVD drives

namespace {

// A DVD drive as many are: with a DVD in it, SET CD SPEED is taken and does
// nothing, SET STREAMING sets the speed. Factors 4, 8, 12 and 16.
const char* const kDvdDrive = "speeds = 708 1416 2124 2832\n"
                              "medium = dvd\n"
                              "honours = set_streaming\n";

} // namespace

TEST_F(DrivesTest, TheKeeperKeepsADvdDriveThatIgnoresSetCdSpeed)
{
	std::string path = Device("drive/raw", Drive("DVD", kDvdDrive));
	StoreFactor(path, 8);
	StoreList(Identity("DVD").c_str(), "4 8 12 16 *");
	Discover();
	ASSERT_EQ(cd_count, 1);
	// At its maximum until the keeper comes.
	EXPECT_EQ(MarkedLabel(cd_table[0].submenu), "16");

	Pass();
	EXPECT_EQ(MarkedLabel(cd_table[0].submenu), "8");
	Pass();
	EXPECT_EQ(MarkedLabel(cd_table[0].submenu), "8");

	std::vector<std::string> log = Log("DVD");
	EXPECT_EQ(CommandsStarting(log, "46").size(), 1u);
	EXPECT_EQ(CommandsStarting(log, "bb"), std::vector<std::string>(2, SetSpeedCommand(8)));
	EXPECT_EQ(CommandsStarting(log, "b6"),
	          std::vector<std::string>(2, "b6 00 00 00 00 00 00 00 00 00 1c 00"));
}

TEST_F(DrivesTest, TheSpeedTaskAndTheProbeSetADvdDrive)
{
	std::string path = Device("drive/raw", Drive("DVD", kDvdDrive));

	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	SetSpeedAsync(fd, 8, path.c_str());
	ASSERT_TRUE(Eventually([&] { return fcntl(fd, F_GETFD) == -1; }));
	EXPECT_EQ(CommandsStarting(Log("DVD"), "b6").size(), 1u);

	int found[kSpeedTableSize];
	EXPECT_EQ(ProbeHeldDrive(path.c_str(), found), 4);
	EXPECT_EQ(std::vector<int>(found, found + 5), (std::vector<int>{4, 8, 12, 16, 0}));
	// Factors 2 to 16, each SET CD SPEED followed by SET STREAMING; the disc
	// read once, by the speed task.
	std::vector<std::string> log = Log("DVD");
	EXPECT_EQ(CommandsStarting(log, "b6").size(), 1u + 15u);
	EXPECT_EQ(CommandsStarting(log, "46").size(), 1u);
	for (size_t i = 0; i + 1 < log.size(); i++) {
		if (log[i].compare(0, 2, "bb") == 0) {
			EXPECT_EQ(log[i + 1].substr(0, 2), "b6") << i;
		}
	}

	// The same drive with a CD in it: SET CD SPEED alone, as it always was.
	std::string cd = Device("cd/raw", Drive("CD", "speeds = 708 1416 2124 2832\n"));
	EXPECT_EQ(ProbeHeldDrive(cd.c_str(), found), 4);
	EXPECT_TRUE(CommandsStarting(Log("CD"), "b6").empty());
}

TEST_F(DrivesTest, AnotherDiscInAnEmulatedDriveIsReadAgain)
{
	const std::string speeds = "speeds = 708 1416 2124 2832\n";
	std::string path = Device("drive/raw", Drive("CHANGES", speeds + "medium = dvd\n"));
	StoreFactor(path, 8);
	Discover();
	Pass();
	Pass();
	// Refused once (the drive does not honour it), then not sent again.
	EXPECT_EQ(CommandsStarting(Log("CHANGES"), "b6").size(), 1u);

	// A BD in its place, and this time the drive takes SET STREAMING.
	Device("drive/raw", Drive("CHANGES", speeds + "medium = bd\nhonours = set_streaming\n"));
	EXPECT_TRUE(Eventually([&] {
		Pass();
		return CommandsStarting(Log("CHANGES"), "46").size() == 2;
	}));
	Pass();
	EXPECT_EQ(CommandsStarting(Log("CHANGES"), "b6").size(), 3u);
}
