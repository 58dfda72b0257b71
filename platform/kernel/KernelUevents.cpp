/*
 * Subscribes a non-blocking netlink socket to the kernel's uevents and takes one datagram from it
 * per call; host errors come back as negative statuses in place of the descriptor or length.
 */
#include <KernelUevents.h>

#include <HostErrors.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace BPrivate {

namespace {

// The kernel's own multicast group of uevents (udev's is another).
const unsigned kKernelGroup = 1;

} // namespace

int open_kernel_uevents()
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
	if (fd < 0)
		return status_for_host_error(errno);
	sockaddr_nl address;
	// The zeroed nl_pid lets the kernel pick a unique port id, so one process can bind several
	// such sockets.
	memset(&address, 0, sizeof(address));
	address.nl_family = AF_NETLINK;
	address.nl_groups = kKernelGroup;
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		// Read before close, which may overwrite errno.
		const status_t status = status_for_host_error(errno);
		close(fd);
		return status;
	}
	return fd;
}

ssize_t receive_kernel_uevent(int fd, char* buffer, size_t size, bool kernelOnly)
{
	while (true) {
		sockaddr_nl sender;
		memset(&sender, 0, sizeof(sender));
		socklen_t senderLength = sizeof(sender);
		ssize_t length = recvfrom(fd, buffer, size, MSG_DONTWAIT,
		                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
		if (length < 0 && errno == EINTR)
			continue;
		// An empty queue also ends here, as EAGAIN's status.
		if (length < 0)
			return status_for_host_error(errno);
		// The kernel sends from port id 0. Another sender's datagram is already consumed, so 0
		// means skipped, not end of stream.
		if (kernelOnly && (senderLength != sizeof(sender) || sender.nl_family != AF_NETLINK ||
		                   sender.nl_pid != 0))
			return 0;
		return length;
	}
}

} // namespace BPrivate
