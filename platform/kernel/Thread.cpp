// Be threads on POSIX threads.
//
// Every spawned thread is a detached pthread, so a thread that nobody waits
// for leaves nothing of the host behind. What wait_for_thread needs after a
// thread has ended (its exit value) stays in a small record; the records of
// threads that ended without being waited for are kept for a bounded number
// of later threads only, as the kernel keeps a bounded list of dead threads.
//
// Lock order: sTableLock, then a record's fLock.

#include <OS.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The host's thread name holds 15 bytes and the terminating NUL.
const size_t kHostNameLength = 15;
const size_t kDeadThreadsKept = 256;
const char* const kDefaultName = "user thread";

enum thread_state { kSuspended, kRunning, kExited };

struct ThreadRecord
{
	thread_id fId = -1;
	thread_func fFunction = nullptr;
	void* fData = nullptr;
	int32 fPriority = B_NORMAL_PRIORITY;

	std::mutex fLock;
	std::condition_variable fStateChanged;
	thread_state fState = kSuspended;
	status_t fExitValue = B_OK;
	std::string fName;
	// valid while fState is not kExited: the thread cannot end before it
	// has taken fLock to say so
	pthread_t fHandle{};
};

// Threads that nobody waits for may still run while the process exits, so
// the table is never destroyed.
struct ThreadTable
{
	std::mutex fLock;
	std::map<thread_id, std::shared_ptr<ThreadRecord>> fThreads;
	// ended, not yet waited for; oldest first
	std::deque<thread_id> fDeadThreads;
};

ThreadTable& sTable = *new ThreadTable;
std::mutex& sTableLock = sTable.fLock;
std::map<thread_id, std::shared_ptr<ThreadRecord>>& sThreads = sTable.fThreads;
std::deque<thread_id>& sDeadThreads = sTable.fDeadThreads;

std::atomic<thread_id> sNextId{1};
thread_local thread_id sCurrentThread = -1;

thread_id allocate_id()
{
	thread_id id = sNextId.fetch_add(1);
	if (id <= 0) {
		// Wrapped after two billion threads; ids stay positive.
		sNextId.store(2);
		id = 1;
	}
	return id;
}

std::shared_ptr<ThreadRecord> find_record(thread_id id)
{
	std::lock_guard<std::mutex> tableLocker(sTableLock);
	auto found = sThreads.find(id);
	if (found == sThreads.end())
		return nullptr;
	return found->second;
}

std::string be_name(const char* name)
{
	std::string result = name != nullptr ? name : kDefaultName;
	if (result.size() > B_OS_NAME_LENGTH - 1)
		result.resize(B_OS_NAME_LENGTH - 1);
	return result;
}

void set_host_name(pthread_t handle, const std::string& name)
{
	pthread_setname_np(handle, name.substr(0, kHostNameLength).c_str());
}

// An unprivileged process cannot raise a thread above the process's own
// level, so priorities above normal run at normal; lower ones get a higher
// nice value, and the idle priority the idle policy. Failures leave the thread
// as it was: a priority is a wish, not a guarantee.
void apply_priority(int32 priority)
{
	if (priority <= B_IDLE_PRIORITY) {
		sched_param parameters{};
		parameters.sched_priority = 0;
		pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters);
		return;
	}

	// A thread inherits the policy of the one that spawned it; an idle
	// spawner must not make every thread it starts idle too.
	int policy;
	sched_param parameters{};
	if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0 && policy != SCHED_OTHER) {
		parameters.sched_priority = 0;
		pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
	}

	errno = 0;
	int base = getpriority(PRIO_PROCESS, getpid());
	if (base == -1 && errno != 0)
		return;
	int nice = base;
	if (priority < B_NORMAL_PRIORITY)
		nice = std::min(19, base + (B_NORMAL_PRIORITY - priority));
	pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
	setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void* thread_entry(void* argument)
{
	std::shared_ptr<ThreadRecord> record;
	{
		auto* handedOver = static_cast<std::shared_ptr<ThreadRecord>*>(argument);
		record = std::move(*handedOver);
		delete handedOver;
	}
	sCurrentThread = record->fId;
	apply_priority(record->fPriority);

	{
		std::unique_lock<std::mutex> locker(record->fLock);
		record->fStateChanged.wait(locker, [&] { return record->fState != kSuspended; });
	}

	status_t exitValue = record->fFunction(record->fData);

	std::lock_guard<std::mutex> tableLocker(sTableLock);
	{
		std::lock_guard<std::mutex> locker(record->fLock);
		record->fState = kExited;
		record->fExitValue = exitValue;
	}
	record->fStateChanged.notify_all();

	sDeadThreads.push_back(record->fId);
	if (sDeadThreads.size() > kDeadThreadsKept) {
		sThreads.erase(sDeadThreads.front());
		sDeadThreads.pop_front();
	}
	return nullptr;
}

} // namespace

thread_id spawn_thread(thread_func function, const char* name, int32 priority, void* data)
{
	if (function == nullptr)
		return B_BAD_VALUE;

	auto record = std::make_shared<ThreadRecord>();
	record->fId = allocate_id();
	record->fFunction = function;
	record->fData = data;
	record->fPriority = priority;
	record->fName = be_name(name);

	pthread_attr_t attributes;
	if (pthread_attr_init(&attributes) != 0)
		return B_NO_MORE_THREADS;
	pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);

	auto* handedOver = new std::shared_ptr<ThreadRecord>(record);
	pthread_t handle;
	int error = pthread_create(&handle, &attributes, thread_entry, handedOver);
	pthread_attr_destroy(&attributes);
	if (error != 0) {
		delete handedOver;
		return B_NO_MORE_THREADS;
	}
	record->fHandle = handle;
	set_host_name(handle, record->fName);

	std::lock_guard<std::mutex> tableLocker(sTableLock);
	sThreads[record->fId] = record;
	return record->fId;
}

status_t resume_thread(thread_id thread)
{
	std::shared_ptr<ThreadRecord> record = find_record(thread);
	if (!record)
		return B_BAD_THREAD_ID;
	{
		std::lock_guard<std::mutex> locker(record->fLock);
		if (record->fState != kSuspended)
			return B_BAD_THREAD_STATE;
		record->fState = kRunning;
	}
	record->fStateChanged.notify_all();
	return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t* returnValue)
{
	if (thread == sCurrentThread && thread >= 0)
		return B_NOT_ALLOWED;
	std::shared_ptr<ThreadRecord> record = find_record(thread);
	if (!record)
		return B_BAD_THREAD_ID;

	status_t exitValue;
	{
		std::unique_lock<std::mutex> locker(record->fLock);
		if (record->fState == kSuspended) {
			// Waiting for a thread that was never started starts it, or the
			// wait could never end.
			record->fState = kRunning;
			record->fStateChanged.notify_all();
		}
		record->fStateChanged.wait(locker, [&] { return record->fState == kExited; });
		exitValue = record->fExitValue;
	}

	{
		std::lock_guard<std::mutex> tableLocker(sTableLock);
		auto dead = std::find(sDeadThreads.begin(), sDeadThreads.end(), thread);
		if (dead != sDeadThreads.end()) {
			sDeadThreads.erase(dead);
			sThreads.erase(thread);
		}
	}

	if (returnValue != nullptr)
		*returnValue = exitValue;
	return B_OK;
}

thread_id find_thread(const char* name)
{
	if (name == nullptr) {
		// Threads that the host made (the main thread among them) get an id
		// the first time they ask.
		if (sCurrentThread < 0)
			sCurrentThread = allocate_id();
		return sCurrentThread;
	}

	std::lock_guard<std::mutex> tableLocker(sTableLock);
	for (const auto& [id, record] : sThreads) {
		std::lock_guard<std::mutex> locker(record->fLock);
		if (record->fState != kExited && record->fName == name)
			return id;
	}
	return B_NAME_NOT_FOUND;
}

status_t snooze(bigtime_t microseconds)
{
	if (microseconds <= 0)
		return B_OK;
	timespec remaining;
	remaining.tv_sec = static_cast<time_t>(microseconds / 1000000);
	remaining.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
	while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
	}
	return B_OK;
}

bigtime_t system_time()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
