#ifndef _BE_PRIVATE_FILE_REPLACEMENT_H
#define _BE_PRIVATE_FILE_REPLACEMENT_H

// The one way the platform replaces a file: written whole beside it and
// renamed over it, so that a crash or a power cut leaves the old file or the
// new one, never a mix, and a failure leaves the old file as it was.

#include <sys/types.h>

#include <string>

#include <SupportDefs.h>

namespace BPrivate {

class FileReplacement
{
public:
	FileReplacement() = default;
	// Discards the temporary unless Commit succeeded.
	~FileReplacement();
	FileReplacement(const FileReplacement&) = delete;
	FileReplacement& operator=(const FileReplacement&) = delete;

	// Creates the locked temporary ".<leaf>.<16 hex digits>" beside the file
	// that hostPath names (through any links), first removing the temporaries
	// of that pattern that no process holds. The new file gets the old one's
	// mode, owner and group where the process may set them; a file that does
	// not exist yet gets newMode less the umask. Refuses a target that exists
	// and is not a regular file (B_NOT_ALLOWED; a directory B_IS_A_DIRECTORY).
	// In the settings folder the file is reached only through the folder
	// that passed the check, and a link in its place is refused
	// (B_LINK_LIMIT) rather than followed.
	status_t Begin(const char* hostPath, mode_t newMode);
	// The same for the file named leaf in the folder open as folderFd, which
	// this takes over; hostPath names the file in what is said.
	status_t Begin(int folderFd, const std::string& leaf, const std::string& hostPath,
	               mode_t newMode);

	// The temporary while pending, then the replaced file; owned by this.
	int Descriptor() const { return fFd; }

	// A write went wrong, for `why`: Commit refuses and the old file stays.
	void MarkFailed(status_t why)
	{
		if (!fFailed)
			fFailure = why;
		fFailed = true;
	}
	// Something was written (or the size set).
	void MarkWritten() { fWritten = true; }
	// Whether closing without a Commit should commit: not when a writer that
	// wrote nothing (its data could not even be made) would empty an old file.
	bool CommitsOnClose() const { return fWritten || !fReplacesOld; }

	// Syncs the temporary, renames it over the file and syncs the folder.
	// Any failure before the rename removes the temporary, and every later
	// Commit reports it again. Once replaced, a Commit syncs the file.
	status_t Commit();
	void Discard();

private:
	int fFd = -1;
	int fFolderFd = -1;
	bool fPending = false;
	bool fFailed = false;
	bool fWritten = false;
	bool fReplacesOld = false;
	status_t fFailure = B_IO_ERROR;
	status_t fOutcome = B_NO_INIT;
	std::string fTargetPath;
	std::string fTemporaryLeaf;
	std::string fTargetLeaf;
};

// Why a replacement could not be made, for messages: "it is not a regular
// file", "Permission denied".
std::string describe_replacement_failure(status_t status);

// Says on standard error, once per file and cause, that a replacement could
// not be made (the file keeps what it held, so the choice it would have
// kept is lost); after such a failure, a replacement that works says that
// the file is written again. Every replacement reports here.
void report_replacement(const std::string& hostPath, status_t status);

// Writes all of data at position (or, for -1, at the descriptor's offset),
// going on after signals and short writes. The count written, or a negative
// B_* error when nothing could be, as BDataIO::Write gives.
ssize_t write_fully(int fd, const void* data, size_t size, off_t position = -1);

// Replaces the file that hostPath names with data, as FileReplacement does.
status_t replace_file(const char* hostPath, const void* data, size_t size, mode_t newMode);

} // namespace BPrivate

#endif
