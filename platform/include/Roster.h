#ifndef _BE_INCLUDE_ROSTER_H
#define _BE_INCLUDE_ROSTER_H

#include <Entry.h>
#include <OS.h>

#define B_MIME_TYPE_LENGTH 256

// Launch flags, as the "BEOS:APP_FLAGS" resource holds them.
enum {
	B_SINGLE_LAUNCH = 0x0,
	B_MULTIPLE_LAUNCH = 0x1,
	B_EXCLUSIVE_LAUNCH = 0x2,
	B_LAUNCH_MASK = 0x3,
	B_BACKGROUND_APP = 0x4,
	B_ARGV_ONLY = 0x8
};

struct app_info
{
	app_info();
	~app_info();

	thread_id thread;
	team_id team;
	uint32 flags;
	entry_ref ref;
	char signature[B_MIME_TYPE_LENGTH];
};

// Knows the applications and add-ons of this process by their signatures.
class BRoster
{
public:
	BRoster();
	~BRoster();

	// The file of the image, among those loaded in this process (the running
	// program's own file included), whose "BEOS:APP_SIG" resource is signature.
	status_t FindApp(const char* signature, entry_ref* app) const;
};

extern const BRoster* be_roster;

#endif
