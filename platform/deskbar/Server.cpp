#include "Server.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <DeskbarProtocol.h>
#include <Message.h>
#include <StoragePrivate.h>

#include "Shelf.h"

namespace BPrivate {

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose request has not come in yet.
struct Pending
{
	FileDescriptor connection;
	Clock::time_point deadline;
};

// Only this user's processes may drive this user's Deskbar.
bool is_own_user(int connection)
{
	struct ucred peer;
	socklen_t length = sizeof(peer);
	return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
	       peer.uid == getuid();
}

// This program as a user would type it: its bare name when the PATH finds
// this very file by it, else its path with the folders resolved.
std::string typed_command()
{
	const char* started = program_invocation_name;
	const char* name = program_invocation_short_name;
	if (strchr(started, '/') == NULL)
		return name;
	std::string folder(started, size_t(name - started));
	char resolved[PATH_MAX];
	std::string path = realpath(folder.c_str(), resolved) != NULL
	                       ? std::string(resolved) + "/" + name
	                       : std::string(started);
	struct stat self;
	if (stat(path.c_str(), &self) != 0)
		return path;
	const char* search = getenv("PATH");
	std::string folders = search != NULL ? search : "";
	for (size_t start = 0; start <= folders.size();) {
		size_t end = folders.find(':', start);
		if (end == std::string::npos)
			end = folders.size();
		std::string candidate = folders.substr(start, end - start);
		start = end + 1;
		std::string file = candidate + "/" + name;
		struct stat found;
		if (candidate.empty() || stat(file.c_str(), &found) != 0 || access(file.c_str(), X_OK) != 0)
			continue;
		// The first one on the PATH is what the bare name runs.
		if (found.st_dev == self.st_dev && found.st_ino == self.st_ino)
			return name;
		break;
	}
	return path;
}

} // namespace

void answer_request(int connection, status_t error, const std::string& message, BMessage* reply)
{
	FileDescriptor owned(connection);
	if (!owned.IsValid())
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
}

Server::Server(Shelf* shelf) : fShelf(shelf) {}

Server::~Server()
{
	Stop();
}

status_t Server::Open(std::string* error)
{
	status_t status = deskbar_socket_path(&fSocketPath);
	if (status != B_OK) {
		*error = describe_runtime_directory_problem(status);
		return status;
	}

	std::string lockPath = fSocketPath + ".lock";
	fLock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
	if (!fLock.IsValid()) {
		*error = lockPath + ": " + strerror(errno);
		return B_PERMISSION_DENIED;
	}
	if (flock(fLock.Get(), LOCK_EX | LOCK_NB) != 0) {
		fLock.Reset();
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
	fWakeUp.Reset(eventfd(0, EFD_CLOEXEC));
	fListener.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
	if (!fWakeUp.IsValid() || !fListener.IsValid() ||
	    bind(fListener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
	    chmod(fSocketPath.c_str(), 0600) != 0 || listen(fListener.Get(), 16) != 0) {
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
	if (fListener.IsValid()) {
		if (fThread.joinable()) {
			uint64_t one = 1;
			ssize_t written;
			do {
				written = write(fWakeUp.Get(), &one, sizeof(one));
			} while (written < 0 && errno == EINTR);
			fThread.join();
		}
		fListener.Reset();
		unlink(fSocketPath.c_str());
	}
	fLock.Reset();
}

void Server::_Serve()
{
	const auto requestTimeout = std::chrono::microseconds(kDeskbarAnswerTimeout);
	std::vector<Pending> pending;
	// While the process is out of descriptors, the connections that it has
	// get their turn before new ones are taken.
	Clock::time_point acceptAgain = Clock::time_point::min();
	std::vector<struct pollfd> polled;
	while (true) {
		Clock::time_point now = Clock::now();
		std::erase_if(pending, [now](const Pending& waiting) { return waiting.deadline <= now; });
		bool accepting = now >= acceptAgain;
		Clock::time_point wake = accepting ? Clock::time_point::max() : acceptAgain;
		for (const Pending& waiting : pending)
			wake = std::min(wake, waiting.deadline);

		polled.clear();
		polled.push_back({fWakeUp.Get(), POLLIN, 0});
		// poll passes over a negative descriptor.
		polled.push_back({accepting ? fListener.Get() : -1, POLLIN, 0});
		for (const Pending& waiting : pending)
			polled.push_back({waiting.connection.Get(), POLLIN, 0});
		int timeout = -1;
		if (wake != Clock::time_point::max()) {
			auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
			timeout = int(std::max<int64_t>(left.count(), 0));
		}
		if (poll(polled.data(), polled.size(), timeout) < 0) {
			if (errno != EINTR)
				usleep(10000);
			continue;
		}
		if (polled[0].revents != 0)
			return;

		for (size_t i = 0; i < pending.size(); i++) {
			if (polled[i + 2].revents != 0)
				_Read(pending[i].connection);
		}
		std::erase_if(pending,
		              [](const Pending& waiting) { return !waiting.connection.IsValid(); });

		if (polled[1].revents == 0)
			continue;
		while (true) {
			FileDescriptor connection(
			    accept4(fListener.Get(), NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK));
			if (!connection.IsValid()) {
				if (errno == EINTR || errno == ECONNABORTED)
					continue;
				if (errno != EAGAIN)
					acceptAgain = Clock::now() + std::chrono::milliseconds(100);
				break;
			}
			if (is_own_user(connection.Get()))
				pending.push_back({std::move(connection), Clock::now() + requestTimeout});
		}
	}
}

void Server::_Read(FileDescriptor& connection)
{
	BMessage request;
	status_t status = receive_deskbar_message(connection.Get(), &request);
	if (status == B_WOULD_BLOCK)
		return;
	// Gone before it asked anything: nobody to answer.
	if (status == B_BUSTED_PIPE || status == B_IO_ERROR) {
		connection.Reset();
		return;
	}
	// From here the client waits as long as the connection stays open.
	if (send_deskbar_message(connection.Get(), BMessage(kDeskbarAcknowledge)) != B_OK) {
		connection.Reset();
		return;
	}
	if (status == B_BAD_DATA)
		answer_request(connection.Release(), B_BAD_DATA,
		               "the request is larger than " + std::to_string(kDeskbarMaxPacket >> 20) +
		                   " MiB");
	else if (status != B_OK)
		answer_request(connection.Release(), B_BAD_DATA, "the request is no message");
	else
		_Handle(connection.Release(), request);
}

void Server::_Handle(int connection, const BMessage& request)
{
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
			// For the program that asked, to tell its user where the item is
			// and how to reach it.
			reply.AddBool("headless", fShelf->IsHeadless());
			reply.AddString("command", typed_command().c_str());
			answer_request(connection, status, error, &reply);
		}
		return;
	}

	case kDeskbarRemoveItem: {
		const char* name = NULL;
		request.FindString(kItemNameField, &name);
		answer_request(connection, fShelf->RemoveItem(name, &error), error);
		return;
	}

	case kDeskbarListItems: {
		BMessage reply(kDeskbarReply);
		for (const std::string& name : fShelf->ItemNames())
			reply.AddString(kItemNameField, name.c_str());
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

	case kDeskbarPress: {
		// Refused here, before any front end turns it into screen
		// coordinates.
		BPoint where;
		if (request.FindPoint(kPressWhereField, &where) == B_OK && !is_valid_press_point(where)) {
			answer_request(connection, B_BAD_VALUE,
			               "a press point is finite and within 32767 of the view's origin");
			return;
		}
		fShelf->HandOver(request, connection);
		return;
	}

	case kDeskbarChoose:
	case kDeskbarDismiss:
	case kDeskbarIcon:
		fShelf->HandOver(request, connection);
		return;

	case kDeskbarQuit:
		// Taken up here, not by the window, which may be stuck in an item:
		// the host's deadline runs from now, and no item is taken meanwhile.
		fShelf->RequestQuit(connection);
		return;
	}
	answer_request(connection, B_BAD_VALUE, "the Deskbar does not know this request");
}

} // namespace BPrivate
