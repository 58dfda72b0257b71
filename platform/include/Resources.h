#ifndef _BE_INCLUDE_RESOURCES_H
#define _BE_INCLUDE_RESOURCES_H

#include <SupportDefs.h>

class BFile;

namespace BPrivate {
class ResourceTable;
}

// The table of resources that a file carries after its own contents, as the
// resource tool appends it. Read-only: the tool is what writes resources.
class BResources
{
public:
	// Reads the file's resources. With clobber the table starts empty and the
	// file's resources are ignored.
	BResources(BFile* file, bool clobber = false);
	virtual ~BResources();

	status_t InitCheck() const;

	// The resource's bytes, owned by this object and valid while it lives, and
	// their count in outSize; NULL when there is no such resource.
	const void* LoadResource(type_code type, int32 id, size_t* outSize);
	const void* LoadResource(type_code type, const char* name, size_t* outSize);

	bool HasResource(type_code type, int32 id);
	bool HasResource(type_code type, const char* name);

private:
	BResources(const BResources&);
	BResources& operator=(const BResources&);

	BPrivate::ResourceTable* fTable;
	status_t fInitStatus;
};

#endif
