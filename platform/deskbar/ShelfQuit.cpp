#include "Shelf.h"

#include <AppDefs.h>
#include <MemoryFrontEnd.h>
#include <Message.h>
#include <View.h>

#include "Server.h"
#include "ShelfMessages.h"

namespace BPrivate {

#pragma mark - Quitting

void Shelf::RequestQuit(int connection)
{
	{
		std::lock_guard<std::mutex> guard(fItemsLock);
		fQuitAsked = true;
	}
	if (fQuitStarted)
		fQuitStarted();
	BMessage quit(kMsgQuit);
	quit.AddInt32("connection", connection);
	if (PostMessage(&quit) != B_OK)
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
}

void Shelf::_RequestQuitWhileEmpty()
{
	BMessage quit(kMsgQuit);
	quit.AddInt32("connection", -1);
	quit.AddBool("while_empty", true);
	PostMessage(&quit);
}

bool Shelf::_IsEmpty()
{
	std::lock_guard<std::mutex> guard(fItemsLock);
	return fItems.empty();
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
	// A quit that the last item's removal started is bounded too.
	if (fQuitStarted)
		fQuitStarted();

	if (fFrontEnd != NULL)
		fFrontEnd->CloseMenu();
	// The archives are made first, so that a removal that a view asks for
	// while it quits does not drop it from them.
	std::string problem = _ArchiveItems();
	{
		std::lock_guard<std::mutex> guard(fEmptiedLock);
		fArchiveProblem = problem;
	}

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
	// Ids are copied so that _Detach() runs without fItemsLock held.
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
	// Testing the flag lets a caller that arrives after the notification return at once.
	fEmptiedCondition.wait(guard, [this] { return fEmptied; });
	return fEmptiedConnections;
}

std::string Shelf::ArchiveProblem()
{
	std::lock_guard<std::mutex> guard(fEmptiedLock);
	return fArchiveProblem;
}

} // namespace BPrivate
