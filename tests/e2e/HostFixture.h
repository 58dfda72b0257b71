#ifndef VELARION_TESTS_E2E_HOST_FIXTURE_H
#define VELARION_TESTS_E2E_HOST_FIXTURE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Message.h>

#include "ImageRun.h"

// A world of its own for each test: runtime, settings and device folders in
// a fresh temporary tree, and a Deskbar host started in it on demand.
class HostFixture : public testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Starts `deskbar serve --headless` and waits until it answers.
	void StartHost();
	// Starts `deskbar serve` with the desktop front end, on Qt's offscreen
	// platform, and waits until it answers.
	void StartDesktopHost();
	// Starts `deskbar serve` with these options and waits until it answers.
	void StartHostWith(const std::vector<std::string>& options);
	// Waits for the host to end: its exit status, or -1 if it still runs
	// after `seconds`.
	int WaitForHostEnd(double seconds);
	// `deskbar quit`, then waits until the host process has ended.
	void QuitHost();
	bool HostRunning();
	// Takes on the host that answers on this test's socket, such as one that
	// BDeskbar started: this process is its parent (a subreaper), so it can
	// be waited for. False when nobody listens.
	bool AdoptHost();
	// The host programs started for this test and not waited for, those that
	// ended included.
	int HostsStarted();

	// A connection to this test's socket, or -1.
	int Connect();
	// Sends a request over a connection of its own, as BDeskbar does, and
	// gives the answer (an empty message when there is none).
	BMessage Request(const BMessage& request);

	// A control command against this test's host.
	ProgramResult Deskbar(const std::vector<std::string>& args);
	// Runs a program in this test's environment.
	ProgramResult Run(const std::vector<std::string>& argv);

	// Copies of these programs, and the build's libraries, that another
	// user may run (in fRoot/build, fRoot then open to all), named by
	// BuiltProgram until the test ends.
	void StageBuild(const std::vector<std::string>& programs);

	// Asks `condition` again until it holds, for up to `seconds`.
	static bool Eventually(const std::function<bool()>& condition, double seconds = 15);

	std::string ReadFile(const std::string& path) const;
	void WriteFile(const std::string& path, const std::string& content) const;
	std::string HostOutput() const { return ReadFile(fRoot + "/host.log"); }

	std::string fRoot;
	std::string fRuntimeDir;
	std::string fSettingsDir;
	std::string fDeviceRoot;
	std::map<std::string, std::string> fEnvironment;
	// A command that the host, the control commands and the programs of the
	// test are run through, such as one that runs them as another user.
	std::vector<std::string> fRunAs;
	int fHostPid = -1;

private:
	std::unique_ptr<StagedBuild> fStagedBuild;

	void _StartHost(const std::vector<std::string>& argv,
	                const std::map<std::string, std::string>& environment);
};

// A host that takes every connection and never reads from it, as one stuck
// would; or, given a refusal, one that reads each request, acknowledges it
// and refuses it with that message.
class SilentHost
{
public:
	explicit SilentHost(const std::string& socketPath, const std::string& refusal = "");
	~SilentHost();

private:
	int fListener;
	std::vector<int> fConnections;
	std::thread fThread;
};

#endif
