/*
 * Checks how alerts reach the front end, how it lists and dismisses them, and what becomes of one
 * when there is no front end. ViewTestWindow supplies the front end that the tests question.
 * Alerts on which Go() is called are made with new and not deleted by the tests.
 */
#include <gtest/gtest.h>

#include <Alert.h>
#include <Handler.h>
#include <Invoker.h>
#include <Message.h>
#include <Window.h>

#include "MessageRecorder.h"
#include "ViewTestWindow.h"

using velarion_test::ViewTestWindow;

namespace {

TEST(Alert, GoHandsTheAlertToTheFrontEndAtOnce)
{
	ViewTestWindow window;
	BAlert* alert = new BAlert("About", "Velarion 1.0a\n\nMade with care", "Ok", NULL, NULL,
	                           B_WIDTH_AS_USUAL, B_OFFSET_SPACING, B_INFO_ALERT);
	alert->SetShortcut(0, B_ESCAPE);
	alert->SetShortcut(1, 'x');

	EXPECT_EQ(B_OK, alert->Go(NULL));
	EXPECT_EQ(1, window.FrontEnd().CountAlerts());
	// Fields are separated by tabs and newlines in the text are written as \n, so each alert takes
	// one line.
	EXPECT_EQ("About\tVelarion 1.0a\\n\\nMade with care\tOk\n", window.FrontEnd().ListAlerts());
	EXPECT_EQ(B_ESCAPE, alert->Shortcut(0));
	EXPECT_EQ(0, alert->Shortcut(1)) << "no second button to give a key";
	EXPECT_EQ(B_OFFSET_SPACING, alert->ButtonSpacing());
	EXPECT_EQ(B_INFO_ALERT, alert->Type());
}

TEST(Alert, ButtonsEndAtTheFirstMissingLabel)
{
	BAlert alert("Title", "Text", "One", NULL, "Three");
	EXPECT_EQ(1, alert.CountButtons());
	EXPECT_STREQ("One", alert.ButtonLabel(0));
	EXPECT_EQ(nullptr, alert.ButtonLabel(1));
}

TEST(Alert, AlertsAreListedAndDismissedOldestFirst)
{
	ViewTestWindow window;
	MessageRecorder* recorder = new MessageRecorder;
	window.Window()->Lock();
	window.Window()->AddHandler(recorder);
	window.Window()->Unlock();

	ASSERT_EQ(B_OK, (new BAlert("First", "One", "Yes", "No"))
	                    ->Go(new BInvoker(new BMessage('tFST'), recorder)));
	ASSERT_EQ(B_OK, (new BAlert("Second", "Two\nlines", "A", "B", "C"))->Go(NULL));

	EXPECT_EQ("First\tOne\tYes|No\nSecond\tTwo\\nlines\tA|B|C\n", window.FrontEnd().ListAlerts());

	// Dismissing takes the oldest alert and sends its invoker's message, with the button's index,
	// here 0, added as "which".
	EXPECT_EQ(B_OK, window.FrontEnd().DismissAlert());
	window.Sync();
	ASSERT_EQ(1u, recorder->Count());
	EXPECT_EQ((uint32)'tFST', recorder->Messages()[0].what);
	EXPECT_EQ(0, recorder->Messages()[0].FindInt32("which"));
	EXPECT_EQ("Second\tTwo\\nlines\tA|B|C\n", window.FrontEnd().ListAlerts());

	EXPECT_EQ(B_OK, window.FrontEnd().DismissAlert());
	// Both alerts are gone by now, so a third dismissal finds none.
	EXPECT_EQ(B_ENTRY_NOT_FOUND, window.FrontEnd().DismissAlert());
	EXPECT_EQ("", window.FrontEnd().ListAlerts());

	window.Window()->Lock();
	window.Window()->RemoveHandler(recorder);
	window.Window()->Unlock();
	delete recorder;
}

TEST(Alert, GoWithoutAFrontEndFailsAndDeletesTheAlert)
{
	// The front end is global to the process, so the earlier one is put back for the tests that
	// follow.
	BPrivate::FrontEnd* previous = BPrivate::set_front_end(NULL);
	// The sanitizer builds catch a leak or a double deletion here.
	EXPECT_NE(B_OK, (new BAlert("Lost", "Nobody sees this", "Ok"))->Go(NULL));
	BPrivate::set_front_end(previous);
}

} // namespace
