#include <Deskbar.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <DeskbarProtocol.h>
#include <Entry.h>
#include <FileDescriptor.h>
#include <LoadedImages.h>
#include <Message.h>
#include <OS.h>
#include <Path.h>
#include <StoragePrivate.h>

extern char** environ;

namespace BPrivate {

namespace {

// The host's socket in the runtime folder.
std::string socket_path_in(const std::string& runtime)
{
	return runtime + "/deskbar";
}

// Connects to the host's socket. A host whose queue of new connections is
// full keeps connect waiting: no longer than until `deadline`.
status_t connect_to_host(const std::string& path, FileDescriptor* fd, bigtime_t deadline)
{
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof(address.sun_path))
		return B_NAME_TOO_LONG;
	memcpy(address.sun_path, path.c_str(), path.size() + 1);

	fd->Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
	if (!fd->IsValid())
		return B_NO_MORE_FDS;
	bigtime_t left = deadline - system_time();
	if (left <= 0)
		return B_TIMED_OUT;
	struct timeval timeout = {time_t(left / 1000000), suseconds_t(left % 1000000)};
	setsockopt(fd->Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
	int connected;
	do {
		connected = connect(fd->Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
	} while (connected < 0 && errno == EINTR);
	if (connected == 0)
		return B_OK;
	// No socket, or one that a host that died left behind.
	if (errno == ENOENT || errno == ECONNREFUSED)
		return B_ENTRY_NOT_FOUND;
	return errno == EAGAIN || errno == EINPROGRESS ? B_TIMED_OUT : B_ERROR;
}

// Waits until a packet (or the hang-up) is there to read, until `deadline`,
// which may be B_INFINITE_TIMEOUT.
status_t wait_for_packet(int fd, bigtime_t deadline)
{
	while (true) {
		int timeout = -1;
		if (deadline != B_INFINITE_TIMEOUT) {
			bigtime_t left = deadline - system_time();
			if (left <= 0)
				return B_TIMED_OUT;
			timeout = int((left + 999) / 1000);
		}
		struct pollfd poller = {fd, POLLIN, 0};
		int ready = poll(&poller, 1, timeout);
		if (ready > 0)
			return B_OK;
		if (ready < 0 && errno != EINTR)
			return B_ERROR;
	}
}

// An address inside libbe.so, to find the library's own file by.
const char kLibraryAnchor = 0;

// The host program: beside the library in the build tree, else where the
// install rules put it relative to the library's private folder.
std::vector<std::string> host_program_candidates()
{
	Dl_info info;
	if (dladdr(&kLibraryAnchor, &info) == 0 || info.dli_fname == NULL)
		return {};
	std::string library = info.dli_fname;
	size_t slash = library.rfind('/');
	std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
	return {folder + "/../bin/deskbar", folder + "/" VELARION_HOST_RELATIVE "/velarion-deskbar"};
}

// The program's path with its folder resolved (no "..", no links), so that
// ps and /proc show a path a person can read; the file keeps its own name,
// which is the name the host calls itself by.
std::string clean_program_path(const std::string& program)
{
	size_t slash = program.rfind('/');
	std::string folder = slash == std::string::npos ? "." : program.substr(0, slash);
	if (folder.empty())
		folder = "/";
	char resolved[PATH_MAX];
	if (realpath(folder.c_str(), resolved) == NULL)
		return program;
	std::string clean = resolved;
	if (clean != "/")
		clean += "/";
	return clean + program.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Holds the lock in the runtime folder that decides which of the programs
// started at once starts the host. Polled rather than waited for, so that a
// starter that is stuck holds up the others no longer than the deadline.
status_t lock_host_start(const std::string& runtime, FileDescriptor* lock, bigtime_t deadline)
{
	lock->Reset(open((runtime + "/deskbar.start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	if (!lock->IsValid())
		return B_PERMISSION_DENIED;
	while (flock(lock->Get(), LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR)
			return B_ERROR;
		if (system_time() >= deadline)
			return B_TIMED_OUT;
		snooze(20000);
	}
	return B_OK;
}

// Runs `PROGRAM serve --log LOG --ready-fd N` detached from the caller: in a
// session of its own, reparented away from the caller, in the root folder (so
// that it keeps no mounted disc busy), its output in the log, with the
// caller's environment and none of its descriptors but N, the write end of
// `ready`, which the host closes once it takes requests. Returns once the
// program runs, or with the reason it could not be run.
status_t spawn_host(const std::string& program, const std::string& log, FileDescriptor* ready,
                    std::string* error)
{
	FileDescriptor input(open("/dev/null", O_RDONLY | O_CLOEXEC));
	// The log lies in the runtime folder, where no link is followed and no
	// FIFO waited for.
	const int logFd = open_regular_file(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600, true);
	if (logFd < 0) {
		*error = log + ": " +
		         (logFd == B_LINK_LIMIT ? "it is a symbolic link" : regular_file_problem(logFd)) +
		         "; remove it and start again";
		return B_ERROR;
	}
	FileDescriptor output(logFd);
	int ends[2];
	if (!input.IsValid() || pipe2(ends, O_CLOEXEC) != 0) {
		*error = log + ": " + strerror(errno);
		return B_ERROR;
	}
	// Carries errno from a failed exec; closed unread when the exec works.
	FileDescriptor failureIn(ends[0]);
	FileDescriptor failureOut(ends[1]);
	if (pipe2(ends, O_CLOEXEC) != 0) {
		*error = std::string("pipe: ") + strerror(errno);
		return B_NO_MORE_FDS;
	}
	FileDescriptor readyIn(ends[0]);
	FileDescriptor readyOut(ends[1]);

	std::string serve = "serve", logOption = "--log", readyOption = "--ready-fd";
	std::string programCopy = program, logCopy = log;
	std::string readyNumber = std::to_string(readyOut.Get());
	char* argv[] = {
	    programCopy.data(), serve.data(), logOption.data(), logCopy.data(), readyOption.data(),
	    readyNumber.data(), NULL};
	struct rlimit files = {};
	getrlimit(RLIMIT_NOFILE, &files);

	pid_t child = fork();
	if (child < 0) {
		*error = std::string("fork: ") + strerror(errno);
		return B_NO_MORE_TEAMS;
	}
	if (child == 0) {
		// The caller may have other threads: from here to the exec, only
		// calls that are safe after fork. This child is gone once the host
		// runs, so it makes the host's descriptors and folder its own.
		setsid();
		dup2(input.Get(), 0);
		dup2(output.Get(), 1);
		dup2(output.Get(), 2);
		if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
			for (rlim_t fd = 3; fd < files.rlim_cur && fd < 65536; fd++)
				fcntl(int(fd), F_SETFD, FD_CLOEXEC);
		}
		fcntl(readyOut.Get(), F_SETFD, 0);
		if (chdir("/") != 0) {
			int failure = errno;
			ssize_t written = write(failureOut.Get(), &failure, sizeof(failure));
			_exit(written == sizeof(failure) ? 0 : 1);
		}
		// The host borrows this child's memory until its exec, the one thing
		// it does: no copy of the caller's address space is made only to be
		// dropped at the exec.
		pid_t host = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
		if (host == 0) {
			execve(argv[0], argv, environ);
			// NOLINTBEGIN(clang-analyzer-unix.Vfork): a failed exec is told
			// through the pipe before this child resumes, as posix_spawn
			// tells it.
			int failure = errno;
			ssize_t written = write(failureOut.Get(), &failure, sizeof(failure));
			_exit(written == sizeof(failure) ? 127 : 126);
			// NOLINTEND(clang-analyzer-unix.Vfork)
		}
		_exit(host < 0 ? 1 : 0);
	}
	failureOut.Reset();
	readyOut.Reset();
	int status = 0;
	pid_t waited;
	do {
		waited = waitpid(child, &status, 0);
	} while (waited < 0 && errno == EINTR);
	// Without a second fork the host would never have started; a caller
	// that ignores SIGCHLD leaves nothing to wait for, which is no failure.
	if (waited == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
		*error = "fork failed";
		return B_NO_MORE_TEAMS;
	}
	int failure = 0;
	ssize_t got;
	do {
		got = read(failureIn.Get(), &failure, sizeof(failure));
	} while (got < 0 && errno == EINTR);
	if (got == sizeof(failure)) {
		*error = program + ": " + strerror(failure);
		return B_LAUNCH_FAILED;
	}
	*ready = std::move(readyIn);
	return B_OK;
}

// Waits until the host closes its end of `ready`, as it does once it takes
// requests or when it ends, or until `deadline`.
status_t wait_until_ready(const FileDescriptor& ready, bigtime_t deadline)
{
	while (true) {
		bigtime_t left = deadline - system_time();
		if (left <= 0)
			return B_TIMED_OUT;
		struct pollfd poller = {ready.Get(), POLLIN, 0};
		int polled = poll(&poller, 1, int((left + 999) / 1000));
		if (polled < 0 && errno != EINTR)
			return B_ERROR;
		if (polled <= 0)
			continue;
		char byte;
		ssize_t got = read(ready.Get(), &byte, 1);
		if (got == 0)
			return B_OK;
		if (got < 0 && errno != EINTR && errno != EAGAIN)
			return B_ERROR;
	}
}

// Starts a host unless one takes connections, and waits until it says it
// does (or has ended before), or until `deadline`. *told becomes true when a
// failure has been said.
status_t start_host(const std::string& runtime, const std::string& log, bigtime_t deadline,
                    bool* told)
{
	FileDescriptor lock;
	status_t status = lock_host_start(runtime, &lock, deadline);
	if (status != B_OK)
		return status;
	// The program that held the lock before may have started one.
	FileDescriptor probe;
	status = connect_to_host(socket_path_in(runtime), &probe, deadline);
	if (status != B_ENTRY_NOT_FOUND)
		return status;

	std::string program;
	std::vector<std::string> candidates = host_program_candidates();
	for (const std::string& candidate : candidates) {
		if (program.empty() && access(candidate.c_str(), X_OK) == 0)
			program = clean_program_path(candidate);
	}
	if (program.empty()) {
		fprintf(stderr, "BDeskbar: no Deskbar host program at %s or %s\n",
		        candidates.empty() ? "?" : candidates[0].c_str(),
		        candidates.empty() ? "?" : candidates[1].c_str());
		*told = true;
		return B_LAUNCH_FAILED_APP_NOT_FOUND;
	}
	std::string error;
	FileDescriptor ready;
	status = spawn_host(program, log, &ready, &error);
	if (status != B_OK) {
		fprintf(stderr, "BDeskbar: cannot start the Deskbar host: %s\n", error.c_str());
		*told = true;
		return status;
	}
	// The request itself then tells whether it listens: a host that let go
	// of the pipe without listening has ended.
	return wait_until_ready(ready, deadline);
}

// A word as a shell reads it back: quoted unless it is plain.
std::string shell_word(const std::string& word)
{
	if (!word.empty() &&
	    word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
	                           "/._-+=:,@") == std::string::npos)
		return word;
	std::string quoted = "'";
	for (char c : word)
		quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return quoted + "'";
}

// Without a display, an item in a headless host is seen by nobody: says
// where it went and how to reach it, by the host's commands as they are
// installed.
void tell_headless(const BMessage& reply)
{
	bool headless = false;
	const char* command = NULL;
	if (display_available() || reply.FindBool("headless", &headless) != B_OK || !headless ||
	    reply.FindString("command", &command) != B_OK)
		return;
	std::string host = shell_word(command);
	fprintf(stderr,
	        "BDeskbar: there is no display (DISPLAY, WAYLAND_DISPLAY), so the item is in a "
	        "headless Deskbar: \"%s items\" lists it; \"%s press ITEM primary\", \"%s menu\" and "
	        "\"%s choose LABEL...\" use its menu; \"%s quit\" ends the host\n",
	        host.c_str(), host.c_str(), host.c_str(), host.c_str(), host.c_str());
}

// A host that is quitting (its last item went, or a logout) refuses what it
// is asked; once it has let go of its lock, a new one can be started. It
// ends within its own quit deadline, and nothing of it tells a waiter when,
// so its lock is tried again every few milliseconds.
status_t wait_until_host_ends(const std::string& path, bigtime_t deadline)
{
	FileDescriptor lock(open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!lock.IsValid())
		return B_ENTRY_NOT_FOUND;
	while (flock(lock.Get(), LOCK_SH | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR)
			return B_ERROR;
		if (system_time() >= deadline)
			return B_TIMED_OUT;
		snooze(10000);
	}
	return B_ENTRY_NOT_FOUND;
}

// Sends the request; when no host runs, starts one first, since on BeOS the
// Deskbar is always there. *told becomes true when a failure has been said.
status_t ask_starting_host(const BMessage& request, BMessage* reply, bool* told)
{
	std::string runtime;
	status_t status = get_runtime_directory(&runtime);
	if (status != B_OK) {
		// No host of this user's can be reached, nor started, there.
		fprintf(stderr, "%s: %s\n", program_invocation_short_name,
		        describe_runtime_directory_problem(status).c_str());
		*told = true;
		return status;
	}
	// Said here, where a person started the program, as well as in the
	// host's log: the item comes, but keeps none of its choices.
	check_settings_directory();
	// The runtime folder, found sound once, serves every step below.
	const std::string socketPath = socket_path_in(runtime);
	status = send_deskbar_request(socketPath, request, reply);
	// A host that is quitting refuses the request, or hangs up on it when it
	// ends first; once it has ended, another is started for the request.
	int32 verdict = B_OK;
	if (status == B_BUSTED_PIPE || status == B_IO_ERROR ||
	    (status == B_OK && reply->FindInt32("error", &verdict) == B_OK &&
	     verdict == B_SHUTTING_DOWN))
		status = wait_until_host_ends(socketPath, system_time() + kDeskbarStartTimeout);
	if (status == B_ENTRY_NOT_FOUND) {
		std::string log = runtime + "/deskbar.log";
		status = start_host(runtime, log, system_time() + kDeskbarStartTimeout, told);
		if (status == B_OK)
			status = send_deskbar_request(socketPath, request, reply);
		if (status == B_ENTRY_NOT_FOUND) {
			fprintf(stderr,
			        "BDeskbar: the Deskbar host ended before it took requests; see its log, %s\n",
			        log.c_str());
			*told = true;
			status = B_LAUNCH_FAILED;
		}
	}
	if (status == B_TIMED_OUT) {
		fprintf(stderr, "BDeskbar: no Deskbar host answers in time; see its log, %s/deskbar.log\n",
		        runtime.c_str());
		*told = true;
	}
	return status;
}

} // namespace

bool display_available()
{
	for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
		const char* value = getenv(name);
		if (value != NULL && value[0] != '\0')
			return true;
	}
	return false;
}

status_t deskbar_socket_path(std::string* path)
{
	std::string runtime;
	status_t status = get_runtime_directory(&runtime);
	if (status != B_OK)
		return status;
	*path = socket_path_in(runtime);
	return B_OK;
}

status_t send_deskbar_message(int socket, const BMessage& message)
{
	ssize_t size = message.FlattenedSize();
	if (size <= 0 || size_t(size) > kDeskbarMaxPacket)
		return B_BAD_VALUE;
	std::vector<char> flat(size);
	status_t status = message.Flatten(flat.data(), size);
	if (status != B_OK)
		return status;
	ssize_t sent;
	do {
		sent = send(socket, flat.data(), flat.size(), MSG_NOSIGNAL);
	} while (sent < 0 && errno == EINTR);
	if (sent != size)
		return sent < 0 ? status_t(B_IO_ERROR) : status_t(B_PARTIAL_WRITE);
	return B_OK;
}

status_t receive_deskbar_message(int socket, BMessage* message)
{
	// Peek at the packet's size first, so that a packet is never cut short
	// and a huge one costs no memory.
	ssize_t size;
	do {
		size = recv(socket, NULL, 0, MSG_PEEK | MSG_TRUNC);
	} while (size < 0 && errno == EINTR);
	if (size < 0)
		return errno == EAGAIN ? status_t(B_WOULD_BLOCK) : status_t(B_IO_ERROR);
	if (size == 0)
		return B_BUSTED_PIPE;
	if (size_t(size) > kDeskbarMaxPacket) {
		// Taken off the queue all the same, but for one byte cut off unread:
		// a socket closed with packets still queued resets its peer's side,
		// which would lose the answer to this one.
		char first;
		while (recv(socket, &first, 1, 0) < 0 && errno == EINTR) {
		}
		return B_BAD_DATA;
	}
	std::vector<char> flat(size);
	ssize_t got;
	do {
		got = recv(socket, flat.data(), flat.size(), 0);
	} while (got < 0 && errno == EINTR);
	if (got != size)
		return B_IO_ERROR;
	return message->Unflatten(flat.data(), got);
}

status_t send_deskbar_request(const BMessage& request, BMessage* reply, bigtime_t answerTimeout)
{
	std::string path;
	status_t status = deskbar_socket_path(&path);
	if (status != B_OK)
		return status;
	return send_deskbar_request(path, request, reply, answerTimeout);
}

status_t send_deskbar_request(const std::string& socketPath, const BMessage& request,
                              BMessage* reply, bigtime_t answerTimeout)
{
	bigtime_t deadline = system_time() + kDeskbarAnswerTimeout;
	FileDescriptor fd;
	status_t status = connect_to_host(socketPath, &fd, deadline);
	if (status != B_OK)
		return status;
	status = send_deskbar_message(fd.Get(), request);
	if (status != B_OK)
		return status;

	BMessage acknowledgement;
	status = wait_for_packet(fd.Get(), deadline);
	if (status == B_OK)
		status = receive_deskbar_message(fd.Get(), &acknowledgement);
	if (status != B_OK)
		return status;
	if (acknowledgement.what != kDeskbarAcknowledge)
		return B_BAD_REPLY;

	// The host has the request; it may take minutes (a scan), and ends the
	// wait by answering or by hanging up, unless the caller bounds it.
	status = wait_for_packet(fd.Get(), answerTimeout == B_INFINITE_TIMEOUT
	                                       ? B_INFINITE_TIMEOUT
	                                       : system_time() + answerTimeout);
	if (status == B_TIMED_OUT)
		return B_BUSY;
	if (status == B_OK)
		status = receive_deskbar_message(fd.Get(), reply);
	if (status != B_OK)
		return status;
	return reply->what == kDeskbarReply ? status_t(B_OK) : status_t(B_BAD_REPLY);
}

} // namespace BPrivate

using namespace BPrivate;

// The host's verdict, or why there is none.
static status_t host_verdict(status_t status, const BMessage& reply)
{
	if (status != B_OK)
		return status;
	int32 verdict;
	if (reply.FindInt32("error", &verdict) != B_OK)
		return B_BAD_REPLY;
	return verdict;
}

BDeskbar::BDeskbar() {}

BDeskbar::~BDeskbar() {}

// An item that did not get into a Deskbar is the program's failure, whatever
// its main returns: it is said in one line, and the program ends with
// status 1.
static status_t fail_item(status_t status, const char* reason, bool told)
{
	if (!told)
		fprintf(stderr, "BDeskbar: the item was not put into the Deskbar: %s\n", reason);
	fail_program();
	return status;
}

status_t BDeskbar::AddItem(entry_ref* addOn, int32* id)
{
	if (addOn == NULL)
		return fail_item(B_BAD_VALUE, "no add-on was named", false);
	BPath path;
	status_t status = path.SetTo(addOn);
	if (status != B_OK) {
		std::string reason = "its file cannot be found (" + describe_status(status) + ")";
		return fail_item(status, reason.c_str(), false);
	}

	BMessage request(kDeskbarAddItem);
	request.AddString("path", path.Path());
	BMessage reply;
	bool told = false;
	status_t asked = ask_starting_host(request, &reply, &told);
	status = host_verdict(asked, reply);
	if (status == B_OK && id != NULL)
		*id = reply.FindInt32("id");
	// Already on the shelf (brought back from its archive, say) is where the
	// user must look for it too.
	if (status == B_OK || status == B_NAME_IN_USE) {
		tell_headless(reply);
		return status;
	}
	// The host's own words where it refused, else what went wrong on the
	// way to it.
	const char* message = NULL;
	std::string reason = asked == B_OK && reply.FindString("message", &message) == B_OK
	                         ? std::string(message)
	                         : "the Deskbar host did not take it (" + describe_status(status) + ")";
	return fail_item(status, reason.c_str(), told);
}

status_t BDeskbar::RemoveItem(const char* name)
{
	if (name == NULL)
		return B_BAD_VALUE;
	BMessage request(kDeskbarRemoveItem);
	request.AddString(kItemNameField, name);
	BMessage reply;
	return host_verdict(send_deskbar_request(request, &reply), reply);
}
