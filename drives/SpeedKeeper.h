#ifndef VELARION_DRIVES_SPEED_KEEPER_H
#define VELARION_DRIVES_SPEED_KEEPER_H

#include <OS.h>
#include <SupportDefs.h>

#include <string>

// The keeper: once a second it sends every drive of the table its stored
// factor (storing and saving the drive's maximum first when none is stored)
// and marks in each submenu the first listed factor at or above the speed
// the drive reports. It holds cd_lock for each whole pass, and never while it
// pauses.
//
// A drive whose maximum reads as factor 0 (it cannot be read yet: no access,
// busy) is sent its maximum (0xFFFF) and nothing is stored, so that the next
// pass reads it again; a stored 0 counts as no stored factor, like -1.

// Starts a view's keeper thread ("AutoUpdate_func", priority 10, the view as
// its argument), with the semaphore that its pause waits on. Returns its
// thread id, negative when it cannot be started.
thread_id StartAutoUpdate(void* view);

// The keeper thread's entry; the argument is not used. Runs until
// StopAutoUpdate; a thread not started by StartAutoUpdate ends at once.
int32 AutoUpdate_func(void* view);

// Deletes the keeper's semaphore, which cuts its pause short, and waits until
// it has ended: it ends between passes, never inside one. Works as well when
// the keeper has not started running yet. Call it holding neither cd_lock
// nor settings_lock.
void StopAutoUpdate(thread_id keeper);

// One pass that applies every drive's stored factor; one pass that marks
// every drive's current speed. Called with cd_lock held.
void SetSpeeds();
void UpdateSpeeds();

// Keeps the keeper off one drive, by its raw device path, for as long as it
// lives: passes neither set nor read back that drive. Taking it waits until a
// pass that is using a drive has finished with it. Holds may nest. Take it
// holding neither cd_lock nor settings_lock: the pass it waits for may need
// them.
class DriveHold
{
public:
	explicit DriveHold(const char* path);
	~DriveHold();

	DriveHold(const DriveHold&) = delete;
	DriveHold& operator=(const DriveHold&) = delete;

private:
	std::string fPath;
};

// The speed probe of a drive (ScanSpeedATAPI) with the keeper held off the
// drive for the whole probe, so that no pass changes what it reads back; each
// factor is set as the keeper sets it, SET STREAMING included.
int ProbeHeldDrive(const char* path, int* list);

// The speed task: one SET CD SPEED on a descriptor, on a thread of its own
// ("set_speed", priority 80), which then closes the descriptor. The caller
// gives up the descriptor with the call, whether or not the task starts.
// Given the drive's raw device path, the task sets the speed as the keeper
// does, with SET STREAMING after it for a DVD or BD (drives/DriveMedium.h).
struct speed_task
{
	int32 fd;
	int32 factor;
	// empty: SET CD SPEED alone
	std::string path = std::string();
};

void SetSpeedAsync(int fd, int factor, const char* path = NULL);
int32 set_speed_async_func(void* task);

#endif
