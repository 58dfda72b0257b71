/*
 * These tests open popup menus with Go and act on them through the front end, by listing, choosing
 * or closing, then check what it reports and which messages arrive. A fixture hosts the recorder
 * in a test window, so chosen items deliver through that window's looper, and Sync has to come
 * before the messages are counted. The last test stands apart and feeds pixels to a front end of
 * its own.
 */
#include <gtest/gtest.h>

#include <thread>

#include <Handler.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <PopUpMenu.h>
#include <Window.h>

#include "KernelEventually.h"
#include "MessageRecorder.h"
#include "ViewTestWindow.h"

using velarion_test::ViewTestWindow;

namespace {

BMessage* speed(int32 factor)
{
	BMessage* message = new BMessage('SPEE');
	message->AddInt32("speed", factor);
	return message;
}

// The menu of one drive with the list 4 8 16, marked at 8.
BPopUpMenu* make_drive_menu(BHandler* target)
{
	BMenu* drive = new BMenu("EMULATED OPTICAL DRIVE 1.00");
	// Radio mode keeps a single item marked, so choosing 16 later also has to clear the mark on 8.
	drive->SetRadioMode(true);
	for (int32 factor : {4, 8, 16})
		drive->AddItem(new BMenuItem(std::to_string(factor).c_str(), speed(factor)));
	drive->ItemAt(1)->SetMarked(true);
	drive->AddSeparatorItem();
	drive->AddItem(new BMenuItem("Scan...", new BMessage('SCAN')));
	// SetTargetForItems does not descend into submenus, so the drive's items need their own call
	// besides the one on the outer menu.
	drive->SetTargetForItems(target);

	// Both flags default to true in BPopUpMenu; turning them off keeps this menu out of radio mode
	// and stops a marked item from becoming its label.
	BPopUpMenu* menu = new BPopUpMenu("Context", false, false);
	menu->AddItem(drive);
	menu->AddSeparatorItem();
	menu->AddItem(new BMenuItem("About", new BMessage('Abou')));
	menu->AddSeparatorItem();
	menu->AddItem(new BMenuItem("Quit", new BMessage('Quit')));
	menu->SetTargetForItems(target);
	return menu;
}

// The expected text is depth first: a submenu ends in " >", its items follow with two more spaces
// of indent, "* " precedes the marked item and "-" stands for a separator.
const char* const kDriveListing = "EMULATED OPTICAL DRIVE 1.00 >\n"
                                  "  4\n"
                                  "  * 8\n"
                                  "  16\n"
                                  "  -\n"
                                  "  Scan...\n"
                                  "-\n"
                                  "About\n"
                                  "-\n"
                                  "Quit\n";

class MemoryFrontEndMenus : public testing::Test
{
protected:
	ViewTestWindow window;
	MessageRecorder* recorder = new MessageRecorder;
	BPopUpMenu* menu = NULL;

	void SetUp() override
	{
		window.RunInWindow([this] { window.Window()->AddHandler(recorder); });
		menu = make_drive_menu(recorder);
	}
	void TearDown() override
	{
		// The menu goes first, while the recorder its items target and the window's front end
		// still exist. The recorder must leave the window before it is deleted, or the looper
		// would keep a dangling handler.
		delete menu;
		window.RunInWindow([this] { window.Window()->RemoveHandler(recorder); });
		delete recorder;
	}
	BPrivate::MemoryFrontEnd& frontEnd() { return window.FrontEnd(); }
};

TEST_F(MemoryFrontEndMenus, ListsTheOpenMenuWhereItWasOpened)
{
	std::string listing;
	EXPECT_EQ(B_ENTRY_NOT_FOUND, frontEnd().ListMenu(&listing));

	// The last argument makes Go asynchronous, so it returns NULL at once and leaves the menu open
	// for the checks below.
	EXPECT_EQ(nullptr, menu->Go(BPoint(107, 203), true, true, true));
	ASSERT_EQ(B_OK, frontEnd().ListMenu(&listing));
	EXPECT_EQ(kDriveListing, listing);
	BPoint where;
	ASSERT_TRUE(frontEnd().OpenMenuWhere(&where));
	EXPECT_EQ(BPoint(107, 203), where);
	EXPECT_EQ(menu, frontEnd().OpenMenu());
}

TEST_F(MemoryFrontEndMenus, ChoosingFollowsSubmenusAndClosesTheMenu)
{
	menu->Go(BPoint(0, 0), true, true, true);
	ASSERT_EQ(B_OK, frontEnd().Choose({"EMULATED OPTICAL DRIVE 1.00", "16"}));
	EXPECT_FALSE(frontEnd().HasOpenMenu());
	window.Sync();

	ASSERT_EQ(1u, recorder->Count());
	// A multi-character constant is an int; the cast matches the unsigned type of what.
	EXPECT_EQ((uint32)'SPEE', recorder->Messages()[0].what);
	EXPECT_EQ(16, recorder->Messages()[0].FindInt32("speed"));
	// A click in a radio-mode menu moves the mark.
	EXPECT_TRUE(menu->SubmenuAt(0)->ItemAt(2)->IsMarked());
	EXPECT_FALSE(menu->SubmenuAt(0)->ItemAt(1)->IsMarked());
}

TEST_F(MemoryFrontEndMenus, ChoosingWithoutDeliveryOnlyCloses)
{
	// With false as the second argument, Go is not to deliver the chosen item's message.
	menu->Go(BPoint(0, 0), false, true, true);
	ASSERT_EQ(B_OK, frontEnd().Choose({"About"}));
	window.Sync();
	EXPECT_EQ(recorder->Count(), 0u);
	EXPECT_FALSE(frontEnd().HasOpenMenu());
}

struct BadPath
{
	const char* name;
	std::vector<std::string> labels;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures.
void PrintTo(const BadPath& c, std::ostream* out)
{
	*out << c.name;
}

class MemoryFrontEndBadPaths : public MemoryFrontEndMenus,
                               public testing::WithParamInterface<BadPath>
{
};

TEST_P(MemoryFrontEndBadPaths, LeadNowhereAndLeaveTheMenuOpen)
{
	menu->Go(BPoint(0, 0), true, true, true);
	EXPECT_EQ(B_ENTRY_NOT_FOUND, frontEnd().Choose(GetParam().labels));
	window.Sync();
	EXPECT_EQ(recorder->Count(), 0u);
	EXPECT_TRUE(frontEnd().HasOpenMenu());
}

// Each path fails at a different point: "-" appears in the listing but cannot be chosen, a submenu
// is no final choice, "More" goes on below a plain item, and 32 is not among 4, 8 and 16. The
// names become test name suffixes, so they hold only letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    MemoryFrontEnd, MemoryFrontEndBadPaths,
    testing::Values(BadPath{"unknown", {"Nothing"}}, BadPath{"empty", {}},
                    BadPath{"separator", {"-"}},
                    BadPath{"submenu_itself", {"EMULATED OPTICAL DRIVE 1.00"}},
                    BadPath{"past_an_item", {"About", "More"}},
                    BadPath{"unknown_in_submenu", {"EMULATED OPTICAL DRIVE 1.00", "32"}}),
    [](const testing::TestParamInfo<BadPath>& info) { return std::string(info.param.name); });

TEST_F(MemoryFrontEndMenus, ChoosingWithNoMenuOpenFails)
{
	EXPECT_EQ(B_ENTRY_NOT_FOUND, frontEnd().Choose({"About"}));
}

TEST_F(MemoryFrontEndMenus, ANewMenuOrADeletionClosesTheOpenOne)
{
	BPopUpMenu* other = new BPopUpMenu("Other", false, false);
	other->AddItem(new BMenuItem("Only", new BMessage('ONLY')));

	menu->Go(BPoint(0, 0), true, true, true);
	other->Go(BPoint(1, 1), true, true, true);
	std::string listing;
	ASSERT_EQ(B_OK, frontEnd().ListMenu(&listing));
	EXPECT_EQ("Only\n", listing);

	// Deleting the open menu must make the front end drop it, otherwise it would keep a pointer to
	// freed memory.
	delete other;
	EXPECT_FALSE(frontEnd().HasOpenMenu());

	menu->Go(BPoint(0, 0), true, true, true);
	frontEnd().CloseMenu();
	EXPECT_FALSE(frontEnd().HasOpenMenu());
}

TEST_F(MemoryFrontEndMenus, SynchronousGoWaitsForTheChoice)
{
	BMenuItem* chosen = NULL;
	// A synchronous Go blocks until a choice is made, so it runs in a second thread while this one
	// waits for the menu to open and then chooses.
	std::thread caller([&] { chosen = menu->Go(BPoint(0, 0), false, true, false); });
	ASSERT_TRUE(Eventually([&] { return frontEnd().HasOpenMenu(); }));
	ASSERT_EQ(B_OK, frontEnd().Choose({"Quit"}));
	// The join also makes it safe to read chosen, which the other thread writes.
	caller.join();
	// Separators count as items: the drive is 0, About is 2 and Quit is 4.
	EXPECT_EQ(menu->ItemAt(4), chosen);
}

TEST(MemoryFrontEnd, KeepsTheLatestPixelsOfEachView)
{
	BPrivate::MemoryFrontEnd frontEnd;
	// No view lives at this address; it serves purely as a key to store and look up pixels.
	const BView* view = reinterpret_cast<const BView*>(0x1000);
	// Two rows of one pixel, with padding at the end of each row.
	const uint8 rows[] = {1, 2, 3, 4, 0xee, 0xee, 5, 6, 7, 8, 0xee, 0xee};
	// Each row is 6 bytes apart but holds one 4-byte pixel, so the two 0xee bytes must be gone
	// from the 8 bytes read back.
	frontEnd.ViewDrawn(const_cast<BView*>(view), rows, 1, 2, 6);

	std::vector<uint8> rgba;
	int32 width = 0, height = 0;
	ASSERT_TRUE(frontEnd.ViewPixels(view, &rgba, &width, &height));
	EXPECT_EQ(1, width);
	EXPECT_EQ(2, height);
	EXPECT_EQ((std::vector<uint8>{1, 2, 3, 4, 5, 6, 7, 8}), rgba);

	frontEnd.ForgetView(view);
	EXPECT_FALSE(frontEnd.ViewPixels(view, &rgba, &width, &height));
}

} // namespace
