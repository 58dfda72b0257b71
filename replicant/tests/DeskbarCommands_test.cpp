#include "DeskbarFixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <Alert.h>

#include "FifoTrap.h"
#include "KernelEventually.h"
#include "MessageRecorder.h"

using deskbar_test::DeskbarFixture;
using deskbar_test::kDriveName;

namespace {

BMessage SpeedCommand(const char* device, const int32* speed)
{
	BMessage message('SPEE');
	if (speed != NULL)
		message.AddInt32("speed", *speed);
	if (device != NULL)
		message.AddString("dev", device);
	return message;
}

BMessage ScanCommand(const char* device, const char* driveName)
{
	BMessage message('SCAN');
	if (device != NULL)
		message.AddString("dev", device);
	if (driveName != NULL)
		message.AddString("cd_name", driveName);
	return message;
}

std::string ReadFile(const std::string& path)
{
	std::ifstream file(path);
	std::stringstream contents;
	contents << file.rdbuf();
	return contents.str();
}

class DeskbarCommands : public DeskbarFixture
{
protected:
	std::string device;
	std::string log;

	// One drive that logs every command it gets.
	void AttachWithDrive(const std::string& description)
	{
		log = directories.Tree().Path() + "/drive.log";
		device = AddDrive(description + "log = \"" + log + "\"\n");
		Attach();
	}
};

struct SpeedCase
{
	const char* name;
	const int32* speed; // NULL: the message has no "speed"
	int32 stored;
	const char* sent;
};

void PrintTo(const SpeedCase& c, std::ostream* out)
{
	*out << c.name;
}

const int32 kEight = 8;

const SpeedCase kSpeedCases[] = {
    // 8 x 177 = 1416 KB/s.
    {"a_factor", &kEight, 8, "bb 00 05 88 ff ff 00 00 00 00 00 00"},
    {"no_factor_is_the_maximum", NULL, -1, "bb 00 ff ff ff ff 00 00 00 00 00 00"},
};

class DeskbarSpeed : public DeskbarCommands, public testing::WithParamInterface<SpeedCase>
{
};

TEST_P(DeskbarSpeed, IsSetOnItsOwnThreadAndStoredAtOnceForThatDriveAlone)
{
	const SpeedCase& c = GetParam();
	// Another drive with a factor of its own, which the command must leave.
	const std::string other = AddDrive("");
	{
		PSettings settings;
		settings.SetInt32(other.c_str(), 16);
		ASSERT_TRUE(settings.Save(kSettingsPath));
	}
	AttachWithDrive("speeds = 706 1412 2824\n");
	// The keeper would send the stored factor too, and replace a stored -1
	// with the drive's maximum: kept between passes, it leaves the speed
	// task alone to reach the drive and the file as the command wrote it.
	BAutolock keeperOff(cd_lock);
	BMessage command = SpeedCommand(device.c_str(), c.speed);
	Command(&command);

	PSettings saved;
	ASSERT_TRUE(SavedSettings(&saved));
	EXPECT_EQ(c.stored, saved.GetInt32(device.c_str(), 0));
	EXPECT_EQ(16, saved.GetInt32(other.c_str(), 0));
	{
		BAutolock locker(settings_lock);
		EXPECT_EQ(16, SETTINGS->GetInt32(other.c_str(), 0));
	}
	EXPECT_TRUE(Eventually([this, &c] { return ReadFile(log).find(c.sent) != std::string::npos; }))
	    << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(DeskbarView, DeskbarSpeed, testing::ValuesIn(kSpeedCases),
                         [](const testing::TestParamInfo<SpeedCase>& info) {
	                         return std::string(info.param.name);
                         });

TEST_F(DeskbarCommands, TheOpenMenuShowsTheMarkThatTheKeeperMoves)
{
	WriteSettings({{kDriveName, "4 8 16 *"}});
	AttachWithDrive("speeds = 706 1412 2824\n");
	Press(B_PRIMARY_MOUSE_BUTTON);
	std::string listing;
	ASSERT_EQ(B_OK, FrontEnd().ListMenu(&listing));
	ASSERT_NE(std::string::npos, listing.find("\n  * 16\n")) << listing;

	const int32 four = 4;
	BMessage command = SpeedCommand(device.c_str(), &four);
	Command(&command);

	// The menu stays open while the keeper marks the speed that the drive now
	// reports; it is read meanwhile, as a person would look at it.
	EXPECT_TRUE(Eventually([this, &listing] {
		return FrontEnd().ListMenu(&listing) == B_OK &&
		       listing.find(std::string(kDriveName) + " >\n  * 4\n  8\n  16\n") == 0;
	})) << listing;
}

TEST_F(DeskbarCommands, SpeedForAFifoDoesNotHangTheWindow)
{
	Attach();
	std::string fifo = directories.DeviceRoot() + "/fifo/raw";
	std::filesystem::create_directories(directories.DeviceRoot() + "/fifo");
	ASSERT_TRUE(MakeFifo(fifo));
	const int32 eight = 8;
	BMessage command = SpeedCommand(fifo.c_str(), &eight);

	EXPECT_TRUE(ReturnsWithoutAWriter(fifo, [this, &command] { Command(&command); }));
	// The speed task's request fails on it, and the task lets go of it.
	EXPECT_TRUE(Eventually([&fifo] {
		for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
			std::error_code error;
			if (std::filesystem::read_symlink(fd.path(), error) == fifo)
				return false;
		}
		return true;
	}));
}

TEST_F(DeskbarCommands, SpeedForAPathThatDoesNotOpenChangesNothing)
{
	Attach();
	PSettings before;
	ASSERT_TRUE(SavedSettings(&before));
	const int32 eight = 8;
	std::string missing = directories.DeviceRoot() + "/gone/raw";
	BMessage unopenable = SpeedCommand(missing.c_str(), &eight);
	Command(&unopenable);
	BMessage withoutDevice = SpeedCommand(NULL, &eight);
	Command(&withoutDevice);

	PSettings after;
	ASSERT_TRUE(SavedSettings(&after));
	EXPECT_EQ(-7, after.GetInt32(missing.c_str(), -7));
	EXPECT_EQ(before.CountNames(B_ANY_TYPE), after.CountNames(B_ANY_TYPE));
}

struct MergeCase
{
	const char* name;
	const char* stored; // NULL: no list stored
	const char* drive;  // what the probe finds
	const char* merged;
};

void PrintTo(const MergeCase& c, std::ostream* out)
{
	*out << c.name;
}

// 1412 and 2112 KB/s are factors 8 and 12; a drive that cannot report its
// maximum speed gives the probe nothing.
const char* const kProbesEightAndTwelve = "speeds = 1412 2112\n";
const char* const kProbesNothing = "fail = mode_sense\n";
const char* const kProbesEight = "speeds = 1412\n";

const MergeCase kMergeCases[] = {
    {"union", "4 8 16 *", kProbesEightAndTwelve, "4 8 12 16 *"},
    {"nothing_at_all", NULL, kProbesNothing, "*"},
    {"sorted_once", "16 4 4 *", kProbesNothing, "4 16 *"},
    {"ends_at_a_word", "4 x 8 *", kProbesNothing, "4 *"},
    {"first_zero_empties", "0 4 *", kProbesEight, "8 *"},
    {"no_closing_star", "4 8", kProbesNothing, "4 8 *"},
    {"out_of_range_left_out", "200 4 -3 127 *", kProbesNothing, "4 127 *"},
};

class DeskbarScan : public DeskbarCommands, public testing::WithParamInterface<MergeCase>
{
};

TEST_P(DeskbarScan, MergesTheProbeIntoTheStoredListAndRebuildsTheMenu)
{
	const MergeCase& c = GetParam();
	if (c.stored != NULL)
		WriteSettings({{kDriveName, c.stored}});
	AttachWithDrive(c.drive);
	Press(B_PRIMARY_MOUSE_BUTTON);
	ASSERT_TRUE(FrontEnd().HasOpenMenu());

	BMessage scan = ScanCommand(device.c_str(), kDriveName);
	Command(&scan);

	PSettings saved;
	ASSERT_TRUE(SavedSettings(&saved));
	ASSERT_NE(nullptr, saved.GetString(kDriveName));
	EXPECT_STREQ(c.merged, saved.GetString(kDriveName));
	EXPECT_FALSE(FrontEnd().HasOpenMenu()) << "the menu was not rebuilt";
	EXPECT_EQ(1, cd_count);
}

INSTANTIATE_TEST_SUITE_P(DeskbarView, DeskbarScan, testing::ValuesIn(kMergeCases),
                         [](const testing::TestParamInfo<MergeCase>& info) {
	                         return std::string(info.param.name);
                         });

TEST_F(DeskbarCommands, ScanShowsTheNewFactorsInTheMenu)
{
	AttachWithDrive(kProbesEightAndTwelve);
	BMessage scan = ScanCommand(device.c_str(), kDriveName);
	Command(&scan);

	std::string listing = MenuListing();
	EXPECT_EQ(0u, listing.find(std::string(kDriveName) + " >\n  8\n  * 12\n  -\n  Scan...\n"))
	    << listing;
}

class DeskbarScanEnd : public DeskbarCommands, public testing::WithParamInterface<const char*>
{
};

// The keeper leaves the drive alone while it is probed; whatever the probe
// found, its passes reach the drive again afterwards.
TEST_P(DeskbarScanEnd, TheKeeperGoesBackToTheDrive)
{
	AttachWithDrive(GetParam());
	BMessage scan = ScanCommand(device.c_str(), kDriveName);
	Command(&scan);

	// Only the keeper talks to the drive from here on.
	const size_t scanned = ReadFile(log).size();
	EXPECT_TRUE(Eventually([this, scanned] {
		return ReadFile(log).find("\nbb 00 ", scanned - 1) != std::string::npos;
	})) << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(DeskbarView, DeskbarScanEnd,
                         testing::Values(kProbesEightAndTwelve, kProbesNothing),
                         [](const testing::TestParamInfo<const char*>& info) {
	                         return std::string(info.index == 0 ? "probe_finds" : "probe_fails");
                         });

TEST_F(DeskbarCommands, ScanThatNamesNoDriveIsIgnored)
{
	WriteSettings({{kDriveName, "4 *"}});
	AttachWithDrive(kProbesEightAndTwelve);
	Press(B_PRIMARY_MOUSE_BUTTON);
	// Let the keeper's first pass go by, so that the log shows only what follows.
	ASSERT_TRUE(Eventually([this] { return !ReadFile(log).empty(); }));
	window->RunInWindow([] { cd_lock.Lock(); });
	std::string before = ReadFile(log);

	BMessage withoutName = ScanCommand(device.c_str(), NULL);
	Command(&withoutName);
	BMessage withoutDevice = ScanCommand(NULL, kDriveName);
	Command(&withoutDevice);
	std::string after = ReadFile(log);
	window->RunInWindow([] { cd_lock.Unlock(); });

	EXPECT_EQ(before, after) << "the drive was probed";
	PSettings saved;
	ASSERT_TRUE(SavedSettings(&saved));
	EXPECT_STREQ("4 *", saved.GetString(kDriveName));
	EXPECT_TRUE(FrontEnd().HasOpenMenu()) << "the menu was rebuilt";
}

TEST_F(DeskbarCommands, AboutShowsItsAlertWithoutWaiting)
{
	Attach();
	BMessage about('Abou');
	Command(&about);

	ASSERT_TRUE(Eventually([this] { return FrontEnd().CountAlerts() == 1; }));
	std::string listing = FrontEnd().ListAlerts();
	EXPECT_EQ(0u, listing.find("About\tVelarion 1.0a\\n\\n")) << listing;
	EXPECT_EQ(listing.size() - 4, listing.rfind("\tOk\n")) << listing;
	EXPECT_EQ(std::string::npos, listing.find("\\n", 23)) << "more than three lines";
}

// Notes how each alert is made up, and on which thread it is shown, before
// showing it as the in-memory front end does. Installed for as long as it
// lives.
class AlertRecorder : public BPrivate::MemoryFrontEnd
{
public:
	struct Shown
	{
		int32 buttons;
		char shortcut;
		button_width width;
		button_spacing spacing;
		alert_type type;
		bool onAboutThread;
	};

	AlertRecorder() : fPrevious(BPrivate::set_front_end(this)) {}
	~AlertRecorder() override { BPrivate::set_front_end(fPrevious); }

	status_t ShowAlert(BAlert* alert) override
	{
		if (alert != NULL) {
			std::lock_guard<std::mutex> guard(fLock);
			fShown.push_back({alert->CountButtons(), alert->Shortcut(0), alert->ButtonWidth(),
			                  alert->ButtonSpacing(), alert->Type(),
			                  find_thread(NULL) == find_thread("about")});
		}
		return MemoryFrontEnd::ShowAlert(alert);
	}

	std::vector<Shown> ShownAlerts()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fShown;
	}

private:
	BPrivate::FrontEnd* fPrevious;
	std::mutex fLock;
	std::vector<Shown> fShown;
};

TEST_F(DeskbarCommands, AboutAlertIsAnInfoAlertThatEscapeDismisses)
{
	Attach();
	AlertRecorder recorder;
	BMessage about('Abou');
	Command(&about);

	ASSERT_TRUE(Eventually([&recorder] { return recorder.CountAlerts() == 1; }));
	std::vector<AlertRecorder::Shown> shown = recorder.ShownAlerts();
	ASSERT_EQ(1u, shown.size());
	EXPECT_EQ(1, shown[0].buttons);
	EXPECT_EQ(B_ESCAPE, shown[0].shortcut);
	EXPECT_EQ(B_WIDTH_AS_USUAL, shown[0].width);
	EXPECT_EQ(B_OFFSET_SPACING, shown[0].spacing);
	EXPECT_EQ(B_INFO_ALERT, shown[0].type);
	EXPECT_TRUE(shown[0].onAboutThread) << "not shown from the thread \"about\"";
}

TEST_F(DeskbarCommands, AboutFromTheMenu)
{
	Attach();
	Press(B_PRIMARY_MOUSE_BUTTON);
	ASSERT_EQ(B_OK, FrontEnd().Choose({"About"}));
	window->Sync();
	EXPECT_TRUE(Eventually([this] { return FrontEnd().CountAlerts() == 1; }));
}

TEST_F(DeskbarCommands, OnlyCodesItDoesNotKnowGoOnToTheView)
{
	Attach();
	MessageRecorder next;
	window->RunInWindow([this, &next] { view->SetNextHandler(&next); });

	// Each of its own commands is handled here, even the ones whose fields are
	// missing and that it ignores.
	for (uint32 code : {(uint32)'SPEE', (uint32)'SCAN', (uint32)'Abou', (uint32)'Quit',
	                    (uint32)B_QUIT_REQUESTED}) {
		BMessage command(code);
		Command(&command);
	}
	BMessage other('Othr');
	other.AddInt32("field", 7);
	Command(&other);
	// The About alert's thread is done with the front end before it goes.
	ASSERT_TRUE(Eventually([this] { return FrontEnd().CountAlerts() == 1; }));

	std::vector<BMessage> passedOn;
	window->RunInWindow([this, &next, &passedOn] {
		passedOn = next.Messages();
		view->SetNextHandler(window->Window());
	});
	ASSERT_EQ(1u, passedOn.size());
	EXPECT_EQ((uint32)'Othr', passedOn[0].what);
	EXPECT_EQ(7, passedOn[0].FindInt32("field", 0));
}

// Stands in for the Deskbar host on its socket: takes one request and notes
// what the settings file held at that moment.
class DeskbarListener
{
public:
	explicit DeskbarListener(const std::string& runtimeDirectory)
	{
		mkdir(runtimeDirectory.c_str(), 0700);
		std::string path = runtimeDirectory + "/deskbar";
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
		fSocket = socket(AF_UNIX, SOCK_SEQPACKET, 0);
		if (fSocket < 0 || bind(fSocket, (sockaddr*)&address, sizeof(address)) != 0 ||
		    listen(fSocket, 4) != 0)
			ADD_FAILURE() << "cannot listen on " << path;
		fThread = std::thread([this] { _Serve(); });
	}

	~DeskbarListener()
	{
		Wait();
		close(fSocket);
	}

	// What it saw is valid once this returns.
	void Wait()
	{
		if (fThread.joinable())
			fThread.join();
	}
	bool requested = false;
	std::vector<std::string> requestStrings;
	bool settingsHadMarker = false;

private:
	void _Serve()
	{
		pollfd waiting = {fSocket, POLLIN, 0};
		if (poll(&waiting, 1, 10000) != 1)
			return;
		int peer = accept(fSocket, NULL, NULL);
		if (peer < 0)
			return;
		char packet[65536];
		ssize_t size = recv(peer, packet, sizeof(packet), 0);
		BMessage request;
		if (size > 0 && request.Unflatten(packet, size) == B_OK) {
			requested = true;
			char* name;
			type_code type;
			for (int32 i = 0; request.GetInfo(B_STRING_TYPE, i, &name, &type) == B_OK; i++) {
				const char* value;
				for (int32 j = 0; request.FindString(name, j, &value) == B_OK; j++)
					requestStrings.push_back(value);
			}
			PSettings saved;
			settingsHadMarker = saved.Load(kSettingsPath) && saved.GetInt32("marker", 0) == 42;
		}
		close(peer);
	}

	int fSocket = -1;
	std::thread fThread;
};

TEST_F(DeskbarCommands, QuitSavesTheSettingsBeforeAskingForRemoval)
{
	Attach();
	{
		// A change that only the save on the way out writes to the file.
		BAutolock locker(settings_lock);
		SETTINGS->SetInt32("marker", 42);
	}
	DeskbarListener listener(directories.Tree().Path() + "/run");
	BMessage quit('Quit');
	Command(&quit);
	listener.Wait();

	EXPECT_TRUE(listener.requested);
	EXPECT_NE(listener.requestStrings.end(),
	          std::find(listener.requestStrings.begin(), listener.requestStrings.end(),
	                    "VelarionDeskbarView"));
	EXPECT_TRUE(listener.settingsHadMarker) << "asked for removal before saving";
}

} // namespace

// The tooltip names each drive with what it is kept at: a chosen factor, or
// "maximum" where none is stored (a drive that reports no speed keeps none).
TEST_F(DeskbarCommands, TheToolTipNamesEachDriveWithTheFactorItIsKeptAt)
{
	// Neither drive reports a speed, so the keeper, whenever its pass comes,
	// stores no maximum that would stand in for "maximum".
	AddDrive("vendor = \"OTHER\"\nproduct = \"WRITER\"\nrevision = \"2.5\"\n"
	         "fail = mode_sense\n");
	AttachWithDrive("fail = mode_sense\n");
	auto toolTip = [this] {
		std::string text;
		window->RunInWindow([this, &text] { text = view->ToolTip(); });
		return text;
	};
	std::string both = toolTip();
	EXPECT_NE(std::string::npos, both.find("OTHER WRITER 2.5: maximum")) << both;
	EXPECT_NE(std::string::npos, both.find(std::string(kDriveName) + ": maximum")) << both;
	EXPECT_EQ(1, std::count(both.begin(), both.end(), '\n')) << both;

	const int32 four = 4;
	BMessage command = SpeedCommand(device.c_str(), &four);
	Command(&command);
	std::string chosen = toolTip();
	EXPECT_NE(std::string::npos, chosen.find(std::string(kDriveName) + ": 4x")) << chosen;
	EXPECT_NE(std::string::npos, chosen.find("OTHER WRITER 2.5: maximum")) << chosen;

	// A drive that goes leaves the tooltip with the next menu.
	std::filesystem::remove_all(std::filesystem::path(device).parent_path());
	window->RunInWindow([this] { view->MakeMenu(); });
	EXPECT_EQ("OTHER WRITER 2.5: maximum", toolTip());
}
