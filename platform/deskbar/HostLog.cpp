#include "HostLog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

// A "line" that never ends is cut here, so that it cannot fill the memory.
const size_t kMaxLine = size_t(64) * 1024;

bool write_all(int fd, const char* bytes, size_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, bytes, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		bytes += n;
		size -= size_t(n);
	}
	return true;
}

} // namespace

#pragma mark - LineLog

LineLog::LineLog() : fNoFollow(false), fSize(0), fHasLast(false), fRepeats(0) {}

LineLog::~LineLog()
{
	Close();
}

status_t LineLog::Open(const std::string& path, std::string* error, bool noFollow)
{
	const int fd = open_regular_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600, noFollow);
	fFile.Reset(fd >= 0 ? fd : -1);
	struct stat st;
	status_t status = fd;
	if (fd >= 0)
		status = fstat(fd, &st) == 0 ? B_OK : status_for_host_error(errno);
	if (status != B_OK) {
		*error = "cannot write the log " + path + ": " +
		         (status == B_LINK_LIMIT ? "it is a symbolic link, which is never followed there"
		                                 : regular_file_problem(status)) +
		         "; remove it and start again";
		fFile.Reset();
		return B_ERROR;
	}
	fPath = path;
	fNoFollow = noFollow;
	fSize = st.st_size;
	return B_OK;
}

void LineLog::Write(const std::string& line)
{
	if (fHasLast && line == fLast) {
		fRepeats++;
		return;
	}
	_FlushRepeats();
	fLast = line;
	fHasLast = true;
	_Put(line + "\n");
}

void LineLog::Close()
{
	if (!fFile.IsValid())
		return;
	_FlushRepeats();
	fFile.Reset();
}

void LineLog::_FlushRepeats()
{
	if (fRepeats == 0)
		return;
	char text[64];
	snprintf(text, sizeof(text), "last line repeated %lld times\n", (long long)fRepeats);
	fRepeats = 0;
	_Put(text);
}

void LineLog::_Put(const std::string& text)
{
	if (!fFile.IsValid())
		return;
	if (fSize > 0 && fSize + off_t(text.size()) > kRotateSize) {
		// A reader following FILE sees it start again; the older lines are
		// in FILE.1 until the next move replaces them.
		std::string older = fPath + ".1";
		int fd = -1;
		if (rename(fPath.c_str(), older.c_str()) == 0)
			fd = open_regular_file(fPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0600,
			                       fNoFollow);
		if (fd >= 0) {
			fFile.Reset(fd);
			fSize = 0;
		}
	}
	if (write_all(fFile.Get(), text.data(), text.size()))
		fSize += off_t(text.size());
}

#pragma mark - HostLog

HostLog::HostLog() {}

HostLog::~HostLog()
{
	Stop();
}

status_t HostLog::Start(const std::string& path, std::string* error, bool noFollow)
{
	if (fLog.Open(path, error, noFollow) != B_OK)
		return B_ERROR;
	int output[2];
	int stop[2];
	if (pipe2(output, O_CLOEXEC) != 0) {
		*error = std::string("cannot make the log's pipe: ") + strerror(errno);
		return B_ERROR;
	}
	FileDescriptor outputWrite(output[1]);
	fReadFD.Reset(output[0]);
	if (pipe2(stop, O_CLOEXEC) != 0) {
		*error = std::string("cannot make the log's pipe: ") + strerror(errno);
		return B_ERROR;
	}
	fStopReadFD.Reset(stop[0]);
	fStopFD.Reset(stop[1]);

	fflush(stdout);
	fflush(stderr);
	if (dup2(outputWrite.Get(), STDOUT_FILENO) < 0 || dup2(outputWrite.Get(), STDERR_FILENO) < 0) {
		*error = std::string("cannot send the output to the log: ") + strerror(errno);
		return B_ERROR;
	}
	// Each line reaches the file when it is written, not when a buffer fills.
	setvbuf(stdout, NULL, _IOLBF, 0);
	fThread = std::thread(&HostLog::_Run, this);
	return B_OK;
}

void HostLog::Stop()
{
	std::lock_guard<std::mutex> guard(fStopLock);
	if (!fThread.joinable())
		return;
	fflush(stdout);
	fflush(stderr);
	int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (nowhere >= 0) {
		dup2(nowhere, STDOUT_FILENO);
		dup2(nowhere, STDERR_FILENO);
		close(nowhere);
	}
	// A child that inherited the pipe may keep it open: the thread is told to
	// end, after what is in the pipe, rather than left to wait for its end.
	write_all(fStopFD.Get(), "", 1);
	fThread.join();
	fLog.Close();
}

void HostLog::_Run()
{
	std::string pending;
	char buffer[4096];
	bool stopping = false;
	for (;;) {
		struct pollfd fds[2] = {{fReadFD.Get(), POLLIN, 0}, {fStopReadFD.Get(), POLLIN, 0}};
		// Once told to stop, only what is in the pipe already is read.
		int ready = poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready < 0)
			break;
		if (!stopping && fds[1].revents != 0) {
			stopping = true;
			continue;
		}
		if (ready == 0 || fds[0].revents == 0)
			break;
		ssize_t got = read(fReadFD.Get(), buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		pending.append(buffer, size_t(got));
		size_t start = 0;
		for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
			fLog.Write(pending.substr(start, end - start));
		pending.erase(0, start);
		if (pending.size() >= kMaxLine) {
			fLog.Write(pending);
			pending.clear();
		}
	}
	if (!pending.empty())
		fLog.Write(pending);
}

} // namespace BPrivate
