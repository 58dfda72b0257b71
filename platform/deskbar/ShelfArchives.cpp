#include "Shelf.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <Archivable.h>
#include <FileDescriptor.h>
#include <FileReplacement.h>
#include <Message.h>
#include <StoragePrivate.h>
#include <View.h>

namespace BPrivate {

const char* const Shelf::kArchivePath = "/boot/home/config/settings/deskbar_items";

namespace {

// The archive file holds one message with an "item" message per item:
// "path", the image's host path, and "archive", what the view archived.
const uint32 kArchiveWhat = 'DBit';
// Far above what any shelf's archives take (a few KiB an item).
const off_t kMaxArchiveSize = off_t(1024) * 1024;

} // namespace

#pragma mark - Restoring and archiving

namespace {

// The archives are read whole, so a file that is not one (a FIFO would
// block the start, a link to a device never end) or is far larger than any
// shelf's archives is refused (B_BAD_DATA, with a line on standard error),
// and left for the next archive to replace.
status_t read_archive_file(const std::string& path, std::vector<char>* bytes)
{
	// Through the settings folder that passed the check, whose refusal has
	// been said; never through a link in the file's place.
	FileDescriptor folder;
	std::string leaf;
	status_t status = open_settings_file_folder(path, false, &folder, &leaf);
	if (status == B_ENTRY_NOT_FOUND || status == B_PERMISSION_DENIED)
		return B_ENTRY_NOT_FOUND;
	if (status != B_OK) {
		fprintf(stderr, "deskbar: cannot read %s: %s; starting with an empty shelf\n", path.c_str(),
		        describe_status(status).c_str());
		return B_BAD_DATA;
	}
	struct stat st;
	if (fstatat(folder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    !S_ISREG(st.st_mode)) {
		fprintf(stderr, "deskbar: %s %s; starting with an empty shelf\n", path.c_str(),
		        S_ISLNK(st.st_mode)
		            ? "is a symbolic link, which is never followed in the settings folder"
		            : "is not a regular file");
		return B_BAD_DATA;
	}
	// Not blocking, should a FIFO take its place meanwhile.
	FileDescriptor fd(openat(folder.Get(), leaf.c_str(),
	                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
	if (!fd.IsValid()) {
		if (errno == ENOENT)
			return B_ENTRY_NOT_FOUND;
		fprintf(stderr, "deskbar: cannot read %s: %s; starting with an empty shelf\n", path.c_str(),
		        strerror(errno));
		return B_BAD_DATA;
	}
	if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
		fprintf(stderr, "deskbar: %s is not a regular file; starting with an empty shelf\n",
		        path.c_str());
		return B_BAD_DATA;
	}
	if (st.st_size > kMaxArchiveSize) {
		fprintf(stderr,
		        "deskbar: %s is %lld bytes, above the limit of %lld bytes; starting with an "
		        "empty shelf\n",
		        path.c_str(), (long long)st.st_size, (long long)kMaxArchiveSize);
		return B_BAD_DATA;
	}
	// Room for the size fstat gave and one byte more, grown up to one byte
	// beyond the limit for a file that grew since: that byte shows it.
	bytes->resize(size_t(st.st_size) + 1);
	size_t done = 0;
	while (done < size_t(kMaxArchiveSize) + 1) {
		if (done == bytes->size())
			bytes->resize(std::min(bytes->size() * 2, size_t(kMaxArchiveSize) + 1));
		ssize_t got = read(fd.Get(), bytes->data() + done, bytes->size() - done);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			fprintf(stderr, "deskbar: cannot read %s: %s; starting with an empty shelf\n",
			        path.c_str(), strerror(errno));
			return B_BAD_DATA;
		}
		if (got == 0)
			break;
		done += size_t(got);
	}
	if (done > size_t(kMaxArchiveSize)) {
		fprintf(stderr,
		        "deskbar: %s is above the limit of %lld bytes; starting with an empty shelf\n",
		        path.c_str(), (long long)kMaxArchiveSize);
		return B_BAD_DATA;
	}
	bytes->resize(done);
	return B_OK;
}

// The archives kept when the host last quit. B_ENTRY_NOT_FOUND when there are
// none; B_BAD_DATA, and a line on standard error, when they are damaged or
// refused.
status_t read_archives(BMessage* items)
{
	std::string path;
	if (get_host_path(Shelf::kArchivePath, &path) != B_OK)
		return B_ENTRY_NOT_FOUND;
	std::vector<char> bytes;
	status_t status = read_archive_file(path, &bytes);
	if (status != B_OK)
		return status;

	if (items->Unflatten(bytes.data(), ssize_t(bytes.size())) != B_OK ||
	    items->what != kArchiveWhat) {
		fprintf(stderr, "deskbar: %s is damaged; starting with an empty shelf\n", path.c_str());
		return B_BAD_DATA;
	}
	return B_OK;
}

} // namespace

int32 Shelf::CountArchivedItems()
{
	BMessage items;
	type_code type;
	int32 count = 0;
	if (read_archives(&items) != B_OK || items.GetInfo("item", &type, &count) != B_OK)
		return 0;
	return count;
}

int32 Shelf::RestoreItems()
{
	BMessage items;
	if (read_archives(&items) != B_OK)
		return 0;

	int32 restored = 0;
	BMessage entry;
	for (int32 index = 0; items.FindMessage("item", index, &entry) == B_OK; index++) {
		const char* imagePath;
		BMessage archive;
		if (entry.FindString("path", &imagePath) != B_OK ||
		    entry.FindMessage("archive", &archive) != B_OK)
			continue;
		// Loading runs the image's code as this user: only an image that
		// nobody else could have put or changed there.
		std::string problem;
		if (check_owned_path(imagePath, "", false, &problem) != B_OK) {
			fprintf(stderr,
			        "deskbar: not restoring an item from %s: %s; only an image that nobody but "
			        "you and root can change is loaded\n",
			        imagePath, problem.empty() ? "it cannot be checked" : problem.c_str());
			continue;
		}
		// A FIFO in its place would hold the start for good.
		struct stat st;
		if (stat(imagePath, &st) == 0 && !S_ISREG(st.st_mode)) {
			fprintf(stderr, "deskbar: not restoring an item from %s: it is not a regular file\n",
			        imagePath);
			continue;
		}
		// The archive's class is looked up in the image that it names, which
		// must be loaded first.
		if (dlopen(imagePath, RTLD_NOW | RTLD_LOCAL) == NULL) {
			fprintf(stderr, "deskbar: cannot restore an item from %s: %s\n", imagePath, dlerror());
			continue;
		}
		BArchivable* object = instantiate_object(&archive);
		BView* view = dynamic_cast<BView*>(object);
		if (view == NULL) {
			delete object;
			fprintf(stderr, "deskbar: cannot restore an item from %s: its archive makes no view\n",
			        imagePath);
			continue;
		}
		int32 id;
		std::string error;
		if (_Enlist(view, imagePath, -1, &id, &error) != B_OK)
			fprintf(stderr, "deskbar: cannot restore an item from %s: %s\n", imagePath,
			        error.c_str());
		else
			restored++;
	}
	return restored;
}

std::string Shelf::_ArchiveItems()
{
	BMessage items(kArchiveWhat);
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		for (const Item& item : fItems) {
			if (item.leaving)
				continue;
			BMessage archive;
			item.view->Archive(&archive, true);
			BMessage entry;
			entry.AddString("path", item.imagePath.c_str());
			entry.AddMessage("archive", &archive);
			items.AddMessage("item", &entry);
		}
	}

	// Whatever fails here has been said on standard error already (the
	// settings folder refused, the file not replaced); the quit's answer says
	// it again to whoever asked.
	std::string path;
	status_t status = get_host_path(kArchivePath, &path);
	if (status != B_OK)
		return std::string("the items were not kept: the settings folder cannot be used (") +
		       describe_status(status) + "); see the host's output";
	ssize_t size = items.FlattenedSize();
	std::vector<char> bytes(size > 0 ? size_t(size) : 0);
	if (size <= 0 || items.Flatten(bytes.data(), size) != B_OK)
		return "the items were not kept: their archives could not be made";

	// Written beside the old file and renamed over it, so that a host that
	// dies while writing, or a power cut, leaves the old archives whole.
	status = replace_file(path.c_str(), bytes.data(), bytes.size(), 0600);
	if (status != B_OK)
		return "the items were not kept: cannot write " + path + ": " +
		       describe_replacement_failure(status);
	return std::string();
}

} // namespace BPrivate
