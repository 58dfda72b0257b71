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

// The keeper thread's entry ("AutoUpdate_func", priority 10); the argument
// is the view that started it, not used. Runs until StopAutoUpdate.
int32 AutoUpdate_func(void* view);

// Asks the keeper to stop, which cuts its pause short, and waits until it has
// ended: it ends between passes, never inside one. Works as well when the
// keeper has not started running yet. Call it holding neither cd_lock nor
// settings_lock.
void StopAutoUpdate(thread_id keeper);

// One pass that applies every drive's stored factor; one pass that marks
// every drive's current speed. Called with cd_lock held.
void SetSpeeds();
void UpdateSpeeds();

// Keeps the keeper off one drive, by its raw device path: while a hold is
// taken, passes neither set nor read back that drive. Taking a hold waits
// until a pass that is using the drive has finished with it. Holds may nest
// (each HoldDrive needs its ReleaseDrive). Take it holding neither cd_lock
// nor settings_lock: the pass it waits for may need them.
void HoldDrive(const char* path);
void ReleaseDrive(const char* path);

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

// The speed task: one SET CD SPEED on a descriptor, on a thread of its own
// ("set_speed", priority 80), which then closes the descriptor. The caller
// gives up the descriptor with the call, whether or not the task starts.
struct speed_task
{
	int32 fd;
	int32 factor;
};

void SetSpeedAsync(int fd, int factor);
int32 set_speed_async_func(void* task);

#endif
