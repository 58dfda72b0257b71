/*
 * Builds menus from hand-written snapshots and checks what a QtPopUpMenu makes of them. A snapshot
 * goes in through the constructor or Refill, single items change through Update, and the result is
 * read back from the QMenu's actions, from the text of MenuListing, or from the tree
 * ExportMenuLayout makes for a tray. Choices and closes come back through two callbacks that write
 * into an Outcome, which therefore has to outlive its menu. Some reports may arrive only through
 * the event loop, so the tests run events before they count them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <ostream>
#include <set>

#include "QtMenu.h"
#include "QtStatusNotifier.h"
#include "QtTestSupport.h"

using namespace BPrivate;

namespace {

// The key ties the parts together: ActionFor and Update find the item by it, and the choice
// callback receives it. Keys must therefore differ across the whole menu, submenus included.
MenuEntrySnapshot menu_item(uintptr_t key, const char* label, bool marked = false,
                            bool enabled = true)
{
	MenuEntrySnapshot entry;
	entry.kind = MenuEntrySnapshot::kItem;
	entry.key = key;
	entry.label = label;
	entry.marked = marked;
	entry.enabled = enabled;
	return entry;
}

MenuEntrySnapshot separator(uintptr_t key)
{
	MenuEntrySnapshot entry;
	entry.kind = MenuEntrySnapshot::kSeparator;
	entry.key = key;
	return entry;
}

MenuEntrySnapshot submenu(uintptr_t key, const char* label, MenuSnapshot items)
{
	MenuEntrySnapshot entry;
	entry.kind = MenuEntrySnapshot::kSubmenu;
	entry.key = key;
	entry.label = label;
	entry.submenu = std::move(items);
	return entry;
}

// The Velarion menu for one drive with the list 4 8 16, marked at 8.
MenuSnapshot drive_menu()
{
	// Only this inner level is radio, so the mark on 8 is exclusive among the drive's items and
	// has no bearing on the top level.
	MenuSnapshot drive;
	drive.radio = true;
	drive.entries = {menu_item(11, "4"), menu_item(12, "8", true), menu_item(13, "16"),
	                 separator(14), menu_item(15, "Scan...")};
	MenuSnapshot top;
	top.entries = {submenu(10, "EMULATED OPTICAL DRIVE 1.00", drive), separator(20),
	               menu_item(21, "About"), separator(22), menu_item(23, "Quit")};
	return top;
}

// Keeps each choice in order and counts closes instead of setting flags, so that a report made
// twice fails a test.
struct Outcome
{
	std::vector<uintptr_t> chosen;
	int closed = 0;
};

// Leaves out the constructor's last argument, which gives a menu for one use: one choice or one
// close. The callbacks keep the bare pointer, so declare the Outcome before the menu; it is then
// destroyed after it.
std::unique_ptr<QtPopUpMenu> make_menu(const MenuSnapshot& snapshot, Outcome* outcome)
{
	return std::make_unique<QtPopUpMenu>(
	    snapshot, [outcome](uintptr_t key) { outcome->chosen.push_back(key); },
	    [outcome] { outcome->closed++; });
}

class QtMenuTest : public ::testing::Test
{
protected:
	// Qt needs its application object before the first widget is built, so this runs ahead of each
	// test body.
	void SetUp() override { TestApplication(); }
};

// One exported entry, as a tray reads it: its label ("-" for a separator),
// and its mark's kind and state ("" and 0 for none).
struct ExportedLine
{
	std::string label;
	std::string toggle;
	int state;
	bool operator==(const ExportedLine&) const = default;
};

// Lets a failed comparison print readable lines, such as "8 [radio 1]" for the marked speed.
std::ostream& operator<<(std::ostream& out, const ExportedLine& line)
{
	return out << line.label << " [" << line.toggle << " " << line.state << "]";
}

// Reads one level only. A submenu appears as a line with its label, and its own children need a
// second call.
std::vector<ExportedLine> exported_lines(const ExportedMenuEntry& menu)
{
	std::vector<ExportedLine> lines;
	for (const ExportedMenuEntry& entry : menu.children) {
		const QVariantMap& properties = entry.properties;
		ExportedLine line;
		if (properties.value("type").toString() == "separator") {
			// A separator is nothing but that: no label, no mark.
			EXPECT_EQ(properties.size(), 1) << "separator " << entry.id;
			line.label = "-";
		} else
			line.label = properties.value("label").toString().toStdString();
		// A missing property reads as "" or 0, so a plain item gives {"About", "", 0}. An unmarked
		// radio item also has state 0 and differs only by its toggle type.
		line.toggle = properties.value("toggle-type").toString().toStdString();
		line.state = properties.value("toggle-state", 0).toInt();
		lines.push_back(line);
	}
	return lines;
}

} // namespace

TEST_F(QtMenuTest, ShowsLabelsSeparatorsMarksAndSubmenusInOrder)
{
	Outcome outcome;
	auto menu = make_menu(drive_menu(), &outcome);
	EXPECT_EQ(MenuListing(menu->Menu()), kDriveMenuListing);
}

TEST_F(QtMenuTest, RadioMenuItemsShareOneExclusiveGroupOthersCheckOnlyWhenMarked)
{
	Outcome outcome;
	MenuSnapshot snapshot = drive_menu();
	// Goes to the top level, which is not radio, under a key that drive_menu leaves free.
	snapshot.entries.push_back(menu_item(30, "Marked outside radio", true));
	auto menu = make_menu(snapshot, &outcome);

	QActionGroup* group = menu->ActionFor(11)->actionGroup();
	ASSERT_NE(group, nullptr);
	// The four are 4, 8, 16 and "Scan..."; the separator between them does not count.
	EXPECT_EQ(group->actions().size(), 4);
	EXPECT_EQ(menu->ActionFor(15)->actionGroup(), group);
	EXPECT_TRUE(menu->ActionFor(12)->isChecked());

	// Outside a radio level the mark alone decides: "About" has none and cannot be checked, while
	// item 30 can be and is.
	EXPECT_EQ(menu->ActionFor(21)->actionGroup(), nullptr);
	EXPECT_FALSE(menu->ActionFor(21)->isCheckable());
	EXPECT_TRUE(menu->ActionFor(30)->isCheckable());
	EXPECT_TRUE(menu->ActionFor(30)->isChecked());
}

TEST_F(QtMenuTest, LabelsAreShownAsTyped)
{
	MenuSnapshot snapshot;
	snapshot.entries = {menu_item(1, "R&D <b>drive</b>"), menu_item(2, "Disabled", false, false)};
	Outcome outcome;
	auto menu = make_menu(snapshot, &outcome);
	// A single '&' would underline the next letter and vanish.
	EXPECT_EQ(menu->ActionFor(1)->text(), QString("R&&D <b>drive</b>"));
	EXPECT_FALSE(menu->ActionFor(2)->isEnabled());
}

TEST_F(QtMenuTest, UpdatesMoveTheRadioMarkAndRelabel)
{
	Outcome outcome;
	auto menu = make_menu(drive_menu(), &outcome);

	struct Case
	{
		const char* name;
		MenuItemState state;
		const char* drive;
	};
	// The cases build on each other, so their order matters: each expected string starts from the
	// state the case before it left. The first moves the mark from 8 to 16, the second takes it
	// off 16 and leaves none, and the third puts it on 4, where the last must leave it.
	const Case cases[] = {
	    {"mark 16 clears 8", {13, "16", true, true}, "4|8|*16|-|Scan...|"},
	    {"unmark leaves none", {13, "16", false, true}, "4|8|16|-|Scan...|"},
	    {"mark 4", {11, "4", true, true}, "*4|8|16|-|Scan...|"},
	    {"relabel and disable", {15, "Scanning", false, false}, "*4|8|16|-|Scanning|"},
	};
	for (const Case& test : cases) {
		EXPECT_TRUE(menu->Update(test.state)) << test.name;
		std::string drive;
		// Reads the whole submenu after each update, so a mark left behind on another item shows
		// up as a second "*".
		for (QAction* action : menu->ActionFor(10)->menu()->actions()) {
			if (action->isSeparator())
				drive += "-|";
			else
				drive += (action->isChecked() ? "*" : "") + action->text().toStdString() + "|";
		}
		EXPECT_EQ(drive, test.drive) << test.name;
	}
	// The strings above do not show whether an item is enabled, so the last case's other half is
	// checked here.
	EXPECT_FALSE(menu->ActionFor(15)->isEnabled());
	// An unknown key is reported by the return value and is no error.
	EXPECT_FALSE(menu->Update({999, "Not here", true, true}));
	// "Quit" was built without a mark. Only a checkable action counts as checked, so Update has to
	// make it checkable as well as mark it.
	EXPECT_TRUE(menu->Update({23, "Quit", true, true}));
	EXPECT_TRUE(menu->ActionFor(23)->isChecked());
}

TEST_F(QtMenuTest, OpensAtThePointOrAboveAndLeftOfItWhereItWouldNotFit)
{
	QRect area = QGuiApplication::primaryScreen()->availableGeometry();
	Outcome outcome;
	auto menu = make_menu(drive_menu(), &outcome);
	QSize size = menu->Menu()->sizeHint();

	struct Case
	{
		const char* name;
		QPoint where;
		QPoint topLeft;
	};
	// Four pixels from the corner leaves no room on either side, so the menu's far corner should
	// land on the point. With the point at (795, 595) and a menu of 200 by 150, the top left is
	// expected at (595, 445).
	const QPoint nearCorner = area.bottomRight() - QPoint(4, 4);
	const Case cases[] = {
	    {"room below and right", area.topLeft() + QPoint(20, 30), area.topLeft() + QPoint(20, 30)},
	    {"a tray at the bottom right", nearCorner,
	     nearCorner - QPoint(size.width(), size.height())},
	};
	for (const Case& test : cases) {
		menu->Popup(test.where);
		EXPECT_TRUE(ProcessEventsUntil([&] { return menu->Menu()->isVisible(); })) << test.name;
		EXPECT_EQ(menu->Menu()->geometry().topLeft(), test.topLeft) << test.name;
		// Both cases share one menu. Were it still open, the next wait for visibility would end at
		// once and could read the old position.
		menu->Menu()->hide();
		ProcessEventsUntil([&] { return !menu->Menu()->isVisible(); });
	}
}

TEST_F(QtMenuTest, ChoosingReportsTheItemOnceAndNoClose)
{
	Outcome outcome;
	auto menu = make_menu(drive_menu(), &outcome);
	menu->Popup(QPoint(100, 100));
	ASSERT_TRUE(ProcessEventsUntil([&] { return menu->Menu()->isVisible(); }));

	// No events run between the two triggers, so the menu may still be on its way out when the
	// second comes. It has to drop 13 by itself.
	menu->ActionFor(12)->trigger();
	menu->ActionFor(13)->trigger();
	ProcessEventsUntil([&] { return !menu->Menu()->isVisible(); });
	// Give a stray close report every chance to show up.
	for (int i = 0; i < 10; i++)
		QCoreApplication::processEvents();

	EXPECT_EQ(outcome.chosen, std::vector<uintptr_t>{12});
	EXPECT_EQ(outcome.closed, 0);
	// Triggering an action directly does not make a QMenu hide as a click would, so hiding is the
	// work of QtPopUpMenu here.
	EXPECT_FALSE(menu->Menu()->isVisible());
}

TEST_F(QtMenuTest, ClosingWithoutAChoiceReportsItOnce)
{
	// Closes once by hiding the QMenu itself, as happens when the user dismisses it, and once
	// through Close. Both ways must give the same single report.
	for (bool byProgram : {false, true}) {
		Outcome outcome;
		auto menu = make_menu(drive_menu(), &outcome);
		menu->Popup(QPoint(50, 50));
		ASSERT_TRUE(ProcessEventsUntil([&] { return menu->Menu()->isVisible(); }));
		if (byProgram)
			menu->Close();
		else
			menu->Menu()->hide();
		EXPECT_TRUE(ProcessEventsUntil([&] { return outcome.closed > 0; })) << byProgram;
		// The wait above ends at the first report; these extra rounds give a second one time to
		// arrive.
		for (int i = 0; i < 10; i++)
			QCoreApplication::processEvents();
		EXPECT_EQ(outcome.closed, 1) << byProgram;
		EXPECT_TRUE(outcome.chosen.empty()) << byProgram;
	}
}

TEST_F(QtMenuTest, ALastingMenuReportsEveryChoiceAndNeverAClose)
{
	Outcome outcome;
	// Built without make_menu, which has no way to pass the final true that makes the menu
	// lasting.
	QtPopUpMenu menu(
	    drive_menu(), [&outcome](uintptr_t key) { outcome.chosen.push_back(key); },
	    [&outcome] { outcome.closed++; }, true);
	menu.Popup(QPoint(50, 50));
	ASSERT_TRUE(ProcessEventsUntil([&] { return menu.Menu()->isVisible(); }));
	menu.ActionFor(11)->trigger();
	menu.ActionFor(21)->trigger();
	// A tray hides its menu after each use; it stays the item's menu.
	menu.Menu()->hide();
	for (int i = 0; i < 10; i++)
		QCoreApplication::processEvents();
	EXPECT_EQ(outcome.chosen, (std::vector<uintptr_t>{11, 21}));
	EXPECT_EQ(outcome.closed, 0);
	// Hiding must not have ended the menu: a later choice is still reported.
	menu.ActionFor(13)->trigger();
	EXPECT_EQ(outcome.chosen.back(), 13u);
}

TEST_F(QtMenuTest, RefillingKeepsTheQMenuAndShowsOnlyTheNewItems)
{
	Outcome outcome;
	auto menu = make_menu(drive_menu(), &outcome);
	// A shelf is given its context menu as a QMenu pointer, so refilling has to keep this very
	// object.
	QMenu* shown = menu->Menu();
	MenuSnapshot drive;
	drive.radio = true;
	drive.entries = {menu_item(41, "4", true), separator(42), menu_item(43, "Scan...")};
	MenuSnapshot rebuilt;
	rebuilt.entries = {submenu(40, "EMULATED OPTICAL DRIVE 1.00", drive), separator(44),
	                   menu_item(45, "Quit")};
	menu->Refill(rebuilt);

	EXPECT_EQ(menu->Menu(), shown);
	EXPECT_EQ(MenuListing(shown),
	          "EMULATED OPTICAL DRIVE 1.00 >\n  * 4\n  -\n  Scan...\n-\nQuit\n");
	// The old items are gone, their submenus with them.
	EXPECT_EQ(menu->ActionFor(12), nullptr);
	// The search covers all descendants, so an old submenu that was merely taken out of the menu
	// but still belonged to it would be counted.
	EXPECT_EQ(shown->findChildren<QMenu*>().size(), 1);
	menu->ActionFor(43)->trigger();
	EXPECT_EQ(outcome.chosen, (std::vector<uintptr_t>{43}));
}

// Drives come and go: each rebuild has a different number of submenus, and
// every one of the old submenus and radio groups goes.
TEST_F(QtMenuTest, RefillingAsDrivesComeAndGoLeavesOnlyTheNewMenu)
{
	// Each drive uses four keys, from key to key + 3, so drives numbered ten apart do not collide.
	auto drive = [](uintptr_t key, const char* name) {
		MenuSnapshot speeds;
		speeds.radio = true;
		speeds.entries = {menu_item(key + 1, "4", true), separator(key + 2),
		                  menu_item(key + 3, "Scan...")};
		return submenu(key, name, speeds);
	};
	auto top = [](std::vector<MenuEntrySnapshot> drives) {
		MenuSnapshot snapshot;
		snapshot.entries = std::move(drives);
		snapshot.entries.push_back(separator(900));
		snapshot.entries.push_back(menu_item(901, "Quit"));
		return snapshot;
	};
	Outcome outcome;
	auto menu = make_menu(top({drive(10, "A"), drive(20, "B"), drive(30, "C")}), &outcome);
	// The number of drives goes from 3 to 2, 1, 3 and then 0, which covers shrinking, growing and
	// a menu with no submenu left.
	for (const MenuSnapshot& next :
	     {top({drive(40, "A"), drive(50, "C")}), top({drive(60, "C")}),
	      top({drive(70, "A"), drive(80, "B"), drive(90, "C")}), top({})}) {
		menu->Refill(next);
		std::string expected;
		for (const MenuEntrySnapshot& entry : next.entries) {
			if (entry.kind == MenuEntrySnapshot::kSubmenu)
				expected += entry.label + " >\n  * 4\n  -\n  Scan...\n";
		}
		expected += "-\nQuit\n";
		EXPECT_EQ(MenuListing(menu->Menu()), expected);
		// Two entries are the closing separator and "Quit"; the rest are drives. Two drives make
		// four entries, hence two submenus and two radio groups.
		EXPECT_EQ(menu->Menu()->findChildren<QMenu*>().size(), qsizetype(next.entries.size() - 2));
		EXPECT_EQ(menu->Menu()->findChildren<QActionGroup*>().size(),
		          qsizetype(next.entries.size() - 2));
	}
	// Key 901 was used again in each rebuild, so a single report shows that no earlier "Quit"
	// still answers to it.
	menu->ActionFor(901)->trigger();
	EXPECT_EQ(outcome.chosen, (std::vector<uintptr_t>{901}));
}

TEST_F(QtMenuTest, TheTrayGetsTheSpeedsAsRadioItemsAndScanAndTheRestAsPlainOnes)
{
	Outcome outcome;
	MenuSnapshot snapshot = drive_menu();
	snapshot.entries.push_back(menu_item(30, "Marked outside radio", true));
	auto menu = make_menu(snapshot, &outcome);
	ExportedMenuEntry exported = ExportMenuLayout(menu->Menu());

	ASSERT_EQ(exported.children.size(), 6u);
	const ExportedMenuEntry& drive = exported.children[0];
	EXPECT_EQ(drive.properties.value("children-display").toString(), "submenu");
	EXPECT_EQ(drive.properties.value("label").toString(), "EMULATED OPTICAL DRIVE 1.00");
	// "Scan..." shares the speeds' action group, yet it must reach the tray without a mark, so
	// membership of the group alone cannot make an item a radio item.
	EXPECT_EQ(exported_lines(drive), (std::vector<ExportedLine>{{"4", "radio", 0},
	                                                            {"8", "radio", 1},
	                                                            {"16", "radio", 0},
	                                                            {"-", "", 0},
	                                                            {"Scan...", "", 0}}));
	EXPECT_EQ(exported_lines(exported),
	          (std::vector<ExportedLine>{{"EMULATED OPTICAL DRIVE 1.00", "", 0},
	                                     {"-", "", 0},
	                                     {"About", "", 0},
	                                     {"-", "", 0},
	                                     {"Quit", "", 0},
	                                     {"Marked outside radio", "checkmark", 1}}));

	// Every entry has a number of its own, by which the tray names it.
	std::set<int> ids;
	// Both levels go into one set, because a number must be unique in the whole tree and not just
	// among its siblings.
	for (const ExportedMenuEntry* level :
	     std::vector<const ExportedMenuEntry*>{&exported, &drive}) {
		for (const ExportedMenuEntry& entry : level->children)
			EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
	}
	// In dbusmenu the number 0 stands for the root, so no entry may take it.
	EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(QtMenuTest, TheTrayGetsLabelsAsTypedAndDisabledItemsAsSuch)
{
	MenuSnapshot snapshot;
	// dbusmenu takes "_" for the access key's mark, as Qt takes "&".
	snapshot.entries = {menu_item(1, "R&D_drive"), menu_item(2, "Disabled", false, false)};
	Outcome outcome;
	auto menu = make_menu(snapshot, &outcome);
	ExportedMenuEntry exported = ExportMenuLayout(menu->Menu());
	ASSERT_EQ(exported.children.size(), 2u);
	// The "&" that was doubled for Qt is single again, and the "_" is doubled instead: "R&D_drive"
	// is "R&&D_drive" in the action and "R&D__drive" here.
	EXPECT_EQ(exported.children[0].properties.value("label").toString(), "R&D__drive");
	// dbusmenu takes an item without this property as enabled, so it is sent only for disabled
	// ones.
	EXPECT_FALSE(exported.children[0].properties.contains("enabled"));
	// Compared as a QVariant, since a missing property would also turn into false with toBool and
	// hide the difference.
	EXPECT_EQ(exported.children[1].properties.value("enabled"), QVariant(false));
}
