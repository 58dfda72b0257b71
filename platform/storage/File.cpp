/*
 * Opens, reads, writes and resizes regular files through the descriptor that BNode keeps. Each
 * SetTo drops the old file, works out a host path and ends in _OpenHostPath, which either opens
 * the file itself or, for an erasing open, starts a FileReplacement that collects the new content
 * beside the old. Writes and size changes then go to whichever descriptor is set and, when there
 * is a replacement, tell it whether they succeeded, since that decides whether the new content may
 * take the old one's place. Failures are kept as the init status, which the other calls check
 * first.
 */
#include <File.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Entry.h>
#include <FileReplacement.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

using BPrivate::status_for_errno;

static const uint32 kAccessModeMask = 0x0003;

// Translates the open mode into flags for open(). The access mode is a value under the mask, not a
// set of bits, so it is compared as a whole; a value that is none of the three is refused before
// flags is touched.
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

// The constructors drop the result of SetTo; a failed open is still found through InitCheck,
// because SetTo stores its status.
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

// The old file is given up before the entry is checked, so a failed call leaves no file open, only
// the error. A null entry counts as B_BAD_VALUE.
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

// fMode is 0 whenever no open has succeeded, so its access bits alone do not prove that a file is
// open; InitCheck has to agree.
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

// Makes one successful read at the file position and may return fewer bytes than asked, with 0 at
// the end of the file. Only an interrupted call is repeated.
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
	// A negative position makes write_fully use write() at the current file position instead of
	// pwrite().
	return _Write(-1, buffer, size);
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
	// Refused here because _Write would take a negative position to mean the current one. An
	// object that is not open reports its init status first.
	if (position < 0)
		return InitCheck() != B_OK ? InitCheck() : B_BAD_VALUE;
	return _Write(position, buffer, size);
}

ssize_t BFile::_Write(off_t position, const void* buffer, size_t size)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	// Cleared so that a short result can be explained below. If 60 of 100 bytes are written and
	// the next call fails with ENOSPC, write_fully returns 60 and errno still holds ENOSPC; if
	// that call merely took nothing, errno stays 0 and B_IO_ERROR is used.
	errno = 0;
	ssize_t result = BPrivate::write_fully(_Descriptor(), buffer, size, position);
	// Content that is not what the caller wrote must never replace the old.
	if (_Replacement() != NULL) {
		if (result == ssize_t(size))
			_Replacement()->MarkWritten();
		else if (result < 0)
			_Replacement()->MarkFailed(status_t(result));
		else
			// Cut short: the write that failed after it tells why.
			_Replacement()->MarkFailed(errno != 0 ? status_for_errno(errno) : B_IO_ERROR);
	}
	return result;
}

off_t BFile::Seek(off_t position, uint32 seekMode)
{
	if (InitCheck() != B_OK)
		return InitCheck();
	int whence;
	// Only these three are passed on, so other values that the host's lseek knows, such as
	// SEEK_DATA, are refused.
	switch (seekMode) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		whence = (int)seekMode;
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
	bool done = ftruncate(_Descriptor(), size) == 0;
	// Saved at once, since the calls on the replacement may change errno before the status is
	// returned.
	int error = errno;
	if (_Replacement() != NULL) {
		if (done)
			_Replacement()->MarkWritten();
		else
			_Replacement()->MarkFailed(status_for_errno(error));
	}
	return done ? B_OK : status_for_errno(error);
}

// Leaves size untouched when the stat fails.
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

// A FIFO or a device where a file is expected would block the open, or
// reach hardware: a BFile opens regular files only, and never waits. In the
// settings folder a file is reached only through the folder that passed the
// check, and a link in its place is never followed.
status_t BFile::_OpenHostPath(const char* hostPath, uint32 openMode)
{
	int flags = 0;
	status_t status = host_open_flags(openMode, &flags);
	BPrivate::FileDescriptor folder;
	std::string name = hostPath;
	// With a bad open mode the folder is not even looked for, and the status falls through to the
	// common failure path below.
	const bool checked = status == B_OK && BPrivate::is_in_settings_directory(hostPath);
	if (checked) {
		status =
		    BPrivate::open_settings_file_folder(hostPath, (flags & O_CREAT) != 0, &folder, &name);
		// Guards the later openat as well: a link put in place after the check below makes that
		// open fail.
		flags |= O_NOFOLLOW;
	}
	const int at = checked ? folder.Get() : AT_FDCWD;
	struct stat st;
	bool exists = false;
	if (status == B_OK) {
		// Outside the settings folder links are followed here, so the S_ISLNK case arises only
		// inside it. A missing file is no error yet; the chosen open decides whether it may be
		// created.
		exists = fstatat(at, name.c_str(), &st, checked ? AT_SYMLINK_NOFOLLOW : 0) == 0;
		if (exists && S_ISDIR(st.st_mode))
			status = B_IS_A_DIRECTORY;
		else if (exists && S_ISLNK(st.st_mode))
			status = B_LINK_LIMIT;
		else if (exists && !S_ISREG(st.st_mode))
			status = B_NOT_ALLOWED;
		else if (!exists && errno != ENOENT)
			status = status_for_errno(errno);
	}
	// With O_EXCL there can be no old content to keep, so that open goes the plain way, as does a
	// read-only one. A bad access mode left flags at 0 and so never counts as erasing.
	bool erasing =
	    (flags & O_TRUNC) != 0 && (flags & O_EXCL) == 0 && (flags & O_ACCMODE) != O_RDONLY;
	if (status == B_OK) {
		// Release hands the folder to _OpenReplacement, which closes it or passes it on. In the
		// plain case it stays owned here and must outlive the openat that uses it.
		status = erasing ? _OpenReplacement(hostPath, openMode, flags, exists, folder.Release(),
		                                    name.c_str())
		                 : _OpenExisting(at, name.c_str(), flags);
	}
	// An erasing open is a replacement: one that cannot even start is said.
	if (status != B_OK && erasing)
		BPrivate::report_replacement(hostPath, status);
	if (status != B_OK) {
		_SetDescriptor(-1, status);
		return status;
	}
	fMode = openMode;
	return B_OK;
}

// Also creates the file when flags holds O_CREAT, with 0666 cut down by the umask.
status_t BFile::_OpenExisting(int folderFd, const char* name, int flags)
{
	int fd = openat(folderFd, name, flags | O_NONBLOCK, 0666);
	if (fd < 0)
		return status_for_errno(errno);
	struct stat st;
	status_t status = B_OK;
	// Checked again on the descriptor, because the name may have come to mean something else since
	// _OpenHostPath looked at it.
	if (fstat(fd, &st) != 0)
		status = status_for_errno(errno);
	else if (S_ISDIR(st.st_mode))
		status = B_IS_A_DIRECTORY;
	else if (!S_ISREG(st.st_mode))
		status = B_NOT_ALLOWED;
	if (status != B_OK) {
		close(fd);
		return status;
	}
	// Reads of a regular file never wait anyway; the flag only kept the open
	// from waiting.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	_SetDescriptor(fd, B_OK);
	return B_OK;
}

// Erasing a file writes its new content beside it; the old file stays whole
// until Sync or closing puts the new one in its place. A folder that was
// checked (folderFd, taken over; else -1) is the one written.
status_t BFile::_OpenReplacement(const char* hostPath, uint32 openMode, int flags, bool exists,
                                 int folderFd, const char* name)
{
	// Owned from the first line, so that each early return closes the folder.
	BPrivate::FileDescriptor folder(folderFd);
	const int at = folder.IsValid() ? folder.Get() : AT_FDCWD;
	if (!exists && (flags & O_CREAT) == 0)
		return B_ENTRY_NOT_FOUND;
	// The old file is never opened for writing, so the kernel would not object to a read-only one;
	// its permission has to be asked for here, with the effective ids as an open would use.
	if (exists && faccessat(at, name, W_OK, AT_EACCESS) != 0)
		return status_for_errno(errno);
	BPrivate::FileReplacement* replacement = new BPrivate::FileReplacement;
	status_t status = folder.IsValid() ? replacement->Begin(folder.Release(), name, hostPath, 0666)
	                                   : replacement->Begin(hostPath, 0666);
	// The temporary is opened without O_APPEND, so appending is switched on afterwards. F_SETFL
	// cannot change the access mode, which stays as it was.
	if (status == B_OK && (openMode & B_OPEN_AT_END) != 0 &&
	    fcntl(replacement->Descriptor(), F_SETFL, O_APPEND) != 0)
		status = status_for_errno(errno);
	if (status != B_OK) {
		delete replacement;
		return status;
	}
	_SetReplacement(replacement);
	return B_OK;
}
