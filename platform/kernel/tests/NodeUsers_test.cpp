// Who else uses a node, read from /proc: the texts of fdinfo and
// /proc/locks, and the real /proc of a child process that opens and locks.

#include <NodeUsers.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "StorageFixture.h"

using namespace BPrivate;

// The flags are octal and the mode is their lowest two bits: 0104002 ends in 2, which is O_RDWR,
// and 02004000 ends in 0, which is O_RDONLY. A text with no flags line, or with no digits on it,
// gives -1.
TEST(NodeUsers, TheAccessModeIsReadFromTheFlagsLine)
{
	struct Case
	{
		const char* text;
		int mode;
	} cases[] = {
	    {"pos:\t0\nflags:\t0104002\nmnt_id:\t25\nino:\t12\n", O_RDWR},
	    {"pos:\t0\nflags:\t02004000\nmnt_id:\t25\n", O_RDONLY},
	    {"flags:\t01\n", O_WRONLY},
	    {"pos:\t0\nmnt_id:\t25\n", -1},
	    {"flags:\t\n", -1},
	};
	for (const Case& c : cases)
		EXPECT_EQ(fdinfo_access_mode(c.text), c.mode) << c.text;
}

TEST(NodeUsers, LockHoldersAreTheLinesOfTheFileNotTheirWaiters)
{
	// For device 0:5 and inode 321 only 1234 and 998 remain. The "->" line is a waiter, 77 and 79
	// are on other devices, 78 locks another inode, and the OFDLCK line has -1 in place of a
	// process.
	const std::string locks = "1: POSIX  ADVISORY  WRITE 1234 00:05:321 0 EOF\n"
	                          "1: -> POSIX  ADVISORY  WRITE 1240 00:05:321 0 EOF\n"
	                          "2: FLOCK  ADVISORY  WRITE 998 00:05:321 0 EOF\n"
	                          "3: POSIX  ADVISORY  READ 77 08:01:321 0 EOF\n"
	                          "4: POSIX  ADVISORY  WRITE 78 00:05:322 0 EOF\n"
	                          "5: OFDLCK ADVISORY  WRITE -1 00:05:321 0 EOF\n"
	                          "6: POSIX  ADVISORY  WRITE 79 00:1a:321 0 EOF\n"
	                          "garbage\n";
	EXPECT_EQ(lock_holders(locks, makedev(0, 5), 321), (std::vector<pid_t>{1234, 998}));
	// Device numbers are written in hexadecimal.
	EXPECT_EQ(lock_holders(locks, makedev(0, 26), 321), std::vector<pid_t>{79});
	EXPECT_TRUE(lock_holders("", makedev(0, 5), 321).empty());
}

TEST(NodeUsers, AChildThatWritesOrLocksIsSeenAndThisProcessNever)
{
	TemporaryDirectory directory;
	const std::string file = directory / "locked";
	WriteFile(file, "x");
	struct stat locked;
	ASSERT_EQ(stat(file.c_str(), &locked), 0);
	struct stat null;
	ASSERT_EQ(stat("/dev/null", &null), 0);

	// This process has the node open for writing too: it never counts.
	int own = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(own, 0);

	// The child writes a byte here once it has both files open and holds the lock, so the parent
	// does not look into /proc too early.
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		int writer = open("/dev/null", O_RDWR);
		int lockedFd = open(file.c_str(), O_RDWR);
		// The zeroed l_start and l_len make the lock cover the whole file. It lasts as long as the
		// child lives, hence the pause() below.
		struct flock lock = {};
		lock.l_type = F_WRLCK;
		lock.l_whence = SEEK_SET;
		if (writer < 0 || lockedFd < 0 || fcntl(lockedFd, F_SETLK, &lock) != 0)
			_exit(1);
		if (write(ready[1], "r", 1) != 1)
			_exit(1);
		pause();
		_exit(0);
	}
	// With the parent's write end closed, a child that exits early makes the read return 0 and the
	// test fail instead of hanging.
	close(ready[1]);
	char byte = 0;
	ASSERT_EQ(read(ready[0], &byte, 1), 1);
	close(ready[0]);

	std::vector<NodeUser> nullUsers =
	    find_node_users(S_IFCHR, null.st_rdev, null.st_dev, null.st_ino);
	// Device number 0:0 stands in for the node here, so the child is found by its lock on the
	// file's device and inode alone. That is why writes is false below although the child opened
	// the file O_RDWR.
	std::vector<NodeUser> fileUsers =
	    find_node_users(S_IFCHR, makedev(0, 0), locked.st_dev, locked.st_ino);
	// The child is killed and reaped before the assertions, since a failing ASSERT returns at once
	// and would leave it paused.
	kill(child, SIGKILL);
	int status = 0;
	waitpid(child, &status, 0);
	close(own);

	auto of = [](const std::vector<NodeUser>& users, pid_t pid) {
		return std::find_if(users.begin(), users.end(),
		                    [pid](const NodeUser& u) { return u.pid == pid; });
	};
	auto writer = of(nullUsers, child);
	ASSERT_NE(writer, nullUsers.end());
	EXPECT_TRUE(writer->writes);
	EXPECT_FALSE(writer->name.empty());
	EXPECT_EQ(of(nullUsers, getpid()), nullUsers.end());
	auto holder = of(fileUsers, child);
	ASSERT_NE(holder, fileUsers.end());
	EXPECT_TRUE(holder->locks);
	EXPECT_FALSE(holder->writes);
	EXPECT_EQ(of(fileUsers, getpid()), fileUsers.end());
}
