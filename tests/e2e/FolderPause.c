// Preloaded into a host by a test, to act between the host's check of a
// folder and its use of it: the first time, once armed, that the process makes
// a folder named $FOLDER_PAUSE_NAME, it creates $FOLDER_PAUSE_DIR/paused and
// waits (30 s at most) for $FOLDER_PAUSE_DIR/go before it goes on.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static atomic_int sPaused;

static void pause_at(const char* path)
{
	const char* name = getenv("FOLDER_PAUSE_NAME");
	const char* folder = getenv("FOLDER_PAUSE_DIR");
	if (name == NULL || folder == NULL || path == NULL)
		return;
	const char* leaf = strrchr(path, '/');
	leaf = leaf != NULL ? leaf + 1 : path;
	if (strcmp(leaf, name) != 0)
		return;
	char armed[4096], paused[4096], go[4096];
	snprintf(armed, sizeof(armed), "%s/armed", folder);
	snprintf(paused, sizeof(paused), "%s/paused", folder);
	snprintf(go, sizeof(go), "%s/go", folder);
	if (access(armed, F_OK) != 0 || atomic_exchange(&sPaused, 1) != 0)
		return;
	int fd = open(paused, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	if (fd >= 0)
		close(fd);
	struct timespec step = {0, 10 * 1000 * 1000};
	for (int i = 0; i < 3000 && access(go, F_OK) != 0; i++)
		nanosleep(&step, NULL);
}

int mkdir(const char* path, mode_t mode)
{
	pause_at(path);
	int (*next)(const char*, mode_t) = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
	return next(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode)
{
	pause_at(path);
	int (*next)(int, const char*, mode_t) =
	    (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
	return next(folder, path, mode);
}
