/*
 * Runs a child process with its standard streams on pipes and gathers its output and exit status.
 * One poll loop feeds the input and drains both outputs, and the child is reaped after it ends.
 * The two path helpers start from environment variables and fall back to the current directory.
 */
#include "image_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment,
                          const std::string& input)
{
	ProgramResult result;

	std::map<std::string, std::string> merged;
	for (char** e = environ; *e != NULL; e++) {
		const char* equals = strchr(*e, '=');
		if (equals != NULL)
			merged[std::string(*e, size_t(equals - *e))] = equals + 1;
	}
	for (const auto& [name, value] : environment) {
		if (value.empty())
			merged.erase(name);
		else
			merged[name] = value;
	}
	// The pointers in envp refer into these strings, so the vector must be complete before they
	// are taken and outlive the spawn.
	std::vector<std::string> envStrings;
	for (const auto& [name, value] : merged)
		envStrings.push_back(name + "=" + value);
	std::vector<char*> envp;
	for (std::string& s : envStrings)
		envp.push_back(s.data());
	envp.push_back(NULL);
	std::vector<std::string> args = argv;
	std::vector<char*> argp;
	for (std::string& s : args)
		argp.push_back(s.data());
	argp.push_back(NULL);

	int inPipe[2], outPipe[2], errPipe[2];
	// O_CLOEXEC keeps these descriptors out of the child; the copies that dup2 puts on 0, 1 and 2
	// lack the flag and survive.
	if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
	    pipe2(errPipe, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return result;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
	posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
	posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
	pid_t pid;
	// There is no PATH search here, so argv[0] must be a path to the program.
	int spawned = posix_spawn(&pid, argp[0], &actions, NULL, argp.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	// If the parent kept the write ends of the output pipes, its reads would never reach end of
	// file.
	close(inPipe[0]);
	close(outPipe[1]);
	close(errPipe[1]);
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
	if (input.empty()) {
		close(inPipe[1]);
		inPipe[1] = -1;
	}
	// poll ignores entries with a negative descriptor, so setting fd to -1 retires a stream.
	struct pollfd fds[3] = {
	    {outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
	std::string* sinks[2] = {&result.out, &result.err};
	while (fds[0].fd >= 0 || fds[1].fd >= 0) {
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < 2; i++) {
			// A hang-up also sets revents, which lets the read below find the end of file.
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
			// With SIGPIPE ignored, a child that closed its input shows up as a failed write;
			// feeding stops while draining goes on.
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
	// An exit code of 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

std::string built_program(const std::string& name)
{
	const char* binary = getenv("VELARION_BINARY_DIR");
	return std::string(binary != NULL ? binary : ".") + "/bin/" + name;
}

std::string source_path(const std::string& relative)
{
	const char* source = getenv("VELARION_SOURCE_DIR");
	return std::string(source != NULL ? source : ".") + "/" + relative;
}
