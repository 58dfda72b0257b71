#ifndef _BE_PRIVATE_KERNEL_UEVENTS_H
#define _BE_PRIVATE_KERNEL_UEVENTS_H

// The kernel's device events (uevents) as the platform listens to them: one
// socket on the kernel's own multicast group, and only what the kernel itself
// sent, since any process may send to the group.

#include <HostErrors.h>

#include <sys/types.h>

namespace BPrivate {

// A non-blocking socket on the kernel's uevent group, or the host's error.
int open_kernel_uevents();

// Receives one event into `buffer` without waiting: its length, 0 for a
// message that is not the kernel's own (to be passed over), or the host's
// error (B_WOULD_BLOCK when none is left, kNoBufferSpace when events were
// lost). With
// `kernelOnly` false any sender is taken, as from a test's stand-in socket.
ssize_t receive_kernel_uevent(int fd, char* buffer, size_t size, bool kernelOnly);

} // namespace BPrivate

#endif
