// Host errno values carried as statuses: what a public call reports as errno
// is exactly what the host said.

#include <HostErrors.h>

#include <StoragePrivate.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using namespace BPrivate;

TEST(HostErrorsTest, EveryErrnoComesBackAsItWent)
{
	for (int error = 1; error <= 4095; error++) {
		const status_t status = status_for_host_error(error);
		EXPECT_LT(status, B_OK) << error;
		EXPECT_EQ(host_error_for_status(status), error) << error;
	}
}

TEST(HostErrorsTest, AnErrnoThatABeErrorStandsForAloneBecomesIt)
{
	const struct
	{
		int error;
		status_t status;
	} kCases[] = {
	    {0, B_OK},
	    {EACCES, B_PERMISSION_DENIED},
	    {EINVAL, B_BAD_VALUE},
	    {EBUSY, B_BUSY},
	    {ENOENT, B_ENTRY_NOT_FOUND},
	    {EIO, B_IO_ERROR},
	    // B_PERMISSION_DENIED is EACCES when it is told; the Storage Kit
	    // gives it for EPERM as well.
	    {EPERM, kNotPermitted},
	    {ETIMEDOUT, kTimedOut},
	    {ENODEV, kNoSuchDevice},
	    {ENXIO, kNoSuchDeviceOrAddress},
	    {ESTALE, kStaleHandle},
	    {ENOBUFS, kNoBufferSpace},
	};
	for (const auto& c : kCases)
		EXPECT_EQ(status_for_host_error(c.error), c.status) << c.error;
}

TEST(HostErrorsTest, AFailureThatNoErrnoStandsForIsStillAFailure)
{
	EXPECT_EQ(host_error_for_status(B_ERROR), EIO);
	EXPECT_EQ(host_error_for_status(B_OK), 0);
	EXPECT_EQ(host_error_for_status(B_DEV_MEDIA_CHANGED), EIO);
	// No errno: no status in the POSIX range, where it would be taken for one.
	EXPECT_EQ(status_for_host_error(-1), B_ERROR);
	EXPECT_EQ(status_for_host_error(4096), B_ERROR);
}

TEST(HostErrorsTest, AStatusIsDescribedByTheErrnoItStandsFor)
{
	EXPECT_EQ(describe_status(B_PERMISSION_DENIED), "Permission denied");
	EXPECT_EQ(describe_status(kNotPermitted), "Operation not permitted");
	EXPECT_EQ(describe_status(kNoSuchDevice), "No such device");
	EXPECT_EQ(describe_status(B_NOT_ALLOWED), "Operation not allowed");
	EXPECT_EQ(describe_status(B_ERROR), "error -1");
}

} // namespace
