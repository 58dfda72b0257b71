/*
 * Checks the guard that owns a raw device's descriptor: how it opens, what a failed open yields
 * and who closes the descriptor after Release. The tests copy the descriptor number out of the
 * guard's scope, so that its state can be asked for once the guard is gone.
 */
#include "device/RawDevice.h"

#include <gtest/gtest.h>

#include <FifoTrap.h>
#include <KernelTemporaryTree.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

bool IsOpen(int fd)
{
	// F_GETFD fails on a closed descriptor and changes nothing on an open one.
	return fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(RawDevice, OpensReadOnlyWithoutWaitingAndClosesWhenItGoes)
{
	TemporaryTree tree;
	std::string file = tree.Write("disk/raw", "");
	std::string fifo = tree.Path() + "/disk/fifo";
	ASSERT_TRUE(MakeFifo(fifo));

	// Opening a FIFO for reading waits for a writer unless O_NONBLOCK is set; a plain file never
	// shows that.
	for (const std::string& path : {file, fifo}) {
		SCOPED_TRACE(path);
		int fd = -1;
		ASSERT_TRUE(ReturnsWithoutAWriter(fifo, [&] {
			RawDevice device(path.c_str());
			fd = device.FD();
			ASSERT_GE(fd, 0);
			EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY | O_NONBLOCK);
		}));
		EXPECT_FALSE(IsOpen(fd));
	}
}

TEST(RawDevice, APathThatDoesNotOpenGivesNoDescriptor)
{
	TemporaryTree tree;
	const std::string missing = tree.Path() + "/no/such/raw";
	for (const char* path : {missing.c_str(), static_cast<const char*>(NULL)}) {
		RawDevice device(path);
		EXPECT_EQ(device.FD(), -1);
		EXPECT_EQ(device.Release(), -1);
	}
}

TEST(RawDevice, ReleaseHandsTheDescriptorOver)
{
	TemporaryTree tree;
	std::string path = tree.Write("disk/raw", "");
	int fd = -1;
	{
		RawDevice device(path.c_str());
		fd = device.Release();
		ASSERT_GE(fd, 0);
		EXPECT_EQ(device.FD(), -1);
	}
	// The guard went without closing it: it is the new owner's.
	EXPECT_TRUE(IsOpen(fd));
	close(fd);
}
