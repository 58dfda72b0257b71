// What the Deskbar host costs while it runs: a control command against a
// running host next to a bare process that loads libbe.so (best of 30 runs of
// each, taken in turns), and the headless host's peak resident memory with
// Velarion's item and two emulated drives. And what starting costs: Velarion
// run with no host, until the host it started lists its item, next to the
// same bare process.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <DeskbarProtocol.h>
#include <Message.h>

#include "BesideMe.h"

extern char** environ;

namespace {

const int kRuns = 30;

std::string read_file(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}

// A headless host in a world of its own, with Velarion's item on two
// emulated drives.
class HostWorld
{
public:
	// Without a host of its own when `withHost` is false: then Velarion
	// starts one.
	explicit HostWorld(bool withHost = true)
	{
		char pattern[] = "/tmp/velarion-bench-XXXXXX";
		if (mkdtemp(pattern) == NULL)
			return;
		fRoot = pattern;
		std::string devices = fRoot + "/dev/disk";
		for (const char* drive : {"0", "1"}) {
			std::string folder = devices + "/scsi/" + drive + "/0/0/0";
			std::filesystem::create_directories(folder);
			std::ofstream(folder + "/raw")
			    << "speeds = 706 1411 2822 4234 5645 7056\n"
			    << "log = \"" << fRoot << "/drive" << drive << ".log\"\n";
		}
		std::filesystem::create_directories(fRoot + "/run");
		std::filesystem::create_directories(fRoot + "/settings");
		chmod((fRoot + "/run").c_str(), 0700);
		setenv("BE_RUNTIME_DIR", (fRoot + "/run").c_str(), 1);
		setenv("BE_SETTINGS_DIR", (fRoot + "/settings").c_str(), 1);
		setenv("BE_DEVICE_ROOT", devices.c_str(), 1);
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");

		if (!withHost) {
			fReady = true;
			return;
		}
		fHost = Spawn({beside_me("deskbar"), "serve", "--headless"});
		for (int tries = 0; tries < 500 && Run({beside_me("deskbar"), "items"}) != 0; tries++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		fReady = Run({beside_me("Velarion")}) == 0 && Run({beside_me("deskbar"), "items"}) == 0;
	}

	~HostWorld()
	{
		if (fHost > 0) {
			Run({beside_me("deskbar"), "quit"});
			waitpid(fHost, NULL, 0);
		}
		if (!fRoot.empty())
			std::filesystem::remove_all(fRoot);
	}

	bool Ready() const { return fReady; }
	pid_t Host() const { return fHost; }
	const std::string& Root() const { return fRoot; }

	// Runs a program to its end, its output thrown away; its exit status.
	// One request on a connection of its own to the host on `socketPath`,
	// as the control commands send it; false when nobody answers.
	static bool Ask(const std::string& socketPath, const BMessage& request, BMessage* reply)
	{
		int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
		struct sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
		BMessage acknowledgement;
		bool answered = fd >= 0 &&
		                connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
		                BPrivate::send_deskbar_message(fd, request) == B_OK &&
		                BPrivate::receive_deskbar_message(fd, &acknowledgement) == B_OK &&
		                BPrivate::receive_deskbar_message(fd, reply) == B_OK;
		if (fd >= 0)
			close(fd);
		return answered;
	}

	static int Run(const std::vector<std::string>& argv)
	{
		pid_t pid = Spawn(argv);
		int status = -1;
		if (pid > 0)
			waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// Seconds that a run took, from its start to its end.
	static double Time(const std::vector<std::string>& argv)
	{
		auto start = std::chrono::steady_clock::now();
		Run(argv);
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}

private:
	static pid_t Spawn(const std::vector<std::string>& argv)
	{
		std::vector<char*> args;
		args.reserve(argv.size() + 1);
		for (const std::string& arg : argv)
			args.push_back(const_cast<char*>(arg.c_str()));
		args.push_back(NULL);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		pid_t pid = -1;
		if (posix_spawn(&pid, args[0], &actions, NULL, args.data(), environ) != 0)
			pid = -1;
		posix_spawn_file_actions_destroy(&actions);
		return pid;
	}

	std::string fRoot;
	pid_t fHost = -1;
	bool fReady = false;
};

void BM_ItemsCommandAgainstABareProcess(benchmark::State& state)
{
	HostWorld world;
	if (!world.Ready()) {
		state.SkipWithError("the host or Velarion did not start");
		return;
	}
	const std::vector<std::string> items = {beside_me("deskbar"), "items"};
	const std::vector<std::string> bare = {beside_me("do_nothing_be")};
	for (auto _ : state) {
		double bestItems = 1e9;
		double bestBare = 1e9;
		// In turns, so that a drift of the machine's speed touches both.
		for (int run = 0; run < kRuns; run++) {
			bestBare = std::min(bestBare, HostWorld::Time(bare));
			bestItems = std::min(bestItems, HostWorld::Time(items));
		}
		state.counters["items_ms"] = bestItems * 1e3;
		state.counters["bare_ms"] = bestBare * 1e3;
		state.counters["ratio"] = bestItems / bestBare;
	}
}
BENCHMARK(BM_ItemsCommandAgainstABareProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds from Velarion's start, with no host running, until the host that
// it started lists its item; the host is then quit and its archive removed,
// so that every run starts alike. -1 when the item never showed.
double start_until_listed(const HostWorld& world)
{
	const std::string socketPath = world.Root() + "/run/deskbar";
	BMessage list(BPrivate::kDeskbarListItems);
	auto start = std::chrono::steady_clock::now();
	HostWorld::Run({beside_me("Velarion")});
	bool listed = false;
	for (int tries = 0; tries < 100000 && !listed; tries++) {
		BMessage reply;
		const char* name = NULL;
		listed = HostWorld::Ask(socketPath, list, &reply) &&
		         reply.FindString("name", &name) == B_OK &&
		         strcmp(name, "VelarionDeskbarView") == 0;
	}
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	BMessage quit(BPrivate::kDeskbarQuit), reply;
	HostWorld::Ask(socketPath, quit, &reply);
	// The host is this process's child (a subreaper's): the last one left.
	while (waitpid(-1, NULL, 0) > 0) {
	}
	std::filesystem::remove(world.Root() + "/settings/deskbar_items");
	return listed ? took : -1;
}

void BM_StartingVelarionAgainstABareProcess(benchmark::State& state)
{
	// The host that Velarion starts detached comes back to this process.
	prctl(PR_SET_CHILD_SUBREAPER, 1);
	HostWorld world(false);
	const std::vector<std::string> bare = {beside_me("do_nothing_be")};
	for (auto _ : state) {
		std::vector<double> starts, bares;
		// In turns, so that a drift of the machine's speed touches both.
		for (int run = 0; run < kRuns; run++) {
			bares.push_back(HostWorld::Time(bare));
			starts.push_back(start_until_listed(world));
			if (starts.back() < 0) {
				state.SkipWithError("the item of the started host was never listed");
				return;
			}
		}
		std::sort(starts.begin(), starts.end());
		std::sort(bares.begin(), bares.end());
		state.counters["start_ms"] = starts[0] * 1e3;
		state.counters["bare_ms"] = bares[0] * 1e3;
		state.counters["ratio"] = starts[0] / bares[0];
		state.counters["median_ratio"] = starts[kRuns / 2] / bares[kRuns / 2];
	}
}
BENCHMARK(BM_StartingVelarionAgainstABareProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// A /proc/PID/status figure in kB.
long status_kb(pid_t pid, const std::string& field)
{
	std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind(field + ":", 0) == 0)
			return atol(line.c_str() + field.size() + 1);
	}
	return -1;
}

void BM_HeadlessHostPeakMemory(benchmark::State& state)
{
	HostWorld world;
	if (!world.Ready()) {
		state.SkipWithError("the host or Velarion did not start");
		return;
	}
	for (auto _ : state) {
		// A few of the keeper's passes over both drives.
		for (int tries = 0; tries < 100; tries++) {
			if (read_file(world.Root() + "/drive0.log").size() > 200 &&
			    read_file(world.Root() + "/drive1.log").size() > 200)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		state.counters["VmHWM_MB"] = double(status_kb(world.Host(), "VmHWM")) / 1024;
		state.counters["VmRSS_MB"] = double(status_kb(world.Host(), "VmRSS")) / 1024;
	}
	// What is resident, by file, for finding what a figure above the goal
	// is made of.
	if (getenv("HOST_BENCH_MAPS") != NULL) {
		std::istringstream smaps(read_file("/proc/" + std::to_string(world.Host()) + "/smaps"));
		std::string line, mapping;
		std::map<std::string, long> resident;
		while (std::getline(smaps, line)) {
			if (line.find('-') < line.find(' ') && line.find(':') > line.find(' ')) {
				size_t name = line.find('/');
				mapping = name != std::string::npos ? line.substr(name) : "[anonymous]";
				if (line.find('[') != std::string::npos && name == std::string::npos)
					mapping = line.substr(line.find('['));
			} else if (line.rfind("Rss:", 0) == 0) {
				resident[mapping] += atol(line.c_str() + 4);
			}
		}
		for (const auto& [file, kb] : resident)
			fprintf(stderr, "%8ld kB  %s\n", kb, file.c_str());
	}
}
BENCHMARK(BM_HeadlessHostPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
