#ifndef _BE_INCLUDE_NODE_H
#define _BE_INCLUDE_NODE_H

#include <Statable.h>
#include <StorageDefs.h>

class BEntry;
struct entry_ref;
namespace BPrivate {
class FileReplacement;
}

// An open node: a file, a directory or whatever else a path names. Links are
// followed.
class BNode : public BStatable
{
public:
	BNode();
	BNode(const char* path);
	BNode(const entry_ref* ref);
	BNode(const BEntry* entry);
	virtual ~BNode();

	status_t SetTo(const char* path);
	status_t SetTo(const entry_ref* ref);
	status_t SetTo(const BEntry* entry);
	void Unset();
	status_t InitCheck() const;

	virtual status_t GetStat(struct stat* st) const;

	// Writes what the host holds of this node to the disk. A file opened to
	// be erased is replaced only now (or when it is closed): the result says
	// whether the new content took the old one's place.
	status_t Sync();

protected:
	// For subclasses that open the node their own way: takes ownership of fd.
	void _SetDescriptor(int fd, status_t status);
	int _Descriptor() const { return fFd; }
	// For a file written anew beside its old self: takes ownership of it.
	void _SetReplacement(BPrivate::FileReplacement* replacement);
	BPrivate::FileReplacement* _Replacement() const { return fReplacement; }

private:
	status_t _OpenHostPath(const char* hostPath);

	BNode(const BNode&);
	BNode& operator=(const BNode&);

	int fFd;
	status_t fCStatus;
	BPrivate::FileReplacement* fReplacement;
};

#endif
