/*
 * Counts the kernel's media-change uevents for each block device, so that a result of Changes()
 * that differs from an earlier one tells of a possible disc change. Each call first drains the
 * socket under fLock, parsing every message and raising the count of the device it names.
 */
#include <MediaEvents.h>

#include <KernelUevents.h>

#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace BPrivate {

namespace {

// a uevent is at most a few kilobytes
const size_t kMessageSize = 8192;

bool parse_number(const std::string& text, unsigned& value)
{
	// Nine digits at most give 999999999, which fits a 32-bit unsigned, so the loop below needs no
	// overflow check.
	if (text.empty() || text.size() > 9)
		return false;
	value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + static_cast<unsigned>(c - '0');
	}
	return true;
}

} // namespace

bool parse_media_change_event(const char* message, size_t length, dev_t& device)
{
	if (message == NULL)
		return false;
	bool block = false;
	bool changed = false;
	bool haveMajor = false;
	bool haveMinor = false;
	unsigned major = 0;
	unsigned minor = 0;
	// The first text is the header "ACTION@DEVPATH"; the others are keys.
	size_t start = strnlen(message, length) + 1;
	// Every strnlen is bounded by what is left of the message, so a last field without its NUL
	// ends at length.
	while (start < length) {
		size_t end = start + strnlen(message + start, length - start);
		std::string field(message + start, end - start);
		start = end + 1;
		size_t equals = field.find('=');
		if (equals == std::string::npos)
			continue;
		std::string key = field.substr(0, equals);
		std::string value = field.substr(equals + 1);
		if (key == "SUBSYSTEM")
			block = value == "block";
		else if (key == "DISK_MEDIA_CHANGE")
			changed = value == "1";
		else if (key == "MAJOR")
			haveMajor = parse_number(value, major);
		else if (key == "MINOR")
			haveMinor = parse_number(value, minor);
	}
	if (!block || !changed || !haveMajor || !haveMinor)
		return false;
	device = makedev(major, minor);
	return true;
}

MediaEvents& MediaEvents::Kernel()
{
	// Never deleted, so it stays usable while the process exits.
	static MediaEvents* sEvents = new MediaEvents;
	return *sEvents;
}

MediaEvents::MediaEvents() : fSocket(open_kernel_uevents()) {}

uint64 MediaEvents::Changes(dev_t device)
{
	std::lock_guard<std::mutex> locker(fLock);
	_Drain();
	auto found = fChanges.find(device);
	// A lost message could have named any device, so fLost counts for all of them: a change may be
	// reported that never was, rather than one missed.
	return fLost + (found != fChanges.end() ? found->second : 0);
}

void MediaEvents::_Drain()
{
	if (fSocket < 0)
		return;
	char message[kMessageSize];
	while (true) {
		ssize_t length = receive_kernel_uevent(fSocket, message, sizeof(message), true);
		if (length < 0) {
			// The socket's buffer ran over: whatever was lost may have been
			// a change.
			if (length == kNoBufferSpace) {
				fLost++;
				continue;
			}
			return;
		}
		dev_t device;
		if (parse_media_change_event(message, static_cast<size_t>(length), device))
			fChanges[device]++;
	}
}

} // namespace BPrivate
