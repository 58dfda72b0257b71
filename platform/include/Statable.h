#ifndef _BE_INCLUDE_STATABLE_H
#define _BE_INCLUDE_STATABLE_H

#include <sys/stat.h>

#include <SupportDefs.h>

struct node_ref;

// What can be asked of anything that names a node in the file system.
class BStatable
{
public:
	virtual ~BStatable();

	virtual status_t GetStat(struct stat* st) const = 0;

	status_t GetNodeRef(node_ref* ref) const;

	bool IsFile() const;
	bool IsDirectory() const;
	bool IsSymLink() const;
};

#endif
