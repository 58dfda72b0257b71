/*
 * Runs programs as child processes for tests and finds those programs on disk. RunProgram and
 * StartProgram both build their vectors through Arguments and call posix_spawn. RunProgram then
 * feeds and drains the child's pipes in one poll loop and reaps it, while StartProgram returns
 * with the pid and leaves the waiting to its caller. A StagedBuild sets sStagedFolder once its
 * copies are made and clears it when destroyed; BuiltProgram reads it on each call, so a path
 * fetched earlier does not follow the change.
 */
#include "ImageRun.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// The argument and environment vectors for posix_spawn: this process's
// environment with `environment` on top (an empty value unsets).
struct Arguments
{
	// Own the text that argv and envp point into, so neither may change once the pointers are
	// taken, and the object must outlive the spawn.
	std::vector<std::string> strings;
	std::vector<std::string> envStrings;
	std::vector<char*> argv;
	std::vector<char*> envp;

	Arguments(const std::vector<std::string>& arguments,
	          const std::map<std::string, std::string>& environment)
	    : strings(arguments)
	{
		std::map<std::string, std::string> merged;
		for (char** e = environ; *e != NULL; e++) {
			const char* equals = strchr(*e, '=');
			// Splits at the first equals sign: "A=b=c" gives the name "A" and the value "b=c".
			if (equals != NULL)
				merged[std::string(*e, size_t(equals - *e))] = equals + 1;
		}
		for (const auto& [name, value] : environment) {
			if (value.empty())
				merged.erase(name);
			else
				merged[name] = value;
		}
		for (const auto& [name, value] : merged)
			envStrings.push_back(std::string(name).append("=").append(value));
		// Pointers are taken only after the last push_back, since growing the vector can move the
		// strings.
		for (std::string& s : envStrings)
			envp.push_back(s.data());
		envp.push_back(NULL);
		for (std::string& s : strings)
			argv.push_back(s.data());
		argv.push_back(NULL);
	}
};

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input)
{
	ProgramResult result;

	Arguments args(argv, environment);
	int inPipe[2], outPipe[2], errPipe[2];
	if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
	    pipe2(errPipe, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return result;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The pipe ends are close-on-exec, but dup2 copies are not, so the child keeps just
	// descriptors 0, 1 and 2 of these pipes.
	posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
	posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
	posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
	pid_t pid;
	int spawned =
	    posix_spawn(&pid, args.argv[0], &actions, NULL, args.argv.data(), args.envp.data());
	posix_spawn_file_actions_destroy(&actions);
	// The parent must drop the child's ends: while it held a write end of an output pipe, read
	// would never report the end.
	close(inPipe[0]);
	close(outPipe[1]);
	close(errPipe[1]);
	// posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
	if (spawned != 0) {
		close(inPipe[1]);
		close(outPipe[0]);
		close(errPipe[0]);
		ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(spawned);
		return result;
	}

	// Feed the input while draining both outputs, so no pipe fills up.
	signal(SIGPIPE, SIG_IGN);
	size_t written = 0;
	// With nothing to feed, the child sees end of file at once; poll skips an entry whose
	// descriptor is -1.
	if (input.empty()) {
		close(inPipe[1]);
		inPipe[1] = -1;
	}
	struct pollfd fds[3] = {
	    {outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
	std::string* sinks[2] = {&result.out, &result.err};
	// Runs until both outputs have ended, even if input is left over.
	while (fds[0].fd >= 0 || fds[1].fd >= 0) {
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < 2; i++) {
			// Any event leads to a read, so a hang-up without data is seen as the end too.
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
			if (n > 0) {
				sinks[i]->append(buffer, size_t(n));
			} else if (n == 0 || errno != EINTR) {
				close(fds[i].fd);
				fds[i].fd = -1;
			}
		}
		if (fds[2].fd >= 0 && fds[2].revents != 0) {
			ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
			if (n > 0)
				written += size_t(n);
			// Closing gives the child its end of file; a failed write also ends the feeding.
			if (n < 0 || written == input.size()) {
				close(fds[2].fd);
				fds[2].fd = -1;
			}
		}
	}
	if (fds[2].fd >= 0)
		close(fds[2].fd);

	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// An exit with 3 gives 3; death by SIGKILL (9) gives 137.
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

int StartProgram(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 const std::string& outputPath)
{
	Arguments args(argv, environment);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	// Appends, so what the file already holds is kept.
	posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
	                                 0600);
	// Must follow the open of descriptor 1: both streams then share one open file.
	posix_spawn_file_actions_adddup2(&actions, 1, 2);
	pid_t pid;
	int spawned =
	    posix_spawn(&pid, args.argv[0], &actions, NULL, args.argv.data(), args.envp.data());
	posix_spawn_file_actions_destroy(&actions);
	if (spawned != 0) {
		ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(spawned);
		return -1;
	}
	return pid;
}

namespace {

// The folder of the StagedBuild that lives, or empty.
std::string sStagedFolder;

std::string BuildFolder()
{
	// Tests run in the build folder when the variable is not set.
	const char* binary = getenv("VELARION_BINARY_DIR");
	return binary != NULL ? binary : std::filesystem::current_path().string();
}

} // namespace

std::string BuiltProgram(const std::string& name)
{
	return (sStagedFolder.empty() ? BuildFolder() : sStagedFolder) + "/bin/" + name;
}

StagedBuild::StagedBuild(const std::string& folder, const std::vector<std::string>& programs)
{
	namespace fs = std::filesystem;
	// Mode 0755, set explicitly because the umask can narrow what creation gives.
	const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
	                       fs::perms::others_read | fs::perms::others_exec;
	const fs::path build = BuildFolder();
	const fs::path staged = folder;
	for (const char* sub : {"bin", "lib"}) {
		fs::create_directories(staged / sub);
		fs::permissions(staged / sub, open);
	}
	fs::permissions(staged, open);
	auto stage = [&](const fs::path& from, const fs::path& to) {
		fs::copy_file(from, to, fs::copy_options::overwrite_existing);
		fs::permissions(to, open);
	};
	for (const std::string& program : programs)
		stage(build / "bin" / program, staged / "bin" / program);
	// Only names ending in ".so" are taken: "libx.so.1" has the extension ".1" and is passed over.
	for (const fs::directory_entry& library : fs::directory_iterator(build / "lib"))
		if (library.is_regular_file() && library.path().extension() == ".so")
			stage(library.path(), staged / "lib" / library.path().filename());
	// Set last, so a copy that throws leaves BuiltProgram naming the build's own programs.
	sStagedFolder = folder;
}

StagedBuild::~StagedBuild()
{
	// Clears the name without bringing back an earlier one, so two lifetimes must not overlap; the
	// copied files stay on disk.
	sStagedFolder.clear();
}

std::string SourcePath(const std::string& relative)
{
	const char* source = getenv("VELARION_SOURCE_DIR");
	return std::string(source != NULL ? source : ".") + "/" + relative;
}
