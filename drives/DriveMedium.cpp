#include "drives/DriveMedium.h"

#include <Autolock.h>
#include <Drivers.h>
#include <Locker.h>

#include <map>
#include <string>

#include "device/ATAPI.h"

namespace {

struct Medium
{
	// false until GET CONFIGURATION answered (or refused) for this disc
	bool known = false;
	drive_medium kind = kMediumNone;
	// the drive answered SET STREAMING with ILLEGAL REQUEST
	bool streamingRefused = false;
};

// Made once and never destroyed: a keeper may still pass while the process
// exits.
struct Media
{
	BLocker lock{"drive media"};
	std::map<std::string, Medium> byPath;
};

Media& State()
{
	static Media* sMedia = new Media;
	return *sMedia;
}

// What the drive at path holds, read anew only when nothing is known of
// its disc. A drive that fails GET CONFIGURATION in any way (an old CD-ROM
// that does not know it, a disc it cannot read) counts as holding no DVD
// until its disc changes: asking again at every pass would cost it a command
// and a status line each second, for ever. Only a command that never got to
// the drive (it could not be opened, or another program holds it) leaves the
// disc unknown.
Medium Learn(const char* path, int fd)
{
	status_t status = B_OK;
	if (ioctl(fd, B_GET_MEDIA_STATUS, &status, sizeof(status)) != 0)
		status = B_OK;

	Media& media = State();
	{
		BAutolock locker(media.lock);
		Medium& medium = media.byPath[path];
		if (status == B_DEV_MEDIA_CHANGED || status == B_DEV_NO_MEDIA)
			medium = Medium();
		if (status == B_DEV_NO_MEDIA)
			medium.known = true;
		if (medium.known)
			return medium;
	}

	bool unreachable = false;
	const int profile = GetProfileATAPI(fd, NULL, &unreachable);
	Medium learnt;
	learnt.known = !unreachable;
	learnt.kind = profile >= 0 ? MediumOfProfile(profile) : kMediumNone;
	if (learnt.known) {
		BAutolock locker(media.lock);
		media.byPath[path] = learnt;
	}
	return learnt;
}

void RememberRefusal(const char* path)
{
	Media& media = State();
	BAutolock locker(media.lock);
	Medium& medium = media.byPath[path];
	// A disc changed meanwhile is a new chance.
	if (medium.known)
		medium.streamingRefused = true;
}

} // namespace

int SetDriveSpeed(const char* path, int fd, int factor)
{
	const Medium medium = Learn(path, fd);
	const int result = SetSpeedATAPI(fd, factor);
	const bool streams = medium.kind == kMediumDVD || medium.kind == kMediumBD;
	if (streams && !medium.streamingRefused) {
		bool refused = false;
		SetStreamingATAPI(fd, factor, &refused);
		if (refused)
			RememberRefusal(path);
	}
	return result;
}
