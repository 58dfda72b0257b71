#include "drives/SpeedKeeper.h"

#include <Autolock.h>
#include <Menu.h>
#include <MenuItem.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "device/ATAPI.h"
#include "drives/Discovery.h"
#include "drives/RawDevice.h"
#include "settings/Settings.h"

namespace {

const bigtime_t kPause = 1000000;
const int32 kSpeedTaskPriority = 80;

// What keepers and holds share. Made once and never destroyed, so that a
// keeper still running while the process exits finds it intact.
//
// Both locks are leaves: nothing else is taken while one is held.
struct KeeperState
{
	// The keepers asked to stop, by thread id. A request may come before the
	// keeper first runs; it stays until the keeper has ended.
	std::mutex stopLock;
	std::condition_variable stopRequested;
	std::set<thread_id> stopping;

	// The drives that scans hold (with a count each), and the one drive a
	// pass is using; passes run one at a time, under cd_lock.
	std::mutex holdLock;
	std::condition_variable driveFree;
	std::map<std::string, int32> holds;
	std::string inUse;
};

KeeperState& State()
{
	static KeeperState* sState = new KeeperState;
	return *sState;
}

bool StopRequested(thread_id keeper)
{
	KeeperState& state = State();
	std::lock_guard<std::mutex> guard(state.stopLock);
	return state.stopping.count(keeper) != 0;
}

// The keeper's pause: one second, or less when a stop is asked for.
bool PauseUnlessStopped(thread_id keeper)
{
	KeeperState& state = State();
	std::unique_lock<std::mutex> guard(state.stopLock);
	return state.stopRequested.wait_for(guard, std::chrono::microseconds(kPause), [&state, keeper] {
		return state.stopping.count(keeper) != 0;
	});
}

// Marks one drive as in use by a pass for as long as it lives; Granted is
// false when a scan holds the drive, and the pass then leaves it alone.
class DriveUse
{
public:
	explicit DriveUse(const char* path)
	{
		KeeperState& state = State();
		std::lock_guard<std::mutex> guard(state.holdLock);
		fGranted = state.holds.count(path) == 0;
		if (fGranted)
			state.inUse = path;
	}

	~DriveUse()
	{
		if (!fGranted)
			return;
		KeeperState& state = State();
		std::lock_guard<std::mutex> guard(state.holdLock);
		state.inUse.clear();
		state.driveFree.notify_all();
	}

	DriveUse(const DriveUse&) = delete;
	DriveUse& operator=(const DriveUse&) = delete;

	bool Granted() const { return fGranted; }

private:
	bool fGranted;
};

// The stored factor, or the drive's maximum, stored and saved first, when
// none is stored. A failed save is not retried: the factor is no longer -1.
int32 StoredFactor(const char* path, int fd)
{
	BAutolock settingsLocker(settings_lock);
	if (SETTINGS == NULL)
		return -1;
	int32 factor = SETTINGS->GetInt32(path, -1);
	if (factor == -1) {
		factor = GetMaxSpeed(fd) / kReadSpeedDivisor;
		SETTINGS->SetInt32(path, factor);
		SETTINGS->Save(kSettingsPath);
	}
	return factor;
}

// Marks the first speed item at or above the current factor; the separator
// and "Scan..." at the end are never looked at.
void MarkCurrentSpeed(BMenu* submenu, int current)
{
	const int32 speedItems = submenu->CountItems() - 2;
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

int32 AutoUpdate_func(void* /*view*/)
{
	const thread_id self = find_thread(NULL);
	while (!StopRequested(self)) {
		{
			// The whole pass under cd_lock: the table and its submenus stay
			// as they are until it is over.
			BAutolock tableLocker(cd_lock);
			SetSpeeds();
			UpdateSpeeds();
		}
		if (PauseUnlessStopped(self))
			break;
	}
	return 0;
}

void StopAutoUpdate(thread_id keeper)
{
	if (keeper < 0)
		return;
	KeeperState& state = State();
	{
		std::lock_guard<std::mutex> guard(state.stopLock);
		state.stopping.insert(keeper);
		state.stopRequested.notify_all();
	}
	// Waiting for a keeper that never ran starts it; it sees the request at
	// once and ends.
	status_t result;
	wait_for_thread(keeper, &result);

	std::lock_guard<std::mutex> guard(state.stopLock);
	state.stopping.erase(keeper);
}

void SetSpeeds()
{
	ForEachDrive([](const cd_entry& entry, int fd) {
		const int32 factor = StoredFactor(entry.path.String(), fd);
		if (factor != -1)
			SetSpeedATAPI(fd, factor);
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

void HoldDrive(const char* path)
{
	KeeperState& state = State();
	std::unique_lock<std::mutex> guard(state.holdLock);
	state.driveFree.wait(guard, [&state, path] { return state.inUse != path; });
	state.holds[path]++;
}

void ReleaseDrive(const char* path)
{
	KeeperState& state = State();
	std::lock_guard<std::mutex> guard(state.holdLock);
	auto found = state.holds.find(path);
	if (found == state.holds.end())
		return;
	if (--found->second == 0)
		state.holds.erase(found);
}

DriveHold::DriveHold(const char* path) : fPath(path)
{
	HoldDrive(fPath.c_str());
}

DriveHold::~DriveHold()
{
	ReleaseDrive(fPath.c_str());
}

#pragma mark - The speed task

void SetSpeedAsync(int fd, int factor)
{
	speed_task* task = new (std::nothrow) speed_task{fd, factor};
	if (task == NULL) {
		close(fd);
		return;
	}
	thread_id thread = spawn_thread(set_speed_async_func, "set_speed", kSpeedTaskPriority, task);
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
	SetSpeedATAPI(task->fd, task->factor);
	close(task->fd);
	delete task;
	return 0;
}
