#include "HostFixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

void HostFixture::SetUp()
{
	char pattern[] = "/tmp/velarion-e2e-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	fRoot = pattern;
	fRuntimeDir = fRoot + "/run";
	fSettingsDir = fRoot + "/settings";
	fDeviceRoot = fRoot + "/dev/disk";
	ASSERT_EQ(mkdir(fRuntimeDir.c_str(), 0700), 0);
	ASSERT_EQ(mkdir(fSettingsDir.c_str(), 0700), 0);
	std::filesystem::create_directories(fDeviceRoot);
	fEnvironment = {
	    {"BE_RUNTIME_DIR", fRuntimeDir},
	    {"BE_SETTINGS_DIR", fSettingsDir},
	    {"BE_DEVICE_ROOT", fDeviceRoot},
	    // Always the headless front end, whatever the machine has.
	    {"DISPLAY", ""},
	    {"WAYLAND_DISPLAY", ""},
	};
}

void HostFixture::TearDown()
{
	if (fHostPid > 0) {
		if (HostRunning())
			Deskbar({"quit"});
		if (!Eventually([this] { return !HostRunning(); }, 10)) {
			kill(fHostPid, SIGKILL);
			waitpid(fHostPid, NULL, 0);
		}
	}
	if (HasFailure())
		std::cerr << "host output:\n" << HostOutput();
	std::filesystem::remove_all(fRoot);
}

void HostFixture::StartHost()
{
	_StartHost({built_program("deskbar"), "serve", "--headless"}, fEnvironment);
}

void HostFixture::StartHostWith(const std::vector<std::string>& options)
{
	std::vector<std::string> argv = {built_program("deskbar"), "serve"};
	argv.insert(argv.end(), options.begin(), options.end());
	_StartHost(argv, fEnvironment);
}

int HostFixture::WaitForHostEnd(double seconds)
{
	int status = -1;
	bool ended = Eventually(
	    [&] { return fHostPid <= 0 || waitpid(fHostPid, &status, WNOHANG) == fHostPid; }, seconds);
	if (!ended)
		return -1;
	fHostPid = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void HostFixture::StartDesktopHost()
{
	std::map<std::string, std::string> environment = fEnvironment;
	// A display is named, so the host picks the desktop front end; Qt draws
	// it off screen, so none has to exist.
	environment["DISPLAY"] = ":offscreen";
	environment["QT_QPA_PLATFORM"] = "offscreen";
	environment["XDG_RUNTIME_DIR"] = fRuntimeDir;
	// What Qt's libraries keep for good is no leak of ours.
	environment["LSAN_OPTIONS"] = "suppressions=" + source_path("tests/desktop/lsan.supp");
	_StartHost({built_program("deskbar"), "serve"}, environment);
}

void HostFixture::_StartHost(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& environment)
{
	fHostPid = start_program(argv, environment, fRoot + "/host.log");
	ASSERT_GT(fHostPid, 0);
	ASSERT_TRUE(Eventually([this] { return Deskbar({"items"}).status == 0 || !HostRunning(); }));
	ASSERT_TRUE(HostRunning()) << HostOutput();
}

void HostFixture::QuitHost()
{
	ProgramResult quit = Deskbar({"quit"});
	EXPECT_EQ(quit.status, 0) << quit.err;
	EXPECT_TRUE(Eventually([this] { return !HostRunning(); })) << "the host did not end";
}

bool HostFixture::HostRunning()
{
	if (fHostPid <= 0)
		return false;
	int status;
	pid_t ended = waitpid(fHostPid, &status, WNOHANG);
	if (ended == fHostPid) {
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		    << "the host ended with status " << status << "\n"
		    << HostOutput();
		fHostPid = -1;
		return false;
	}
	return true;
}

ProgramResult HostFixture::Deskbar(const std::vector<std::string>& args)
{
	std::vector<std::string> argv = {built_program("deskbar")};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_program(argv, fEnvironment);
}

ProgramResult HostFixture::Run(const std::vector<std::string>& argv)
{
	return run_program(argv, fEnvironment);
}

bool HostFixture::Eventually(const std::function<bool()>& condition, double seconds)
{
	auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

std::string HostFixture::ReadFile(const std::string& path) const
{
	std::ifstream in(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void HostFixture::WriteFile(const std::string& path, const std::string& content) const
{
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary) << content;
}
