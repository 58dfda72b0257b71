/*
 * Drives a tray view through its life in a test window: made directly or from an archive,
 * attached, pressed, told to quit and destroyed. The results are read from outside, as the text
 * listing of its menu, the pixels it drew, the threads that are running and the global drive table
 * in cd_table and cd_count. Attaching the view builds its menu, so emulated drives, stored
 * settings and the icon have to be in place before Attach. Work on the view itself goes through
 * RunInWindow, because menu and drive table are changed on the window's thread.
 */
#include "DeskbarFixture.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include <Bitmap.h>
#include <DataIO.h>
#include <File.h>
#include <Menu.h>
#include <NodeMonitor.h>
#include <PopUpMenu.h>
#include <TranslationUtils.h>

#include "ImageRun.h"
#include "KernelEventually.h"

using deskbar_test::DeskbarFixture;
using deskbar_test::kDriveName;

namespace {

// Factors 4, 8 and 16 (KB/s divided by 176), running at 16.
const char* const kDrive = "speeds = 706 1412 2824\n";

// The listing has one line per item, with "-" for a separator. With no drive above it, the menu
// starts with the separator that otherwise follows the last drive.
const char* const kEmptyMenu = "-\nAbout\n-\nQuit\n";

// A lookup by name: find_thread gives a negative error code when no such thread runs, so the tests
// compare the result with 0.
thread_id Keeper()
{
	return find_thread("AutoUpdate_func");
}

TEST_F(DeskbarFixture, MenuWithoutDrivesHoldsAboutAndQuit)
{
	Attach();
	EXPECT_EQ(kEmptyMenu, MenuListing());
	EXPECT_EQ(0, cd_count);
}

// The second drive has nothing stored, so its submenu holds only the separator and the scan item.
// In the expected text "* 16" marks the speed in use, while the "*" in the stored "4 8 16 *" only
// ends the list and gives no item.
TEST_F(DeskbarFixture, MenuListsEachDriveWithItsStoredFactors)
{
	AddDrive(kDrive);
	AddDrive("vendor = \"OTHER\"\nproduct = \"WRITER\"\nrevision = \"2.5\"\n");
	WriteSettings({{kDriveName, "4 8 16 *"}});
	Attach();

	EXPECT_EQ(std::string(kDriveName) + " >\n"
	                                    "  4\n"
	                                    "  8\n"
	                                    "  * 16\n"
	                                    "  -\n"
	                                    "  Scan...\n"
	                                    "OTHER WRITER 2.5 >\n"
	                                    "  -\n"
	                                    "  Scan...\n"
	                                    "-\n"
	                                    "About\n"
	                                    "-\n"
	                                    "Quit\n",
	          MenuListing());
	EXPECT_EQ(2, cd_count);
}

TEST_F(DeskbarFixture, MakeMenuAgainReplacesTheMenuAndItsDrives)
{
	AddDrive(kDrive);
	Attach();
	Press(B_PRIMARY_MOUSE_BUTTON);
	ASSERT_TRUE(FrontEnd().HasOpenMenu());

	// Rebuilt on the window's thread while the first menu is still open, which is the case this
	// test is about.
	window->RunInWindow([this] { view->MakeMenu(); });

	// The open menu was the old one: deleting it closed it.
	EXPECT_FALSE(FrontEnd().HasOpenMenu());
	Press(B_PRIMARY_MOUSE_BUTTON);
	BPopUpMenu* menu = FrontEnd().OpenMenu();
	ASSERT_NE(nullptr, menu);
	// Asserted before cd_table[0] is read, since the entry means something only when the table
	// holds a drive. The count is 1, not 2: the rebuild starts the table over instead of appending
	// to it.
	ASSERT_EQ(1, cd_count);
	// The table's pointer has to lead into the new menu, as the submenu it pointed to before went
	// away with the old one.
	EXPECT_EQ(menu->SubmenuAt(0), cd_table[0].submenu);
	// The drive, a separator, About, a separator and Quit make five.
	EXPECT_EQ(5, menu->CountItems());
}

struct PressCase
{
	const char* name;
	int32 buttons;
	bool opens;
};

// googletest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of PressCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const PressCase& c, std::ostream* out)
{
	*out << c.name;
}

class DeskbarPress : public DeskbarFixture, public testing::WithParamInterface<PressCase>
{
};

// The menu's corner lies 1 to the left of the press and 5 above it: a press at (8, 8) opens it at
// (7, 3) in the view, which is (107, 203) on the screen.
TEST_P(DeskbarPress, OpensTheMenuAboveTheLeftOfThePoint)
{
	Attach();
	Press(GetParam().buttons, BPoint(8, 8));

	BPoint where;
	// The point is filled in only for an open menu, so it is compared only in the cases that
	// expect one.
	ASSERT_EQ(GetParam().opens, FrontEnd().OpenMenuWhere(&where));
	if (GetParam().opens) {
		EXPECT_EQ(view->ConvertToScreen(BPoint(7, 3)), where);
	}
	// Pins the conversion to fixed numbers, so that the comparison above cannot pass merely
	// because both sides are wrong by the same offset. The view's origin is thus at (100, 200).
	EXPECT_EQ(BPoint(107, 203), view->ConvertToScreen(BPoint(7, 3)));
}

// The case with two buttons shows that the mask is tested by bits and not for equality. The names
// become part of the test names, where googletest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    DeskbarView, DeskbarPress,
    testing::Values(PressCase{"primary", B_PRIMARY_MOUSE_BUTTON, true},
                    PressCase{"secondary", B_SECONDARY_MOUSE_BUTTON, true},
                    PressCase{"primary_and_tertiary",
                              B_PRIMARY_MOUSE_BUTTON | B_TERTIARY_MOUSE_BUTTON, true},
                    PressCase{"tertiary", B_TERTIARY_MOUSE_BUTTON, false},
                    PressCase{"none", 0, false}),
    [](const testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

TEST_F(DeskbarFixture, WithoutAnIconTheViewIsAGreySquare)
{
	Attach();

	std::vector<uint8> rgba;
	int32 width = 0, height = 0;
	ASSERT_TRUE(FrontEnd().ViewPixels(view, &rgba, &width, &height));
	EXPECT_EQ(16, width);
	EXPECT_EQ(16, height);
	// Four bytes a pixel. The assertion ends the test at the first wrong pixel, so a view drawn in
	// another colour does not give 256 failures.
	for (size_t i = 0; i < rgba.size(); i += 4) {
		ASSERT_EQ((std::vector<uint8>{185, 185, 185, 255}),
		          std::vector<uint8>(rgba.begin() + i, rgba.begin() + i + 4))
		    << "pixel " << i / 4;
	}
}

// Callback for dl_iterate_phdr: 0 goes on to the next loaded object and any other value ends the
// walk, so the first match is the one kept. The string behind data stays empty when nothing
// matches, which the caller tests for.
int FindZlib(struct dl_phdr_info* info, size_t, void* data)
{
	std::string path = info->dlpi_name;
	// The slash ties the match to the start of the file name, and leaving the end open accepts a
	// versioned name such as libz.so.1.
	if (path.find("/libz.so") == std::string::npos)
		return 0;
	*static_cast<std::string*>(data) = path;
	return 1;
}

// An image in this process that carries the application's signature and its
// icon, as the program file does: a copy of a small library already loaded
// (zlib, which the PNG decoder needs), with resources appended by the
// resource tool, then loaded.
bool LoadIconCarrier(const std::string& directory, const std::string& iconPath)
{
	std::string zlib;
	dl_iterate_phdr(FindZlib, &zlib);
	if (zlib.empty()) {
		ADD_FAILURE() << "zlib is not loaded";
		return false;
	}
	std::string carrier = directory + "/carrier.so";
	std::string description = directory + "/carrier.resources";
	std::error_code error;
	std::filesystem::copy_file(zlib, carrier, error);
	std::filesystem::copy_file(iconPath, directory + "/icon.png", error);
	// The stream is a temporary, so the description is flushed and closed at the end of this
	// statement, before the tool reads it.
	std::ofstream(description)
	    << "'MIMS' 1 \"BEOS:APP_SIG\" string \"application/x-vnd.Velarion\"\n"
	    << "'MSGG' 123 \"Deskbar Icon\" file \"icon.png\"\n";
	if (error) {
		ADD_FAILURE() << "cannot lay out the carrier in " << directory << ": " << error.message();
		return false;
	}
	ProgramResult tool = RunProgram({BuiltProgram("beres"), "set", carrier, description});
	// An EXPECT, because the fatal ASSERT macros return without a value and cannot be used in a
	// function that returns bool.
	EXPECT_EQ(0, tool.status) << tool.err;
	// The handle is dropped, so the image stays loaded after this returns. RTLD_LOCAL keeps the
	// copy's symbols from serving other libraries, which go on using the zlib they were bound to.
	return tool.status == 0 && dlopen(carrier.c_str(), RTLD_NOW | RTLD_LOCAL) != NULL;
}

// Adding 127 before the division rounds to the nearest value. Source 0 over 185 with alpha 10 is
// 45325 / 255, about 177.7, and gives 178 where plain truncation would give 177. The products are
// computed as int, so they do not wrap at 255.
uint8 Blend(uint8 source, uint8 background, uint8 alpha)
{
	return (uint8)((source * alpha + background * (255 - alpha) + 127) / 255);
}

TEST_F(DeskbarFixture, TheIconIsBlendedOverTheGreySquare)
{
	std::string icon = SourcePath("app/DeskbarIcon.png");
	// Has to come before Attach, so that the view can find the icon when it is attached.
	ASSERT_TRUE(LoadIconCarrier(directories.Tree().Path(), icon));
	Attach();

	// What the icon holds, decoded here the same way.
	BFile file(icon.c_str(), B_READ_ONLY);
	off_t size = 0;
	ASSERT_EQ(B_OK, file.GetSize(&size));
	std::vector<uint8> bytes(size);
	ASSERT_EQ(size, file.Read(bytes.data(), bytes.size()));
	BMemoryIO stream(bytes.data(), bytes.size());
	std::unique_ptr<BBitmap> expected(BTranslationUtils::GetBitmap(&stream));
	ASSERT_NE(nullptr, expected);
	// BRect edges are inclusive, so this is 16 by 16 pixels, the range that the loops below index.
	ASSERT_EQ(BRect(0, 0, 15, 15), expected->Bounds());

	std::vector<uint8> rgba;
	int32 width = 0, height = 0;
	ASSERT_TRUE(FrontEnd().ViewPixels(view, &rgba, &width, &height));
	ASSERT_EQ(16, width);
	// Counts the pixels where the icon should show. Were the icon wholly transparent, each
	// comparison would pass against plain grey and prove nothing.
	int differing = 0;
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			// Bitmap rows are stepped by BytesPerRow, which may include padding, while the
			// captured pixels are packed 16 to a row: x 3, y 2 is pixel 35, at byte 140.
			const uint8* source = static_cast<const uint8*>(expected->Bits()) +
			                      ptrdiff_t{y} * expected->BytesPerRow() + ptrdiff_t{x} * 4;
			const uint8* drawn = &rgba[size_t(y * 16 + x) * 4];
			uint8 alpha = source[3];
			std::vector<uint8> want = {185, 185, 185, 255};
			if (alpha != 0) {
				// The bitmap stores blue, green, red, alpha and the capture red, green, blue,
				// alpha, hence the indices 2, 1, 0.
				want = {Blend(source[2], 185, alpha), Blend(source[1], 185, alpha),
				        Blend(source[0], 185, alpha), 255};
			}
			EXPECT_EQ(want, std::vector<uint8>(drawn, drawn + 4)) << x << "," << y;
			if (want != std::vector<uint8>{185, 185, 185, 255})
				differing++;
		}
	}
	EXPECT_GT(differing, 0) << "the icon left the square as it was";

	// Attached again, it draws the same; the sanitizer build would see the
	// first icon leak.
	std::vector<uint8> first = rgba;
	// RemoveChild hands the view back without deleting it, so the same object can be attached a
	// second time.
	window->RunInWindow([this] {
		window->Window()->RemoveChild(view);
		window->Window()->AddChild(view);
	});
	ASSERT_TRUE(FrontEnd().ViewPixels(view, &rgba, &width, &height));
	EXPECT_EQ(first, rgba);
}

TEST_F(DeskbarFixture, ArchiveNamesBothClassesAndTheAddOn)
{
	DeskbarView original;
	BMessage archive;
	ASSERT_EQ(B_OK, original.Archive(&archive));

	const char* value = NULL;
	ASSERT_EQ(B_OK, archive.FindString("class", 0, &value));
	EXPECT_STREQ("DeskbarView", value);
	// This second name is the one Instantiate goes by: an archive with only "DeskbarView" is
	// refused in the next test, and one with only this name is accepted in the test after it.
	ASSERT_EQ(B_OK, archive.FindString("class", 1, &value));
	EXPECT_STREQ("VelarionDeskbarView", value);
	ASSERT_EQ(B_OK, archive.FindString("add_on", &value));
	EXPECT_STREQ("application/x-vnd.Velarion", value);

	std::unique_ptr<BArchivable> copy(DeskbarView::Instantiate(&archive));
	// A borrowed pointer; copy still owns the object. It also hides the fixture's view for the
	// rest of the test.
	DeskbarView* view = dynamic_cast<DeskbarView*>(copy.get());
	ASSERT_NE(nullptr, view);
	EXPECT_STREQ("VelarionDeskbarView", view->Name());
	EXPECT_EQ(BRect(0, 0, 15, 15), view->Frame());
	EXPECT_EQ((uint32)B_FOLLOW_NONE, view->ResizingMode());
	EXPECT_EQ((uint32)B_WILL_DRAW, view->Flags());
	// Only the view made from an archive is transparent, as the last line shows for the one made
	// directly.
	EXPECT_EQ(B_TRANSPARENT_COLOR, view->ViewColor());
	EXPECT_NE(B_TRANSPARENT_COLOR, original.ViewColor());
}

// The class name that Instantiate looks for is missing here. The thread check shows that a refusal
// comes before any keeper is started, since no view would be left to end it.
TEST_F(DeskbarFixture, RejectedArchiveMakesNoViewAndNoKeeper)
{
	BMessage archive;
	archive.AddString("class", "DeskbarView");
	archive.AddString("add_on", "application/x-vnd.Velarion");

	EXPECT_EQ(nullptr, DeskbarView::Instantiate(&archive));
	EXPECT_EQ(nullptr, DeskbarView::Instantiate(NULL));
	EXPECT_LT(Keeper(), 0);
}

TEST_F(DeskbarFixture, DestroyingAViewAtOnceEndsItsKeeper)
{
	// Pass 0 uses the default constructor and pass 1 the one for archives; both start a keeper,
	// and neither view is ever attached to a window.
	for (int constructor = 0; constructor < 2; constructor++) {
		BMessage archive;
		archive.AddString("class", "VelarionDeskbarView");
		std::unique_ptr<DeskbarView> view(
		    constructor == 0 ? new DeskbarView()
		                     : static_cast<DeskbarView*>(DeskbarView::Instantiate(&archive)));
		ASSERT_NE(nullptr, view);
		EXPECT_GE(Keeper(), 0) << "constructor " << constructor;
		view.reset();
		// Checked with no waiting, so the destructor itself has to see the thread end before it
		// returns.
		EXPECT_LT(Keeper(), 0) << "the keeper outlived the view of constructor " << constructor;
	}
}

TEST_F(DeskbarFixture, QuitRequestedDropsTheMenuAndTheDriveTable)
{
	AddDrive(kDrive);
	Attach();
	ASSERT_EQ(1, cd_count);
	Press(B_SECONDARY_MOUSE_BUTTON);
	ASSERT_TRUE(FrontEnd().HasOpenMenu());

	bool first = false, second = false;
	window->RunInWindow([&] {
		// Asked twice in a row to show that the second call copes with a menu and table that are
		// already gone.
		first = view->QuitRequested();
		second = view->QuitRequested();
	});
	EXPECT_TRUE(first);
	EXPECT_TRUE(second);
	EXPECT_FALSE(FrontEnd().HasOpenMenu());
	EXPECT_EQ(0, cd_count);

	// Without a menu a press opens nothing.
	Press(B_PRIMARY_MOUSE_BUTTON);
	EXPECT_FALSE(FrontEnd().HasOpenMenu());
}

TEST_F(DeskbarFixture, QuitRequestMessageIsAnsweredByQuitRequested)
{
	AddDrive(kDrive);
	Attach();
	BMessage quit(B_QUIT_REQUESTED);
	Command(&quit);
	EXPECT_EQ(0, cd_count);
	// No menu at all lists as an empty text, unlike a menu without drives, which lists as
	// kEmptyMenu.
	EXPECT_EQ("", MenuListing());
}

TEST_F(DeskbarFixture, AttachingWithoutASettingsFileWritesTheDefaults)
{
	Attach();
	PSettings saved;
	ASSERT_TRUE(SavedSettings(&saved));
	// The fallback 0 differs from both defaults, 1 and -1, so a key that was never written fails
	// here.
	EXPECT_EQ(1, saved.GetInt32("RestoreAtStartUp", 0));
	EXPECT_EQ(-1, saved.GetInt32("UpdateInterval", 0));
}

} // namespace

namespace {

// The INQUIRY commands in an emulated drive's log: one for each menu build.
int Inquiries(const std::string& log)
{
	// A log that does not exist yet cannot be opened, and the loop then counts 0.
	std::ifstream in(log);
	int count = 0;
	for (std::string line; std::getline(in, line);)
		count += line.starts_with("12 ") ? 1 : 0;
	return count;
}

} // namespace

TEST_F(DeskbarFixture, ABurstOfNodeMonitorMessagesRebuildsTheMenuOnce)
{
	std::string log = directories.Tree().Path() + "/inquiries.log";
	AddDrive(std::string(kDrive) + "log = \"" + log + "\"\n");
	Attach();
	ASSERT_EQ(1, Inquiries(log));

	AddDrive("vendor = \"OTHER\"\n");
	window->RunInWindow([this] {
		// Posted from the window's own thread, which cannot handle the first message until all
		// three are queued. Posted from outside, the first could be answered by a rebuild before
		// the next arrived.
		for (int32 opcode : {B_ENTRY_CREATED, B_STAT_CHANGED, B_ENTRY_REMOVED}) {
			BMessage change(B_NODE_MONITOR);
			change.AddInt32("opcode", opcode);
			window->Window()->PostMessage(&change, view);
		}
	});
	// The burst, then the rebuild that the first of it queued.
	window->Sync();
	window->Sync();
	// One from attaching and one for all three messages. The log belongs to the first drive alone,
	// so the second drive adds nothing to it.
	EXPECT_EQ(2, Inquiries(log));
	EXPECT_EQ(2, cd_count);
	EXPECT_NE(std::string::npos, MenuListing().find("OTHER OPTICAL DRIVE 1.00 >\n"));
}

TEST_F(DeskbarFixture, FromItsAttachTheViewHearsOfDrivesThatComeAndGo)
{
	Attach();
	ASSERT_EQ(kEmptyMenu, MenuListing());
	std::string raw = AddDrive(kDrive);
	// Polled, because the node monitor reports the new file at a time of its own.
	EXPECT_TRUE(Eventually([this] { return MenuListing() != kEmptyMenu; }));
	// Read on the window's thread: a rebuild of the same burst may still run.
	int32 count = -1;
	window->RunInWindow([&count] { count = cd_count; });
	EXPECT_EQ(1, count);
	ASSERT_EQ(0, unlink(raw.c_str()));
	EXPECT_TRUE(Eventually([this] { return MenuListing() == kEmptyMenu; }));

	// Once the view has quit, the device root is watched no more.
	window->RunInWindow([this] { view->QuitRequested(); });
	EXPECT_TRUE(Eventually([] { return find_thread("node monitor") < 0; }));
	BMessage change(B_NODE_MONITOR);
	change.AddInt32("opcode", B_ENTRY_CREATED);
	Command(&change);
	window->Sync();
	// With the drive's file removed the count would be 0 after a rebuild too; it is the empty
	// listing that shows none took place, as a rebuild would give kEmptyMenu.
	EXPECT_EQ(0, cd_count);
	EXPECT_EQ("", MenuListing());
}
