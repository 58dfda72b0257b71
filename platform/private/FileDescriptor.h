#ifndef _BE_PRIVATE_FILE_DESCRIPTOR_H
#define _BE_PRIVATE_FILE_DESCRIPTOR_H

#include <unistd.h>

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

} // namespace BPrivate

#endif
