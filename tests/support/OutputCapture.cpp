/*
 * Points a descriptor at a pipe with dup2 and keeps a duplicate of the original to put back. Stdio
 * is flushed around each switch and before each Take, so buffered text lands on the right side.
 */
#include "OutputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

OutputCapture::OutputCapture(int fd) : fFd(fd), fSaved(-1), fReader(-1)
{
	fflush(stdout);
	fflush(stderr);
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "no pipe for standard output";
		return;
	}
	// Read without waiting: Take drains what is there, and a test's output
	// fits in the enlarged pipe.
	fcntl(ends[0], F_SETFL, O_NONBLOCK);
	fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
	fReader = ends[0];
	fSaved = dup(fFd);
	dup2(ends[1], fFd);
	close(ends[1]);
}

OutputCapture::~OutputCapture()
{
	if (fSaved < 0)
		return;
	fflush(stdout);
	fflush(stderr);
	dup2(fSaved, fFd);
	close(fSaved);
	close(fReader);
}

std::string OutputCapture::Take()
{
	fflush(stdout);
	fflush(stderr);
	std::string output;
	char buffer[4096];
	ssize_t bytes;
	// An empty pipe makes the non-blocking read return -1, which ends the loop.
	while (fReader >= 0 && (bytes = read(fReader, buffer, sizeof(buffer))) > 0)
		output.append(buffer, bytes);
	return output;
}
