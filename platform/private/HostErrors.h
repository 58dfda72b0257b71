#ifndef _BE_PRIVATE_HOST_ERRORS_H
#define _BE_PRIVATE_HOST_ERRORS_H

// A host errno value as a status and back, for the calls inside the platform
// that fail as the host did (a driver, a wrapper of a POSIX call): the public
// call that reports errno turns the status back at the edge. Exact both ways
// for every errno value, so that what the public call reports is what the
// host said: an errno that a Be error stands for alone becomes that error
// (EACCES, B_PERMISSION_DENIED), any other keeps its value in the POSIX
// range of the Be errors (EPERM, which B_PERMISSION_DENIED also stands for
// in the Storage Kit; ETIMEDOUT, ENODEV).

#include <Errors.h>
#include <SupportDefs.h>

#include <errno.h>

namespace BPrivate {

status_t status_for_host_error(int error);
// EIO for a failure that no errno stands for (B_ERROR); 0 for B_OK.
int host_error_for_status(status_t status);

// The host errors that the platform compares or gives itself and that no Be
// error stands for alone, as status_for_host_error gives them.
constexpr status_t posix_error(int error)
{
	return B_POSIX_ERROR_BASE + error;
}
const status_t kNotPermitted = posix_error(EPERM);
const status_t kNoSuchDevice = posix_error(ENODEV);
const status_t kNoSuchDeviceOrAddress = posix_error(ENXIO);
const status_t kNotATerminal = posix_error(ENOTTY);
const status_t kTimedOut = posix_error(ETIMEDOUT);
const status_t kStaleHandle = posix_error(ESTALE);
const status_t kNoBufferSpace = posix_error(ENOBUFS);

} // namespace BPrivate

#endif
