#ifndef _BE_DESKBAR_HOST_LOG_H
#define _BE_DESKBAR_HOST_LOG_H

#include <mutex>
#include <string>
#include <thread>

#include <FileDescriptor.h>
#include <SupportDefs.h>

namespace BPrivate {

// A log file that stays small however often a line comes again: a line
// repeated is written once, then counted ("last line repeated N times",
// written before the next other line or at Close); before the file would
// grow past kRotateSize it is moved to FILE.1, replacing the one there.
class LineLog
{
public:
	static constexpr off_t kRotateSize = 1 << 20;

	LineLog();
	~LineLog();

	// Appends to FILE, made 0600 when missing; only a regular file, never
	// waited for. With noFollow, a link in FILE's place is refused.
	status_t Open(const std::string& path, std::string* error, bool noFollow = false);
	// One line, without its line break.
	void Write(const std::string& line);
	// Writes the count of a repeat still pending, and closes the file.
	void Close();

private:
	void _Put(const std::string& text);
	void _FlushRepeats();

	std::string fPath;
	bool fNoFollow;
	FileDescriptor fFile;
	off_t fSize;
	std::string fLast;
	bool fHasLast;
	int64 fRepeats;
};

// The host's own output into a LineLog: standard output and standard error
// (of every thread, the items' included) become a pipe that a thread of its
// own reads line by line.
class HostLog
{
public:
	HostLog();
	~HostLog();

	status_t Start(const std::string& path, std::string* error, bool noFollow = false);
	// Writes what is still in the pipe and closes the file; standard output
	// and error then go nowhere. From any thread; once is enough.
	void Stop();

private:
	void _Run();

	LineLog fLog;
	FileDescriptor fReadFD;
	// Written once to end the thread.
	FileDescriptor fStopFD;
	FileDescriptor fStopReadFD;
	std::thread fThread;
	std::mutex fStopLock;
};

} // namespace BPrivate

#endif
