#include <CAM.h>
#include <DriverTesting.h>
#include <Drivers.h>
#include <OS.h>
#include <scsi.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>
#include <KernelTemporaryTree.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace BPrivate;

namespace {

const uint8 kModeSense[] = {0x5A, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00};
// What the drive layer asks of every command.
const bigtime_t kRecordTimeout = 60000000;

// What one command gave its sender; error means something only when result is -1.
struct Outcome
{
	int result = 0;
	int error = 0;
	uint8 camStatus = 0xEE;
	bigtime_t timeoutAfter = 0;
	bigtime_t took = 0;
};

Outcome mode_sense(int fd, bigtime_t timeout = kRecordTimeout)
{
	uint8 data[28] = {};
	uint8 sense[32] = {};
	raw_device_command command;
	memset(&command, 0, sizeof(command));
	memcpy(command.command, kModeSense, sizeof(kModeSense));
	command.command_length = sizeof(kModeSense);
	command.flags = B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID;
	command.data = data;
	command.data_length = sizeof(data);
	command.sense_data = sense;
	command.sense_data_length = sizeof(sense);
	command.timeout = timeout;
	Outcome outcome;
	bigtime_t start = system_time();
	outcome.result = ioctl(fd, B_RAW_DEVICE_COMMAND, &command, sizeof(command));
	outcome.error = errno;
	outcome.took = system_time() - start;
	outcome.camStatus = command.cam_status;
	outcome.timeoutAfter = command.timeout;
	return outcome;
}

// The scripted driver turns the -1 into EIO, so it is the CAM status that marks this answer as a
// time-out.
ScriptedAnswer timed_out()
{
	ScriptedAnswer answer;
	answer.ioctlResult = -1;
	answer.camStatus = CAM_CMD_TIMEOUT;
	return answer;
}

size_t count_lines(const std::string& text)
{
	return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The command that the drive layer tries a hung drive with: INQUIRY.
const std::vector<uint8> kTry = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};

size_t count_tries(const ScriptedDevice& device)
{
	size_t tries = 0;
	for (const ScriptedRequest& request : device.Requests())
		tries += request.Command() == kTry ? 1 : 0;
	return tries;
}

// Drives in a tree of their own, with time limits short enough to reach in
// moments; the process's own limits come back afterwards.
class DriveStall : public ::testing::Test
{
protected:
	void SetUp() override { fSaved = get_drive_time_limits(); }

	void TearDown() override
	{
		for (int fd : fDescriptors)
			close(fd);
		set_drive_time_limits(fSaved);
	}

	int Open(const std::string& where, const std::string& description)
	{
		fPaths.push_back(fTree.Write(where, description));
		int fd = open(fPaths.back().c_str(), O_RDONLY);
		// A fatal assertion cannot be used in a function that returns a value, so a failed open is
		// noted and the test goes on with -1.
		EXPECT_GE(fd, 0);
		fDescriptors.push_back(fd);
		return fd;
	}

	int OpenScripted(const std::string& path)
	{
		int fd = open(path.c_str(), O_RDONLY);
		EXPECT_GE(fd, 0);
		fDescriptors.push_back(fd);
		return fd;
	}

	TemporaryTree fTree;
	std::vector<std::string> fPaths;
	std::vector<int> fDescriptors;
	DriveTimeLimits fSaved = {};
};

// ETIMEDOUT together with the CAM status is what a command refused during the pause gives.
void expect_failed_at_once(const Outcome& outcome)
{
	EXPECT_EQ(outcome.result, -1);
	EXPECT_EQ(outcome.error, ETIMEDOUT);
	EXPECT_EQ(outcome.camStatus, CAM_CMD_TIMEOUT);
}

} // namespace

TEST_F(DriveStall, AHungDriveIsHeldToTheLimitThenFailsAtOnceAndHoldsNoOtherDrive)
{
	set_drive_time_limits({200000, 60000000, 60000000});
	int hung = Open("hung/raw", "latency_ms = 600000\nlog = \"" + fTree.Path() + "/hung.log\"\n");
	int healthy = Open("healthy/raw", "");

	// Sixty seconds asked, the platform's limit given: the hang ends long
	// before the record's time-out would.
	Outcome first = mode_sense(hung);
	EXPECT_EQ(first.result, -1);
	EXPECT_EQ(first.camStatus, CAM_CMD_TIMEOUT);
	EXPECT_LT(first.took, 30000000);
	EXPECT_EQ(first.timeoutAfter, kRecordTimeout) << "the caller's record is left as it was";

	// The reader's further tries never reach the drive.
	for (int attempt = 0; attempt < 4; attempt++)
		expect_failed_at_once(mode_sense(hung));
	EXPECT_EQ(count_lines(fTree.Read("hung.log")), 1u);

	Outcome other = mode_sense(healthy);
	EXPECT_EQ(other.result, 0);
	EXPECT_EQ(other.camStatus, CAM_REQ_CMP);
}

TEST_F(DriveStall, TheDriveLayerTriesAHungDriveOnItsOwnAndNoRequestWaitsForTheTry)
{
	// Each try may take five minutes; the drive takes longer still.
	set_drive_time_limits({300000000, 100000, 60000000});
	const std::string log = fTree.Path() + "/hung.log";
	int hung = Open("hung/raw", "latency_ms = 600000\nlog = \"" + log + "\"\n");
	int healthy = Open("healthy/raw", "");
	// The first time-out is the record's own, so that it comes in moments.
	ASSERT_EQ(mode_sense(hung, 200000).camStatus, CAM_CMD_TIMEOUT);

	// Nobody asks; the drive is tried all the same, with a command that
	// needs no disc.
	ASSERT_TRUE(Eventually([&] { return count_lines(fTree.Read("hung.log")) >= 2; }));
	const std::string sent = fTree.Read("hung.log");
	EXPECT_EQ(sent.substr(sent.find('\n') + 1), "12 00 00 00 24 00\n");

	// The try is under way, for minutes: requests from several threads
	// fail at once, none reaches the drive, and none starts another try.
	std::vector<Outcome> outcomes(4);
	std::vector<std::thread> senders;
	senders.reserve(outcomes.size());
	for (Outcome& outcome : outcomes)
		senders.emplace_back([&outcome, hung] { outcome = mode_sense(hung, 1000000); });
	for (std::thread& sender : senders)
		sender.join();
	for (const Outcome& outcome : outcomes)
		expect_failed_at_once(outcome);
	EXPECT_EQ(count_lines(fTree.Read("hung.log")), 2u);

	Outcome other = mode_sense(healthy);
	EXPECT_EQ(other.result, 0);
	EXPECT_EQ(other.camStatus, CAM_REQ_CMP);
}

TEST_F(DriveStall, ADriveThatAnswersATryIsUsedAgain)
{
	set_drive_time_limits({10000000, 100000, 60000000});
	std::string path = fTree.Write("scripted/raw", "");
	ScriptedDevice device(path.c_str());
	int fd = OpenScripted(path);
	// The request, then the first try, time out; the second try is answered.
	device.QueueAnswer(timed_out());
	device.QueueAnswer(timed_out());

	ASSERT_EQ(mode_sense(fd).camStatus, CAM_CMD_TIMEOUT);
	expect_failed_at_once(mode_sense(fd));
	ASSERT_TRUE(Eventually([&] { return count_tries(device) >= 2; }));
	ASSERT_TRUE(Eventually([&] { return mode_sense(fd).result == 0; }));

	// From then on every request is sent, and the drive is tried no more.
	const size_t sent = device.Requests().size();
	EXPECT_EQ(mode_sense(fd).result, 0);
	EXPECT_EQ(mode_sense(fd).result, 0);
	EXPECT_EQ(device.Requests().size(), sent + 2);
	EXPECT_EQ(count_tries(device), 2u);
}

TEST_F(DriveStall, EachTryThatTimesOutDoublesThePauseBeforeTheNext)
{
	// Tries at 0.2, 0.6, 1.4 and 3.0 s after the time-out.
	set_drive_time_limits({10000000, 200000, 60000000});
	std::string path = fTree.Write("scripted/raw", "");
	ScriptedDevice device(path.c_str());
	int fd = OpenScripted(path);
	device.SetDefaultAnswer(timed_out());

	ASSERT_EQ(mode_sense(fd).camStatus, CAM_CMD_TIMEOUT);
	ASSERT_TRUE(Eventually([&] { return count_tries(device) >= 3; }));
	// Half a second on, the fourth is still more than a second away; at an
	// unchanged pause it would have come twice over.
	snooze(500000);
	EXPECT_EQ(count_tries(device), 3u);
	// A request still fails at once, and is not sent.
	const size_t sent = device.Requests().size();
	expect_failed_at_once(mode_sense(fd));
	EXPECT_EQ(device.Requests().size(), sent);
}

TEST_F(DriveStall, OnlyATimeOutStallsTheDrive)
{
	set_drive_time_limits({10000000, 60000000, 60000000});
	std::string path = fTree.Write("scripted/raw", "");
	ScriptedDevice device(path.c_str());
	int fd = OpenScripted(path);

	ScriptedAnswer notDelivered;
	notDelivered.ioctlResult = -1;
	notDelivered.camStatus = CAM_REQ_CMP_ERR;
	ScriptedAnswer checkCondition;
	checkCondition.scsiStatus = 0x02;
	ScriptedAnswer gone;
	gone.ioctlResult = -1;
	gone.camStatus = CAM_DEV_NOT_THERE;
	for (const ScriptedAnswer& answer : {notDelivered, checkCondition, gone})
		device.QueueAnswer(answer);

	for (int i = 0; i < 4; i++)
		mode_sense(fd);
	ASSERT_EQ(device.Requests().size(), 4u);
	EXPECT_EQ(device.Requests().back().timeout, kRecordTimeout)
	    << "a scripted device sees the record as the caller filled it";
}
