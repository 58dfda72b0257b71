#ifndef _BE_INCLUDE_STATABLE_H
#define _BE_INCLUDE_STATABLE_H

#include <sys/stat.h>

#include <SupportDefs.h>

// What can be asked of anything that names a node in the file system.
class BStatable
{
public:
	virtual ~BStatable();

	virtual status_t GetStat(struct stat* st) const = 0;

	bool IsFile() const;
	bool IsDirectory() const;
	bool IsSymLink() const;
};

#endif
