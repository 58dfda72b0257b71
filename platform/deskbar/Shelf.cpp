#include "Shelf.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <AppDefs.h>
#include <Archivable.h>
#include <DeskbarProtocol.h>
#include <FileDescriptor.h>
#include <FileReplacement.h>
#include <MemoryFrontEnd.h>
#include <Message.h>
#include <StoragePrivate.h>
#include <View.h>

#include "Server.h"

namespace BPrivate {

const char* const Shelf::kArchivePath = "/boot/home/config/settings/deskbar_items";

namespace {

// Messages of the shelf window to itself.
enum {
	kMsgAttachItem = 'SHat', // "id", "connection" (int32, -1: nobody waits)
	kMsgDetachItem = 'SHdt', // "id"
	kMsgControl = 'SHct',    // "request" (message), "connection"
	kMsgSync = 'SHsy',       // "connection", "dispatched" (int64), "rounds", "reply"
	kMsgQuit = 'SHqt',       // "connection"
	kMsgFinishQuit = 'SHfq'
};

// The archive file holds one message with an "item" message per item:
// "path", the image's host path, and "archive", what the view archived.
const uint32 kArchiveWhat = 'DBit';
// Far above what any shelf's archives take (a few KiB an item).
const off_t kMaxArchiveSize = 1024 * 1024;

// What the commands that read or drive what a person would see are told by a
// host that shows it on the desktop instead.
const char kDesktopRefusal[] = "this host shows its items, menus and alerts on the desktop; "
                               "\"deskbar serve --headless\" lets the commands see and drive them";

const float kItemSize = 16;
const float kItemSpacing = 2;

// A view that keeps posting to its window would keep a command from ever
// settling; after this many rounds it is answered all the same.
const int32 kMaxSyncRounds = 1000;

typedef BView* (*instantiate_deskbar_item_func)();

std::string no_item_named(const char* name)
{
	return std::string("no item named \"") + (name != NULL ? name : "") + "\"";
}

} // namespace

Shelf::Shelf(MemoryFrontEnd* headless, std::function<void(const BView*)> forgetView)
    : BWindow(BRect(0, 0, 255, kItemSize - 1), "Deskbar", B_BORDERED_WINDOW, 0),
      fFrontEnd(headless), fForgetView(std::move(forgetView)), fQuitsWhenEmpty(false), fNextId(1),
      fDispatched(0), fQuitting(false), fEmptied(false)
{
}

Shelf::~Shelf()
{
	// Views still here never got to a quit; they are the shelf's to delete.
	for (Item& item : fItems) {
		if (item.attached)
			RemoveChild(item.view);
		delete item.view;
	}
}

#pragma mark - Items

status_t Shelf::AddItem(const char* path, int connection, int32* id, std::string* error)
{
	if (fQuitting) {
		*error = "the Deskbar is quitting";
		return B_NOT_ALLOWED;
	}
	struct stat st;
	if (path == NULL || stat(path, &st) != 0) {
		*error = std::string(path != NULL ? path : "(no path)") + ": no such file";
		return B_ENTRY_NOT_FOUND;
	}
	if (!S_ISREG(st.st_mode)) {
		*error = std::string(path) + ": not a file";
		return B_BAD_VALUE;
	}

	// Images stay loaded for good: a thread that one started may still run.
	void* image = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (image == NULL) {
		*error = std::string(path) + ": cannot load it: " + dlerror();
		return B_BAD_VALUE;
	}
	auto instantiate =
	    reinterpret_cast<instantiate_deskbar_item_func>(dlsym(image, "instantiate_deskbar_item"));
	if (instantiate == NULL) {
		*error = std::string(path) + ": not a Deskbar add-on (no instantiate_deskbar_item)";
		return B_MISSING_SYMBOL;
	}
	BView* view = instantiate();
	if (view == NULL) {
		*error = std::string(path) + ": its instantiate_deskbar_item gave no view";
		return B_ERROR;
	}
	return _Enlist(view, path, connection, id, error);
}

status_t Shelf::_Enlist(BView* view, const std::string& imagePath, int connection, int32* id,
                        std::string* error)
{
	const std::string name = view->Name() != NULL ? view->Name() : "";
	bool taken = false;
	bool quitting;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		// The quit is flagged under this lock before the items are archived:
		// an item is either archived with the others or refused here.
		quitting = fQuitting;
		for (const Item& item : fItems)
			taken |= !item.leaving && item.name == name;
		if (!taken && !quitting) {
			*id = fNextId++;
			fItems.push_back({*id, name, imagePath, view, false, false});
		}
	}
	if (quitting) {
		delete view;
		*error = "the Deskbar is quitting";
		return B_NOT_ALLOWED;
	}
	if (taken) {
		delete view;
		*error = "an item named \"" + name + "\" is already on the shelf";
		return B_NAME_IN_USE;
	}

	BMessage attach(kMsgAttachItem);
	attach.AddInt32("id", *id);
	attach.AddInt32("connection", connection);
	status_t status = PostMessage(&attach);
	if (status != B_OK) {
		// The window is gone or going; the item goes with it.
		_Detach(*id);
		*error = "the shelf takes no more items";
		return status;
	}
	return B_OK;
}

status_t Shelf::RemoveItem(const char* name, std::string* error)
{
	int32 id = -1;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		for (Item& item : fItems) {
			if (!item.leaving && name != NULL && item.name == name) {
				item.leaving = true;
				id = item.id;
				break;
			}
		}
	}
	if (id < 0) {
		*error = no_item_named(name);
		return B_NAME_NOT_FOUND;
	}
	BMessage detach(kMsgDetachItem);
	detach.AddInt32("id", id);
	// A failure means the window is quitting, which deletes every item anyway.
	PostMessage(&detach);
	return B_OK;
}

std::vector<std::string> Shelf::ItemNames()
{
	std::lock_guard<std::mutex> guard(fItemsLock);
	std::vector<std::string> names;
	for (const Item& item : fItems) {
		if (!item.leaving)
			names.push_back(item.name);
	}
	return names;
}

void Shelf::_Attach(BMessage* message)
{
	int32 id = message->FindInt32("id");
	int32 connection = -1;
	message->FindInt32("connection", &connection);

	BView* view = NULL;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		for (Item& item : fItems) {
			if (item.id == id && !item.leaving) {
				item.attached = true;
				view = item.view;
			}
		}
	}
	if (view == NULL) {
		// Removed before it was ever shown.
		_Detach(id);
		if (connection >= 0)
			answer_request(connection, B_NAME_NOT_FOUND, "the item was removed at once");
		return;
	}
	if (fQuitting) {
		// Too late to be shown; it is among the archives, to come back with
		// the next host.
		_Detach(id);
		if (connection >= 0)
			answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
		return;
	}
	AddChild(view);
	_Layout();

	if (connection >= 0) {
		BMessage reply(kDeskbarReply);
		reply.AddInt32("id", id);
		_AnswerWhenSettled(connection, reply);
	}
}

void Shelf::_Detach(int32 id)
{
	Item removed = {};
	bool found = false;
	bool emptied = false;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		for (auto item = fItems.begin(); item != fItems.end(); item++) {
			if (item->id == id) {
				removed = *item;
				found = true;
				fItems.erase(item);
				break;
			}
		}
		emptied = found && fItems.empty() && !fQuitting;
	}
	if (!found)
		return;
	// After "Quit" nothing of the item's runs, and its empty archives keep
	// it from coming back.
	if (emptied && fQuitsWhenEmpty)
		RequestQuit();
	if (removed.attached) {
		RemoveChild(removed.view);
		_Layout();
	}
	if (fForgetView)
		fForgetView(removed.view);
	delete removed.view;
}

void Shelf::_Layout()
{
	std::lock_guard<std::mutex> guard(fItemsLock);
	float x = 0;
	for (const Item& item : fItems) {
		if (!item.attached)
			continue;
		item.view->MoveTo(x, 0);
		x += kItemSize + kItemSpacing;
	}
}

// The view of the item that a control request names; when there is none, the
// request is answered with the reason.
BView* Shelf::_RequestedView(const BMessage& request, int connection)
{
	const char* name = NULL;
	request.FindString("name", &name);
	BView* view = _AttachedView(name);
	if (view == NULL)
		answer_request(connection, B_NAME_NOT_FOUND, no_item_named(name));
	return view;
}

BView* Shelf::_AttachedView(const char* name)
{
	std::lock_guard<std::mutex> guard(fItemsLock);
	for (const Item& item : fItems) {
		if (item.attached && !item.leaving && name != NULL && item.name == name)
			return item.view;
	}
	return NULL;
}

#pragma mark - Restoring and archiving

namespace {

// The archives are read whole, so a file that is not one (a FIFO would
// block the start, a link to a device never end) or is far larger than any
// shelf's archives is refused (B_BAD_DATA, with a line on standard error),
// and left for the next archive to replace.
status_t read_archive_file(const std::string& path, std::vector<char>* bytes)
{
	struct stat st;
	if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
		fprintf(stderr, "deskbar: %s is not a regular file; starting with an empty shelf\n",
		        path.c_str());
		return B_BAD_DATA;
	}
	// Not blocking, should a FIFO take its place meanwhile.
	FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

void Shelf::_ArchiveItems()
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

	std::string path;
	if (get_host_path(kArchivePath, &path) != B_OK)
		return;
	ssize_t size = items.FlattenedSize();
	std::vector<char> bytes(size > 0 ? size_t(size) : 0);
	if (size <= 0 || items.Flatten(bytes.data(), size) != B_OK)
		return;

	// Written beside the old file and renamed over it, so that a host that
	// dies while writing, or a power cut, leaves the old archives whole.
	status_t status = replace_file(path.c_str(), bytes.data(), bytes.size(), 0600);
	if (status != B_OK) {
		std::string reason =
		    status == B_NOT_ALLOWED ? "it is not a regular file" : describe_status(status);
		fprintf(stderr, "deskbar: cannot keep the items' archives in %s: %s\n", path.c_str(),
		        reason.c_str());
	}
}

#pragma mark - Quitting

void Shelf::RequestQuit()
{
	BMessage quit(kMsgQuit);
	quit.AddInt32("connection", -1);
	PostMessage(&quit);
}

void Shelf::_StartQuit(int connection)
{
	if (connection >= 0)
		fQuitConnections.push_back(connection);
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		if (fQuitting)
			return;
		fQuitting = true;
	}

	if (fFrontEnd != NULL)
		fFrontEnd->CloseMenu();
	// The archives are made first, so that a removal that a view asks for
	// while it quits does not drop it from them.
	_ArchiveItems();

	std::vector<BView*> views;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		for (const Item& item : fItems) {
			if (item.attached && !item.leaving)
				views.push_back(item.view);
		}
	}
	for (BView* view : views)
		PostMessage(B_QUIT_REQUESTED, view);

	BMessage finish(kMsgFinishQuit);
	BMessage sync(kMsgSync);
	sync.AddInt32("connection", -1);
	sync.AddMessage("reply", &finish);
	sync.AddInt64("dispatched", int64(fDispatched));
	sync.AddInt32("rounds", 0);
	if (PostMessage(&sync) != B_OK)
		_FinishQuit();
}

void Shelf::_FinishQuit()
{
	std::vector<int32> ids;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		for (const Item& item : fItems)
			ids.push_back(item.id);
	}
	for (int32 id : ids)
		_Detach(id);

	std::lock_guard<std::mutex> guard(fEmptiedLock);
	fEmptied = true;
	fEmptiedConnections.swap(fQuitConnections);
	fEmptiedCondition.notify_all();
}

std::vector<int> Shelf::WaitUntilEmptied()
{
	std::unique_lock<std::mutex> guard(fEmptiedLock);
	fEmptiedCondition.wait(guard, [this] { return fEmptied; });
	return fEmptiedConnections;
}

#pragma mark - Control commands

void Shelf::HandOver(const BMessage& request, int connection)
{
	BMessage control(kMsgControl);
	control.AddMessage("request", &request);
	control.AddInt32("connection", connection);
	if (PostMessage(&control) != B_OK)
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
}

status_t Shelf::Describe(uint32 what, BMessage* reply, std::string* error)
{
	if (fFrontEnd == NULL) {
		*error = kDesktopRefusal;
		return B_NOT_ALLOWED;
	}
	std::string text;
	if (what == kDeskbarAlerts) {
		text = fFrontEnd->ListAlerts();
	} else if (fFrontEnd->ListMenu(&text) != B_OK) {
		*error = "no pop-up menu is open";
		return B_ENTRY_NOT_FOUND;
	}
	reply->AddString("text", text.c_str());
	return B_OK;
}

void Shelf::_Control(BMessage* message)
{
	BMessage request;
	int32 connection = -1;
	message->FindMessage("request", &request);
	message->FindInt32("connection", &connection);

	if (fQuitting && request.what != kDeskbarQuit) {
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
		return;
	}

	switch (request.what) {
	case kDeskbarPress:
		_Press(request, connection);
		return;

	case kDeskbarChoose: {
		if (!_NeedsHeadless(connection))
			return;
		if (!fFrontEnd->HasOpenMenu()) {
			answer_request(connection, B_ENTRY_NOT_FOUND, "no pop-up menu is open");
			return;
		}
		std::vector<std::string> labels;
		std::string path;
		const char* label;
		for (int32 i = 0; request.FindString("label", i, &label) == B_OK; i++) {
			labels.push_back(label);
			path += (i > 0 ? " > " : "") + std::string(label);
		}
		if (fFrontEnd->Choose(labels) != B_OK) {
			answer_request(connection, B_ENTRY_NOT_FOUND,
			               "the open menu has no item \"" + path + "\" to choose");
			return;
		}
		_AnswerWhenSettled(connection, BMessage(kDeskbarReply));
		return;
	}

	case kDeskbarDismiss:
		if (!_NeedsHeadless(connection))
			return;
		if (fFrontEnd->DismissAlert() != B_OK) {
			answer_request(connection, B_ENTRY_NOT_FOUND, "no alert is open");
			return;
		}
		_AnswerWhenSettled(connection, BMessage(kDeskbarReply));
		return;

	case kDeskbarIcon:
		_Icon(request, connection);
		return;

	case kDeskbarQuit:
		_StartQuit(connection);
		return;
	}
	answer_request(connection, B_BAD_VALUE, "the Deskbar does not know this command");
}

bool Shelf::_NeedsHeadless(int connection)
{
	if (fFrontEnd != NULL)
		return true;
	answer_request(connection, B_NOT_ALLOWED, kDesktopRefusal);
	return false;
}

void Shelf::_Press(const BMessage& request, int connection)
{
	// A press anywhere closes an open pop-up menu first, as a click outside
	// it would.
	if (fFrontEnd != NULL)
		fFrontEnd->CloseMenu();

	BView* view = _RequestedView(request, connection);
	if (view == NULL)
		return;
	BPoint where(8, 8);
	request.FindPoint("where", &where);
	BMessage mouseDown(B_MOUSE_DOWN);
	mouseDown.AddPoint("where", where);
	mouseDown.AddInt32("buttons", request.FindInt32("buttons"));
	mouseDown.AddInt32("clicks", 1);
	PostMessage(&mouseDown, view);
	_AnswerWhenSettled(connection, BMessage(kDeskbarReply));
}

void Shelf::_Icon(const BMessage& request, int connection)
{
	// The desktop front end keeps no pixels to hand out: they are on screen.
	if (!_NeedsHeadless(connection))
		return;
	BView* view = _RequestedView(request, connection);
	if (view == NULL)
		return;
	view->Invalidate();
	UpdateIfNeeded();

	std::vector<uint8> rgba;
	int32 width, height;
	if (!fFrontEnd->ViewPixels(view, &rgba, &width, &height)) {
		answer_request(connection, B_ERROR, "the item has not drawn itself");
		return;
	}
	BMessage reply(kDeskbarReply);
	reply.AddData("pixels", B_RAW_TYPE, rgba.data(), ssize_t(rgba.size()), false);
	reply.AddInt32("width", width);
	reply.AddInt32("height", height);
	answer_request(connection, B_OK, "", &reply);
}

#pragma mark - Settling

void Shelf::_AnswerWhenSettled(int connection, const BMessage& reply)
{
	BMessage sync(kMsgSync);
	sync.AddInt32("connection", connection);
	sync.AddMessage("reply", &reply);
	sync.AddInt64("dispatched", int64(fDispatched));
	sync.AddInt32("rounds", 0);
	if (PostMessage(&sync) != B_OK)
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
}

void Shelf::_Sync(BMessage* message)
{
	// Everything queued before this message was posted has been handled now.
	// If any of it was dispatched in the meantime, it may have sent more, so
	// look once more; once a round passes with nothing else handled, the
	// window has settled.
	int64 dispatched = 0;
	int32 rounds = 0;
	message->FindInt64("dispatched", &dispatched);
	message->FindInt32("rounds", &rounds);
	if (uint64(dispatched) != fDispatched && rounds < kMaxSyncRounds) {
		message->ReplaceInt64("dispatched", int64(fDispatched));
		message->ReplaceInt32("rounds", rounds + 1);
		// A queue too full to take it back would leave the command without
		// an answer, and a quit without an end: settled is then as good as
		// it gets.
		if (PostMessage(message) == B_OK)
			return;
	}

	int32 connection = -1;
	BMessage reply;
	message->FindInt32("connection", &connection);
	message->FindMessage("reply", &reply);
	if (reply.what == kMsgFinishQuit) {
		_FinishQuit();
		return;
	}
	answer_request(connection, B_OK, "", &reply);
}

#pragma mark - Dispatching

void Shelf::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what != kMsgSync)
		fDispatched++;
	BWindow::DispatchMessage(message, handler);
}

void Shelf::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case kMsgAttachItem:
		_Attach(message);
		return;
	case kMsgDetachItem:
		_Detach(message->FindInt32("id"));
		return;
	case kMsgControl:
		_Control(message);
		return;
	case kMsgSync:
		_Sync(message);
		return;
	case kMsgQuit:
		_StartQuit(message->FindInt32("connection"));
		return;
	}
	BWindow::MessageReceived(message);
}

} // namespace BPrivate
