#ifndef _BE_PRIVATE_FILE_DESCRIPTOR_H
#define _BE_PRIVATE_FILE_DESCRIPTOR_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <HostErrors.h>

namespace BPrivate {

// Closes the descriptor it holds on every path.
class FileDescriptor
{
public:
	explicit FileDescriptor(int fd = -1) : fFd(fd) {}
	~FileDescriptor() { Reset(); }
	FileDescriptor(const FileDescriptor&) = delete;
	FileDescriptor& operator=(const FileDescriptor&) = delete;
	FileDescriptor(FileDescriptor&& other) noexcept : fFd(other.Release()) {}
	FileDescriptor& operator=(FileDescriptor&& other) noexcept
	{
		if (this != &other)
			Reset(other.Release());
		return *this;
	}

	int Get() const { return fFd; }
	bool IsValid() const { return fFd >= 0; }
	int Release()
	{
		int fd = fFd;
		fFd = -1;
		return fd;
	}
	void Reset(int fd = -1)
	{
		if (fFd >= 0)
			close(fFd);
		fFd = fd;
	}

private:
	int fFd;
};

// Opens path (flags as for open, O_CLOEXEC and O_NOCTTY added) only if it is
// a regular file, without waiting: a FIFO would block the open until a
// reader or writer came, a device reach hardware. With noFollow a link in
// path's place is not followed (B_LINK_LIMIT, ELOOP). The descriptor, or the
// host's error; B_BAD_VALUE (EINVAL) for a node that is not a regular file.
inline int open_regular_file(const char* path, int flags, mode_t mode, bool noFollow = false)
{
	int fd =
	    open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0), mode);
	if (fd < 0) {
		// A FIFO without a reader refuses a non-blocking writer.
		return errno == ENXIO ? B_BAD_VALUE : status_for_host_error(errno);
	}
	struct stat st;
	bool known = fstat(fd, &st) == 0;
	if (!known || !S_ISREG(st.st_mode)) {
		status_t status = B_BAD_VALUE;
		if (!known)
			status = status_for_host_error(errno);
		else if (S_ISDIR(st.st_mode))
			status = B_IS_A_DIRECTORY;
		close(fd);
		return status;
	}
	// Regular files never wait anyway; the flag was for the open alone.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// What open_regular_file's error means, for messages.
inline const char* regular_file_problem(status_t status)
{
	return status == B_BAD_VALUE ? "it is not a regular file"
	                             : strerror(host_error_for_status(status));
}

} // namespace BPrivate

#endif
