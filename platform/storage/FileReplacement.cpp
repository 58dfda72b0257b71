/*
 * Replaces a file's content as a whole: the new content goes to a temporary in the same folder,
 * which Commit syncs and renames over the target. Begin must succeed before anything is written to
 * the descriptor; after that comes Commit, or else Discard, which the destructor also calls.
 * fPending is true while the temporary exists under its own name, and fOutcome remembers how the
 * replacement ended. A lock on each temporary tells one in use from one left behind, and failures
 * are reported on stderr only when a file's state changes.
 */
#include <FileReplacement.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include <Errors.h>
#include <StoragePrivate.h>

#include "StorageUtils.h"

namespace BPrivate {

namespace {

// The digits of one 64-bit value. random_hex writes exactly this many and is_temporary_of expects
// as many, so the two must change together.
const size_t kHexDigits = 16;
const int kTemporaryNameAttempts = 16;
const int kLinkLimit = 40;

// Links are followed by hand, since the file they name may not exist yet.
status_t resolve_links(const std::string& path, std::string* resolved)
{
	std::string current = path;
	for (int i = 0; i < kLinkLimit; i++) {
		struct stat st;
		// Any lstat failure ends the search, not only a missing file; opening the parent folder or
		// the checks in Begin then give the error.
		if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
			*resolved = current;
			return B_OK;
		}
		// One byte more than the link's length, so a full buffer means that the link has grown
		// since the lstat: for a size of 5 the buffer is 6, and a result of 6 is refused. Some
		// file systems give a size of 0, hence the 4096.
		std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
		ssize_t length = readlink(current.c_str(), target.data(), target.size());
		if (length < 0)
			return status_for_errno(errno);
		if (size_t(length) >= target.size())
			return B_NAME_TOO_LONG;
		std::string next(target.data(), size_t(length));
		// A relative target counts from the folder that holds the link: /a/b pointing to c/d leads
		// to /a/c/d.
		current = normalize_path(next[0] == '/' ? next : join_path(parent_path(current), next));
	}
	return B_LINK_LIMIT;
}

// For the leaf "net" the length must be 1 + 3 + 1 + 16 = 21, as in ".net.0123456789abcdef". The
// length is tested first, which keeps the later indexing within the name.
bool is_temporary_of(const char* name, const std::string& leaf)
{
	size_t length = strlen(name);
	if (length != 1 + leaf.size() + 1 + kHexDigits || name[0] != '.' ||
	    leaf.compare(0, leaf.size(), name + 1, leaf.size()) != 0 || name[1 + leaf.size()] != '.')
		return false;
	for (const char* digit = name + length - kHexDigits; *digit != '\0'; digit++) {
		if (!((*digit >= '0' && *digit <= '9') || (*digit >= 'a' && *digit <= 'f')))
			return false;
	}
	return true;
}

// A save that was killed leaves its temporary; one whose lock can be taken
// has no writer any more. It is removed only if the name still names the
// file that was locked, since its writer may have renamed it meanwhile.
void remove_stale_temporaries(int folderFd, const std::string& leaf)
{
	std::vector<std::string> names;
	if (read_directory_names(folderFd, &names) != B_OK)
		return;
	for (const std::string& name : names) {
		if (!is_temporary_of(name.c_str(), leaf))
			continue;
		// Something else may bear a matching name: O_NONBLOCK keeps a FIFO from blocking the open,
		// and O_NOFOLLOW refuses a link.
		FileDescriptor fd(openat(folderFd, name.c_str(),
		                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
		struct stat locked;
		if (!fd.IsValid() || fstat(fd.Get(), &locked) != 0 || !S_ISREG(locked.st_mode) ||
		    flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
			continue;
		struct stat named;
		if (fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
		    named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
			unlinkat(folderFd, name.c_str(), 0);
	}
}

std::string random_hex()
{
	uint64 value = 0;
	// The clock and process id are good enough as a fallback, since Begin creates with O_EXCL and
	// tries another name on a clash.
	if (getrandom(&value, sizeof(value), 0) != ssize_t(sizeof(value))) {
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		value = uint64(now.tv_nsec) ^ (uint64(now.tv_sec) << 32) ^ uint64(getpid());
	}
	char text[kHexDigits + 1];
	snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
	return text;
}

// The files whose last replacement failed, and why.
std::mutex sReportLock;
std::map<std::string, status_t> sFailedFiles;

} // namespace

std::string describe_replacement_failure(status_t status)
{
	switch (status) {
	case B_NOT_ALLOWED:
		return "it is not a regular file";
	case B_LINK_LIMIT:
		return "it is a symbolic link, which is never followed in the settings folder";
	default:
		return describe_status(status);
	}
}

// Speaks only on a change. The same failure twice in a row prints one line, a different failure
// prints another, a success after a failure says so, and a success with no failure before it is
// silent.
void report_replacement(const std::string& hostPath, status_t status)
{
	std::string line;
	{
		std::lock_guard<std::mutex> guard(sReportLock);
		auto found = sFailedFiles.find(hostPath);
		if (status == B_OK) {
			if (found == sFailedFiles.end())
				return;
			sFailedFiles.erase(found);
			line = hostPath + " is written again";
		} else {
			if (found != sFailedFiles.end() && found->second == status)
				return;
			sFailedFiles[hostPath] = status;
			line = "cannot write " + hostPath + ": " + describe_replacement_failure(status) +
			       "; the last choice will not be kept";
		}
	}
	// Printed after the lock is released, so a slow stderr does not hold up other threads'
	// reports.
	fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

FileReplacement::~FileReplacement()
{
	// Given up on because a write failed: nothing else will say so.
	if (fPending && fFailed)
		report_replacement(fTargetPath, fFailure);
	// Must precede the closes, because it removes the temporary through fFolderFd.
	Discard();
	if (fFd >= 0)
		close(fFd);
	if (fFolderFd >= 0)
		close(fFolderFd);
}

status_t FileReplacement::Begin(const char* hostPath, mode_t newMode)
{
	if (fFd >= 0 || hostPath == NULL)
		return B_BAD_VALUE;
	std::string absolute;
	status_t status = absolute_path(hostPath, &absolute);
	if (status != B_OK)
		return status;
	FileDescriptor folder;
	std::string leaf;
	if (is_in_settings_directory(absolute)) {
		status = open_settings_file_folder(absolute, true, &folder, &leaf);
	} else {
		// The rename would replace a link by a plain file, so the file at the end of the links is
		// made the target and the links stay.
		std::string target;
		status = resolve_links(absolute, &target);
		if (status == B_OK) {
			leaf = leaf_of(target.c_str());
			folder.Reset(open(parent_path(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			if (!folder.IsValid())
				status = status_for_errno(errno);
		}
	}
	if (status != B_OK)
		return status;
	// The path as asked for is passed on, not the resolved one, so reports name the file the
	// caller knows.
	return Begin(folder.Release(), leaf, absolute, newMode);
}

status_t FileReplacement::Begin(int folderFd, const std::string& leaf, const std::string& hostPath,
                                mode_t newMode)
{
	// The folder belongs to this object from the call on, so it is closed even when refused. After
	// a failed Begin fFolderFd stays set, and the object cannot be begun again.
	if (fFd >= 0 || fFolderFd >= 0) {
		close(folderFd);
		return B_BAD_VALUE;
	}
	fFolderFd = folderFd;
	fTargetPath = hostPath;
	fTargetLeaf = leaf;
	if (fTargetLeaf.empty())
		return B_BAD_VALUE;

	struct stat old;
	bool exists = fstatat(fFolderFd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
	if (!exists && errno != ENOENT)
		return status_for_errno(errno);
	if (exists && S_ISDIR(old.st_mode))
		return B_IS_A_DIRECTORY;
	if (exists && S_ISLNK(old.st_mode))
		return B_LINK_LIMIT;
	// A FIFO, a device or a socket is never renamed over.
	if (exists && !S_ISREG(old.st_mode))
		return B_NOT_ALLOWED;

	remove_stale_temporaries(fFolderFd, fTargetLeaf);

	// Until it has the old file's mode it holds nothing.
	mode_t mode = exists ? 0600 : newMode;
	for (int attempt = 0; attempt < kTemporaryNameAttempts && fFd < 0; attempt++) {
		std::string name = "." + fTargetLeaf + "." + random_hex();
		int fd = openat(fFolderFd, name.c_str(),
		                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
		if (fd < 0) {
			// Only a name clash is worth another try; any other error would come back with the
			// next name too.
			if (errno == EEXIST)
				continue;
			return status_for_errno(errno);
		}
		// Another save may have taken it for stale between the create and the
		// lock; then it is gone and another name is tried.
		struct stat st;
		// A cleaner that got the lock first makes this wait until it is done; a link count of 0
		// then shows that it removed the file.
		if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
			close(fd);
			continue;
		}
		fFd = fd;
		fTemporaryLeaf = name;
	}
	if (fFd < 0)
		return B_FILE_EXISTS;
	// Set before the owner and mode are copied, so that Discard removes the temporary if that
	// fails.
	fPending = true;
	fReplacesOld = exists;

	if (exists) {
		// Owner first: a change of owner clears the set-id bits.
		struct stat st;
		if (fstat(fFd, &st) == 0 && (st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
		    fchown(fFd, old.st_uid, old.st_gid) != 0 && fchown(fFd, (uid_t)-1, old.st_gid) != 0) {
			// Not the process's to give away: the new file stays its own.
		}
		// The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
		// becomes 0644. Unlike a refused change of owner, a failure here ends the replacement.
		if (fchmod(fFd, old.st_mode & 07777) != 0) {
			status_t status = status_for_errno(errno);
			Discard();
			return status;
		}
	}
	return B_OK;
}

status_t FileReplacement::Commit()
{
	// After a successful commit fFd is the target itself, so later calls only sync what was
	// written since. After a failure or a Discard the same error is returned again.
	if (!fPending) {
		if (fOutcome != B_OK)
			return fOutcome;
		return fsync(fFd) == 0 ? B_OK : status_for_errno(errno);
	}
	if (fFailed) {
		report_replacement(fTargetPath, fFailure);
		Discard();
		// Assigned after Discard, which may have set B_CANCELED. The caller gets a plain
		// B_IO_ERROR, while the report above names the cause.
		return fOutcome = B_IO_ERROR;
	}
	// The content is synced before the rename; otherwise a power cut could leave the target's name
	// on an incomplete file. A failed sync skips the rename, and the old file stays.
	if (fsync(fFd) != 0 ||
	    renameat(fFolderFd, fTemporaryLeaf.c_str(), fFolderFd, fTargetLeaf.c_str()) != 0) {
		// Taken before the report and Discard, whose own calls can overwrite errno.
		status_t status = status_for_errno(errno);
		report_replacement(fTargetPath, status);
		Discard();
		return fOutcome = status;
	}
	// The temporary name is gone now, so Discard must have nothing left to do. If the folder sync
	// below fails, its error is returned although the new content is already in place.
	fPending = false;
	fOutcome = B_OK;
	report_replacement(fTargetPath, B_OK);
	// The rename itself survives a power cut only once the folder is synced.
	return fsync(fFolderFd) == 0 ? B_OK : status_for_errno(errno);
}

void FileReplacement::Discard()
{
	if (!fPending)
		return;
	unlinkat(fFolderFd, fTemporaryLeaf.c_str(), 0);
	fPending = false;
	// An error recorded earlier is kept; only a replacement without one becomes cancelled.
	if (fOutcome == B_OK || fOutcome == B_NO_INIT)
		fOutcome = B_CANCELED;
}

// Writes until all is taken. If 4 of 10 bytes at position 100 go through, the other 6 follow at
// 104. Once something has been written, a failure gives the count so far and leaves the reason in
// errno; an error status is returned only when nothing was written.
ssize_t write_fully(int fd, const void* data, size_t size, off_t position)
{
	size_t done = 0;
	while (done < size) {
		const char* from = (const char*)data + done;
		ssize_t result = position < 0 ? write(fd, from, size - done)
		                              : pwrite(fd, from, size - done, position + off_t(done));
		if (result < 0 && errno == EINTR)
			continue;
		if (result < 0)
			return done > 0 ? ssize_t(done) : status_for_errno(errno);
		// Without this, a call that takes nothing would be repeated forever.
		if (result == 0)
			return done > 0 ? ssize_t(done) : ssize_t(B_IO_ERROR);
		done += size_t(result);
	}
	return ssize_t(done);
}

status_t replace_file(const char* hostPath, const void* data, size_t size, mode_t newMode)
{
	FileReplacement replacement;
	status_t status = replacement.Begin(hostPath, newMode);
	if (status != B_OK) {
		// Reported here because nothing is pending after a failed Begin, and the destructor would
		// stay silent.
		report_replacement(hostPath, status);
		return status;
	}
	ssize_t written = write_fully(replacement.Descriptor(), data, size);
	if (written < 0 || size_t(written) != size) {
		status = written < 0 ? status_t(written) : status_t(B_IO_ERROR);
		// Returning is enough after this: the destructor reports the failure and removes the
		// temporary, leaving the old file as it was.
		replacement.MarkFailed(status);
		return status;
	}
	return replacement.Commit();
}

} // namespace BPrivate
