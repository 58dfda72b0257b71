/*
 * Holds one absolute host path as a heap string, with a status that tells why there is none. SetTo
 * joins its parts, has get_host_path translate the result, and hands it to _SetHostPath, which
 * stores it. Append and GetParent start from a path already translated, so they go to _SetHostPath
 * directly. SetTo calls Unset before it checks its arguments, so a failed call leaves no old path
 * behind.
 */
#include <Path.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <Entry.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

using BPrivate::join_path;
using BPrivate::status_for_errno;

BPath::BPath() : fName(NULL), fCStatus(B_NO_INIT) {}

BPath::BPath(const char* dir, const char* leaf, bool normalize) : BPath()
{
	SetTo(dir, leaf, normalize);
}

BPath::BPath(const entry_ref* ref) : BPath()
{
	SetTo(ref);
}

BPath::BPath(const BEntry* entry) : BPath()
{
	SetTo(entry);
}

BPath::BPath(const BPath& path) : BPath()
{
	*this = path;
}

BPath::~BPath()
{
	Unset();
}

// The status is copied even when there is no path, so a copy of a failed path reports the same
// failure. Without the self check, Unset would free the string about to be copied.
BPath& BPath::operator=(const BPath& path)
{
	if (this == &path)
		return *this;
	Unset();
	if (path.fName != NULL) {
		fName = strdup(path.fName);
		fCStatus = fName != NULL ? path.fCStatus : B_NO_MEMORY;
	} else
		fCStatus = path.fCStatus;
	return *this;
}

BPath& BPath::operator=(const char* path)
{
	if (path == NULL)
		Unset();
	else
		SetTo(path);
	return *this;
}

bool BPath::operator==(const BPath& path) const
{
	return *this == path.Path();
}

// Two unset paths compare equal, as does an unset path with NULL; strcmp is reached only with two
// real strings.
bool BPath::operator==(const char* path) const
{
	if (fName == NULL || path == NULL)
		return fName == path;
	return strcmp(fName, path) == 0;
}

bool BPath::operator!=(const BPath& path) const
{
	return !(*this == path);
}

bool BPath::operator!=(const char* path) const
{
	return !(*this == path);
}

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize)
{
	Unset();
	if (path == NULL || (leaf != NULL && leaf[0] == '/'))
		return fCStatus = B_BAD_VALUE;

	// The parts are joined before translation, since the mapping may match only the whole:
	// "/boot/home/config" with "settings/a" falls within the Be settings folder, which neither
	// part names alone.
	std::string combined = path;
	if (leaf != NULL && leaf[0] != '\0')
		combined = join_path(combined, leaf);
	std::string hostPath;
	status_t status = BPrivate::get_host_path(combined.c_str(), &hostPath);
	if (status != B_OK)
		return fCStatus = status;
	return _SetHostPath(hostPath.c_str(), normalize);
}

status_t BPath::SetTo(const entry_ref* ref)
{
	BEntry entry(ref);
	return SetTo(&entry);
}

status_t BPath::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == NULL)
		return fCStatus = B_BAD_VALUE;
	return entry->GetPath(this);
}

void BPath::Unset()
{
	free(fName);
	fName = NULL;
	fCStatus = B_NO_INIT;
}

status_t BPath::InitCheck() const
{
	return fCStatus;
}

// A bad argument leaves the stored path as it was. ".." is resolved by text before links are:
// "/a/b" with "../c" becomes "/a/c".
status_t BPath::Append(const char* path, bool normalize)
{
	if (fCStatus != B_OK)
		return fCStatus;
	if (path == NULL || path[0] == '/')
		return B_BAD_VALUE;
	if (path[0] == '\0')
		return B_OK;
	// Already a host path: joined, not translated again.
	std::string combined = BPrivate::normalize_path(join_path(fName, path));
	return _SetHostPath(combined.c_str(), normalize);
}

status_t BPath::GetParent(BPath* path) const
{
	if (path == NULL)
		return B_BAD_VALUE;
	if (fCStatus != B_OK)
		return fCStatus;
	if (strcmp(fName, "/") == 0)
		return B_ENTRY_NOT_FOUND;
	// The parent is a string of its own, so the path may be given itself as the destination.
	return path->_SetHostPath(BPrivate::parent_path(fName).c_str());
}

const char* BPath::Path() const
{
	return fName;
}

const char* BPath::Leaf() const
{
	if (fName == NULL)
		return NULL;
	return BPrivate::leaf_of(fName);
}

status_t BPath::_SetHostPath(const char* hostPath, bool normalize)
{
	Unset();
	std::string path = hostPath;
	if (normalize && path != "/") {
		// Normalising also resolves the links on the way, which needs the
		// directory to exist.
		char* resolved = realpath(BPrivate::parent_path(path).c_str(), NULL);
		if (resolved == NULL)
			return fCStatus = status_for_errno(errno);
		// Only the parent was resolved: a link in the last component stays a link, and the leaf
		// itself need not exist.
		path = join_path(resolved, BPrivate::leaf_of(hostPath));
		free(resolved);
	}
	fName = strdup(path.c_str());
	return fCStatus = fName != NULL ? B_OK : B_NO_MEMORY;
}
