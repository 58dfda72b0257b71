#include "drives/SpeedKeeper.h"

#include <Autolock.h>
#include <Menu.h>
#include <MenuItem.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <new>

#include "device/ATAPI.h"
#include "device/RawDevice.h"
#include "drives/Discovery.h"
#include "drives/DriveMedium.h"
#include "settings/Settings.h"

namespace {

const char* const kKeeperName = "AutoUpdate_func";
const int32 kKeeperPriority = B_NORMAL_PRIORITY;
// microseconds
const bigtime_t kPause = 1000000;
const char* const kSpeedTaskName = "set_speed";
const int32 kSpeedTaskPriority = 80;

// What keepers and holds share. Made once and never destroyed, so that a
// keeper still running while the process exits finds it intact.
//
// holdLock and keeperLock stand in the lock order in drives/Discovery.h.
struct KeeperState
{
	// The semaphore each keeper pauses on, by thread id; deleted to stop it.
	BLocker keeperLock{"keepers"};
	std::map<thread_id, sem_id> pauses;

	// The drives that scans hold (with a count each). A pass holds holdLock
	// for as long as it uses a drive, so that a new hold waits for it.
	BLocker holdLock{"drive holds"};
	std::map<std::string, int32> holds;
};

KeeperState& State()
{
	static KeeperState* sState = new KeeperState;
	return *sState;
}

// The calling keeper's semaphore; none (-1) once it has been asked to stop.
sem_id PauseSemaphore()
{
	KeeperState& state = State();
	BAutolock locker(state.keeperLock);
	auto found = state.pauses.find(find_thread(NULL));
	return found != state.pauses.end() ? found->second : -1;
}

// A pass's use of one drive, for as long as it lives; Granted is false when a
// scan holds the drive, and the pass then leaves it alone.
class DriveUse
{
public:
	explicit DriveUse(const char* path) : fLocker(State().holdLock)
	{
		fGranted = State().holds.count(path) == 0;
	}

	bool Granted() const { return fGranted; }

private:
	BAutolock fLocker;
	bool fGranted;
};

void HoldDrive(const char* path)
{
	KeeperState& state = State();
	BAutolock locker(state.holdLock);
	state.holds[path]++;
}

void ReleaseDrive(const char* path)
{
	KeeperState& state = State();
	BAutolock locker(state.holdLock);
	auto found = state.holds.find(path);
	if (found == state.holds.end())
		return;
	if (--found->second == 0)
		state.holds.erase(found);
}

// The factor to send: the stored one, or else the drive's maximum factor,
// stored and saved first. A maximum that reads as 0 is a failed read, not the
// drive's speed: it is not stored, and -1 (the maximum) is sent until a later
// pass reads the drive. A failed save is not retried: the factor is stored.
// False when there is no store yet.
bool FactorToSend(const char* path, int fd, int32* factor)
{
	BAutolock settingsLocker(settings_lock);
	if (SETTINGS == NULL)
		return false;
	*factor = SETTINGS->GetInt32(path, -1);
	// A stored 0 is no factor: older versions stored one for a failed read,
	// and a hand-edited settings file may hold one; the menus offer 1 and up.
	if (*factor != -1 && *factor != 0)
		return true;

	*factor = GetMaxSpeed(fd) / kReadSpeedDivisor;
	if (*factor == 0) {
		*factor = -1;
		return true;
	}
	SETTINGS->SetInt32(path, *factor);
	SETTINGS->Save(kSettingsPath);
	return true;
}

// Marks the first speed item at or above the current factor; the separator
// and "Scan..." at the end are never looked at.
void MarkCurrentSpeed(BMenu* submenu, int current)
{
	const int32 speedItems = CountSpeedItems(submenu);
	for (int32 i = 0; i < speedItems; i++) {
		BMenuItem* item = submenu->ItemAt(i);
		if (strtol(item->Label(), NULL, 10) >= current) {
			item->SetMarked(true);
			return;
		}
	}
}

// One step of a pass for each drive of the table, in table order, with the
// drive open; a drive that a scan holds or that cannot be opened is passed
// over until the next pass.
template <typename Step> void ForEachDrive(Step step)
{
	for (int32 i = 0; i < cd_count; i++) {
		const char* path = cd_table[i].path.String();
		DriveUse use(path);
		if (!use.Granted())
			continue;
		RawDevice drive(path);
		if (drive.FD() < 0)
			continue;
		step(cd_table[i], drive.FD());
	}
}

} // namespace

#pragma mark - The keeper

thread_id StartAutoUpdate(void* view)
{
	sem_id pause = create_sem(0, "keeper pause");
	if (pause < 0)
		return pause;
	thread_id keeper = spawn_thread(AutoUpdate_func, kKeeperName, kKeeperPriority, view);
	if (keeper < 0) {
		delete_sem(pause);
		return keeper;
	}
	{
		// Known before the keeper first runs.
		KeeperState& state = State();
		BAutolock locker(state.keeperLock);
		state.pauses[keeper] = pause;
	}
	resume_thread(keeper);
	return keeper;
}

int32 AutoUpdate_func(void* /*view*/)
{
	const sem_id pause = PauseSemaphore();
	// Nothing releases the semaphore: each wait ends by its time-out, or with
	// B_BAD_SEM_ID once the semaphore is deleted (or was never there), which
	// is the stop. The first look does not wait, so the first pass comes at
	// once.
	for (bigtime_t wait = 0;; wait = kPause) {
		if (acquire_sem_etc(pause, 1, B_RELATIVE_TIMEOUT, wait) == B_BAD_SEM_ID)
			break;
		// The whole pass under cd_lock: the table and its submenus stay as
		// they are until it is over.
		BAutolock tableLocker(cd_lock);
		SetSpeeds();
		UpdateSpeeds();
	}
	return 0;
}

void StopAutoUpdate(thread_id keeper)
{
	if (keeper < 0)
		return;
	sem_id pause = -1;
	{
		KeeperState& state = State();
		BAutolock locker(state.keeperLock);
		auto found = state.pauses.find(keeper);
		if (found != state.pauses.end()) {
			pause = found->second;
			state.pauses.erase(found);
		}
	}
	delete_sem(pause);
	// Waiting for a keeper that never ran starts it; it finds no semaphore
	// and ends at once.
	status_t result;
	wait_for_thread(keeper, &result);
}

void SetSpeeds()
{
	ForEachDrive([](const cd_entry& entry, int fd) {
		int32 factor;
		if (FactorToSend(entry.path.String(), fd, &factor))
			SetDriveSpeed(entry.path.String(), fd, factor);
	});
}

void UpdateSpeeds()
{
	ForEachDrive([](const cd_entry& entry, int fd) {
		const int current = GetCurSpeed(fd) / kReadSpeedDivisor;
		if (entry.submenu != NULL)
			MarkCurrentSpeed(entry.submenu, current);
	});
}

#pragma mark - Holding a drive

DriveHold::DriveHold(const char* path) : fPath(path)
{
	HoldDrive(fPath.c_str());
}

DriveHold::~DriveHold()
{
	ReleaseDrive(fPath.c_str());
}

int ProbeHeldDrive(const char* path, int* list)
{
	if (path == NULL)
		return 0;
	DriveHold hold(path);
	// Each factor tried as the keeper sends it, so that a DVD drive runs at
	// it.
	speed_setter setSpeed = [](int fd, int factor, void* drivePath) {
		return SetDriveSpeed(static_cast<const char*>(drivePath), fd, factor);
	};
	return ScanSpeedATAPI(path, list, setSpeed, const_cast<char*>(path));
}

#pragma mark - The speed task

void SetSpeedAsync(int fd, int factor, const char* path)
{
	speed_task* task = new (std::nothrow) speed_task{fd, factor, path != NULL ? path : ""};
	if (task == NULL) {
		close(fd);
		return;
	}
	thread_id thread = spawn_thread(set_speed_async_func, kSpeedTaskName, kSpeedTaskPriority, task);
	if (thread < 0) {
		// The task alone owns the record and the descriptor, and it will
		// never run: let go of both here.
		close(fd);
		delete task;
		return;
	}
	resume_thread(thread);
}

int32 set_speed_async_func(void* data)
{
	speed_task* task = static_cast<speed_task*>(data);
	if (task == NULL)
		return 0;
	if (task->path.empty())
		SetSpeedATAPI(task->fd, task->factor);
	else
		SetDriveSpeed(task->path.c_str(), task->fd, task->factor);
	close(task->fd);
	delete task;
	return 0;
}
