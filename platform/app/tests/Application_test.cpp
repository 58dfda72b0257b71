// BApplication runs its loop in the thread that calls Run, and knows the
// program it runs in.

#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Application.h>
#include <Entry.h>
#include <Message.h>
#include <Path.h>
#include <Roster.h>

namespace {

const char kSignature[] = "application/x-vnd.Velarion-application-test";

class CountingApp : public BApplication
{
public:
	CountingApp() : BApplication(kSignature) {}

	// Counts only 'cont'; everything else goes to the base class, which still has to see the
	// messages that are not the test's own.
	virtual void MessageReceived(BMessage* message)
	{
		if (message->what == 'cont') {
			handledIn = find_thread(NULL);
			handled++;
			return;
		}
		BApplication::MessageReceived(message);
	}

	int handled = 0;
	thread_id handledIn = -1;
};

} // namespace

TEST(Application, RunHandlesTheQueueInTheCallingThreadUntilQuitRequested)
{
	CountingApp* app = new CountingApp;
	ASSERT_EQ(app->InitCheck(), B_OK);
	EXPECT_EQ(be_app, app);
	// Posted before Run, they wait in the queue, in order.
	ASSERT_EQ(app->PostMessage('cont'), B_OK);
	ASSERT_EQ(app->PostMessage('cont'), B_OK);
	ASSERT_EQ(app->PostMessage(B_QUIT_REQUESTED), B_OK);
	// Queued behind the quit request, so Run returns before reaching it: three 'cont' messages are
	// posted and handled stops at 2.
	ASSERT_EQ(app->PostMessage('cont'), B_OK);

	app->Run();
	EXPECT_EQ(app->handled, 2);
	EXPECT_EQ(app->handledIn, find_thread(NULL));
	// Quitting ended Run without deleting the application.
	delete app;
	EXPECT_EQ(be_app, nullptr);
}

TEST(Application, GetAppInfoNamesTheRunningProgram)
{
	BApplication app(kSignature);
	app_info info;
	ASSERT_EQ(app.GetAppInfo(&info), B_OK);
	EXPECT_STREQ(info.signature, kSignature);
	EXPECT_EQ(info.team, getpid());
	EXPECT_EQ(info.flags, uint32(B_SINGLE_LAUNCH));

	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(length, 0);
	// readlink writes no terminating NUL; it was offered one byte less than the buffer holds, so
	// length is at most 4095 and this index stays inside.
	self[length] = '\0';
	BPath path(&info.ref);
	EXPECT_STREQ(path.Path(), self);
	EXPECT_EQ(app.GetAppInfo(NULL), B_BAD_VALUE);
}

TEST(Application, OnlyOneApplicationAtATime)
{
	BApplication first(kSignature);
	BApplication second(kSignature);
	EXPECT_EQ(first.InitCheck(), B_OK);
	EXPECT_EQ(second.InitCheck(), B_ALREADY_RUNNING);
	EXPECT_EQ(be_app, &first);
	// The empty signature is reported as B_BAD_VALUE even though first still exists, so that error
	// takes precedence over B_ALREADY_RUNNING.
	BApplication unnamed("");
	EXPECT_EQ(unnamed.InitCheck(), B_BAD_VALUE);
}
