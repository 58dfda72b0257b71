/* What a burner does to a drive's node, for the real-kernel test (busybox
 * opens nothing exclusively):
 *   exclusive_open hold NODE            opens NODE read-write and exclusively,
 *                                       says "held", keeps it until a line or
 *                                       the end comes on standard input, then
 *                                       closes it and says "released"
 *   exclusive_open repeat NODE RATE SECONDS
 *                                       opens NODE read-only and exclusively
 *                                       RATE times a second, closing it each
 *                                       time, and says how the opens went
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void pause_for(long nanoseconds)
{
	struct timespec delay = {nanoseconds / 1000000000L, nanoseconds % 1000000000L};
	while (nanosleep(&delay, &delay) != 0 && errno == EINTR)
		;
}

static int hold(const char* node)
{
	/* A burner retries while another program has the node open, as wodim
	 * does; a few seconds of that is a failure. */
	int fd = -1;
	int busy = 0;
	for (int attempt = 0; attempt < 500 && fd < 0; attempt++) {
		fd = open(node, O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
		if (fd < 0 && errno != EBUSY)
			break;
		if (fd < 0) {
			busy++;
			pause_for(10 * 1000 * 1000L);
		}
	}
	if (fd < 0) {
		printf("cannot hold %s: %s\n", node, strerror(errno));
		return 1;
	}
	printf("held after %d busy answers\n", busy);
	fflush(stdout);
	char line[16];
	if (fgets(line, sizeof(line), stdin) == NULL && ferror(stdin))
		return 1;
	close(fd);
	printf("released\n");
	return 0;
}

static int repeat(const char* node, int rate, int seconds)
{
	int opens = 0, busy = 0, failed = 0;
	for (int i = 0; i < rate * seconds; i++) {
		int fd = open(node, O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
		if (fd >= 0) {
			opens++;
			close(fd);
		} else if (errno == EBUSY) {
			busy++;
		} else {
			failed++;
			if (failed == 1)
				printf("open: %s\n", strerror(errno));
		}
		pause_for(1000000000L / rate);
	}
	printf("opens %d busy %d failed %d\n", opens, busy, failed);
	return busy == 0 && failed == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
	if (argc == 3 && strcmp(argv[1], "hold") == 0)
		return hold(argv[2]);
	if (argc == 5 && strcmp(argv[1], "repeat") == 0)
		return repeat(argv[2], atoi(argv[3]), atoi(argv[4]));
	fprintf(stderr, "usage: exclusive_open hold NODE | repeat NODE RATE SECONDS\n");
	return 2;
}
