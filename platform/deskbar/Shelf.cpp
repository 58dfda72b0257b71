#include "Shelf.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <DeskbarProtocol.h>
#include <Message.h>
#include <View.h>

#include "Server.h"
#include "ShelfMessages.h"

namespace BPrivate {

namespace {

const float kItemSize = 16;
const float kItemSpacing = 2;

typedef BView* (*instantiate_deskbar_item_func)();

std::string no_item_named(const char* name)
{
	return std::string("no item named \"") + (name != NULL ? name : "") + "\"";
}

} // namespace

Shelf::Shelf(MemoryFrontEnd* headless, std::function<void(const BView*)> forgetView)
    : BWindow(BRect(0, 0, 255, kItemSize - 1), "Deskbar", B_BORDERED_WINDOW, 0),
      fFrontEnd(headless), fForgetView(std::move(forgetView)), fQuitsWhenEmpty(false), fNextId(1),
      fDispatched(0), fPendingAnswers(0), fQuitAsked(false), fQuitting(false), fEmptied(false)
{
}

Shelf::~Shelf()
{
	_DeleteRefused();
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
	// B_SHUTTING_DOWN tells BDeskbar to wait for this host's end and start
	// another for the item.
	if (fQuitAsked || fQuitting) {
		*error = "the Deskbar is quitting";
		return B_SHUTTING_DOWN;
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
		quitting = fQuitAsked || fQuitting;
		for (const Item& item : fItems)
			taken |= !item.leaving && item.name == name;
		if (!taken && !quitting) {
			*id = fNextId++;
			fItems.push_back({*id, name, imagePath, view, false, false});
		}
	}
	if (quitting) {
		_DeleteLater(view);
		*error = "the Deskbar is quitting";
		return B_SHUTTING_DOWN;
	}
	if (taken) {
		_DeleteLater(view);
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
			answer_request(connection, B_SHUTTING_DOWN, "the Deskbar is quitting");
		return;
	}
	AddChild(view);
	_Layout();
	// Kept at once, so that a host that ends without a whole quit (killed,
	// or past its deadline) still brings the item back.
	_ArchiveItems();

	if (connection >= 0) {
		BMessage reply(kDeskbarReply);
		reply.AddInt32("id", id);
		_AnswerWhenSettled(connection, reply);
	}
}

// A view's destructor may wait long (for its thread, which may wait for a
// drive), so a view refused on the socket thread is deleted on the window's,
// and the socket goes on answering.
void Shelf::_DeleteLater(BView* view)
{
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		fRefused.push_back(view);
	}
	if (PostMessage(kMsgDeleteRefused) != B_OK)
		_DeleteRefused();
}

void Shelf::_DeleteRefused()
{
	std::vector<BView*> views;
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		views.swap(fRefused);
	}
	for (BView* view : views)
		delete view;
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
	// A removal while the host quits keeps the item among the archives, to
	// come back with the next host; the quit that the last item's removal
	// starts writes them itself, and the host ends no later for it.
	const bool quitsNow = emptied && fQuitsWhenEmpty;
	if (!fQuitting && !quitsNow)
		_ArchiveItems();
	// After "Quit" nothing of the item's runs, and its empty archives keep
	// it from coming back.
	if (quitsNow)
		_RequestQuitWhileEmpty();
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
	request.FindString(kItemNameField, &name);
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
	case kMsgDeleteRefused:
		_DeleteRefused();
		return;
	case kMsgControl:
		_Control(message);
		return;
	case kMsgSync:
		_Sync(message);
		return;
	case kMsgQuit:
		// An item that came after the last one went keeps the host.
		if (message->FindBool("while_empty") && !_IsEmpty())
			return;
		_StartQuit(message->FindInt32("connection"));
		return;
	}
	BWindow::MessageReceived(message);
}

} // namespace BPrivate
