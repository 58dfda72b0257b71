/*
 * Keeps the process-wide set of drive nodes that are held, and wakes registered eventfds when a
 * hold ends. One mutex guards both the set and the listeners, so every function here can be called
 * from different threads.
 */
#include <DriveHolds.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace BPrivate {

namespace {

struct Holds
{
	std::mutex lock;
	// A set, not a count: holding a node twice is still one hold, and a single release ends it.
	std::set<std::string> held;
	std::vector<int> listeners;
};

// Made once and never destroyed: a keeper may still pass while the process
// exits.
Holds& State()
{
	static Holds* sHolds = new Holds;
	return *sHolds;
}

} // namespace

void set_drive_held(const std::string& node, bool held)
{
	Holds& holds = State();
	std::lock_guard<std::mutex> locker(holds.lock);
	if (held) {
		holds.held.insert(node);
		return;
	}
	// Releasing a node that was not held wakes nobody.
	if (holds.held.erase(node) == 0)
		return;
	const uint64_t one = 1;
	// Written under the lock, so once remove_drive_release_listener returns, no further write goes
	// to that descriptor.
	for (int listener : holds.listeners) {
		// A full eventfd is awake already.
		ssize_t written = write(listener, &one, sizeof(one));
		(void)written;
	}
}

bool drive_is_held(const std::string& node)
{
	Holds& holds = State();
	std::lock_guard<std::mutex> locker(holds.lock);
	return holds.held.count(node) != 0;
}

void add_drive_release_listener(int eventFd)
{
	Holds& holds = State();
	std::lock_guard<std::mutex> locker(holds.lock);
	holds.listeners.push_back(eventFd);
}

void remove_drive_release_listener(int eventFd)
{
	Holds& holds = State();
	std::lock_guard<std::mutex> locker(holds.lock);
	holds.listeners.erase(std::remove(holds.listeners.begin(), holds.listeners.end(), eventFd),
	                      holds.listeners.end());
}

} // namespace BPrivate
