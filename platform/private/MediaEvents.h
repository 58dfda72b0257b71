#ifndef _BE_PRIVATE_MEDIA_EVENTS_H
#define _BE_PRIVATE_MEDIA_EVENTS_H

// The kernel's own word that a drive's disc changed: the block layer's
// media-change event (a uevent with DISK_MEDIA_CHANGE=1), sent when the
// kernel itself polls the drive, as a desktop's udev has it do. A kernel that
// polls also takes the drive's UNIT ATTENTION for itself, so this is the
// only sign of the change that reaches the real-drive driver then.

#include <SupportDefs.h>

#include <sys/types.h>

#include <map>
#include <mutex>

namespace BPrivate {

// Reads one kernel uevent ("ACTION@DEVPATH" and then "KEY=VALUE" texts, each
// ended by NUL). True when it tells a media change of a block device, whose
// number it gives.
bool parse_media_change_event(const char* message, size_t length, dev_t& device);

class MediaEvents
{
public:
	// The process's listener on the kernel's uevent socket, opened at its
	// first use; one that cannot be opened counts nothing.
	static MediaEvents& Kernel();

	// How many media changes of the device the kernel has told of, counting
	// everything received since the listener opened; a lost event counts as
	// a change of every device.
	uint64 Changes(dev_t device);

private:
	MediaEvents();
	void _Drain();

	std::mutex fLock;
	int fSocket;
	std::map<dev_t, uint64> fChanges;
	uint64 fLost = 0;
};

} // namespace BPrivate

#endif
