/*
 * Drives the desktop front end from both sides: menus, views and alerts are used through the Be
 * API, and the Qt widgets that result are clicked and read on the test's own thread. That thread
 * is also Qt's, so nothing appears or closes there until a test pumps events, which is why nearly
 * every check waits in ProcessEventsUntil. Choices and alert answers travel back as messages to a
 * recorder on a looper thread of its own. The fixture installs a new front end before a test; the
 * test starts it, and it is stopped before the window it shows is quit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <Alert.h>
#include <AppDefs.h>
#include <Invoker.h>
#include <Looper.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <PopUpMenu.h>
#include <View.h>
#include <Window.h>

#include "DesktopFrontEnd.h"
#include "MessageRecorder.h"
#include "QtAlert.h"
#include "QtMenu.h"
#include "QtShelf.h"
#include "QtTestSupport.h"

using namespace BPrivate;

namespace {

static const uint32 kMsgSpeed = 'SPEE';
static const uint32 kMsgAbout = 'Abou';

// One drive submenu with the factors 4 8 16 (8 marked), then About and Quit.
struct TestMenu
{
	// The struct has no destructor: deleting the menu is left to the test, since several tests are
	// about when that happens. The other pointers are only borrowed from it.
	BPopUpMenu* menu;
	BMenu* drive;
	BMenuItem* speeds[3];
	BMenuItem* about;

	explicit TestMenu(BHandler* target)
	{
		menu = new BPopUpMenu("Context", false, false);
		drive = new BMenu("EMULATED OPTICAL DRIVE 1.00");
		// In radio mode marking one item unmarks the others, so choosing 16 must take the mark
		// from 8.
		drive->SetRadioMode(true);
		const int32 factors[] = {4, 8, 16};
		for (int i = 0; i < 3; i++) {
			BMessage* message = new BMessage(kMsgSpeed);
			message->AddInt32("speed", factors[i]);
			speeds[i] = new BMenuItem(std::to_string(factors[i]).c_str(), message);
			drive->AddItem(speeds[i]);
		}
		speeds[1]->SetMarked(true);
		drive->AddSeparatorItem();
		drive->AddItem(new BMenuItem("Scan...", new BMessage('SCAN')));
		// This reaches only the items that are in the submenu by now, so it comes after the last
		// AddItem. The same call on the top menu below does not descend into submenus, hence one
		// call for each.
		drive->SetTargetForItems(target);
		menu->AddItem(drive);
		menu->AddSeparatorItem();
		about = new BMenuItem("About", new BMessage(kMsgAbout));
		menu->AddItem(about);
		menu->AddSeparatorItem();
		menu->AddItem(new BMenuItem("Quit", new BMessage('Quit')));
		menu->SetTargetForItems(target);
	}
};

// The address is only a lookup number: ActionFor, Image and IconWidget find the Qt counterpart of
// a menu item or a view by it.
uintptr_t key(const void* item)
{
	return reinterpret_cast<uintptr_t>(item);
}

class DesktopFrontEndTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		TestApplication();
		fFrontEnd = std::make_unique<DesktopFrontEnd>();
		// The front end from before is kept, so that TearDown can put it back before this one is
		// destroyed.
		fBefore = set_front_end(fFrontEnd.get());
		fRecorder = new MessageRecorder;
		fRecorderLooper = new BLooper("recorder");
		fRecorderLooper->AddHandler(fRecorder);
		// From here on messages arrive on the looper's thread, so a test has to wait for them even
		// after the choice itself is done.
		fRecorderLooper->Run();
	}

	void TearDown() override
	{
		// Several tests have stopped the front end themselves by now, so Stop has to bear a second
		// call.
		fFrontEnd->Stop();
		set_front_end(fBefore);
		if (fRecorderLooper->Lock()) {
			// The recorder is taken off first, so that the looper is gone before the recorder is
			// deleted below. Quit needs the looper locked and deletes it, so no Unlock follows.
			fRecorderLooper->RemoveHandler(fRecorder);
			fRecorderLooper->Quit();
		}
		delete fRecorder;
	}

	// Waits for Qt to show the menu that Go handed over.
	QtPopUpMenu* WaitForOpenMenu()
	{
		// A menu that is already set but not yet visible does not end the wait. The result is
		// ignored here, so callers must check the returned pointer for null before using it.
		ProcessEventsUntil([&] {
			return fFrontEnd->OpenMenu() != NULL && fFrontEnd->OpenMenu()->Menu()->isVisible();
		});
		return fFrontEnd->OpenMenu();
	}

	// One test replaces this object in a loop; whoever does so must also call set_front_end again,
	// or the Be classes keep the old pointer.
	std::unique_ptr<DesktopFrontEnd> fFrontEnd;
	FrontEnd* fBefore = NULL;
	BLooper* fRecorderLooper = NULL;
	MessageRecorder* fRecorder = NULL;
};

} // namespace

// The child exits with 3 only if Run returned 1, and with 4 for any other result; an abort ends it
// by a signal and fails the test too. QT_QPA_PLATFORM is unset so that a platform chosen for the
// test run cannot stand in for the missing display.
TEST(DesktopFrontEndRun, ADisplayThatCannotBeReachedIsReportedNotFatal)
{
	// Run in a child, which makes its own QApplication: Qt's own reaction
	// to an unreachable display is to abort the process.
	EXPECT_EXIT(
	    {
		    unsetenv("QT_QPA_PLATFORM");
		    unsetenv("WAYLAND_DISPLAY");
		    // No X server listens on so high a display number.
		    setenv("DISPLAY", ":1999", 1);
		    DesktopFrontEnd frontEnd;
		    exit(frontEnd.Run(NULL) == 1 ? 3 : 4);
	    },
	    testing::ExitedWithCode(3), "no display can be reached");
}

TEST(DesktopFrontEndRun, NoDisplayNamedMeansNoDesktop)
{
	// The parent does not see an EXPECT that fails in the child, so HasFailure is folded into the
	// exit code: 3 needs both a result of 1 from Run and no failed check before it.
	EXPECT_EXIT(
	    {
		    unsetenv("DISPLAY");
		    unsetenv("WAYLAND_DISPLAY");
		    EXPECT_FALSE(DesktopFrontEnd::DisplayAvailable());
		    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
		    EXPECT_TRUE(DesktopFrontEnd::DisplayAvailable());
		    unsetenv("WAYLAND_DISPLAY");
		    DesktopFrontEnd frontEnd;
		    exit(frontEnd.Run(NULL) == 1 && !testing::Test::HasFailure() ? 3 : 4);
	    },
	    testing::ExitedWithCode(3), "");
}

TEST_F(DesktopFrontEndTest, AChosenFactorReachesItsTargetAndTheMenuCloses)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	TestMenu test(fRecorder);
	// The flags are, in order: deliver the message, open anyway, asynchronous. An asynchronous Go
	// returns null at once, whatever is chosen later.
	EXPECT_EQ(test.menu->Go(BPoint(40, 30), true, true, true), nullptr);

	QtPopUpMenu* open = WaitForOpenMenu();
	ASSERT_NE(open, nullptr);
	EXPECT_EQ(MenuListing(open->Menu()), kDriveMenuListing);
	EXPECT_EQ(open->Menu()->pos(), QPoint(40, 30));

	// Triggering the action stands for the click. speeds[2] carries the factor 16, which is the
	// number looked for in the message below.
	open->ActionFor(key(test.speeds[2]))->trigger();
	ASSERT_TRUE(ProcessEventsUntil([&] { return !fRecorder->Messages().empty(); }));
	std::vector<BMessage> received = fRecorder->Messages();
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0].what, kMsgSpeed);
	EXPECT_EQ(received[0].FindInt32("speed"), 16);
	EXPECT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenMenu() == NULL; }));
	// Invoked as a click invokes it: in the radio menu the chosen item is marked.
	EXPECT_TRUE(test.speeds[2]->IsMarked());
	EXPECT_FALSE(test.speeds[1]->IsMarked());
	delete test.menu;
}

// The recorder is not emptied between the two rounds. One message at the end therefore proves both
// halves: the round with deliver false sent nothing, and the one with true sent exactly one.
TEST_F(DesktopFrontEndTest, SynchronousGoReturnsTheChoiceAndDeliversOnlyWhenAsked)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	for (bool deliver : {false, true}) {
		TestMenu test(fRecorder);
		std::atomic<BMenuItem*> chosen{NULL};
		std::atomic<bool> returned{false};
		// Go blocks its caller (a window thread, say) until the person
		// chooses; Qt goes on serving meanwhile.
		std::thread caller([&] {
			// The choice is stored before the flag, so whoever sees returned as true also sees the
			// choice.
			chosen = test.menu->Go(BPoint(10, 10), deliver, true, false);
			returned = true;
		});
		QtPopUpMenu* open = WaitForOpenMenu();
		ASSERT_NE(open, nullptr);
		EXPECT_FALSE(returned);
		open->ActionFor(key(test.about))->trigger();
		// The wait pumps events and the join comes after it; joining first would stop Qt's events
		// while Go may still need them to finish.
		EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); })) << deliver;
		caller.join();
		EXPECT_EQ(chosen.load(), test.about) << deliver;
		if (deliver) {
			EXPECT_TRUE(ProcessEventsUntil([&] { return !fRecorder->Messages().empty(); }));
		}
		// The old menu must be gone before the next round, or WaitForOpenMenu could hand that one
		// back.
		ProcessEventsUntil([&] { return fFrontEnd->OpenMenu() == NULL; });
		delete test.menu;
	}
	std::vector<BMessage> received = fRecorder->Messages();
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0].what, kMsgAbout);
}

TEST_F(DesktopFrontEndTest, ASynchronousGoOnQtsOwnThreadIsRefusedNotADeadlock)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	TestMenu test(fRecorder);
	// A blocking Go here would wait for a choice that only this same thread could deliver, so it
	// has to return null at once.
	EXPECT_EQ(test.menu->Go(BPoint(10, 10), true, true, false), nullptr);
	// That nothing happens cannot be waited for, so a few turns of the event loop give a wrongly
	// queued menu its chance to appear.
	for (int i = 0; i < 10; i++)
		QCoreApplication::processEvents();
	EXPECT_EQ(fFrontEnd->OpenMenu(), nullptr);
	// Asynchronous, it is shown as usual.
	test.menu->Go(BPoint(10, 10), true, true, true);
	EXPECT_NE(WaitForOpenMenu(), nullptr);
	delete test.menu;
}

TEST_F(DesktopFrontEndTest, ClosingWithoutAChoiceEndsASynchronousGoWithNothing)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	for (bool openAnyway : {true, false}) {
		TestMenu test(fRecorder);
		std::atomic<bool> returned{false};
		// Starts out as a real item, so that the null found at the end must come from Go. A plain
		// pointer will do, since it is read only after the join.
		BMenuItem* chosen = test.about;
		std::thread caller([&] {
			chosen = test.menu->Go(BPoint(10, 10), true, openAnyway, false);
			returned = true;
		});
		QtPopUpMenu* open = WaitForOpenMenu();
		ASSERT_NE(open, nullptr);
		if (openAnyway)
			open->Menu()->hide();
		else {
			// Without "open anyway", letting the button go off the menu
			// closes it.
			QPointF outside(open->Menu()->geometry().bottomRight() + QPoint(50, 50));
			// Both positions lie off the menu: the local one is negative, the global one 50 pixels
			// past the bottom right corner.
			QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-50, -50), outside,
			                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
			QCoreApplication::sendEvent(open->Menu(), &release);
		}
		EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); })) << openAnyway;
		caller.join();
		EXPECT_EQ(chosen, nullptr);
		delete test.menu;
	}
	EXPECT_TRUE(fRecorder->Messages().empty());
}

TEST_F(DesktopFrontEndTest, ASynchronousGoEndsWithNothingWhenItsMenuIsTakenAway)
{
	// A scan rebuilds the drive's submenu, on the window thread or on Qt's,
	// while a Go waits on the top menu; or the host stops under it.
	enum Ending { kSubmenuDeletedElsewhere, kSubmenuDeletedOnQtsThread, kFrontEndStopped };
	// The first round stops a front end that was never started, so Stop has to bear that as well.
	for (Ending ending : {kSubmenuDeletedElsewhere, kSubmenuDeletedOnQtsThread, kFrontEndStopped}) {
		// A front end of its own for each, since a stopped one does not start again.
		fFrontEnd->Stop();
		fFrontEnd = std::make_unique<DesktopFrontEnd>();
		// Only the installed pointer moves on; fBefore still holds the front end from before the
		// test, which TearDown restores.
		set_front_end(fFrontEnd.get());
		ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
		TestMenu test(fRecorder);
		std::atomic<bool> returned{false};
		BMenuItem* chosen = test.about;
		std::thread caller([&] {
			chosen = test.menu->Go(BPoint(10, 10), true, true, false);
			returned = true;
		});
		QtPopUpMenu* open = WaitForOpenMenu();
		ASSERT_NE(open, nullptr) << ending;
		// Turns null by itself when Qt destroys the menu, so it can still be asked after the
		// menu's owner is gone.
		QPointer<QMenu> shown = open->Menu();
		EXPECT_FALSE(returned) << ending;
		switch (ending) {
		case kSubmenuDeletedElsewhere: {
			// The deleting thread waits for Qt's to let go of the menu.
			std::atomic<bool> deleted{false};
			std::thread window([&] {
				delete test.drive;
				deleted = true;
			});
			EXPECT_TRUE(ProcessEventsUntil([&] { return deleted.load(); }));
			window.join();
			break;
		}
		case kSubmenuDeletedOnQtsThread:
			// This is Qt's own thread, so the delete must finish without events being pumped:
			// waiting for Qt here would be waiting for itself.
			delete test.drive;
			break;
		case kFrontEndStopped:
			fFrontEnd->Stop();
			break;
		}
		EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); })) << ending;
		caller.join();
		EXPECT_EQ(chosen, nullptr) << ending;
		EXPECT_TRUE(ProcessEventsUntil([&] { return shown.isNull() || !shown->isVisible(); }))
		    << ending;
		// Nothing is chosen from it any more.
		if (!shown.isNull() && ending != kFrontEndStopped) {
			// A leftover menu may still hold its actions. Triggering them must send nothing, which
			// the check for an empty recorder after the loop confirms.
			for (QAction* action : shown->actions())
				action->trigger();
		}
		for (int i = 0; i < 10; i++)
			QCoreApplication::processEvents();
		delete test.menu;
	}
	EXPECT_TRUE(fRecorder->Messages().empty());
}

TEST_F(DesktopFrontEndTest, MarksChangedWhileTheMenuIsOpenShowAtOnce)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	TestMenu test(fRecorder);
	test.menu->Go(BPoint(0, 0), true, true, true);
	QtPopUpMenu* open = WaitForOpenMenu();
	ASSERT_NE(open, nullptr);

	// The keeper marks from a thread of its own.
	std::thread keeper([&] {
		test.speeds[0]->SetMarked(true);
		test.about->SetLabel("About Velarion");
	});
	// Joined without pumping events, so SetMarked and SetLabel must return without waiting for
	// Qt's thread; the open menu catches up afterwards. Deleting a menu is different, as that does
	// wait for Qt.
	keeper.join();
	EXPECT_TRUE(ProcessEventsUntil([&] {
		return open->ActionFor(key(test.speeds[0]))->isChecked() &&
		       open->ActionFor(key(test.about))->text() == "About Velarion";
	}));
	// Nobody unmarked 8 directly: marking 4 did so through the submenu's radio mode, and the open
	// menu has to show that too.
	EXPECT_FALSE(open->ActionFor(key(test.speeds[1]))->isChecked());
	delete test.menu;
}

TEST_F(DesktopFrontEndTest, AMenuDeletedWhileShownClosesCleanlyEvenDuringAChoice)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	// A scan deletes the menu on the window thread while the person may be
	// choosing from it on the Qt thread; the sanitizers watch for the rest.
	for (int round = 0; round < 20; round++) {
		auto test = std::make_unique<TestMenu>(fRecorder);
		test->menu->Go(BPoint(5, 5), true, true, true);
		QtPopUpMenu* open = WaitForOpenMenu();
		ASSERT_NE(open, nullptr);
		QPointer<QMenu> shown = open->Menu();

		std::atomic<bool> deleted{false};
		// The delete starts on another thread with no wait before the trigger below, so the two
		// can overlap differently in each round.
		std::thread window([&] {
			delete test->menu;
			deleted = true;
		});
		// Even rounds (0, 2, up to 18) choose the factor 4 during the delete, odd ones only
		// delete. Either side may win, so the number of messages is left open and only their
		// content is checked at the end.
		if (round % 2 == 0)
			open->ActionFor(key(test->speeds[0]))->trigger();
		EXPECT_TRUE(ProcessEventsUntil([&] { return deleted.load(); }));
		window.join();
		test.reset();
		EXPECT_TRUE(ProcessEventsUntil([&] { return shown.isNull() || !shown->isVisible(); }));
		EXPECT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenMenu() == NULL; }));
	}
	// Whatever reached the target was a whole, valid message.
	for (const BMessage& message : fRecorder->Messages())
		EXPECT_EQ(message.FindInt32("speed"), 4);
}

namespace {

// A view that paints itself one colour and records its presses.
class PressView : public BView
{
public:
	// A BRect includes its right and bottom edges, so 0 to 15 makes 16 by 16 pixels, the image
	// size that the test expects.
	PressView() : BView(BRect(0, 0, 15, 15), "PressView", B_FOLLOW_NONE, B_WILL_DRAW) {}

	void Draw(BRect) override
	{
		SetHighColor(fColor);
		FillRect(Bounds());
	}

	// Runs on the window's thread while the test reads on Qt's. All three lists grow under one
	// lock, so the same index in each of them means the same press.
	void MouseDown(BPoint where) override
	{
		std::lock_guard<std::mutex> guard(fLock);
		fWhere.push_back(where);
		fButtons.push_back(Window()->CurrentMessage()->FindInt32("buttons"));
		fScreen.push_back(ConvertToScreen(where));
	}

	// Draw reads the colour on the window's thread without fLock, so once the view is attached the
	// caller must hold the window's lock.
	void SetColor(rgb_color color)
	{
		fColor = color;
		Invalidate();
	}

	// Guards the three lists below, but not the colour.
	std::mutex fLock;
	std::vector<BPoint> fWhere;
	std::vector<int32> fButtons;
	std::vector<BPoint> fScreen;
	rgb_color fColor = {185, 185, 185, 255};
};

} // namespace

TEST_F(DesktopFrontEndTest, AViewShowsItsPixelsAndAPressBecomesItsMouseDown)
{
	BWindow* window = new BWindow(BRect(0, 0, 63, 15), "Deskbar", B_UNTYPED_WINDOW, 0);
	PressView* view = new PressView;
	window->AddChild(view);
	ASSERT_EQ(fFrontEnd->Start(window), B_OK);
	window->Show();

	QtShelf* shelf = fFrontEnd->Shelf();
	ASSERT_TRUE(ProcessEventsUntil([&] { return !shelf->Image(key(view)).isNull(); }));
	EXPECT_EQ(shelf->Image(key(view)).pixelColor(5, 5), QColor(185, 185, 185));
	EXPECT_EQ(shelf->Image(key(view)).size(), QSize(16, 16));

	// Drawn again: the icon follows.
	if (window->Lock()) {
		view->SetColor({200, 30, 30, 255});
		window->Unlock();
	}
	EXPECT_TRUE(ProcessEventsUntil(
	    [&] { return shelf->Image(key(view)).pixelColor(5, 5) == QColor(200, 30, 30); }));

	QWidget* icon = shelf->IconWidget(key(view));
	ASSERT_NE(icon, nullptr);
	// The Qt button that is pressed and the Be button number that MouseDown must find in the
	// window's current message.
	const struct
	{
		Qt::MouseButton button;
		int32 buttons;
	} presses[] = {
	    {Qt::LeftButton, B_PRIMARY_MOUSE_BUTTON},
	    {Qt::RightButton, B_SECONDARY_MOUSE_BUTTON},
	    {Qt::MiddleButton, B_TERTIARY_MOUSE_BUTTON},
	};
	for (const auto& press : presses) {
		QPointF local(3, 11);
		QMouseEvent event(QEvent::MouseButtonPress, local, icon->mapToGlobal(local), press.button,
		                  press.button, Qt::NoModifier);
		QCoreApplication::sendEvent(icon, &event);
	}
	// The lock is taken anew for each look and released in between, so that MouseDown can go on
	// adding presses.
	ASSERT_TRUE(ProcessEventsUntil([&] {
		std::lock_guard<std::mutex> guard(view->fLock);
		return view->fButtons.size() == 3;
	}));
	QPoint screen = icon->mapToGlobal(QPoint(3, 11));
	{
		std::lock_guard<std::mutex> guard(view->fLock);
		for (size_t i = 0; i < 3; i++) {
			EXPECT_EQ(view->fButtons[i], presses[i].buttons);
			EXPECT_EQ(view->fWhere[i], BPoint(3, 11));
			// The view's own idea of the screen is where the press really
			// was, so its menu opens there.
			EXPECT_EQ(view->fScreen[i], BPoint(screen.x(), screen.y()));
		}
	}

	// Takes the icon off the shelf while the view itself stays in its window.
	fFrontEnd->ForgetView(view);
	EXPECT_TRUE(ProcessEventsUntil([&] { return shelf->CountItems() == 0; }));
	// Stopped before the window quits, so that the front end no longer shows a window whose views
	// are being deleted.
	fFrontEnd->Stop();
	if (window->Lock())
		window->Quit();
}

TEST_F(DesktopFrontEndTest, TheIconOfADeletedViewGoesWithoutBeingTold)
{
	BWindow* window = new BWindow(BRect(0, 0, 63, 15), "Deskbar", B_UNTYPED_WINDOW, 0);
	PressView* leaving = new PressView;
	PressView* staying = new PressView;
	// The first view covers columns 0 to 15, so starting at 18 leaves two columns between them.
	staying->MoveTo(18, 0);
	window->AddChild(leaving);
	window->AddChild(staying);
	ASSERT_EQ(fFrontEnd->Start(window), B_OK);
	window->Show();
	QtShelf* shelf = fFrontEnd->Shelf();
	ASSERT_TRUE(ProcessEventsUntil([&] { return shelf->CountItems() == 2; }));

	if (window->Lock()) {
		// The view is detached and deleted under the window's lock. ForgetView is not called: the
		// shelf has to go from two items to one by itself.
		window->RemoveChild(leaving);
		delete leaving;
		window->Unlock();
	}
	EXPECT_TRUE(ProcessEventsUntil([&] { return shelf->CountItems() == 1; }));
	EXPECT_FALSE(shelf->Image(key(staying)).isNull());
	fFrontEnd->Stop();
	if (window->Lock())
		window->Quit();
}

TEST_F(DesktopFrontEndTest, AnAlertIsADialogWhoseEscapeButtonAnswersItsInvoker)
{
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	BAlert* alert = new BAlert("About", "Velarion 1.0a\n\nThanks", "Ok", NULL, NULL,
	                           B_WIDTH_AS_USUAL, B_OFFSET_SPACING, B_INFO_ALERT);
	// Binds Escape to button 0, so the key press below must answer like a click on Ok, with 0 as
	// "which".
	alert->SetShortcut(0, B_ESCAPE);
	// Go returns at once: nothing waits for an alert.
	EXPECT_EQ(alert->Go(new BInvoker(new BMessage('ALRT'), fRecorder)), B_OK);

	ASSERT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenAlerts().size() == 1; }));
	// Guarded, since answering the alert destroys the dialog; the last check wants this pointer to
	// be null by then.
	QPointer<QtAlert> dialog = fFrontEnd->OpenAlerts()[0];
	EXPECT_EQ(dialog->windowTitle(), QString("About"));
	EXPECT_EQ(dialog->findChild<QLabel*>("text")->text(), QString("Velarion 1.0a\n\nThanks"));
	EXPECT_EQ(dialog->Button(0)->text(), QString("Ok"));
	EXPECT_FALSE(dialog->isModal());

	QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
	QCoreApplication::sendEvent(dialog, &escape);
	ASSERT_TRUE(ProcessEventsUntil([&] { return !fRecorder->Messages().empty(); }));
	EXPECT_EQ(fRecorder->Messages()[0].what, uint32('ALRT'));
	EXPECT_EQ(fRecorder->Messages()[0].FindInt32("which"), 0);
	EXPECT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenAlerts().empty(); }));
	EXPECT_TRUE(dialog.isNull());
}

namespace {

// An item whose press opens its menu, as the applet's does.
class MenuView : public PressView
{
public:
	explicit MenuView(BHandler* target) : fMenu(target) {}
	// The view deletes its menu, so the menu lasts until the window quits and takes the view with
	// it.
	~MenuView() override { delete fMenu.menu; }

	void MouseDown(BPoint where) override
	{
		// Go takes screen coordinates, hence the conversion. It must be asynchronous: MouseDown
		// runs on the window's thread, which would otherwise stand still until a choice is made.
		fMenu.menu->Go(ConvertToScreen(where), true, true, true);
	}

	TestMenu fMenu;
};

} // namespace

TEST_F(DesktopFrontEndTest, AnAlertAfterAChoiceShowsTheIconOfTheItemChosenFrom)
{
	BWindow* window = new BWindow(BRect(0, 0, 63, 15), "Deskbar", B_UNTYPED_WINDOW, 0);
	MenuView* grey = new MenuView(fRecorder);
	MenuView* red = new MenuView(fRecorder);
	red->MoveTo(18, 0);
	red->SetColor({200, 30, 30, 255});
	window->AddChild(grey);
	window->AddChild(red);
	ASSERT_EQ(fFrontEnd->Start(window), B_OK);
	window->Show();
	QtShelf* shelf = fFrontEnd->Shelf();
	// The red view is waited for by colour, not merely by having an image, because the alert's
	// icon is compared with that colour later.
	ASSERT_TRUE(ProcessEventsUntil([&] {
		return !shelf->Image(key(grey)).isNull() &&
		       shelf->Image(key(red)).pixelColor(5, 5) == QColor(200, 30, 30);
	}));

	// Each item's About, chosen from its own menu, then the alert it shows.
	const struct
	{
		MenuView* view;
		QColor icon;
	} cases[] = {{red, QColor(200, 30, 30)}, {grey, QColor(185, 185, 185)}};
	// The red item, added second, goes first and the grey one after it. An icon fixed to the first
	// item, or kept from the first choice, would fail one of the two cases.
	for (const auto& item : cases) {
		QWidget* icon = shelf->IconWidget(key(item.view));
		ASSERT_NE(icon, nullptr);
		QPointF local(3, 11);
		QMouseEvent press(QEvent::MouseButtonPress, local, icon->mapToGlobal(local),
		                  Qt::RightButton, Qt::RightButton, Qt::NoModifier);
		QCoreApplication::sendEvent(icon, &press);
		QtPopUpMenu* open = WaitForOpenMenu();
		ASSERT_NE(open, nullptr);
		open->ActionFor(key(item.view->fMenu.about))->trigger();
		// The choice is complete before the alert is made, since the alert takes its icon from the
		// item last chosen from.
		ASSERT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenMenu() == NULL; }));

		BAlert* alert = new BAlert("About", "Velarion", "Ok");
		EXPECT_EQ(alert->Go(NULL), B_OK);
		ASSERT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenAlerts().size() == 1; }));
		QtAlert* dialog = fFrontEnd->OpenAlerts()[0];
		EXPECT_EQ(dialog->windowIcon().pixmap(16, 16).toImage().pixelColor(5, 5), item.icon);
		dialog->Button(0)->click();
		// The dialog must be gone before the next case, which waits for exactly one open alert and
		// takes the first.
		EXPECT_TRUE(ProcessEventsUntil([&] { return fFrontEnd->OpenAlerts().empty(); }));
	}

	fFrontEnd->Stop();
	if (window->Lock())
		window->Quit();
}

TEST_F(DesktopFrontEndTest, WorkBeforeStartWaitsAndWorkAfterStopIsRefused)
{
	TestMenu test(fRecorder);
	std::thread early([&] { test.menu->Go(BPoint(0, 0), true, true, true); });
	// Joined before Start, which shows two things: the request really came first, and an
	// asynchronous Go does not wait for the front end to run.
	early.join();
	ASSERT_EQ(fFrontEnd->Start(NULL), B_OK);
	EXPECT_NE(WaitForOpenMenu(), nullptr);

	fFrontEnd->Stop();
	// Checked without pumping events, so Stop must have let go of the open menu by the time it
	// returns.
	EXPECT_EQ(fFrontEnd->OpenMenu(), nullptr);
	// A synchronous Go after Stop must not wait for a menu nobody shows.
	EXPECT_EQ(test.menu->Go(BPoint(0, 0), true, true, false), nullptr);
	BAlert* alert = new BAlert("Late", "Nobody shows this", "Ok");
	// A refused alert has to say so with an error, as no dialog will ever answer it.
	EXPECT_NE(alert->Go(NULL), B_OK);
	delete test.menu;
}
