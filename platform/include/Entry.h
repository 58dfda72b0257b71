#ifndef _BE_INCLUDE_ENTRY_H
#define _BE_INCLUDE_ENTRY_H

#include <sys/types.h>

#include <Statable.h>
#include <StorageDefs.h>

class BDirectory;
class BPath;

// Names an entry by the device and inode of its directory and its own name.
// The host cannot look a directory up by inode, so a ref made by this process
// also remembers where its directory was; it is only trusted while that place
// still holds the same directory.
struct entry_ref
{
	entry_ref();
	entry_ref(dev_t dev, ino_t dir, const char* name);
	entry_ref(const entry_ref& ref);
	~entry_ref();

	status_t set_name(const char* name);

	bool operator==(const entry_ref& ref) const;
	bool operator!=(const entry_ref& ref) const;
	entry_ref& operator=(const entry_ref& ref);

	dev_t device;
	ino_t directory;
	char* name;

private:
	friend class BEntry;

	char* fDirectoryPath;
};

// An entry in the file system: a name in a directory, which need not exist
// (its directory must). Set to a link without traversing, it is the link.
class BEntry : public BStatable
{
public:
	BEntry();
	BEntry(const char* path, bool traverse = false);
	BEntry(const entry_ref* ref, bool traverse = false);
	BEntry(const BEntry& entry);
	virtual ~BEntry();

	BEntry& operator=(const BEntry& entry);
	bool operator==(const BEntry& entry) const;
	bool operator!=(const BEntry& entry) const;

	status_t SetTo(const char* path, bool traverse = false);
	status_t SetTo(const entry_ref* ref, bool traverse = false);
	void Unset();
	status_t InitCheck() const;

	bool Exists() const;
	virtual status_t GetStat(struct stat* st) const;

	status_t GetPath(BPath* path) const;
	status_t GetRef(entry_ref* ref) const;
	status_t GetName(char* buffer) const;
	status_t GetParent(BEntry* entry) const;

	// A relative path renames within the entry's directory; an absolute one
	// moves the entry. Without clobber an existing target is an error.
	status_t Rename(const char* path, bool clobber = false);
	status_t Remove();

private:
	friend class BDirectory;
	friend class BFile;
	friend class BNode;
	friend class BPath;

	// Sets the entry to a path that is already the host's.
	status_t _SetToHostPath(const char* hostPath, bool traverse);
	const char* _HostPath() const { return fPath; }

	char* fPath;
	status_t fCStatus;
};

status_t get_ref_for_path(const char* path, entry_ref* ref);

#endif
