// Be counting semaphores.
//
// Each semaphore is a count guarded by its own lock; the table only maps ids
// to semaphores, so a waiter never holds the table lock while it sleeps.
// Deleting a semaphore wakes every waiter, which then reports B_BAD_SEM_ID.
//
// Lock order: sTableLock, then a semaphore's fLock.

#include <OS.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct Semaphore
{
	std::mutex fLock;
	std::condition_variable fChanged;
	int32 fCount = 0;
	bool fDeleted = false;
	std::string fName;
};

// Threads may still wait on a semaphore while the process exits, so the
// table is never destroyed.
struct SemaphoreTable
{
	std::mutex fLock;
	std::map<sem_id, std::shared_ptr<Semaphore>> fSemaphores;
};

SemaphoreTable& sTable = *new SemaphoreTable;
std::mutex& sTableLock = sTable.fLock;
std::map<sem_id, std::shared_ptr<Semaphore>>& sSemaphores = sTable.fSemaphores;
std::atomic<sem_id> sNextId{1};

std::shared_ptr<Semaphore> find_semaphore(sem_id id)
{
	std::lock_guard<std::mutex> tableLocker(sTableLock);
	auto found = sSemaphores.find(id);
	if (found == sSemaphores.end())
		return NULL;
	return found->second;
}

} // namespace

sem_id create_sem(int32 count, const char* name)
{
	if (count < 0)
		return B_BAD_VALUE;

	auto semaphore = std::make_shared<Semaphore>();
	semaphore->fCount = count;
	semaphore->fName = name != NULL ? name : "";
	if (semaphore->fName.size() > B_OS_NAME_LENGTH - 1)
		semaphore->fName.resize(B_OS_NAME_LENGTH - 1);

	std::lock_guard<std::mutex> tableLocker(sTableLock);
	sem_id id = sNextId.fetch_add(1);
	if (id <= 0)
		return B_NO_MORE_SEMS;
	sSemaphores[id] = semaphore;
	return id;
}

status_t delete_sem(sem_id id)
{
	std::shared_ptr<Semaphore> semaphore;
	{
		std::lock_guard<std::mutex> tableLocker(sTableLock);
		auto found = sSemaphores.find(id);
		if (found == sSemaphores.end())
			return B_BAD_SEM_ID;
		semaphore = found->second;
		sSemaphores.erase(found);
	}
	{
		std::lock_guard<std::mutex> locker(semaphore->fLock);
		semaphore->fDeleted = true;
	}
	semaphore->fChanged.notify_all();
	return B_OK;
}

status_t acquire_sem(sem_id id)
{
	return acquire_sem_etc(id, 1, 0, B_INFINITE_TIMEOUT);
}

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout)
{
	if (count <= 0)
		return B_BAD_VALUE;
	std::shared_ptr<Semaphore> semaphore = find_semaphore(id);
	if (!semaphore)
		return B_BAD_SEM_ID;

	// The deadline, in system_time(), or none.
	bool timed = false;
	bigtime_t deadline = 0;
	if (timeout != B_INFINITE_TIMEOUT) {
		if ((flags & B_RELATIVE_TIMEOUT) != 0) {
			if (timeout <= 0) {
				std::lock_guard<std::mutex> locker(semaphore->fLock);
				if (semaphore->fDeleted)
					return B_BAD_SEM_ID;
				if (semaphore->fCount < count)
					return B_WOULD_BLOCK;
				semaphore->fCount -= count;
				return B_OK;
			}
			bigtime_t now = system_time();
			timed = timeout < B_INFINITE_TIMEOUT - now;
			deadline = now + (timed ? timeout : 0);
		} else if ((flags & B_ABSOLUTE_TIMEOUT) != 0) {
			timed = true;
			deadline = timeout;
		}
	}

	std::unique_lock<std::mutex> locker(semaphore->fLock);
	while (!semaphore->fDeleted && semaphore->fCount < count) {
		if (!timed) {
			semaphore->fChanged.wait(locker);
			continue;
		}
		bigtime_t left = deadline - system_time();
		if (left <= 0)
			return B_TIMED_OUT;
		semaphore->fChanged.wait_for(locker, std::chrono::microseconds(left));
	}
	if (semaphore->fDeleted)
		return B_BAD_SEM_ID;
	semaphore->fCount -= count;
	return B_OK;
}

status_t release_sem(sem_id id)
{
	return release_sem_etc(id, 1, 0);
}

status_t release_sem_etc(sem_id id, int32 count, uint32 /*flags*/)
{
	if (count <= 0)
		return B_BAD_VALUE;
	std::shared_ptr<Semaphore> semaphore = find_semaphore(id);
	if (!semaphore)
		return B_BAD_SEM_ID;
	{
		std::lock_guard<std::mutex> locker(semaphore->fLock);
		if (semaphore->fDeleted)
			return B_BAD_SEM_ID;
		if (semaphore->fCount > INT32_MAX - count)
			return B_BAD_VALUE;
		semaphore->fCount += count;
	}
	semaphore->fChanged.notify_all();
	return B_OK;
}
