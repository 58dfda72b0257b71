#ifndef _BE_DESKBAR_SERVER_H
#define _BE_DESKBAR_SERVER_H

#include <string>
#include <thread>

#include <FileDescriptor.h>
#include <SupportDefs.h>

class BMessage;

namespace BPrivate {

class Shelf;

// Answers a request on its connection and closes it: a kDeskbarReply with
// "error", and "message" when it failed, on top of the fields of `reply`.
// A negative connection is nobody to answer.
void answer_request(int connection, status_t error, const std::string& message,
                    BMessage* reply = NULL);

// The host's socket and the thread that serves it. Only one host runs per
// runtime directory: the first to take the lock file beside the socket. The
// thread waits on all its connections at once, so that clients that say
// nothing hold up nobody: each has kDeskbarAnswerTimeout to send its
// request, which is acknowledged as soon as it is read.
class Server
{
public:
	Server(Shelf* shelf);
	~Server();

	// Takes the lock and binds the socket. B_BUSY when another host runs.
	status_t Open(std::string* error);
	status_t Start();
	// Stops serving, removes the socket and lets go of the lock, so that a new
	// host can start; requests already handed to the shelf are its to answer.
	void Stop();

private:
	void _Serve();
	// Reads the request waiting on the connection, if there is one yet, and
	// acknowledges it and hands the connection on; or closes a connection
	// that hung up.
	void _Read(FileDescriptor& connection);
	void _Handle(int connection, const BMessage& request);

	Shelf* fShelf;
	FileDescriptor fLock;
	FileDescriptor fListener;
	// Written to by Stop, to wake the serving thread.
	FileDescriptor fWakeUp;
	std::string fSocketPath;
	std::thread fThread;
};

} // namespace BPrivate

#endif
