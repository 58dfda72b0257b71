#ifndef _BE_INCLUDE_FILE_H
#define _BE_INCLUDE_FILE_H

#include <DataIO.h>
#include <Node.h>

class BEntry;
struct entry_ref;

// A regular file open for reading and/or writing, as a positioned stream.
class BFile : public BNode, public BPositionIO
{
public:
	BFile();
	BFile(const char* path, uint32 openMode);
	BFile(const entry_ref* ref, uint32 openMode);
	BFile(const BEntry* entry, uint32 openMode);
	virtual ~BFile();

	// Opens regular files only (anything else: B_NOT_ALLOWED), never waiting.
	// With B_ERASE_FILE the new content goes beside the file, which it
	// replaces at Sync, or at closing once written; after a failed write the
	// old file stays.
	status_t SetTo(const char* path, uint32 openMode);
	status_t SetTo(const entry_ref* ref, uint32 openMode);
	status_t SetTo(const BEntry* entry, uint32 openMode);
	void Unset();

	bool IsReadable() const;
	bool IsWritable() const;

	virtual ssize_t Read(void* buffer, size_t size);
	virtual ssize_t Write(const void* buffer, size_t size);
	virtual ssize_t ReadAt(off_t position, void* buffer, size_t size);
	virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size);
	virtual off_t Seek(off_t position, uint32 seekMode);
	virtual off_t Position() const;
	virtual status_t SetSize(off_t size);
	virtual status_t GetSize(off_t* size) const;

	// Returns once the file's data is on the disk.
	virtual status_t Flush();

private:
	status_t _OpenHostPath(const char* hostPath, uint32 openMode);
	status_t _OpenExisting(int folderFd, const char* name, int flags);
	status_t _OpenReplacement(const char* hostPath, uint32 openMode, int flags, bool exists,
	                          int folderFd, const char* name);
	ssize_t _Write(off_t position, const void* buffer, size_t size);

	uint32 fMode;
};

#endif
