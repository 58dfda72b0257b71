#ifndef _BE_INCLUDE_NODE_H
#define _BE_INCLUDE_NODE_H

#include <Statable.h>
#include <StorageDefs.h>

#include <sys/types.h>

class BEntry;
struct entry_ref;
namespace BPrivate {
class FileReplacement;
}

// Names a node by its device and inode, as the node monitor does.
struct node_ref
{
	node_ref() : device(0), node(0) {}
	node_ref(dev_t device_, ino_t node_) : device(device_), node(node_) {}

	bool operator==(const node_ref& other) const
	{
		return device == other.device && node == other.node;
	}
	bool operator!=(const node_ref& other) const { return !(*this == other); }

	dev_t device;
	ino_t node;
};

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
