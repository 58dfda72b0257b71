#ifndef _BE_INCLUDE_OS_H
#define _BE_INCLUDE_OS_H

#include <SupportDefs.h>

#define B_OS_NAME_LENGTH 32
#define B_INFINITE_TIMEOUT (9223372036854775807LL)

typedef int32 thread_id;
typedef int32 sem_id;
typedef int32 team_id;

typedef int32 (*thread_func)(void*);

// Priorities. On the host an unprivileged process cannot raise a thread above
// normal, so those run at normal; lower priorities are applied.
enum {
	B_IDLE_PRIORITY = 0,
	B_LOWEST_ACTIVE_PRIORITY = 1,
	B_LOW_PRIORITY = 5,
	B_NORMAL_PRIORITY = 10,
	B_DISPLAY_PRIORITY = 15,
	B_URGENT_DISPLAY_PRIORITY = 20,
	B_REAL_TIME_DISPLAY_PRIORITY = 100,
	B_URGENT_PRIORITY = 110,
	B_REAL_TIME_PRIORITY = 120
};

enum { B_TIMEOUT = 0x8, B_RELATIVE_TIMEOUT = 0x8, B_ABSOLUTE_TIMEOUT = 0x10 };

// Flags of release_sem_etc. The host's scheduler decides on its own, so the
// flag is taken and has no further effect.
enum { B_DO_NOT_RESCHEDULE = 0x2 };

// Threads. A spawned thread waits until it is resumed; waiting for a thread
// that was never resumed resumes it. Ids are positive; find_thread(NULL) is
// the calling thread's id, for threads the host made too.
thread_id spawn_thread(thread_func function, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
status_t wait_for_thread(thread_id thread, status_t* returnValue);
thread_id find_thread(const char* name);
status_t snooze(bigtime_t microseconds);
bigtime_t system_time();

// Counting semaphores.
sem_id create_sem(int32 count, const char* name);
status_t delete_sem(sem_id id);
status_t acquire_sem(sem_id id);
status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout);
status_t release_sem(sem_id id);
status_t release_sem_etc(sem_id id, int32 count, uint32 flags);

#endif
