/*
 * Answers questions about a node from a fresh GetStat each time; when that fails, the three type
 * tests say false, while GetNodeRef returns the error and leaves ref unchanged.
 */
#include <Statable.h>

#include <Node.h>

BStatable::~BStatable() {}

bool BStatable::IsFile() const
{
	struct stat st;
	return GetStat(&st) == B_OK && S_ISREG(st.st_mode);
}

bool BStatable::IsDirectory() const
{
	struct stat st;
	return GetStat(&st) == B_OK && S_ISDIR(st.st_mode);
}

bool BStatable::IsSymLink() const
{
	struct stat st;
	return GetStat(&st) == B_OK && S_ISLNK(st.st_mode);
}

status_t BStatable::GetNodeRef(node_ref* ref) const
{
	if (ref == NULL)
		return B_BAD_VALUE;
	struct stat st;
	status_t status = GetStat(&st);
	if (status != B_OK)
		return status;
	*ref = node_ref(st.st_dev, st.st_ino);
	return B_OK;
}
