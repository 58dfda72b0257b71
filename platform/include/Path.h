#ifndef _BE_INCLUDE_PATH_H
#define _BE_INCLUDE_PATH_H

#include <StorageDefs.h>

class BDirectory;
class BEntry;
struct entry_ref;

// An absolute, normalised path. Set to a Be path that the platform maps onto
// the host (the settings directory, the device root), it holds the host path,
// so that Path() can be handed to the host's own calls.
class BPath
{
public:
	BPath();
	BPath(const char* dir, const char* leaf = NULL, bool normalize = false);
	BPath(const entry_ref* ref);
	BPath(const BEntry* entry);
	BPath(const BPath& path);
	virtual ~BPath();

	BPath& operator=(const BPath& path);
	BPath& operator=(const char* path);
	bool operator==(const BPath& path) const;
	bool operator==(const char* path) const;
	bool operator!=(const BPath& path) const;
	bool operator!=(const char* path) const;

	status_t SetTo(const char* path, const char* leaf = NULL, bool normalize = false);
	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	void Unset();
	status_t InitCheck() const;

	// Adds a relative path below this one.
	status_t Append(const char* path, bool normalize = false);
	status_t GetParent(BPath* path) const;

	const char* Path() const;
	const char* Leaf() const;

private:
	friend class BEntry;

	status_t _SetHostPath(const char* hostPath, bool normalize = false);

	char* fName;
	status_t fCStatus;
};

#endif
