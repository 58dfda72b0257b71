/*
 * Gives each test a private temporary tree, an environment that points into it, and a host process
 * that is driven by control commands or directly over its socket. fHostPid ties the methods
 * together: it is positive while a host remains to be waited for and goes back to -1 once
 * HostRunning or WaitForHostEnd has collected its exit status. fEnvironment and fRunAs are read at
 * each launch, so a test changes them before it starts a program. SilentHost plays the host's side
 * of the socket protocol from a thread, without a host process.
 */
#include "HostFixture.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <DeskbarProtocol.h>

void HostFixture::SetUp()
{
	// A host that BDeskbar starts detached becomes this process's child.
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	// Hosts that earlier tests in this process left ended count for none.
	while (waitpid(-1, NULL, WNOHANG) > 0) {
	}
	// An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
	// X's.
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
	// The host that the test caused, whoever started it.
	if (fHostPid <= 0)
		AdoptHost();
	if (fHostPid > 0) {
		// HostRunning comes first because it also reaps: a host that has already ended gets no
		// quit command, and the wait below returns at its first check.
		if (HostRunning())
			Deskbar({"quit"});
		if (!Eventually([this] { return !HostRunning(); }, 10)) {
			kill(fHostPid, SIGKILL);
			waitpid(fHostPid, NULL, 0);
		}
	}
	// The log lies under fRoot, so it has to be read before the tree is removed.
	if (HasFailure())
		std::cerr << "host output:\n" << HostOutput();
	fStagedBuild.reset();
	std::filesystem::remove_all(fRoot);
}

void HostFixture::StageBuild(const std::vector<std::string>& programs)
{
	// mkdtemp makes the folder with mode 0700, which another user could not pass through to reach
	// the build. The runtime and settings folders keep their own 0700.
	ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	fStagedBuild = std::make_unique<StagedBuild>(fRoot + "/build", programs);
}

void HostFixture::StartHost()
{
	_StartHost({BuiltProgram("deskbar"), "serve", "--headless"}, fEnvironment);
}

void HostFixture::StartHostWith(const std::vector<std::string>& options)
{
	std::vector<std::string> argv = {BuiltProgram("deskbar"), "serve"};
	argv.insert(argv.end(), options.begin(), options.end());
	_StartHost(argv, fEnvironment);
}

// Unlike HostRunning, this accepts any exit status and leaves the judgement to the caller. Death
// by a signal is given as a shell would: SIGKILL, number 9, becomes 128 + 9 = 137.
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
	// A copy, so that control commands and later hosts still get the headless settings in
	// fEnvironment.
	std::map<std::string, std::string> environment = fEnvironment;
	// A display is named, so the host picks the desktop front end; Qt draws
	// it off screen, so none has to exist.
	environment["DISPLAY"] = ":offscreen";
	environment["QT_QPA_PLATFORM"] = "offscreen";
	environment["XDG_RUNTIME_DIR"] = fRuntimeDir;
	// What Qt's libraries keep for good is no leak of ours.
	environment["LSAN_OPTIONS"] = "suppressions=" + SourcePath("tests/desktop/lsan.supp");
	_StartHost({BuiltProgram("deskbar"), "serve"}, environment);
}

void HostFixture::_StartHost(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& environment)
{
	std::vector<std::string> command = fRunAs;
	command.insert(command.end(), argv.begin(), argv.end());
	fHostPid = StartProgram(command, environment, fRoot + "/host.log");
	ASSERT_GT(fHostPid, 0);
	// A host that ends early stops the wait at once instead of using up the time limit; the check
	// after it then tells that case from a host that answered.
	ASSERT_TRUE(Eventually([this] { return Deskbar({"items"}).status == 0 || !HostRunning(); }));
	ASSERT_TRUE(HostRunning()) << HostOutput();
}

void HostFixture::QuitHost()
{
	ProgramResult quit = Deskbar({"quit"});
	EXPECT_EQ(quit.status, 0) << quit.err;
	EXPECT_TRUE(Eventually([this] { return !HostRunning(); })) << "the host did not end";
}

// Not a mere query: it reaps a host that has ended and records a test failure unless that host
// exited with status 0. A test that expects another ending must use WaitForHostEnd instead.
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
		// Forgotten once reaped, since the system may give the same number to another process.
		fHostPid = -1;
		return false;
	}
	return true;
}

int HostFixture::Connect()
{
	int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::string path = fRuntimeDir + "/deskbar";
	// One byte less than the field, so the zeroed address keeps its terminator.
	strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

bool HostFixture::AdoptHost()
{
	int connection = Connect();
	if (connection < 0)
		return false;
	// The peer of a connection is the process that listens.
	struct ucred peer = {};
	socklen_t length = sizeof(peer);
	int got = getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length);
	close(connection);
	// This process listens when the test plays a host itself.
	if (got != 0 || peer.pid <= 0 || peer.pid == getpid())
		return false;
	fHostPid = peer.pid;
	return true;
}

int HostFixture::HostsStarted()
{
	int count = 0;
	std::string parent = std::to_string(getpid());
	std::error_code ignored;
	for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
		std::string name = entry.path().filename().string();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		// "PID (COMM) STATE PPID ...": zombies count too.
		std::string stat = ReadFile(entry.path().string() + "/stat");
		// The last parenthesis is taken because the command name may contain some itself. For "12
		// (deskbar) Z 7 ..." the rest reads as state "Z" and parent "7".
		size_t end = stat.rfind(')');
		if (end == std::string::npos || stat.find(" (deskbar) ") == std::string::npos)
			continue;
		std::istringstream fields(stat.substr(end + 1));
		std::string state, ppid;
		fields >> state >> ppid;
		if (ppid == parent)
			count++;
	}
	return count;
}

BMessage HostFixture::Request(const BMessage& request)
{
	BMessage acknowledgement, reply;
	int connection = Connect();
	if (connection < 0) {
		ADD_FAILURE() << "no host listens";
		return reply;
	}
	EXPECT_EQ(BPrivate::send_deskbar_message(connection, request), B_OK);
	// Two messages come back on the one connection, the acknowledgement first and then the answer,
	// so they must be read in this order.
	EXPECT_EQ(BPrivate::receive_deskbar_message(connection, &acknowledgement), B_OK);
	EXPECT_EQ(acknowledgement.what, uint32(BPrivate::kDeskbarAcknowledge));
	if (BPrivate::receive_deskbar_message(connection, &reply) != B_OK)
		reply.MakeEmpty();
	close(connection);
	return reply;
}

SilentHost::SilentHost(const std::string& socketPath, const std::string& refusal)
{
	fListener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
	EXPECT_EQ(bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	// Listening before the thread starts lets a client connect as soon as the constructor returns.
	EXPECT_EQ(listen(fListener, 16), 0);
	fThread = std::thread([this, refusal] {
		int connection;
		while ((connection = accept(fListener, NULL, NULL)) >= 0) {
			// Kept open until the destructor, so the client sees a host that stays silent and not
			// a hangup.
			fConnections.push_back(connection);
			BMessage request;
			// With no refusal the test stops at its first half, and the request is left unread.
			if (refusal.empty() || BPrivate::receive_deskbar_message(connection, &request) != B_OK)
				continue;
			BPrivate::send_deskbar_message(connection, BMessage(BPrivate::kDeskbarAcknowledge));
			BMessage reply(BPrivate::kDeskbarReply);
			reply.AddInt32("error", B_NOT_ALLOWED);
			reply.AddString("message", refusal.c_str());
			BPrivate::send_deskbar_message(connection, reply);
		}
	});
}

SilentHost::~SilentHost()
{
	// Wakes the accept, which then fails.
	shutdown(fListener, SHUT_RDWR);
	// The thread must have ended before fConnections is walked, as it appends to it without a
	// lock. The listener is closed last, so its number cannot be reused while accept may still use
	// it.
	fThread.join();
	for (int connection : fConnections)
		close(connection);
	close(fListener);
}

ProgramResult HostFixture::Deskbar(const std::vector<std::string>& args)
{
	std::vector<std::string> argv = {BuiltProgram("deskbar")};
	argv.insert(argv.end(), args.begin(), args.end());
	return Run(argv);
}

ProgramResult HostFixture::Run(const std::vector<std::string>& argv)
{
	std::vector<std::string> command = fRunAs;
	command.insert(command.end(), argv.begin(), argv.end());
	return RunProgram(command, fEnvironment);
}

// The condition is asked at least once, even with a limit of 0, and the deadline is checked only
// between calls, so a slow condition can overrun it. A limit of 0.5 becomes 500 ms, polled with 20
// ms pauses.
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
	// A read that fails throws whatever the stream's mask: a process's
	// /proc files do once it has ended, and other programs' processes end
	// whenever they like. What cannot be read counts as empty.
	try {
		// Read to the end without asking for the size, which /proc files report as 0.
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	} catch (const std::ios_base::failure&) {
		return std::string();
	}
}

void HostFixture::WriteFile(const std::string& path, const std::string& content) const
{
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	// The temporary stream closes at the end of the statement, so the content is written out
	// before the caller starts a program that reads it.
	std::ofstream(path, std::ios::binary) << content;
}
