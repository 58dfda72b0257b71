#ifndef _BE_INCLUDE_DIRECTORY_H
#define _BE_INCLUDE_DIRECTORY_H

#include <Node.h>

class BEntry;
struct entry_ref;

// A directory open for reading. Its entries come in the byte order of their
// names, as a B+tree directory gives them, never "." or "..".
class BDirectory : public BNode
{
public:
	BDirectory();
	BDirectory(const char* path);
	BDirectory(const entry_ref* ref);
	BDirectory(const BEntry* entry);
	virtual ~BDirectory();

	status_t SetTo(const char* path);
	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	void Unset();

	// B_ENTRY_NOT_FOUND once every entry has been given.
	status_t GetNextEntry(BEntry* entry, bool traverse = false);
	status_t Rewind();
	int32 CountEntries() const;

private:
	struct NameList;

	status_t _OpenHostPath(const char* hostPath);
	status_t _ReadNames(NameList* names) const;

	char* fPath;
	// The names as read at the first GetNextEntry after SetTo or Rewind.
	NameList* fNames;
	int32 fNextIndex;
};

#endif
