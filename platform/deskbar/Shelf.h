#ifndef _BE_DESKBAR_SHELF_H
#define _BE_DESKBAR_SHELF_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Window.h>

class BView;

namespace BPrivate {

class MemoryFrontEnd;

// The Deskbar's shelf: the window in which every item's view lives, and the
// list of items. The window's thread runs every view hook and every control
// command; the socket thread adds and removes items by queueing messages for
// it, so that a view may ask for its own removal from its own handler.
class Shelf : public BWindow
{
public:
	// Where the items' archives are kept while the host is not running.
	static const char* const kArchivePath;

	// headless: the in-memory front end that the control commands read and
	// drive, or null with the desktop front end (which people drive).
	// forgetView: tells the front end that a view is gone.
	Shelf(MemoryFrontEnd* headless, std::function<void(const BView*)> forgetView);
	virtual ~Shelf();

	// How many items "deskbar_items" holds; 0 when it is missing or damaged.
	static int32 CountArchivedItems();

	// Main thread, before the socket is served: re-creates the items archived
	// when the host last quit, and returns how many it re-created. Problems
	// go to standard error; none is fatal.
	int32 RestoreItems();

	// Before Show: the host quits, as on the quit command, once its last item
	// has gone.
	void SetQuitsWhenEmpty(bool quits) { fQuitsWhenEmpty = quits; }
	// Before Show: called at every quit the moment it is asked for, on the
	// thread that asks, before the window takes it up (it may be stuck in an
	// item's code), and again when the window starts it.
	void SetQuitStarted(std::function<void()> started) { fQuitStarted = std::move(started); }
	// Whether the items live in memory only, seen through the control
	// commands alone.
	bool IsHeadless() const { return fFrontEnd != NULL; }

	// Socket thread. Loads the add-on, makes its view and queues it for the
	// shelf; refused (and the view deleted at once) when an item of that name
	// is on the shelf. With a connection, the window answers on it once the
	// view is attached and everything that attaching sent to the window has
	// been handled; without, the caller answers.
	status_t AddItem(const char* path, int connection, int32* id, std::string* error);
	// Queues the removal of the named item.
	status_t RemoveItem(const char* name, std::string* error);
	// The items' names in shelf order, those on their way out left out.
	std::vector<std::string> ItemNames();

	// Any thread: the open menu (kDeskbarMenu) or alerts (kDeskbarAlerts) as
	// the reply's "text".
	status_t Describe(uint32 what, BMessage* reply, std::string* error);

	// Socket thread: a control command for the window, which answers it on
	// the connection (and closes that) once it is done.
	void HandOver(const BMessage& request, int connection);

	// Main thread: waits until a quit (a control command, or Quit) has
	// archived and deleted every item; returns the connections to answer.
	std::vector<int> WaitUntilEmptied();
	// After WaitUntilEmptied: why the items' archives could not be written at
	// the quit, or "" when they were.
	std::string ArchiveProblem();
	// Any thread: quits, archives first. With a connection (the quit
	// command's), the window answers on it once every item is gone. From
	// here on, an item that is added is refused as during the quit itself.
	void RequestQuit(int connection = -1);

	virtual void MessageReceived(BMessage* message);
	virtual void DispatchMessage(BMessage* message, BHandler* handler);

private:
	struct Item
	{
		int32 id;
		std::string name;
		std::string imagePath;
		BView* view;
		bool attached;
		bool leaving; // its removal is queued
	};

	status_t _Enlist(BView* view, const std::string& imagePath, int connection, int32* id,
	                 std::string* error);
	void _Attach(BMessage* message);
	void _Detach(int32 id);
	void _DeleteLater(BView* view);
	void _DeleteRefused();
	void _Layout();
	BView* _AttachedView(const char* name);
	BView* _RequestedView(const BMessage& request, int connection);

	void _Control(BMessage* message);
	void _Press(const BMessage& request, int connection);
	void _Icon(const BMessage& request, int connection);

	// Answers the connection once every message that the handling so far
	// sent to the window has been handled.
	void _AnswerWhenSettled(int connection, const BMessage& reply);
	void _Sync(BMessage* message);

	// The quit that the last item's removal starts, dropped when an item has
	// come meanwhile.
	void _RequestQuitWhileEmpty();
	bool _IsEmpty();
	void _StartQuit(int connection);
	// Why the archives could not be written, or "".
	std::string _ArchiveItems();
	void _FinishQuit();

	bool _NeedsHeadless(int connection);

	MemoryFrontEnd* fFrontEnd;
	std::function<void(const BView*)> fForgetView;
	bool fQuitsWhenEmpty;

	// Guards fItems and fNextId, and the raising of fQuitting. Never held
	// while a view's code runs or a message is posted, so it nests inside
	// nothing.
	std::mutex fItemsLock;
	std::vector<Item> fItems;
	int32 fNextId;
	// views refused a place, for the window's thread to delete
	std::vector<BView*> fRefused;

	// The window's thread only.
	uint64 fDispatched;
	// Commands handled and waiting for the window to settle: the quit
	// finishes after they are answered, never leaving one without its answer.
	int32 fPendingAnswers;
	std::vector<int> fQuitConnections;

	std::function<void()> fQuitStarted;
	// A quit has been asked for; the window may not have taken it up yet.
	// Raised under fItemsLock.
	std::atomic<bool> fQuitAsked;
	std::atomic<bool> fQuitting;
	std::mutex fEmptiedLock;
	std::condition_variable fEmptiedCondition;
	bool fEmptied;
	std::vector<int> fEmptiedConnections;
	std::string fArchiveProblem;
};

} // namespace BPrivate

#endif
