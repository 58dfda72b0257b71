/*
 * Checks menus from building the tree to marking, invoking, choosing and deleting. A recording
 * front end stands in for the real one: it notes what it is told, and choices are fed back through
 * MenuPrivate::ChooseItem(). Messages sent by invoked items go to a handler in a running looper,
 * so those tests wait for them to arrive. The last test marks items from two threads while a third
 * looks for a moment with more than one mark.
 */
#include <Menu.h>

#include <Looper.h>
#include <MenuItem.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <PopUpMenu.h>

#include <FrontEnd.h>

#include <gtest/gtest.h>

#include <KernelEventually.h>
#include <MessageRecorder.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Records what the platform tells a front end; a shown menu is chosen from
// by the test through MenuPrivate, as a real front end would.
class RecordingFrontEnd : public BPrivate::FrontEnd
{
public:
	// Installs itself for as long as it lives and then restores the one before, so a test only has
	// to declare it.
	RecordingFrontEnd() { fPrevious = BPrivate::set_front_end(this); }
	~RecordingFrontEnd() override { BPrivate::set_front_end(fPrevious); }

	status_t ShowPopUpMenu(BPopUpMenu* menu, BPoint where, bool deliversMessage, bool,
	                       bool asynchronous) override
	{
		std::lock_guard<std::mutex> guard(fLock);
		fShown = menu;
		fWhere = where;
		fDelivers = deliversMessage;
		fAsynchronous = asynchronous;
		// The choice is made before this call returns, so Go() finds it in fChosen. fLock is held
		// and is not recursive, so the choice must not lead to MenuItemChanged(), as delivering an
		// item of a radio menu could.
		if (!asynchronous && fChoiceForSynchronousGo != NULL) {
			// A synchronous Go returns once the person has chosen.
			BPrivate::MenuPrivate::ChooseItem(menu, fChoiceForSynchronousGo);
		}
		return B_OK;
	}

	void MenuDeleted(BMenu* menu) override
	{
		std::lock_guard<std::mutex> guard(fLock);
		// Called first: the menu still holds its items.
		fDeleted.push_back({menu->Name(), menu->CountItems()});
		if (fShown == menu)
			fShown = NULL;
	}

	void MenuItemChanged(BMenuItem* item) override
	{
		// Calls can come from any thread that changes an item, so the records are kept under a
		// lock, which the tests also take to read them.
		std::lock_guard<std::mutex> guard(fLock);
		fChanged.push_back(item->Label());
	}

	status_t ShowAlert(BAlert*) override { return B_ERROR; }
	void ViewDrawn(BView*, const uint8*, int32, int32, int32) override {}

	std::mutex fLock;
	BPopUpMenu* fShown = NULL;
	BPoint fWhere;
	bool fDelivers = false;
	bool fAsynchronous = false;
	BMenuItem* fChoiceForSynchronousGo = NULL;
	std::vector<std::pair<std::string, int32>> fDeleted;
	std::vector<std::string> fChanged;

private:
	BPrivate::FrontEnd* fPrevious;
};

// Runs a recorder in a looper of its own. The recorder is a member and not the looper's to delete,
// so the destructor takes it out before Quit(), which needs the looper locked and also deletes it.
struct RunningInbox
{
	BLooper* looper = new BLooper("menu test");
	MessageRecorder inbox{"inbox"};

	RunningInbox()
	{
		looper->AddHandler(&inbox);
		looper->Run();
	}
	~RunningInbox()
	{
		if (looper->Lock()) {
			looper->RemoveHandler(&inbox);
			looper->Quit();
		}
	}
};

BMenuItem* menu_item(const char* label, uint32 what = 'item')
{
	return new BMenuItem(label, new BMessage(what));
}

std::vector<bool> marks_of(const BMenu& menu)
{
	std::vector<bool> marks;
	marks.reserve(menu.CountItems());
	for (int32 i = 0; i < menu.CountItems(); i++)
		marks.push_back(menu.ItemAt(i)->IsMarked());
	return marks;
}

} // namespace

TEST(Menu, HoldsItemsSubmenusAndSeparatorsInOrder)
{
	BPopUpMenu top("Context", false, false);
	// Submenus and items are made with new because the menu that takes them deletes them; only the
	// top menu lives on the stack.
	BMenu* drive = new BMenu("EMULATED OPTICAL DRIVE 1.00");
	BMenuItem* four = menu_item("4");
	EXPECT_TRUE(drive->AddItem(four));
	EXPECT_TRUE(drive->AddSeparatorItem());
	EXPECT_TRUE(top.AddItem(drive));
	EXPECT_TRUE(top.AddSeparatorItem());
	BMenuItem* about = menu_item("About", 'Abou');
	EXPECT_TRUE(top.AddItem(about));
	BMenuItem* first = menu_item("First");
	// Inserting at 0 moves the others along, giving First, the submenu, the separator and About.
	EXPECT_TRUE(top.AddItem(first, 0));

	ASSERT_EQ(top.CountItems(), 4);
	EXPECT_STREQ(top.ItemAt(0)->Label(), "First");
	EXPECT_STREQ(top.ItemAt(1)->Label(), "EMULATED OPTICAL DRIVE 1.00");
	EXPECT_EQ(top.SubmenuAt(1), drive);
	EXPECT_EQ(top.ItemAt(1)->Submenu(), drive);
	EXPECT_EQ(top.IndexOf(drive), 1);
	EXPECT_EQ(top.IndexOf(about), 3);
	// The search does not go into submenus: this item sits in the submenu, not in the top menu.
	EXPECT_EQ(top.IndexOf(four), -1);
	EXPECT_EQ(top.ItemAt(4), nullptr);
	EXPECT_EQ(top.ItemAt(-1), nullptr);
	EXPECT_EQ(top.SubmenuAt(3), nullptr);
	EXPECT_NE(dynamic_cast<BSeparatorItem*>(top.ItemAt(2)), nullptr);
	EXPECT_FALSE(top.ItemAt(2)->IsEnabled());

	EXPECT_EQ(drive->Supermenu(), &top);
	EXPECT_EQ(drive->Superitem(), top.ItemAt(1));
	EXPECT_EQ(four->Menu(), drive);
	EXPECT_EQ(top.Supermenu(), nullptr);
	EXPECT_EQ(about->Message()->what, (uint32)'Abou');
	EXPECT_EQ(about->Command(), (uint32)'Abou');
	EXPECT_EQ(drive->Layout(), B_ITEMS_IN_COLUMN);

	// An item or a submenu already in a menu, or nothing, is refused and
	// stays where it is.
	EXPECT_FALSE(top.AddItem(four));
	EXPECT_FALSE(top.AddItem(drive));
	// The cast picks an overload, since a bare NULL would fit both the item and the submenu
	// version.
	EXPECT_FALSE(top.AddItem((BMenuItem*)NULL));
	BMenuItem* outside = menu_item("x");
	// With four items, 9 is past the last allowed index of 4. A refused item still belongs to the
	// caller, hence the delete.
	EXPECT_FALSE(top.AddItem(outside, 9));
	delete outside;
	EXPECT_EQ(four->Menu(), drive);
	EXPECT_EQ(top.CountItems(), 4);
}

TEST(Menu, RadioModeKeepsOneMark)
{
	BMenu menu("speeds");
	menu.SetRadioMode(true);
	BMenuItem* items[3] = {menu_item("4"), menu_item("8"), menu_item("16")};
	for (BMenuItem* item : items)
		menu.AddItem(item);

	items[0]->SetMarked(true);
	EXPECT_EQ(marks_of(menu), (std::vector<bool>{true, false, false}));
	items[2]->SetMarked(true);
	EXPECT_EQ(marks_of(menu), (std::vector<bool>{false, false, true}));
	EXPECT_EQ(menu.FindMarked(), items[2]);
	// Radio mode means at most one mark, not exactly one: clearing the marked item leaves none.
	items[2]->SetMarked(false);
	EXPECT_EQ(marks_of(menu), (std::vector<bool>{false, false, false}));

	// An item marked before it is added takes the mark over.
	items[1]->SetMarked(true);
	BMenuItem* marked = menu_item("32");
	// Outside a menu only the item's own flag is set; the mark on "8" is cleared later, when
	// AddItem() takes this item in.
	marked->SetMarked(true);
	menu.AddItem(marked);
	EXPECT_EQ(marks_of(menu), (std::vector<bool>{false, false, false, true}));

	// Without radio mode, marks do not affect one another.
	BMenu plain("plain");
	BMenuItem* a = menu_item("a");
	BMenuItem* b = menu_item("b");
	plain.AddItem(a);
	plain.AddItem(b);
	a->SetMarked(true);
	b->SetMarked(true);
	EXPECT_EQ(marks_of(plain), (std::vector<bool>{true, true}));
}

TEST(Menu, DeletingAMenuDeletesWhatItOwnsAndTellsTheFrontEndFirst)
{
	RecordingFrontEnd frontEnd;
	BPopUpMenu* top = new BPopUpMenu("Context", false, false);
	BMenu* drive = new BMenu("drive");
	drive->AddItem(menu_item("4"));
	drive->AddSeparatorItem();
	BMenu* nested = new BMenu("nested");
	nested->AddItem(menu_item("deep"));
	drive->AddItem(nested);
	top->AddItem(drive);
	top->AddItem(menu_item("Quit", 'Quit'));
	delete top;

	std::lock_guard<std::mutex> guard(frontEnd.fLock);
	ASSERT_EQ(frontEnd.fDeleted.size(), 3u);
	// A menu reports itself before it deletes its items, so parents come before their submenus.
	// The counts show the menus still full: two items in the top menu, three in "drive" and one in
	// "nested".
	EXPECT_EQ(frontEnd.fDeleted[0], std::make_pair(std::string("Context"), 2));
	EXPECT_EQ(frontEnd.fDeleted[1], std::make_pair(std::string("drive"), 3));
	EXPECT_EQ(frontEnd.fDeleted[2], std::make_pair(std::string("nested"), 1));
}

TEST(Menu, DeletingAnItemDeletesItsSubmenuAndLeavesTheMenu)
{
	BMenu menu("menu");
	BMenu* submenu = new BMenu("sub");
	submenu->AddItem(menu_item("x"));
	menu.AddItem(submenu);
	menu.AddItem(menu_item("y"));
	// The item takes itself out of the menu as it is deleted, along with its submenu, so "y" moves
	// up to index 0.
	delete menu.ItemAt(0);
	ASSERT_EQ(menu.CountItems(), 1);
	EXPECT_STREQ(menu.ItemAt(0)->Label(), "y");
}

TEST(Menu, FrontEndHearsOfMarksAndLabels)
{
	RecordingFrontEnd frontEnd;
	BMenu menu("speeds");
	menu.SetRadioMode(true);
	BMenuItem* four = menu_item("4");
	BMenuItem* eight = menu_item("8");
	menu.AddItem(four);
	menu.AddItem(eight);
	four->SetMarked(true);
	four->SetMarked(true); // no change, nothing to tell
	eight->SetMarked(true);
	eight->SetLabel("8x");

	std::lock_guard<std::mutex> guard(frontEnd.fLock);
	// Adding unmarked items reports nothing. Marking "4" gives the first entry; marking "8" gives
	// "8" and then "4", which lost its mark; the new label gives "8x".
	EXPECT_EQ(frontEnd.fChanged, (std::vector<std::string>{"4", "8", "4", "8x"}));
}

TEST(Menu, InvokedItemReachesAHandlerInALooper)
{
	RunningInbox running;
	BMenu* drive = new BMenu("drive");
	BMessage* speed = new BMessage('SPEE');
	speed->AddInt32("speed", 8);
	speed->AddString("dev", "/dev/disk/scsi/0/0/0/0/raw");
	BMenuItem* item = new BMenuItem("8", speed);
	drive->AddItem(item);
	BPopUpMenu top("Context", false, false);
	top.AddItem(drive);
	BMenuItem* quit = menu_item("Quit", 'Quit');
	top.AddItem(quit);

	// Two calls are needed, because setting a target covers a menu's own items and not those of
	// its submenus.
	EXPECT_EQ(drive->SetTargetForItems(BMessenger(&running.inbox)), B_OK);
	EXPECT_EQ(top.SetTargetForItems(&running.inbox), B_OK);
	EXPECT_EQ(item->Target(NULL), &running.inbox);

	EXPECT_EQ(item->Invoke(), B_OK);
	EXPECT_EQ(quit->Invoke(), B_OK);
	// Delivery happens on the looper's thread, so the test has to wait before it reads the
	// messages.
	ASSERT_TRUE(Eventually([&] { return running.inbox.Messages().size() == 2; }));
	std::vector<BMessage> received = running.inbox.Messages();
	EXPECT_EQ(received[0].what, (uint32)'SPEE');
	EXPECT_EQ(received[0].FindInt32("speed"), 8);
	EXPECT_STREQ(received[0].FindString("dev"), "/dev/disk/scsi/0/0/0/0/raw");
	EXPECT_EQ(received[1].what, (uint32)'Quit');
	// The item keeps its own message.
	EXPECT_EQ(item->Message(), speed);

	// A disabled item is refused before anything is sent, while an item without a message fails in
	// BInvoker.
	quit->SetEnabled(false);
	EXPECT_EQ(quit->Invoke(), B_NOT_ALLOWED);
	EXPECT_EQ(BMenuItem("no message", NULL).Invoke(), B_BAD_VALUE);
}

TEST(Menu, GoWithoutAFrontEndShowsNothing)
{
	// Relies on earlier tests having restored the front end they replaced.
	ASSERT_EQ(BPrivate::current_front_end(), nullptr);
	BPopUpMenu menu("Context");
	menu.AddItem(menu_item("About"));
	EXPECT_EQ(menu.Go(BPoint(7, 3), true, true, true), nullptr);
	EXPECT_EQ(menu.Go(BPoint(7, 3)), nullptr);
}

TEST(Menu, ChoosingFromAnAsynchronousGoInvokesAndMarks)
{
	RunningInbox running;
	RecordingFrontEnd frontEnd;
	BPopUpMenu top("Context", false, false);
	BMenu* drive = new BMenu("drive");
	// Only the submenu is in radio mode, so choosing one of its items moves the mark there and
	// leaves the top menu alone.
	drive->SetRadioMode(true);
	BMenuItem* four = menu_item("4", 'SPEE');
	BMenuItem* eight = menu_item("8", 'SPEE');
	drive->AddItem(four);
	drive->AddItem(eight);
	four->SetMarked(true);
	top.AddItem(drive);
	BMenuItem* disabled = menu_item("Disabled");
	disabled->SetEnabled(false);
	top.AddItem(disabled);
	drive->SetTargetForItems(&running.inbox);
	top.SetTargetForItems(&running.inbox);

	// An asynchronous Go returns NULL at once; the choice arrives later through ChooseItem().
	EXPECT_EQ(top.Go(BPoint(7, 3), true, true, true), nullptr);
	{
		std::lock_guard<std::mutex> guard(frontEnd.fLock);
		EXPECT_EQ(frontEnd.fShown, &top);
		EXPECT_EQ(frontEnd.fWhere, BPoint(7, 3));
		EXPECT_TRUE(frontEnd.fDelivers);
		EXPECT_TRUE(frontEnd.fAsynchronous);
	}

	// The item is in a submenu but still counts as part of the popped-up menu. Since this Go
	// delivers, choosing it invokes it, which moves the mark from "4" to "8" and sends one
	// message.
	EXPECT_EQ(BPrivate::MenuPrivate::ChooseItem(&top, eight), B_OK);
	EXPECT_TRUE(eight->IsMarked());
	EXPECT_FALSE(four->IsMarked());
	ASSERT_TRUE(Eventually([&] { return running.inbox.Messages().size() == 1; }));

	// Not choosable: disabled, a submenu's own item, or not in this menu.
	BMenuItem stranger("stranger", new BMessage('strg'));
	EXPECT_EQ(BPrivate::MenuPrivate::ChooseItem(&top, disabled), B_BAD_VALUE);
	EXPECT_EQ(BPrivate::MenuPrivate::ChooseItem(&top, top.ItemAt(0)), B_BAD_VALUE);
	EXPECT_EQ(BPrivate::MenuPrivate::ChooseItem(&top, &stranger), B_BAD_VALUE);
	// NULL stands for a menu closed without a choice and is no error.
	EXPECT_EQ(BPrivate::MenuPrivate::ChooseItem(&top, NULL), B_OK);

	// A Go that does not deliver leaves the message alone.
	top.Go(BPoint(0, 0), false, true, true);
	// Without delivery the item is only recorded as chosen. Invoke() is what moves the mark, so it
	// stays on "8".
	EXPECT_EQ(BPrivate::MenuPrivate::ChooseItem(&top, four), B_OK);
	EXPECT_TRUE(eight->IsMarked());

	// Everything chosen so far has been delivered: exactly the one message.
	BMessenger(&running.inbox).SendMessage('last');
	// Serves as an end marker: a message wrongly sent earlier would arrive ahead of 'last' and
	// take its place at index 1.
	ASSERT_TRUE(Eventually([&] { return running.inbox.Messages().size() == 2; }));
	EXPECT_EQ(running.inbox.Messages()[1].what, (uint32)'last');
}

TEST(Menu, SynchronousGoReturnsTheChosenItem)
{
	RecordingFrontEnd frontEnd;
	BPopUpMenu menu("Context", false, false);
	BMenuItem* about = menu_item("About");
	menu.AddItem(about);
	frontEnd.fChoiceForSynchronousGo = about;
	EXPECT_EQ(menu.Go(BPoint(1, 1)), about);
	frontEnd.fChoiceForSynchronousGo = NULL;
	// Go() clears the earlier choice before showing the menu, so the item chosen last time is not
	// returned again.
	EXPECT_EQ(menu.Go(BPoint(1, 1)), nullptr);
}

TEST(Menu, PopUpWithAutoRenameLabelsItsItemAfterTheMark)
{
	BMenu top("top");
	// The defaults turn on radio mode and auto-renaming, as the next two checks confirm.
	BPopUpMenu* choices = new BPopUpMenu("choose");
	EXPECT_TRUE(choices->IsRadioMode());
	EXPECT_TRUE(choices->IsLabelFromMarked());
	BMenuItem* slow = menu_item("slow");
	choices->AddItem(slow);
	top.AddItem(choices);
	// The mark copies its label to the item holding the submenu, which until now carried the
	// submenu's name, "choose".
	slow->SetMarked(true);
	EXPECT_STREQ(top.ItemAt(0)->Label(), "slow");
}

TEST(Menu, MarksFromTwoThreadsKeepOneMarkInARadioMenu)
{
	BMenu* menu = new BMenu("speeds");
	menu->SetRadioMode(true);
	for (const char* label : {"4", "8", "16", "24"})
		menu->AddItem(menu_item(label));

	// The threads take a single pointer, so everything they share goes in one struct. It lives on
	// this stack, and all three threads are waited for before the test ends.
	struct Shared
	{
		BMenu* menu;
		std::atomic<bool> stop{false};
		std::atomic<int32> brokenSnapshots{0};
	} shared{menu};

	auto marker = [](void* data) -> int32 {
		Shared* shared = static_cast<Shared*>(data);
		// Each marker goes round the four items, so the two threads keep taking the mark from each
		// other.
		for (int i = 0; i < 3000; i++)
			shared->menu->ItemAt(i % 4)->SetMarked(true);
		return 0;
	};
	auto reader = [](void* data) -> int32 {
		Shared* shared = static_cast<Shared*>(data);
		while (!shared->stop) {
			// A front end reads the whole menu under the menus' lock.
			BPrivate::MenuLocker locker;
			int32 marked = 0;
			for (int32 i = 0; i < shared->menu->CountItems(); i++)
				marked += shared->menu->ItemAt(i)->IsMarked() ? 1 : 0;
			// Counts moments with two or more marks. No mark at all is allowed, as before the
			// first SetMarked().
			if (marked > 1)
				shared->brokenSnapshots++;
		}
		return 0;
	};
	thread_id markers[2];
	for (thread_id& thread : markers) {
		thread = spawn_thread(marker, "marker", B_NORMAL_PRIORITY, &shared);
		resume_thread(thread);
	}
	thread_id readerThread = spawn_thread(reader, "reader", B_NORMAL_PRIORITY, &shared);
	resume_thread(readerThread);
	status_t result;
	// The reader is stopped only after both markers have finished, so it keeps looking for as long
	// as they run.
	for (thread_id thread : markers)
		wait_for_thread(thread, &result);
	shared.stop = true;
	wait_for_thread(readerThread, &result);

	EXPECT_EQ(shared.brokenSnapshots.load(), 0);
	int32 marked = 0;
	for (int32 i = 0; i < menu->CountItems(); i++)
		marked += menu->ItemAt(i)->IsMarked() ? 1 : 0;
	// Setting the new mark and clearing the old one happen under one lock, so whichever thread
	// marks last leaves exactly one.
	EXPECT_EQ(marked, 1);
	delete menu;
}
