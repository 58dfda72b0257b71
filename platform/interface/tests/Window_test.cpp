/*
 * Checks how a window attaches, owns and deletes its views, and how mouse and other messages are
 * routed to them. A recording view notes what its hooks receive, and the tests compare those notes
 * with what they sent. The fixture tests share two 16-pixel views side by side and push messages
 * through Deliver. The notes are plain vectors read without a lock right after it, so these tests
 * rely on the hook having finished when Deliver returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <AppDefs.h>
#include <Message.h>
#include <View.h>
#include <Window.h>

#include "KernelEventually.h"
#include "ViewTestWindow.h"

using velarion_test::ViewTestWindow;

namespace {

// Records each hook with the thread it ran on and the state it saw.
class RecordingView : public BView
{
public:
	RecordingView(BRect frame, const char* name, std::atomic<int>* deletions = NULL)
	    : BView(frame, name, B_FOLLOW_NONE, B_WILL_DRAW), deletions(deletions)
	{
	}
	~RecordingView()
	{
		// The counter lives outside the view, so a test can still read it once the view is gone.
		if (deletions != NULL)
			(*deletions)++;
	}

	std::atomic<int>* deletions;
	std::atomic<int> attached{0};
	thread_id attachThread = -1;
	bool attachLocked = false;
	std::vector<BPoint> downs;
	std::vector<int32> downButtons;
	std::vector<BPoint> moves;
	std::vector<uint32> received;

	virtual void AttachedToWindow()
	{
		attachThread = find_thread(NULL);
		attachLocked = Window()->IsLocked();
		// Raised last: a test that polls this atomic and sees 1 can then read the thread and lock
		// state stored before it.
		attached++;
	}
	virtual void MouseDown(BPoint where)
	{
		downs.push_back(where);
		BMessage* current = Window()->CurrentMessage();
		// -1 records that the hook ran with no current message.
		downButtons.push_back(current != NULL ? current->FindInt32("buttons") : -1);
	}
	virtual void MouseMoved(BPoint where, uint32, const BMessage*) { moves.push_back(where); }
	virtual void MessageReceived(BMessage* message) { received.push_back(message->what); }
};

BMessage mouse_down(BPoint where, int32 buttons)
{
	BMessage message(B_MOUSE_DOWN);
	message.AddPoint("where", where);
	message.AddInt32("buttons", buttons);
	return message;
}

TEST(Window, AttachesViewsOnItsThreadBeforeAndAfterItStarts)
{
	BPrivate::MemoryFrontEnd frontEnd;
	BPrivate::FrontEnd* previous = BPrivate::set_front_end(&frontEnd);
	BWindow* window = new BWindow(BRect(0, 0, 99, 99), "early", B_TITLED_WINDOW, 0);
	RecordingView* early = new RecordingView(BRect(0, 0, 15, 15), "early");
	window->AddChild(early);
	EXPECT_EQ(0, early->attached.load()) << "attached before the window runs";
	window->Show();

	ASSERT_TRUE(Eventually([&] { return early->attached.load() == 1; }));
	EXPECT_EQ(window->Thread(), early->attachThread);
	EXPECT_TRUE(early->attachLocked);

	RecordingView* late = new RecordingView(BRect(20, 0, 35, 15), "late");
	// The window's thread is running by now, so the child is added under the window's lock, unlike
	// the first one.
	window->Lock();
	window->AddChild(late);
	window->Unlock();
	ASSERT_TRUE(Eventually([&] { return late->attached.load() == 1; }));
	EXPECT_EQ(window->Thread(), late->attachThread);
	EXPECT_TRUE(late->attachLocked);
	EXPECT_EQ(1, early->attached.load());

	// Each attached view is drawn and its pixels handed on.
	std::vector<uint8> rgba;
	int32 width, height;
	ASSERT_TRUE(Eventually([&] { return frontEnd.ViewPixels(late, &rgba, &width, &height); }));
	// A BRect includes both its edges: 20 to 35 is 35 - 20 + 1 = 16 pixels.
	EXPECT_EQ(16, width);
	EXPECT_EQ(16, height);

	window->Lock();
	window->Quit();
	// frontEnd is a local, so the setting must not point at it once the test has returned.
	BPrivate::set_front_end(previous);
}

TEST(Window, KeepsTrackOfItsViewsAndDeletesThemWithItself)
{
	std::atomic<int> deletions{0};
	ViewTestWindow* fixture = new ViewTestWindow();
	BWindow* window = fixture->Window();
	RecordingView* first = new RecordingView(BRect(0, 0, 15, 15), "first", &deletions);
	RecordingView* second = new RecordingView(BRect(16, 0, 31, 15), "second", &deletions);
	fixture->AddView(first);
	fixture->AddView(second);

	window->Lock();
	EXPECT_EQ(2, window->CountChildren());
	EXPECT_EQ(first, window->ChildAt(0));
	EXPECT_EQ(second, window->ChildAt(1));
	EXPECT_EQ(nullptr, window->ChildAt(2));
	EXPECT_EQ(second, window->FindView("second"));
	EXPECT_EQ(nullptr, window->FindView("third"));
	EXPECT_EQ(window, first->Window());
	EXPECT_EQ(window, first->Looper());

	// Removal hands the view back to the caller; a second removal finds no such child and returns
	// false.
	EXPECT_TRUE(window->RemoveChild(first));
	EXPECT_FALSE(window->RemoveChild(first));
	EXPECT_EQ(nullptr, first->Window());
	EXPECT_EQ(1, window->CountChildren());
	window->Unlock();

	delete fixture;
	// Only the second view was still a child, so the count is 1 until the test deletes the first
	// itself.
	EXPECT_EQ(1, deletions.load()) << "the window deletes the views it still holds";
	delete first;
	EXPECT_EQ(2, deletions.load());
}

class WindowEvents : public testing::Test
{
protected:
	ViewTestWindow window{BRect(100, 200, 299, 399)};
	RecordingView* left = NULL;
	RecordingView* right = NULL;

	void SetUp() override
	{
		left = new RecordingView(BRect(0, 0, 15, 15), "left");
		right = new RecordingView(BRect(16, 0, 31, 15), "right");
		window.AddView(left);
		window.AddView(right);
	}
};

TEST_F(WindowEvents, MouseDownAimedAtAViewKeepsItsPointAndMessage)
{
	BMessage down = mouse_down(BPoint(8, 8), B_SECONDARY_MOUSE_BUTTON);
	window.Deliver(&down, right);

	ASSERT_EQ(1u, right->downs.size());
	// The point is already in the view's own coordinates. Converting it again from the window's
	// would give (8 - 16, 8) = (-8, 8).
	EXPECT_EQ(BPoint(8, 8), right->downs[0]);
	EXPECT_EQ(B_SECONDARY_MOUSE_BUTTON, right->downButtons[0]);
	EXPECT_TRUE(left->downs.empty());
}

TEST_F(WindowEvents, MouseDownAimedAtTheWindowGoesToTheViewUnderIt)
{
	BMessage onRight = mouse_down(BPoint(20, 5), B_PRIMARY_MOUSE_BUTTON);
	window.Deliver(&onRight, window.Window());
	// Both views end at 15 downwards, so this point hits neither and the count below stays at 1.
	BMessage onNothing = mouse_down(BPoint(50, 50), B_PRIMARY_MOUSE_BUTTON);
	window.Deliver(&onNothing, window.Window());

	ASSERT_EQ(1u, right->downs.size());
	// The window's point less the view's corner: (20 - 16, 5 - 0) = (4, 5).
	EXPECT_EQ(BPoint(4, 5), right->downs[0]);
	EXPECT_TRUE(left->downs.empty());
}

TEST_F(WindowEvents, MovesAndOtherMessagesReachTheView)
{
	BMessage moved(B_MOUSE_MOVED);
	moved.AddPoint("where", BPoint(3, 4));
	window.Deliver(&moved, left);
	BMessage other('tOTH');
	window.Deliver(&other, left);

	ASSERT_EQ(1u, left->moves.size());
	EXPECT_EQ(BPoint(3, 4), left->moves[0]);
	// The exact match also shows that the move went to MouseMoved without reaching
	// MessageReceived.
	EXPECT_EQ(std::vector<uint32>{'tOTH'}, left->received);
}

TEST_F(WindowEvents, RemovedViewGetsNoMoreMessages)
{
	window.RunInWindow([this] { window.Window()->RemoveChild(left); });
	BMessage down = mouse_down(BPoint(1, 1), B_PRIMARY_MOUSE_BUTTON);
	// Posting straight to the removed view must be refused; the same message then goes to the
	// window, at a point the view used to cover.
	EXPECT_NE(B_OK, window.Window()->PostMessage(&down, left));
	window.Deliver(&down, window.Window());

	EXPECT_TRUE(left->downs.empty());
	// The fixture's window no longer holds this view, so the test has to delete it.
	delete left;
}

} // namespace
