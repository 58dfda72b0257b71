#include <Directory.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <Entry.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

using BPrivate::status_for_errno;

struct BDirectory::NameList
{
	std::vector<std::string> names;
};

BDirectory::BDirectory() : fPath(NULL), fNames(NULL), fNextIndex(0) {}

BDirectory::BDirectory(const char* path) : BDirectory()
{
	SetTo(path);
}

BDirectory::BDirectory(const entry_ref* ref) : BDirectory()
{
	SetTo(ref);
}

BDirectory::BDirectory(const BEntry* entry) : BDirectory()
{
	SetTo(entry);
}

BDirectory::~BDirectory()
{
	Unset();
}

status_t BDirectory::SetTo(const char* path)
{
	Unset();
	std::string hostPath;
	status_t status = BPrivate::get_host_path(path, &hostPath);
	if (status != B_OK) {
		_SetDescriptor(-1, status);
		return status;
	}
	return _OpenHostPath(hostPath.c_str());
}

status_t BDirectory::SetTo(const entry_ref* ref)
{
	BEntry entry(ref, true);
	return SetTo(&entry);
}

status_t BDirectory::SetTo(const BEntry* entry)
{
	Unset();
	status_t status = entry == NULL ? B_BAD_VALUE : entry->InitCheck();
	if (status != B_OK) {
		_SetDescriptor(-1, status);
		return status;
	}
	return _OpenHostPath(entry->_HostPath());
}

void BDirectory::Unset()
{
	BNode::Unset();
	free(fPath);
	fPath = NULL;
	delete fNames;
	fNames = NULL;
	fNextIndex = 0;
}

status_t BDirectory::GetNextEntry(BEntry* entry, bool traverse)
{
	if (entry == NULL)
		return B_BAD_VALUE;
	if (InitCheck() != B_OK)
		return InitCheck();

	if (fNames == NULL) {
		NameList* names = new NameList;
		status_t status = _ReadNames(names);
		if (status != B_OK) {
			delete names;
			return status;
		}
		fNames = names;
		fNextIndex = 0;
	}

	std::string directory = fPath;
	while (fNextIndex < (int32)fNames->names.size()) {
		const std::string& name = fNames->names[fNextIndex++];
		// An entry that cannot be set (a link loop when traversing) is
		// passed over, so that the rest of the directory can still be read.
		if (entry->_SetToHostPath(BPrivate::join_path(directory, name).c_str(), traverse) == B_OK)
			return B_OK;
	}
	entry->Unset();
	return B_ENTRY_NOT_FOUND;
}

status_t BDirectory::Rewind()
{
	if (InitCheck() != B_OK)
		return InitCheck();
	delete fNames;
	fNames = NULL;
	fNextIndex = 0;
	return B_OK;
}

int32 BDirectory::CountEntries() const
{
	if (InitCheck() != B_OK)
		return InitCheck();
	NameList names;
	status_t status = _ReadNames(&names);
	if (status != B_OK)
		return status;
	return (int32)names.names.size();
}

status_t BDirectory::_OpenHostPath(const char* hostPath)
{
	// The default device root is brought up to date each time it, and not a
	// directory below it, is opened: a walk in progress is never disturbed.
	std::string deviceRoot;
	bool isDefault;
	BPrivate::get_device_root(&deviceRoot, &isDefault);
	if (isDefault && deviceRoot == hostPath)
		BPrivate::update_device_root();

	int fd = open(hostPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		status_t status = status_for_errno(errno);
		_SetDescriptor(-1, status);
		return status;
	}
	fPath = strdup(hostPath);
	if (fPath == NULL) {
		close(fd);
		_SetDescriptor(-1, B_NO_MEMORY);
		return B_NO_MEMORY;
	}
	_SetDescriptor(fd, B_OK);
	return B_OK;
}

status_t BDirectory::_ReadNames(NameList* names) const
{
	// Read through the descriptor, so that it is this directory even if its
	// path now names another.
	return BPrivate::read_directory_names(_Descriptor(), &names->names);
}
