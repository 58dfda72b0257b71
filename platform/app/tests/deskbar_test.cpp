// BDeskbar's side of the host's socket: what each call sends, and how it
// reads what the host answers.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <Deskbar.h>
#include <DeskbarProtocol.h>
#include <Entry.h>
#include <Message.h>
#include <StoragePrivate.h>

namespace {

// Gives each test a runtime directory of its own and, on request, a host on a thread. Listen opens
// the socket, Serve adds a host that answers one request, and TearDown ends both.
class DeskbarClient : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp writes the real name over the X characters, so the pattern has to be a writable
		// array.
		char pattern[] = "/tmp/deskbar-client-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fRoot = pattern;
		setenv("BE_RUNTIME_DIR", fRoot.c_str(), 1);
		BPrivate::reload_storage_environment();
	}

	void TearDown() override
	{
		// The thread uses the listener and fRequest, so it has to end before they go away;
		// destroying a thread that is still joinable would also end the process. After a test that
		// joined it itself, there is nothing left to join.
		if (fServer.joinable())
			fServer.join();
		if (fListener >= 0)
			close(fListener);
		std::filesystem::remove_all(fRoot);
	}

	void Listen()
	{
		fListener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
		struct sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		std::string path = fRoot + "/deskbar";
		strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
		ASSERT_EQ(bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
		ASSERT_EQ(listen(fListener, 1), 0);
	}

	// A host that takes one request, acknowledges it, lets `work` pass, and
	// answers it with what `answer` makes.
	void Serve(const std::function<BMessage(const BMessage&)>& answer,
	           std::chrono::milliseconds work = std::chrono::milliseconds(0))
	{
		// Listening starts on the calling thread, before the host's thread exists. The client's
		// connect then finds the socket at once and waits in the queue until accept runs.
		Listen();
		// answer and work are captured by value because the thread outlives this call and its
		// references.
		fServer = std::thread([this, answer, work] {
			int connection = accept(fListener, NULL, NULL);
			if (connection < 0)
				return;
			BPrivate::receive_deskbar_message(connection, &fRequest);
			BPrivate::send_deskbar_message(connection, BMessage(BPrivate::kDeskbarAcknowledge));
			std::this_thread::sleep_for(work);
			BMessage reply = answer(fRequest);
			BPrivate::send_deskbar_message(connection, reply);
			close(connection);
		});
	}

	static BMessage Reply(status_t error)
	{
		BMessage reply(BPrivate::kDeskbarReply);
		reply.AddInt32("error", error);
		return reply;
	}

	std::string fRoot;
	int fListener = -1;
	std::thread fServer;
	// Filled by the host's thread, so a test joins fServer before it reads this.
	BMessage fRequest;
};

} // namespace

// AddItem starts a host when none runs: the end-to-end tests show it.
TEST_F(DeskbarClient, WithNoHostRemoveItemFailsAtOnceAndStartsNone)
{
	BDeskbar deskbar;
	EXPECT_EQ(deskbar.RemoveItem("Anything"), B_ENTRY_NOT_FOUND);
	// A socket file that nobody listens on, as a host that died leaves it,
	// is no host either.
	int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, (fRoot + "/deskbar").c_str(), sizeof(address.sun_path) - 1);
	ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	// Closing the socket leaves its file in place, since that takes an unlink. A connect then
	// finds the path but is refused.
	close(stale);
	EXPECT_EQ(deskbar.RemoveItem("Anything"), B_ENTRY_NOT_FOUND);
	EXPECT_FALSE(std::filesystem::exists(fRoot + "/deskbar.log"));
}

TEST_F(DeskbarClient, AddItemSendsTheAddOnsPathAndReadsTheId)
{
	std::string addOn = fRoot + "/add-on";
	FILE* file = fopen(addOn.c_str(), "w");
	ASSERT_NE(file, nullptr);
	fclose(file);
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path(addOn.c_str(), &ref), B_OK);

	Serve([](const BMessage&) {
		BMessage reply = Reply(B_OK);
		reply.AddInt32("id", 7);
		return reply;
	});
	// Starts at a value the host does not send, so 7 can only come from the reply.
	int32 id = -1;
	EXPECT_EQ(BDeskbar().AddItem(&ref, &id), B_OK);
	fServer.join();
	EXPECT_EQ(fRequest.what, uint32(BPrivate::kDeskbarAddItem));
	EXPECT_STREQ(fRequest.FindString("path"), addOn.c_str());
	EXPECT_EQ(id, 7);
}

TEST_F(DeskbarClient, TheHostsVerdictIsTheResult)
{
	Serve([](const BMessage&) { return Reply(B_NAME_NOT_FOUND); });
	EXPECT_EQ(BDeskbar().RemoveItem("VelarionDeskbarView"), B_NAME_NOT_FOUND);
	fServer.join();
	EXPECT_EQ(fRequest.what, uint32(BPrivate::kDeskbarRemoveItem));
	EXPECT_STREQ(fRequest.FindString("name"), "VelarionDeskbarView");
}

TEST_F(DeskbarClient, AnAnswerThatIsNoReplyIsAnError)
{
	Serve([](const BMessage&) { return BMessage('what'); });
	EXPECT_EQ(BDeskbar().RemoveItem("VelarionDeskbarView"), B_BAD_REPLY);
	fServer.join();

	BDeskbar deskbar;
	EXPECT_EQ(deskbar.AddItem(NULL), B_BAD_VALUE);
	EXPECT_EQ(deskbar.RemoveItem(NULL), B_BAD_VALUE);
}

TEST_F(DeskbarClient, AHostThatNeverAcknowledgesIsGivenUpOn)
{
	// It takes the connection and reads nothing.
	Listen();
	int taken = -1;
	fServer = std::thread([this, &taken] { taken = accept(fListener, NULL, NULL); });
	// The connection stays open until taken is closed below, so the client has to give up by its
	// own time limit and not because of a hang-up.
	EXPECT_EQ(BDeskbar().RemoveItem("VelarionDeskbarView"), B_TIMED_OUT);
	fServer.join();
	EXPECT_GE(taken, 0);
	close(taken);
}

TEST_F(DeskbarClient, OnceAcknowledgedTheAnswerIsWaitedForAsLongAsItTakes)
{
	// One second longer than the time limit: a client that applied that limit to the answer as
	// well would give up before the reply is sent.
	const auto work =
	    std::chrono::microseconds(BPrivate::kDeskbarAnswerTimeout) + std::chrono::seconds(1);
	Serve([](const BMessage&) { return Reply(B_NAME_NOT_FOUND); },
	      std::chrono::duration_cast<std::chrono::milliseconds>(work));
	EXPECT_EQ(BDeskbar().RemoveItem("VelarionDeskbarView"), B_NAME_NOT_FOUND);
}

TEST_F(DeskbarClient, AHostThatHangsUpAfterTheAcknowledgementIsAnError)
{
	Listen();
	fServer = std::thread([this] {
		int connection = accept(fListener, NULL, NULL);
		BPrivate::receive_deskbar_message(connection, &fRequest);
		BPrivate::send_deskbar_message(connection, BMessage(BPrivate::kDeskbarAcknowledge));
		close(connection);
	});
	// A closed connection is told apart from a wrong answer, which gives B_BAD_REPLY, and from
	// silence, which gives B_TIMED_OUT.
	EXPECT_EQ(BDeskbar().RemoveItem("VelarionDeskbarView"), B_BUSTED_PIPE);
}
