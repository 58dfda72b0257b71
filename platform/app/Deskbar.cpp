#include <Deskbar.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include <DeskbarProtocol.h>
#include <Entry.h>
#include <Message.h>
#include <Path.h>
#include <StoragePrivate.h>

namespace BPrivate {

namespace {

class SocketGuard
{
public:
	explicit SocketGuard(int fd) : fFD(fd) {}
	~SocketGuard()
	{
		if (fFD >= 0)
			close(fFD);
	}
	SocketGuard(const SocketGuard&) = delete;
	SocketGuard& operator=(const SocketGuard&) = delete;

	int Get() const { return fFD; }

private:
	int fFD;
};

} // namespace

status_t deskbar_socket_path(std::string* path)
{
	std::string runtime;
	status_t status = get_runtime_directory(&runtime);
	if (status != B_OK)
		return status;
	*path = runtime + "/deskbar";
	return B_OK;
}

status_t send_deskbar_message(int socket, const BMessage& message)
{
	ssize_t size = message.FlattenedSize();
	if (size <= 0 || size_t(size) > kDeskbarMaxPacket)
		return B_BAD_VALUE;
	std::vector<char> flat(size);
	status_t status = message.Flatten(flat.data(), size);
	if (status != B_OK)
		return status;
	ssize_t sent;
	do {
		sent = send(socket, flat.data(), flat.size(), MSG_NOSIGNAL);
	} while (sent < 0 && errno == EINTR);
	if (sent != size)
		return sent < 0 ? status_t(B_IO_ERROR) : status_t(B_PARTIAL_WRITE);
	return B_OK;
}

status_t receive_deskbar_message(int socket, BMessage* message)
{
	// Peek at the packet's size first, so that a packet is never cut short.
	ssize_t size;
	do {
		size = recv(socket, NULL, 0, MSG_PEEK | MSG_TRUNC);
	} while (size < 0 && errno == EINTR);
	if (size <= 0)
		return size == 0 ? status_t(B_BUSTED_PIPE) : status_t(B_IO_ERROR);
	if (size_t(size) > kDeskbarMaxPacket)
		return B_BAD_DATA;
	std::vector<char> flat(size);
	ssize_t got;
	do {
		got = recv(socket, flat.data(), flat.size(), 0);
	} while (got < 0 && errno == EINTR);
	if (got != size)
		return B_IO_ERROR;
	return message->Unflatten(flat.data(), got);
}

status_t send_deskbar_request(const BMessage& request, BMessage* reply)
{
	std::string path;
	status_t status = deskbar_socket_path(&path);
	if (status != B_OK)
		return status;
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof(address.sun_path))
		return B_NAME_TOO_LONG;
	memcpy(address.sun_path, path.c_str(), path.size() + 1);

	SocketGuard fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
	if (fd.Get() < 0)
		return B_NO_MORE_FDS;
	int connected;
	do {
		connected = connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
	} while (connected < 0 && errno == EINTR);
	// No socket, or nobody listening on it: no host runs.
	if (connected < 0)
		return B_ERROR;

	status = send_deskbar_message(fd.Get(), request);
	if (status != B_OK)
		return status;
	status = receive_deskbar_message(fd.Get(), reply);
	if (status != B_OK)
		return status;
	return reply->what == kDeskbarReply ? status_t(B_OK) : status_t(B_BAD_REPLY);
}

} // namespace BPrivate

using namespace BPrivate;

static status_t host_verdict(const BMessage& request, BMessage* reply)
{
	status_t status = send_deskbar_request(request, reply);
	if (status != B_OK)
		return status;
	int32 verdict;
	if (reply->FindInt32("error", &verdict) != B_OK)
		return B_BAD_REPLY;
	return verdict;
}

BDeskbar::BDeskbar() {}

BDeskbar::~BDeskbar() {}

status_t BDeskbar::AddItem(entry_ref* addOn, int32* id)
{
	if (addOn == NULL)
		return B_BAD_VALUE;
	BPath path;
	status_t status = path.SetTo(addOn);
	if (status != B_OK)
		return status;

	BMessage request(kDeskbarAddItem);
	request.AddString("path", path.Path());
	BMessage reply;
	status = host_verdict(request, &reply);
	if (status == B_OK && id != NULL)
		*id = reply.FindInt32("id");
	return status;
}

status_t BDeskbar::RemoveItem(const char* name)
{
	if (name == NULL)
		return B_BAD_VALUE;
	BMessage request(kDeskbarRemoveItem);
	request.AddString("name", name);
	BMessage reply;
	return host_verdict(request, &reply);
}
