/*
 * Keeps the open descriptor of a file system object together with the status of the last attempt
 * to set it. The descriptor is either the node's own, closed by Unset, or belongs to a
 * FileReplacement, which the node owns instead. _SetDescriptor and _SetReplacement release what
 * was held before they take over something new.
 */
#include <Node.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <Entry.h>
#include <FileReplacement.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

using BPrivate::status_for_errno;

BNode::BNode() : fFd(-1), fCStatus(B_NO_INIT), fReplacement(NULL) {}

BNode::BNode(const char* path) : BNode()
{
	SetTo(path);
}

BNode::BNode(const entry_ref* ref) : BNode()
{
	SetTo(ref);
}

BNode::BNode(const BEntry* entry) : BNode()
{
	SetTo(entry);
}

BNode::~BNode()
{
	Unset();
}

status_t BNode::SetTo(const char* path)
{
	Unset();
	std::string hostPath;
	fCStatus = BPrivate::get_host_path(path, &hostPath);
	if (fCStatus != B_OK)
		return fCStatus;
	return _OpenHostPath(hostPath.c_str());
}

status_t BNode::SetTo(const entry_ref* ref)
{
	BEntry entry(ref, true);
	return SetTo(&entry);
}

status_t BNode::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == NULL)
		return fCStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fCStatus = entry->InitCheck();
	return _OpenHostPath(entry->_HostPath());
}

void BNode::Unset()
{
	if (fReplacement != NULL) {
		// Closed without a Sync: what was written whole still replaces the
		// old file. The replacement owns the descriptor.
		if (fReplacement->CommitsOnClose())
			fReplacement->Commit();
		// Without a Commit, deleting the replacement discards its temporary file and the old file
		// stays.
		delete fReplacement;
		fReplacement = NULL;
	} else if (fFd >= 0)
		close(fFd);
	fFd = -1;
	fCStatus = B_NO_INIT;
}

status_t BNode::InitCheck() const
{
	return fCStatus;
}

status_t BNode::GetStat(struct stat* st) const
{
	if (fCStatus != B_OK)
		return fCStatus;
	if (st == NULL)
		return B_BAD_VALUE;
	return fstat(fFd, st) == 0 ? B_OK : status_for_errno(errno);
}

status_t BNode::Sync()
{
	if (fCStatus != B_OK)
		return fCStatus;
	// For a replacement, syncing means committing: the new file is flushed and then renamed over
	// the old one.
	if (fReplacement != NULL)
		return fReplacement->Commit();
	return fsync(fFd) == 0 ? B_OK : status_for_errno(errno);
}

void BNode::_SetDescriptor(int fd, status_t status)
{
	// The node takes ownership of fd, which must not be the one it already holds, since that is
	// closed here. A failure is recorded as -1 with its status.
	Unset();
	fFd = fd;
	fCStatus = status;
}

void BNode::_SetReplacement(BPrivate::FileReplacement* replacement)
{
	Unset();
	fReplacement = replacement;
	// Only borrowed: Unset leaves closing it to the replacement.
	fFd = replacement->Descriptor();
	fCStatus = B_OK;
}

status_t BNode::_OpenHostPath(const char* hostPath)
{
	// A node is opened for reading where it can be (so that Sync works), for
	// its status alone where it cannot.
	int fd = open(hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0 && (errno == EACCES || errno == EPERM))
		fd = open(hostPath, O_PATH | O_CLOEXEC);
	if (fd < 0)
		return fCStatus = status_for_errno(errno);
	_SetDescriptor(fd, B_OK);
	return B_OK;
}
