#include "Server.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <DeskbarProtocol.h>
#include <Message.h>

#include "Shelf.h"

namespace BPrivate {

void answer_request(int connection, status_t error, const std::string& message, BMessage* reply)
{
	if (connection < 0)
		return;
	BMessage answer(kDeskbarReply);
	if (reply != NULL)
		answer = *reply;
	answer.what = kDeskbarReply;
	answer.RemoveName("error");
	answer.AddInt32("error", error);
	if (error != B_OK && !message.empty())
		answer.AddString("message", message.c_str());
	// A client that gave up waiting is no concern of the host's.
	send_deskbar_message(connection, answer);
	close(connection);
}

std::string runtime_directory_problem(status_t status)
{
	return status == B_PERMISSION_DENIED
	           ? "the runtime directory (BE_RUNTIME_DIR) is not this user's alone"
	           : "there is no runtime directory (BE_RUNTIME_DIR) for the socket";
}

Server::Server(Shelf* shelf) : fShelf(shelf), fLockFD(-1), fListenFD(-1) {}

Server::~Server()
{
	Stop();
}

status_t Server::Open(std::string* error)
{
	status_t status = deskbar_socket_path(&fSocketPath);
	if (status != B_OK) {
		*error = runtime_directory_problem(status);
		return status;
	}

	std::string lockPath = fSocketPath + ".lock";
	fLockFD = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fLockFD < 0) {
		*error = lockPath + ": " + strerror(errno);
		return B_PERMISSION_DENIED;
	}
	if (flock(fLockFD, LOCK_EX | LOCK_NB) != 0) {
		close(fLockFD);
		fLockFD = -1;
		*error = "a Deskbar host is already running (" + fSocketPath + "); leaving it alone";
		return B_BUSY;
	}

	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if (fSocketPath.size() >= sizeof(address.sun_path)) {
		*error = fSocketPath + ": the path is too long for a socket";
		return B_NAME_TOO_LONG;
	}
	memcpy(address.sun_path, fSocketPath.c_str(), fSocketPath.size() + 1);

	// Holding the lock, whatever socket file is there was left by a host that
	// ended without cleaning up.
	unlink(fSocketPath.c_str());
	fListenFD = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (fListenFD < 0 ||
	    bind(fListenFD, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
	    chmod(fSocketPath.c_str(), 0600) != 0 || listen(fListenFD, 16) != 0) {
		*error = fSocketPath + ": " + strerror(errno);
		return B_ERROR;
	}
	return B_OK;
}

status_t Server::Start()
{
	fThread = std::thread([this] { _Serve(); });
	return B_OK;
}

void Server::Stop()
{
	if (fListenFD >= 0) {
		// Wakes the accept of the serving thread, which then ends.
		shutdown(fListenFD, SHUT_RDWR);
		if (fThread.joinable())
			fThread.join();
		close(fListenFD);
		fListenFD = -1;
		unlink(fSocketPath.c_str());
	}
	if (fLockFD >= 0) {
		close(fLockFD);
		fLockFD = -1;
	}
}

void Server::_Serve()
{
	while (true) {
		int connection = accept4(fListenFD, NULL, NULL, SOCK_CLOEXEC);
		if (connection < 0) {
			if (errno == EINTR || errno == ECONNABORTED)
				continue;
			return;
		}
		// Only this user's processes may drive this user's Deskbar.
		struct ucred peer;
		socklen_t length = sizeof(peer);
		if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
		    peer.uid != getuid()) {
			close(connection);
			continue;
		}
		_Handle(connection);
	}
}

void Server::_Handle(int connection)
{
	// A client that connects and says nothing must not stall the host.
	struct timeval timeout = {5, 0};
	setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

	BMessage request;
	if (receive_deskbar_message(connection, &request) != B_OK) {
		answer_request(connection, B_BAD_DATA, "the request is no message");
		return;
	}

	std::string error;
	switch (request.what) {
	case kDeskbarAddItem:
	case kDeskbarControlAdd: {
		const char* path = NULL;
		request.FindString("path", &path);
		bool waits = request.what == kDeskbarControlAdd;
		int32 id = -1;
		status_t status = fShelf->AddItem(path, waits ? connection : -1, &id, &error);
		if (status != B_OK || !waits) {
			BMessage reply(kDeskbarReply);
			reply.AddInt32("id", id);
			answer_request(connection, status, error, &reply);
		}
		return;
	}

	case kDeskbarRemoveItem: {
		const char* name = NULL;
		request.FindString("name", &name);
		answer_request(connection, fShelf->RemoveItem(name, &error), error);
		return;
	}

	case kDeskbarListItems: {
		BMessage reply(kDeskbarReply);
		for (const std::string& name : fShelf->ItemNames())
			reply.AddString("name", name.c_str());
		answer_request(connection, B_OK, "", &reply);
		return;
	}

	case kDeskbarMenu:
	case kDeskbarAlerts: {
		// Read from the front end as it stands, without waiting for the
		// window, which may be busy with a long command.
		BMessage reply(kDeskbarReply);
		status_t status = fShelf->Describe(request.what, &reply, &error);
		answer_request(connection, status, error, &reply);
		return;
	}

	case kDeskbarPress:
	case kDeskbarChoose:
	case kDeskbarDismiss:
	case kDeskbarIcon:
	case kDeskbarQuit:
		fShelf->HandOver(request, connection);
		return;
	}
	answer_request(connection, B_BAD_VALUE, "the Deskbar does not know this request");
}

} // namespace BPrivate
