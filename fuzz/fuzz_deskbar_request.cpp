// A request as it comes from the host's socket, through the serving thread
// and the shelf, to its answer: whatever the bytes, the host answers (or
// closes the connection) and stays up to answer the next.

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include <DeskbarProtocol.h>
#include <Message.h>

#include "HeadlessHost.h"

namespace {

// Requests that load code, write files or end the host are left to the
// tests: a fuzzer must not dlopen, write or quit at random.
bool is_left_out(uint32 what)
{
	return what == BPrivate::kDeskbarAddItem || what == BPrivate::kDeskbarControlAdd ||
	       what == BPrivate::kDeskbarIcon || what == BPrivate::kDeskbarQuit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0 || size > BPrivate::kDeskbarMaxPacket)
		return 0;
	BMessage probe;
	if (probe.Unflatten(reinterpret_cast<const char*>(data), ssize_t(size)) == B_OK &&
	    is_left_out(probe.what))
		return 0;

	const std::string& socketPath = HeadlessHost::Get().Serve();
	int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
	if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
		abort();
	// Far beyond any answer: a host that gives none is a finding.
	struct timeval timeout = {30, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	if (send(fd, data, size, MSG_NOSIGNAL) != ssize_t(size))
		abort();

	// Everything until the host closes the connection; the last packet is the
	// answer.
	std::vector<char> last;
	static std::vector<char> packet(BPrivate::kDeskbarMaxPacket);
	for (;;) {
		ssize_t got = recv(fd, packet.data(), packet.size(), 0);
		if (got == 0)
			break;
		if (got < 0)
			abort();
		last.assign(packet.begin(), packet.begin() + got);
	}
	close(fd);

	BMessage answer;
	int32 error;
	if (answer.Unflatten(last.data(), ssize_t(last.size())) != B_OK ||
	    answer.what != BPrivate::kDeskbarReply || answer.FindInt32("error", &error) != B_OK)
		abort();
	return 0;
}
