/*
 * Names places in the file system by host path and turns them into references that can be stored
 * and compared. The ways to set a BEntry end in _SetToHostPath, which can follow symbolic links
 * and asks only that the parent directory exist, so an entry may name a file not yet created.
 * GetRef reduces an entry to its directory's device and inode plus a leaf name, and remembers the
 * directory's path as well. SetTo with such a reference goes back through that path, after
 * checking that it still leads to the same inode.
 */
#include <Entry.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Path.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

using BPrivate::join_path;
using BPrivate::normalize_path;
using BPrivate::parent_path;
using BPrivate::status_for_errno;

// NULL comes back both for NULL text and for lack of memory, so a caller that must tell them apart
// has to look at its source too, as set_name does.
static char* copy_text(const char* text)
{
	return text != NULL ? strdup(text) : NULL;
}

#pragma mark - entry_ref

entry_ref::entry_ref() : device(-1), directory(-1), name(NULL), fDirectoryPath(NULL) {}

// A reference made from numbers and a name has no remembered directory path, and BEntry::SetTo
// answers B_ENTRY_NOT_FOUND for it; GetRef is what fills the path in.
entry_ref::entry_ref(dev_t dev, ino_t dir, const char* name)
    : device(dev), directory(dir), name(copy_text(name)), fDirectoryPath(NULL)
{
}

entry_ref::entry_ref(const entry_ref& ref)
    : device(ref.device), directory(ref.directory), name(copy_text(ref.name)),
      fDirectoryPath(copy_text(ref.fDirectoryPath))
{
}

entry_ref::~entry_ref()
{
	free(name);
	free(fDirectoryPath);
}

status_t entry_ref::set_name(const char* newName)
{
	// The copy is made before the old name is freed, so newName may point into the current name,
	// and a failure leaves that name in place.
	char* copy = copy_text(newName);
	if (newName != NULL && copy == NULL)
		return B_NO_MEMORY;
	free(name);
	name = copy;
	return B_OK;
}

bool entry_ref::operator==(const entry_ref& ref) const
{
	// The remembered path takes no part: references that reached one directory by different paths
	// are equal.
	if (device != ref.device || directory != ref.directory)
		return false;
	if (name == NULL || ref.name == NULL)
		return name == ref.name;
	return strcmp(name, ref.name) == 0;
}

bool entry_ref::operator!=(const entry_ref& ref) const
{
	return !(*this == ref);
}

entry_ref& entry_ref::operator=(const entry_ref& ref)
{
	// Without this, assigning a reference to itself would free fDirectoryPath and then copy from
	// it.
	if (this == &ref)
		return *this;
	device = ref.device;
	directory = ref.directory;
	set_name(ref.name);
	free(fDirectoryPath);
	fDirectoryPath = copy_text(ref.fDirectoryPath);
	return *this;
}

status_t get_ref_for_path(const char* path, entry_ref* ref)
{
	if (ref == NULL)
		return B_BAD_VALUE;
	BEntry entry(path);
	status_t status = entry.InitCheck();
	if (status != B_OK)
		return status;
	return entry.GetRef(ref);
}

#pragma mark - BEntry

BEntry::BEntry() : fPath(NULL), fCStatus(B_NO_INIT) {}

BEntry::BEntry(const char* path, bool traverse) : BEntry()
{
	SetTo(path, traverse);
}

BEntry::BEntry(const entry_ref* ref, bool traverse) : BEntry()
{
	SetTo(ref, traverse);
}

BEntry::BEntry(const BEntry& entry) : fPath(copy_text(entry.fPath)), fCStatus(entry.fCStatus) {}

BEntry::~BEntry()
{
	Unset();
}

BEntry& BEntry::operator=(const BEntry& entry)
{
	if (this != &entry) {
		Unset();
		fPath = copy_text(entry.fPath);
		fCStatus = entry.fCStatus;
	}
	return *this;
}

// Two entries that are not set are equal whatever their errors. Set ones are compared as path
// text, so two hard links to one file differ.
bool BEntry::operator==(const BEntry& entry) const
{
	if (fCStatus != B_OK || entry.fCStatus != B_OK)
		return fCStatus != B_OK && entry.fCStatus != B_OK;
	return strcmp(fPath, entry.fPath) == 0;
}

bool BEntry::operator!=(const BEntry& entry) const
{
	return !(*this == entry);
}

status_t BEntry::SetTo(const char* path, bool traverse)
{
	Unset();
	std::string hostPath;
	fCStatus = BPrivate::get_host_path(path, &hostPath);
	if (fCStatus != B_OK)
		return fCStatus;
	return _SetToHostPath(hostPath.c_str(), traverse);
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse)
{
	Unset();
	// The name must be a single leaf; a slash in it would lead out of the directory that is
	// checked below.
	if (ref == NULL || ref->name == NULL || ref->name[0] == '\0' || strchr(ref->name, '/') != NULL)
		return fCStatus = B_BAD_VALUE;

	// Trust the remembered directory only while it is still the same one.
	struct stat st;
	if (ref->fDirectoryPath == NULL || stat(ref->fDirectoryPath, &st) != 0 ||
	    !S_ISDIR(st.st_mode) || st.st_dev != ref->device || st.st_ino != ref->directory)
		return fCStatus = B_ENTRY_NOT_FOUND;

	std::string path = normalize_path(join_path(ref->fDirectoryPath, ref->name));
	return _SetToHostPath(path.c_str(), traverse);
}

void BEntry::Unset()
{
	free(fPath);
	fPath = NULL;
	fCStatus = B_NO_INIT;
}

status_t BEntry::InitCheck() const
{
	return fCStatus;
}

bool BEntry::Exists() const
{
	// A link whose target is missing still exists here, since lstat looks at the link itself. A
	// failure for any other reason, such as a directory that may not be searched, also gives
	// false.
	struct stat st;
	return fCStatus == B_OK && lstat(fPath, &st) == 0;
}

status_t BEntry::GetStat(struct stat* st) const
{
	if (fCStatus != B_OK)
		return fCStatus;
	if (st == NULL)
		return B_BAD_VALUE;
	return lstat(fPath, st) == 0 ? B_OK : status_for_errno(errno);
}

status_t BEntry::GetPath(BPath* path) const
{
	if (path == NULL)
		return B_BAD_VALUE;
	if (fCStatus != B_OK) {
		// The path is emptied and takes over the entry's error, so its own status tells why it is
		// unset.
		path->Unset();
		return path->fCStatus = fCStatus;
	}
	return path->_SetHostPath(fPath);
}

status_t BEntry::GetRef(entry_ref* ref) const
{
	if (ref == NULL)
		return B_BAD_VALUE;
	if (fCStatus != B_OK)
		return fCStatus;

	std::string path = fPath;
	std::string directory = parent_path(path);
	// SetTo refuses an empty name, so the root is given as "." within itself.
	const char* name = path == "/" ? "." : BPrivate::leaf_of(fPath);
	struct stat st;
	if (stat(directory.c_str(), &st) != 0)
		return status_for_errno(errno);

	// Built aside and assigned only when complete, so that the earlier failures leave the caller's
	// reference as it was.
	entry_ref result(st.st_dev, st.st_ino, name);
	result.fDirectoryPath = copy_text(directory.c_str());
	if (result.name == NULL || result.fDirectoryPath == NULL)
		return B_NO_MEMORY;
	*ref = result;
	return B_OK;
}

status_t BEntry::GetName(char* buffer) const
{
	if (buffer == NULL)
		return B_BAD_VALUE;
	if (fCStatus != B_OK)
		return fCStatus;
	const char* leaf = BPrivate::leaf_of(fPath);
	size_t length = strlen(leaf);
	// The buffer must hold B_FILE_NAME_LENGTH bytes. A name of exactly that length is refused, as
	// its closing NUL would be one byte too many.
	if (length >= B_FILE_NAME_LENGTH)
		return B_NAME_TOO_LONG;
	memcpy(buffer, leaf, length + 1);
	return B_OK;
}

status_t BEntry::GetParent(BEntry* entry) const
{
	if (entry == NULL)
		return B_BAD_VALUE;
	if (fCStatus != B_OK)
		return fCStatus;
	if (strcmp(fPath, "/") == 0)
		return B_ENTRY_NOT_FOUND;
	return entry->_SetToHostPath(parent_path(fPath).c_str(), false);
}

status_t BEntry::Rename(const char* path, bool clobber)
{
	if (fCStatus != B_OK)
		return fCStatus;
	if (path == NULL || path[0] == '\0')
		return B_BAD_VALUE;

	// A relative path starts from the entry's own directory, not the working directory: renaming
	// /a/b.txt to c.txt gives /a/c.txt.
	std::string target;
	if (path[0] == '/') {
		status_t status = BPrivate::get_host_path(path, &target);
		if (status != B_OK)
			return status;
	} else
		target = normalize_path(join_path(parent_path(fPath), path));

	// RENAME_NOREPLACE lets the kernel check and rename in one step, so nobody can create the
	// target in between.
	if (renameat2(AT_FDCWD, fPath, AT_FDCWD, target.c_str(), clobber ? 0 : RENAME_NOREPLACE) != 0) {
		if (clobber || errno != EINVAL)
			return status_for_errno(errno);
		// A file system that cannot refuse to replace: check first.
		struct stat st;
		if (lstat(target.c_str(), &st) == 0)
			return B_FILE_EXISTS;
		if (rename(fPath, target.c_str()) != 0)
			return status_for_errno(errno);
	}

	char* newPath = copy_text(target.c_str());
	if (newPath == NULL)
		return B_NO_MEMORY;
	free(fPath);
	fPath = newPath;
	return B_OK;
}

status_t BEntry::Remove()
{
	struct stat st;
	status_t status = GetStat(&st);
	if (status != B_OK)
		return status;
	// GetStat does not follow links, so a link to a directory is unlinked like a file. A directory
	// must be empty for rmdir to succeed.
	int result = S_ISDIR(st.st_mode) ? rmdir(fPath) : unlink(fPath);
	return result == 0 ? B_OK : status_for_errno(errno);
}

status_t BEntry::_SetToHostPath(const char* hostPath, bool traverse)
{
	// hostPath must not be this entry's own fPath, which is freed here before the text is copied.
	Unset();
	std::string path = hostPath;

	for (int links = 0; traverse; links++) {
		struct stat st;
		// A missing name ends the walk just as a file that is no link does, so a dangling link
		// resolves to the target it names.
		if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
			break;
		// Tested only once another link is found: a chain of exactly B_MAX_SYMLINKS links is
		// followed, one more is refused.
		if (links == B_MAX_SYMLINKS)
			return fCStatus = B_LINK_LIMIT;

		// One byte more than the link reports, so that a full buffer means a cut target. For
		// "../x" the size is 4 and the buffer 5: a length of 4 is whole, 5 means the link has
		// grown since lstat.
		std::string target(st.st_size > 0 ? st.st_size + 1 : B_PATH_NAME_LENGTH, '\0');
		ssize_t length = readlink(path.c_str(), target.data(), target.size());
		if (length < 0)
			return fCStatus = status_for_errno(errno);
		if ((size_t)length >= target.size())
			return fCStatus = B_NAME_TOO_LONG;
		target.resize(length);
		// Links are the host's own: their targets are host paths.
		path = normalize_path(target[0] == '/' ? target : join_path(parent_path(path), target));
	}

	// An entry need not exist, but its directory must.
	struct stat st;
	std::string directory = parent_path(path);
	if (stat(directory.c_str(), &st) != 0)
		return fCStatus = status_for_errno(errno);
	if (!S_ISDIR(st.st_mode))
		return fCStatus = B_NOT_A_DIRECTORY;

	fPath = copy_text(path.c_str());
	if (fPath == NULL)
		return fCStatus = B_NO_MEMORY;
	return fCStatus = B_OK;
}
