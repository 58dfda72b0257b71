#ifndef _BE_PRIVATE_SMALL_FILE_H
#define _BE_PRIVATE_SMALL_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <FileDescriptor.h>
#include <HostErrors.h>

namespace BPrivate {

// Reads a small text file, as sysfs attributes are, in one read. The host's
// error when it cannot be opened or read.
inline status_t read_small_file(int directoryFd, const char* path, std::string* content,
                                int extraFlags = 0)
{
	FileDescriptor fd(openat(directoryFd, path, O_RDONLY | O_CLOEXEC | extraFlags));
	if (!fd.IsValid())
		return status_for_host_error(errno);
	char buffer[4096];
	ssize_t length;
	do {
		length = read(fd.Get(), buffer, sizeof(buffer));
	} while (length < 0 && errno == EINTR);
	if (length < 0)
		return status_for_host_error(errno);
	content->assign(buffer, static_cast<size_t>(length));
	return B_OK;
}

} // namespace BPrivate

#endif
