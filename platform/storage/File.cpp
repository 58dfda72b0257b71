#include <File.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Entry.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

using BPrivate::status_for_errno;

static const uint32 kAccessModeMask = 0x0003;

static status_t host_open_flags(uint32 openMode, int* flags)
{
	switch (openMode & kAccessModeMask) {
	case B_READ_ONLY:
		*flags = O_RDONLY;
		break;
	case B_WRITE_ONLY:
		*flags = O_WRONLY;
		break;
	case B_READ_WRITE:
		*flags = O_RDWR;
		break;
	default:
		return B_BAD_VALUE;
	}
	if ((openMode & B_CREATE_FILE) != 0)
		*flags |= O_CREAT;
	if ((openMode & B_FAIL_IF_EXISTS) != 0)
		*flags |= O_EXCL;
	if ((openMode & B_ERASE_FILE) != 0)
		*flags |= O_TRUNC;
	if ((openMode & B_OPEN_AT_END) != 0)
		*flags |= O_APPEND;
	*flags |= O_CLOEXEC | O_NOCTTY;
	return B_OK;
}

BFile::BFile() : fMode(0) {}

BFile::BFile(const char* path, uint32 openMode) : BFile()
{
	SetTo(path, openMode);
}

BFile::BFile(const entry_ref* ref, uint32 openMode) : BFile()
{
	SetTo(ref, openMode);
}

BFile::BFile(const BEntry* entry, uint32 openMode) : BFile()
{
	SetTo(entry, openMode);
}

BFile::~BFile() {}

status_t BFile::SetTo(const char* path, uint32 openMode)
{
	Unset();
	std::string hostPath;
	status_t status = BPrivate::get_host_path(path, &hostPath);
	if (status != B_OK) {
		_SetDescriptor(-1, status);
		return status;
	}
	return _OpenHostPath(hostPath.c_str(), openMode);
}

status_t BFile::SetTo(const entry_ref* ref, uint32 openMode)
{
	BEntry entry(ref, true);
	return SetTo(&entry, openMode);
}

status_t BFile::SetTo(const BEntry* entry, uint32 openMode)
{
	Unset();
	status_t status = entry == NULL ? B_BAD_VALUE : entry->InitCheck();
	if (status != B_OK) {
		_SetDescriptor(-1, status);
		return status;
	}
	return _OpenHostPath(entry->_HostPath(), openMode);
}

void BFile::Unset()
{
	BNode::Unset();
	fMode = 0;
}

bool BFile::IsReadable() const
{
	uint32 access = fMode & kAccessModeMask;
	return InitCheck() == B_OK && (access == B_READ_ONLY || access == B_READ_WRITE);
}

bool BFile::IsWritable() const
{
	uint32 access = fMode & kAccessModeMask;
	return InitCheck() == B_OK && (access == B_WRITE_ONLY || access == B_READ_WRITE);
}

ssize_t BFile::Read(void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	ssize_t result;
	do {
		result = read(_Descriptor(), buffer, size);
	} while (result < 0 && errno == EINTR);
	return result >= 0 ? result : status_for_errno(errno);
}

ssize_t BFile::Write(const void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	size_t done = 0;
	while (done < size) {
		ssize_t result = write(_Descriptor(), (const char*)buffer + done, size - done);
		if (result < 0 && errno == EINTR)
			continue;
		if (result < 0)
			return done > 0 ? (ssize_t)done : status_for_errno(errno);
		done += result;
	}
	return done;
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	if (position < 0)
		return B_BAD_VALUE;
	ssize_t result;
	do {
		result = pread(_Descriptor(), buffer, size, position);
	} while (result < 0 && errno == EINTR);
	return result >= 0 ? result : status_for_errno(errno);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	if (position < 0)
		return B_BAD_VALUE;
	size_t done = 0;
	while (done < size) {
		ssize_t result =
		    pwrite(_Descriptor(), (const char*)buffer + done, size - done, position + done);
		if (result < 0 && errno == EINTR)
			continue;
		if (result < 0)
			return done > 0 ? (ssize_t)done : status_for_errno(errno);
		done += result;
	}
	return done;
}

off_t BFile::Seek(off_t position, uint32 seekMode)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	int whence;
	switch (seekMode) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		whence = seekMode;
		break;
	default:
		return B_BAD_VALUE;
	}
	off_t result = lseek(_Descriptor(), position, whence);
	return result >= 0 ? result : status_for_errno(errno);
}

off_t BFile::Position() const
{
	if (InitCheck() != B_OK)
		return InitCheck();
	off_t result = lseek(_Descriptor(), 0, SEEK_CUR);
	return result >= 0 ? result : status_for_errno(errno);
}

status_t BFile::SetSize(off_t size)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	if (size < 0)
		return B_BAD_VALUE;
	return ftruncate(_Descriptor(), size) == 0 ? B_OK : status_for_errno(errno);
}

status_t BFile::GetSize(off_t* size) const
{
	struct stat st;
	status_t status = GetStat(&st);
	if (status != B_OK)
		return status;
	*size = st.st_size;
	return B_OK;
}

status_t BFile::Flush()
{
	return Sync();
}

status_t BFile::_OpenHostPath(const char* hostPath, uint32 openMode)
{
	int flags;
	status_t status = host_open_flags(openMode, &flags);
	if (status != B_OK) {
		_SetDescriptor(-1, status);
		return status;
	}

	int fd = open(hostPath, flags, 0666);
	if (fd < 0) {
		status = status_for_errno(errno);
		_SetDescriptor(-1, status);
		return status;
	}
	// The host opens a directory read-only as a file; a BFile never is one.
	struct stat st;
	if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
		close(fd);
		_SetDescriptor(-1, B_IS_A_DIRECTORY);
		return B_IS_A_DIRECTORY;
	}
	_SetDescriptor(fd, B_OK);
	fMode = openMode;
	return B_OK;
}
