/*
 * Gives access by type and id or name to the resources of a file. The constructor reads them all
 * into a ResourceTable, and the lookups search only that table, never the file. When reading fails
 * the table stays empty, so lookups find nothing and InitCheck tells why.
 */
#include <Resources.h>

#include <File.h>
#include <ResourceFile.h>

using BPrivate::ResourceItem;
using BPrivate::ResourceTable;

BResources::BResources(BFile* file, bool clobber)
    : fTable(new ResourceTable), fInitStatus(B_NO_INIT)
{
	if (file == NULL || file->InitCheck() != B_OK) {
		fInitStatus = B_BAD_VALUE;
		return;
	}
	// With clobber the resources in the file are not even read: the table starts empty and counts
	// as valid.
	if (clobber) {
		fInitStatus = B_OK;
		return;
	}
	off_t size;
	fInitStatus = file->GetSize(&size);
	if (fInitStatus != B_OK)
		return;
	fInitStatus = fTable->Read([file](off_t offset, void* buffer,
	                                  size_t count) { return file->ReadAt(offset, buffer, count); },
	                           size);
}

BResources::~BResources()
{
	delete fTable;
}

status_t BResources::InitCheck() const
{
	return fInitStatus;
}

// The pointer leads into the table's own storage, so the caller must not free it or use it after
// the BResources is gone. When nothing is found, outSize is not written.
static const void* resource_bytes(const ResourceItem* item, size_t* outSize)
{
	if (item == NULL)
		return NULL;
	if (outSize != NULL)
		*outSize = item->data.size();
	// An empty resource still has an address, so that it reads as found.
	static const uint8 kEmpty = 0;
	return item->data.empty() ? &kEmpty : item->data.data();
}

const void* BResources::LoadResource(type_code type, int32 id, size_t* outSize)
{
	return resource_bytes(fTable->Find(type, id), outSize);
}

const void* BResources::LoadResource(type_code type, const char* name, size_t* outSize)
{
	return resource_bytes(fTable->Find(type, name), outSize);
}

bool BResources::HasResource(type_code type, int32 id)
{
	return fTable->Find(type, id) != NULL;
}

bool BResources::HasResource(type_code type, const char* name)
{
	return fTable->Find(type, name) != NULL;
}
