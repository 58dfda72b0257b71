#ifndef _NODE_H
#define _NODE_H

#include <Statable.h>
#include <StorageDefs.h>

class BEntry;
struct entry_ref;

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

	// Writes what the host holds of this node to the disk.
	status_t Sync();

protected:
	// For subclasses that open the node their own way: takes ownership of fd.
	void _SetDescriptor(int fd, status_t status);
	int _Descriptor() const { return fFd; }

private:
	status_t _OpenHostPath(const char* hostPath);

	BNode(const BNode&);
	BNode& operator=(const BNode&);

	int fFd;
	status_t fCStatus;
};

#endif
