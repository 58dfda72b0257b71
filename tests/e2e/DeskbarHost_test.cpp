// The Deskbar host, driven as people and scripts drive it, with an add-on
// made for testing it.

#include <fcntl.h>
#include <math.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include <DeskbarProtocol.h>
#include <Message.h>

#include "HostFixture.h"

namespace {

// Adds helpers that go through the deskbar command itself, so a case sees what a person or script
// would see. They check the command's exit status on the way.
class DeskbarHost : public HostFixture
{
protected:
	void AddTestItem()
	{
		ProgramResult add = Deskbar({"add", BuiltProgram("deskbar_test_item")});
		// A fatal failure here leaves this helper alone; the calling case carries on with its next
		// line.
		ASSERT_EQ(add.status, 0) << add.err;
	}

	std::string Menu()
	{
		ProgramResult menu = Deskbar({"menu"});
		EXPECT_EQ(menu.status, 0) << menu.err;
		return menu.out;
	}

	// The colour of the item's pixel (8, 8), by way of `deskbar icon`.
	std::vector<uint8_t> IconPixel()
	{
		std::string path = fRoot + "/icon.png";
		ProgramResult icon = Deskbar({"icon", "TestItem", path});
		EXPECT_EQ(icon.status, 0) << icon.err;
		png_image image = {};
		image.version = PNG_IMAGE_VERSION;
		// With no readable image the result is empty, so a caller's comparison with four colour
		// bytes fails as well.
		if (!png_image_begin_read_from_file(&image, path.c_str())) {
			ADD_FAILURE() << "no PNG at " << path;
			return {};
		}
		// The file itself is 8-bit RGBA, not only readable as such.
		EXPECT_EQ(image.format, PNG_FORMAT_RGBA);
		// The format has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
		image.format = PNG_FORMAT_RGBA;
		std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
		EXPECT_TRUE(png_image_finish_read(&image, NULL, rgba.data(), 0, NULL));
		EXPECT_EQ(image.width, 16u);
		EXPECT_EQ(image.height, 16u);
		// Row 8, column 8 in rows of 16 pixels with 4 bytes each: (128 + 8) * 4 = 544. Bytes 544
		// to 547 are that pixel's red, green, blue and alpha.
		const ptrdiff_t at = ptrdiff_t{8 * 16 + 8} * 4;
		return std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 4);
	}
};

// What `deskbar menu` prints after the first primary press at the default point. A submenu's title
// ends in " >" and its items are indented by two spaces; "-" is a separator. The counts in the
// first two lines let later cases tell which presses and choices reached the item.
const char kFirstMenu[] = "Pressed 1 at 8,8 with 1\n"
                          "Chained 0, deep 0\n"
                          "-\n"
                          "Sub >\n"
                          "  Deep\n"
                          "Alert\n"
                          "Chain\n"
                          "Remove\n";

} // namespace

TEST_F(DeskbarHost, ProgramsRunFromAFolderOfLibrariesLoadNoneOfThem)
{
	// Files named as the libraries that the programs and libbe need, in the
	// folder they are run from: none is the library, so loading any of them
	// would end the program before its main.
	for (const char* library : {"libpng16.so.16", "libm.so.6", "libz.so.1", "libstdc++.so.6",
	                            "libgcc_s.so.1", "libc.so.6", "libbe.so"})
		WriteFile(fRoot + "/" + library, "not a library\n");
	for (const char* program : {"deskbar", "Velarion"}) {
		SCOPED_TRACE(program);
		const std::string path = BuiltProgram(program);
		pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			int quiet = open("/dev/null", O_WRONLY);
			if (chdir(fRoot.c_str()) != 0 || quiet < 0 || dup2(quiet, 1) < 0)
				_exit(20);
			execl(path.c_str(), path.c_str(), "--help", static_cast<char*>(NULL));
			_exit(21);
		}
		int status = -1;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	}
}

TEST_F(DeskbarHost, CommandsWithoutAHostSayThereIsNone)
{
	for (std::vector<std::string> command : {std::vector<std::string>{"items"},
	                                         {"menu"},
	                                         {"quit"},
	                                         {"remove", "TestItem"},
	                                         {"add", BuiltProgram("deskbar_test_item")}}) {
		SCOPED_TRACE(command[0]);
		ProgramResult result = Deskbar(command);
		// Status 2 means that no host gave an answer. A request that a running host turns down
		// exits with 1 instead.
		EXPECT_EQ(result.status, 2);
		EXPECT_NE(result.err.find("no Deskbar host answers"), std::string::npos) << result.err;
	}
	// Only BDeskbar starts a host.
	EXPECT_EQ(HostsStarted(), 0);
	EXPECT_FALSE(std::filesystem::exists(fRuntimeDir + "/deskbar"));
}

TEST_F(DeskbarHost, ACommandGivesUpOnAHostThatTakesTheConnectionButNeverAnswers)
{
	// It occupies the path where the host's socket would be, so connecting succeeds and the
	// command has to end its wait for an answer by itself. The status is the same as with no host,
	// but the text differs.
	SilentHost stuck(fRuntimeDir + "/deskbar");
	ProgramResult items = Deskbar({"items"});
	EXPECT_EQ(items.status, 2);
	EXPECT_EQ(items.err, "deskbar: the host does not answer\n");
	EXPECT_EQ(items.out, "");
}

TEST_F(DeskbarHost, SilentClientsHoldUpNoCommandAndAreClosedInTime)
{
	StartHost();
	AddTestItem();
	std::vector<int> silent;
	for (int i = 0; i < 16; i++) {
		silent.push_back(Connect());
		ASSERT_GE(silent.back(), 0);
	}
	// Waiting on the silent ones one after the other would take 5 s each,
	// and close the first before the command is answered.
	ProgramResult items = Deskbar({"items"});
	EXPECT_EQ(items.status, 0) << items.err;
	EXPECT_EQ(items.out, "TestItem\n");
	// Looks without waiting: poll returns at once, and a receive of 0 bytes means that the host
	// has closed its end. Had the host sent an answer, the receive would return 1 and the
	// connection would not count as closed.
	auto closed = [](int connection) {
		struct pollfd poller = {connection, POLLIN, 0};
		char byte;
		return poll(&poller, 1, 0) == 1 && recv(connection, &byte, 1, MSG_DONTWAIT) == 0;
	};
	// All of them are still open after the command was answered, so the answer did not come from
	// waiting the silent clients out.
	for (int connection : silent)
		EXPECT_FALSE(closed(connection));
	// Without a request in time, each is hung up on, and answered nothing.
	for (int connection : silent) {
		EXPECT_TRUE(Eventually([&] { return closed(connection); }));
		close(connection);
	}
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
}

TEST_F(DeskbarHost, ARequestAboveTheLimitIsRefusedUnread)
{
	StartHost();
	BMessage request(BPrivate::kDeskbarListItems);
	// The padding alone is as large as the limit; the field's name and the message's own header
	// take the flattened request above it.
	std::string padding(BPrivate::kDeskbarMaxPacket, 'x');
	request.AddData("padding", B_RAW_TYPE, padding.data(), ssize_t(padding.size()));
	std::string flat(size_t(request.FlattenedSize()), '\0');
	ASSERT_EQ(request.Flatten(flat.data(), ssize_t(flat.size())), B_OK);

	int connection = Connect();
	ASSERT_GE(connection, 0);
	// A packet this large needs a send buffer beyond the usual limit.
	int buffer = int(flat.size()) * 2;
	// The forced size may exceed the system's limit but needs a privilege. Without that, the plain
	// option is tried, which the kernel caps.
	if (setsockopt(connection, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof(buffer)) != 0)
		setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
	// A packet goes out whole or not at all, so a failed send means that the host has seen nothing
	// and the case cannot be judged.
	if (send(connection, flat.data(), flat.size(), MSG_NOSIGNAL) != ssize_t(flat.size())) {
		close(connection);
		GTEST_SKIP() << "this user cannot send a packet of " << flat.size() << " bytes";
	}
	BMessage acknowledgement, reply;
	// The host sends two messages on the connection: first the acknowledgement, then the reply
	// that carries the result. They must be received in this order.
	ASSERT_EQ(BPrivate::receive_deskbar_message(connection, &acknowledgement), B_OK);
	EXPECT_EQ(acknowledgement.what, uint32(BPrivate::kDeskbarAcknowledge));
	ASSERT_EQ(BPrivate::receive_deskbar_message(connection, &reply), B_OK);
	close(connection);
	EXPECT_EQ(reply.FindInt32("error"), B_BAD_DATA);
	EXPECT_STREQ(reply.FindString("message"), "the request is larger than 1 MiB");
	EXPECT_EQ(Deskbar({"items"}).status, 0);
}

TEST_F(DeskbarHost, APressPointBeyondTheScreensRangeIsRefusedAndChangesNothing)
{
	StartHost();
	AddTestItem();
	const float infinity = std::numeric_limits<float>::infinity();
	// Values that are not numbers, far too large or infinite, and the first whole numbers past
	// either edge: 32767 and -32767 are the last ones accepted.
	const BPoint kRefused[] = {
	    {NAN, 8}, {8, NAN}, {3e38f, 8}, {8, -infinity}, {32768, 0}, {0, -32768},
	};
	for (BPoint where : kRefused) {
		SCOPED_TRACE(testing::Message() << where.x << "," << where.y);
		BMessage press(BPrivate::kDeskbarPress);
		press.AddString("name", "TestItem");
		press.AddInt32("buttons", 1);
		press.AddPoint("where", where);
		// Sent straight to the host, because the deskbar command turns such points away itself and
		// the host's own check would not be reached.
		BMessage reply = Request(press);
		EXPECT_EQ(reply.FindInt32("error"), B_BAD_VALUE);
		EXPECT_NE(reply.FindString("message"), nullptr);
		// Status 1 means that no menu is open, so the refused press did not open one.
		EXPECT_EQ(Deskbar({"menu"}).status, 1);
	}
	// The edges themselves are points, and the first press to reach the item
	// is this one.
	BMessage press(BPrivate::kDeskbarPress);
	press.AddString("name", "TestItem");
	press.AddInt32("buttons", 1);
	press.AddPoint("where", BPoint(32767, -32767));
	EXPECT_EQ(Request(press).FindInt32("error"), B_OK);
	// The item counts its presses. "Pressed 1" after six refusals shows that none of those got
	// through to it.
	EXPECT_TRUE(Menu().starts_with("Pressed 1 at 32767,-32767 with 1\n")) << Menu();
}

TEST_F(DeskbarHost, TellsTheRuntimeFolderThatHostAndCommandsUse)
{
	// A folder not made yet is made, as the host would make it.
	std::filesystem::remove_all(fRuntimeDir);
	ProgramResult folder = Deskbar({"--runtime-dir"});
	EXPECT_EQ(folder.status, 0) << folder.err;
	EXPECT_EQ(folder.out, fRuntimeDir + "\n");
	struct stat st;
	ASSERT_EQ(stat(fRuntimeDir.c_str(), &st), 0);
	// The mask drops the file type and leaves the permission bits, which must give access to the
	// owner alone.
	EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DeskbarHost, ARuntimeFolderOpenToOthersIsUsedByNeitherHostNorCommands)
{
	ASSERT_EQ(chmod(fRuntimeDir.c_str(), 0755), 0);
	const std::string says = "the runtime directory " + fRuntimeDir +
	                         " (BE_RUNTIME_DIR) is not yours alone: it is open to others (mode "
	                         "0755); run chmod 700 " +
	                         fRuntimeDir;

	ProgramResult items = Deskbar({"items"});
	// The two commands report the same text with different statuses: 2 where a host was wanted, 1
	// where the folder itself was asked for.
	EXPECT_EQ(items.status, 2);
	EXPECT_NE(items.err.find(says), std::string::npos) << items.err;
	ProgramResult folder = Deskbar({"--runtime-dir"});
	EXPECT_EQ(folder.status, 1);
	EXPECT_EQ(folder.out, "");
	EXPECT_NE(folder.err.find(says), std::string::npos) << folder.err;

	// Started in the background, so that a host that did serve there is
	// stopped rather than waited for.
	pid_t host = StartProgram({BuiltProgram("deskbar"), "serve", "--headless"}, fEnvironment,
	                          fRoot + "/host.log");
	ASSERT_GT(host, 0);
	int status = -1;
	// WNOHANG makes each try return at once, and the process id comes back as soon as the host has
	// ended. That call also collects the host, so another wait is needed only after the kill
	// below.
	bool ended = Eventually([&] { return waitpid(host, &status, WNOHANG) == host; });
	if (!ended) {
		kill(host, SIGKILL);
		waitpid(host, NULL, 0);
	}
	ASSERT_TRUE(ended) << "the host served a runtime folder open to others";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
	EXPECT_NE(HostOutput().find(says), std::string::npos) << HostOutput();
}

TEST_F(DeskbarHost, ASecondHostRefusesToStartAndLeavesTheFirstAlone)
{
	StartHost();
	AddTestItem();
	// Runs in the foreground with the same runtime folder, so the case goes on only when the
	// second host has given up.
	ProgramResult second = Run({BuiltProgram("deskbar"), "serve", "--headless"});
	EXPECT_EQ(second.status, 1);
	EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
}

TEST_F(DeskbarHost, TheProgramNamesItselfAsItWasStarted)
{
	// As the package installs it: under another name than the build's.
	std::string renamed = fRoot + "/velarion-deskbar";
	// The link changes the name the program is started under while the program stays the same, so
	// the expected texts depend on that name alone.
	std::filesystem::create_symlink(BuiltProgram("deskbar"), renamed);
	const struct
	{
		std::vector<std::string> args;
		int status;
		std::string out; // the start of standard output
		std::string err; // the start of standard error
	} cases[] = {
	    {{"--help"}, 0, "usage: velarion-deskbar serve [--headless]", ""},
	    {{"-h"}, 0, "usage: velarion-deskbar serve [--headless]", ""},
	    {{"--version"}, 0, "velarion-deskbar (Velarion) 1.0a\n", ""},
	    {{}, 1, "", "velarion-deskbar: no command given\nusage: velarion-deskbar serve "},
	    {{"bogus"}, 1, "", "velarion-deskbar: unknown command \"bogus\"\nusage: velarion-deskbar "},
	    {{"serve", "--ready-fd", "1"}, 1, "", "velarion-deskbar: serve takes --headless"},
	    {{"press", "TestItem"},
	     1,
	     "",
	     "velarion-deskbar: wrong number of arguments for \"press\"\nusage: "},
	    {{"items"}, 2, "", "velarion-deskbar: no Deskbar host answers at "},
	};
	for (const auto& test : cases) {
		SCOPED_TRACE(test.args.empty() ? "(none)" : test.args[0]);
		std::vector<std::string> argv = {renamed};
		argv.insert(argv.end(), test.args.begin(), test.args.end());
		ProgramResult result = Run(argv);
		EXPECT_EQ(result.status, test.status);
		// Only the beginning is compared, and an empty expectation matches any text. A row thus
		// pins down the stream for which it gives words.
		EXPECT_TRUE(result.out.starts_with(test.out)) << result.out;
		EXPECT_TRUE(result.err.starts_with(test.err)) << result.err;
		// Not a word under the build's name: every command is named as started.
		for (const std::string& text : {result.out, result.err}) {
			std::istringstream lines(text);
			for (std::string line; std::getline(lines, line);) {
				// The spaces matter: "velarion-deskbar serve" has a hyphen before "deskbar" and
				// does not match, while "usage: deskbar serve" would.
				EXPECT_EQ(line.find(" deskbar "), std::string::npos) << line;
				EXPECT_FALSE(line.starts_with("deskbar")) << line;
			}
		}
	}
	ProgramResult items = Run({renamed, "items"});
	EXPECT_NE(items.err.find("(start one with \"velarion-deskbar serve\")"), std::string::npos)
	    << items.err;
}

TEST_F(DeskbarHost, ServeClosesTheReadyDescriptorOnceItTakesRequests)
{
	// The host inherits the writing end and is told its number; this process keeps the reading end
	// to watch for the close.
	int ends[2];
	ASSERT_EQ(pipe(ends), 0);
	fHostPid = StartProgram(
	    {BuiltProgram("deskbar"), "serve", "--headless", "--ready-fd", std::to_string(ends[1])},
	    fEnvironment, fRoot + "/host.log");
	// This process must give up its own copy of the writing end. While any copy is open the pipe
	// has no end, and the poll below would run out its 10 seconds.
	close(ends[1]);
	ASSERT_GT(fHostPid, 0);
	// The end of the pipe, with the host still running: nothing but its
	// close can have ended it.
	struct pollfd ready = {ends[0], POLLIN, 0};
	ASSERT_EQ(poll(&ready, 1, 10000), 1) << HostOutput();
	char byte;
	// Reading 0 bytes is the end of the pipe; a byte written by the host would give 1 and fail
	// here.
	EXPECT_EQ(read(ends[0], &byte, 1), 0);
	close(ends[0]);
	EXPECT_TRUE(HostRunning());
	// Taken at once: no retry needed.
	ProgramResult items = Deskbar({"items"});
	EXPECT_EQ(items.status, 0) << items.err;
	QuitHost();
}

TEST_F(DeskbarHost, PressOpensTheItemsMenuAndChooseFollowsSubmenus)
{
	StartHost();
	AddTestItem();
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
	// No menu is open before the first press. The same check after a choice shows that choosing
	// has closed the menu.
	EXPECT_EQ(Deskbar({"menu"}).status, 1);

	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	EXPECT_EQ(Menu(), kFirstMenu);

	// The chosen item's message, and the messages that its handling sends
	// to the window, are all handled once choose returns.
	ASSERT_EQ(Deskbar({"choose", "Sub", "Deep"}).status, 0);
	EXPECT_EQ(Deskbar({"menu"}).status, 1);
	ASSERT_EQ(Deskbar({"press", "TestItem", "secondary", "3", "4.5"}).status, 0);
	ASSERT_EQ(Deskbar({"choose", "Chain"}).status, 0);
	// Read without going through the window: the message that the chosen
	// item's handling sent on has been handled too.
	EXPECT_EQ(Deskbar({"alerts"}).out, "Chain\tChained 1\tOK\n");
	// The third press adds up the steps before it: one Chain and one Deep were chosen, and the
	// tertiary button is reported as 4, where the primary one is 1.
	ASSERT_EQ(Deskbar({"press", "TestItem", "tertiary", "0", "15"}).status, 0);
	EXPECT_TRUE(Menu().starts_with("Pressed 3 at 0,15 with 4\nChained 1, deep 1\n-\nSub >\n"))
	    << Menu();
}

TEST_F(DeskbarHost, APressWhileAMenuIsOpenClosesItFirst)
{
	StartHost();
	AddTestItem();
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	// The count of 2 shows that the second press reached the item and was not used up in closing
	// the first menu.
	EXPECT_TRUE(Menu().starts_with("Pressed 2 at 8,8 with 1\n")) << Menu();
	// The menu that the second press opened is the one that choose reaches.
	ASSERT_EQ(Deskbar({"choose", "Chain"}).status, 0);
	// Had the first menu stayed open behind the second, the command would still find one here.
	EXPECT_EQ(Deskbar({"menu"}).status, 1);
}

TEST_F(DeskbarHost, AlertsAreListedAndDismissedOldestFirst)
{
	StartHost();
	AddTestItem();
	EXPECT_EQ(Deskbar({"alerts"}).out, "");
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
		ASSERT_EQ(Deskbar({"choose", "Alert"}).status, 0);
	}
	ProgramResult alerts = Deskbar({"alerts"});
	EXPECT_EQ(alerts.status, 0);
	// Each alert takes one line: title, text and buttons, separated by tabs. A line break in the
	// text is printed as a backslash and an n, which keeps an alert on its line, and the buttons
	// are joined by a bar.
	EXPECT_EQ(alerts.out, "Test\tLine one\\nLine two\tOK|Cancel\n"
	                      "Test\tLine one\\nLine two\tOK|Cancel\n");
	ASSERT_EQ(Deskbar({"dismiss"}).status, 0);
	EXPECT_EQ(Deskbar({"alerts"}).out, "Test\tLine one\\nLine two\tOK|Cancel\n");
	ASSERT_EQ(Deskbar({"dismiss"}).status, 0);
	EXPECT_EQ(Deskbar({"alerts"}).out, "");
}

TEST_F(DeskbarHost, RefusesADuplicateAndWhatIsNoAddOn)
{
	StartHost();
	AddTestItem();
	// A name already taken, a file that exists but is not an add-on, and a path with no file fail
	// for different reasons, and each must be told apart in the message.
	static const struct
	{
		std::string file;
		const char* says;
	} kCases[] = {
	    {BuiltProgram("deskbar_test_item"), "already on the shelf"},
	    {BuiltProgram("image_probe"), "not a Deskbar add-on"},
	    {"/nonexistent/add-on", "No such file"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.file);
		ProgramResult add = Deskbar({"add", c.file});
		EXPECT_EQ(add.status, 1);
		EXPECT_NE(add.err.find(c.says), std::string::npos) << add.err;
	}
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
}

TEST_F(DeskbarHost, CommandsOnWhatDoesNotExistExitWithOne)
{
	StartHost();
	AddTestItem();
	// The rows before the first press of "TestItem" ask for an item, a menu or an alert that is
	// not there. The presses after them have bad arguments: "nan", "inf" and "3e38" read as
	// floating-point values but are refused, as is -32768, one past the edge.
	static const struct
	{
		std::vector<std::string> command;
		const char* says;
	} kCases[] = {
	    {{"press", "Missing", "primary"}, "no item named \"Missing\""},
	    {{"remove", "Missing"}, "no item named \"Missing\""},
	    {{"icon", "Missing", "/tmp/unused.png"}, "no item named \"Missing\""},
	    {{"menu"}, "no pop-up menu is open"},
	    {{"choose", "About"}, "no pop-up menu is open"},
	    {{"dismiss"}, "no alert is open"},
	    {{"press", "TestItem", "left"}, "no button"},
	    {{"press", "TestItem", "primary", "1"}, "both X and Y"},
	    {{"press", "TestItem", "primary", "1", "y"}, "X and Y are numbers"},
	    {{"press", "TestItem", "primary", "nan", "inf"}, "X and Y are numbers"},
	    {{"press", "TestItem", "primary", "3e38", "8"}, "X and Y are numbers"},
	    {{"press", "TestItem", "primary", "8", "-32768"}, "X and Y are numbers"},
	    {{"frobnicate"}, "unknown command"},
	    {{"items", "extra"}, "wrong number of arguments"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.command[0]);
		ProgramResult result = Deskbar(c.command);
		EXPECT_EQ(result.status, 1);
		EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
	}
	// A menu has to be open first; otherwise choose would stop at "no pop-up menu is open" and
	// never look for the item.
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	ProgramResult choose = Deskbar({"choose", "Sub", "Shallow"});
	EXPECT_EQ(choose.status, 1);
	// The message joins the path with " > ", so it names the whole route and not just the last
	// label.
	EXPECT_NE(choose.err.find("no item \"Sub > Shallow\""), std::string::npos) << choose.err;

	ProgramResult help = Deskbar({"--help"});
	EXPECT_EQ(help.status, 0);
	EXPECT_NE(help.out.find("deskbar press NAME BUTTONS [X Y]"), std::string::npos);
}

TEST_F(DeskbarHost, AnItemCanRemoveItselfFromItsOwnHandler)
{
	StartHost();
	AddTestItem();
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	// The item is taken off the shelf while its own handler is being served. The removal is
	// complete when choose returns, since the next line checks it without waiting.
	ASSERT_EQ(Deskbar({"choose", "Remove"}).status, 0);
	EXPECT_EQ(Deskbar({"items"}).out, "");
	// Its name is free again.
	AddTestItem();
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
	ASSERT_EQ(Deskbar({"remove", "TestItem"}).status, 0);
	EXPECT_EQ(Deskbar({"items"}).out, "");
}

TEST_F(DeskbarHost, IconSavesWhatTheItemDraws)
{
	StartHost();
	AddTestItem();
	// Opaque blue before the press and opaque red after it: the second icon must come from a new
	// drawing, not from a kept picture.
	EXPECT_EQ(IconPixel(), (std::vector<uint8_t>{0, 0, 255, 255}));
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	EXPECT_EQ(IconPixel(), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(DeskbarHost, QuitKeepsTheItemsArchivesAndTheNextHostRestoresThem)
{
	StartHost();
	AddTestItem();
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	// The item asks for its own removal when it is told to quit; that must
	// not drop it from the archives.
	QuitHost();
	struct stat st;
	ASSERT_EQ(stat((fSettingsDir + "/deskbar_items").c_str(), &st), 0);

	StartHost();
	ASSERT_TRUE(Eventually([this] { return Deskbar({"items"}).out == "TestItem\n"; }));
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	// The first host's press was saved in the archive, so the restored item counts on from 1 to 2.
	// A newly made item would say "Pressed 1" and lack ", restored".
	EXPECT_TRUE(Menu().starts_with("Pressed 2 at 8,8 with 1, restored\n")) << Menu();

	// Removed before the quit, it stays away.
	ASSERT_EQ(Deskbar({"remove", "TestItem"}).status, 0);
	QuitHost();
	StartHost();
	EXPECT_EQ(Deskbar({"items"}).out, "");
}

TEST_F(DeskbarHost, ArchivesThatCannotBeRestoredAreReportedAndSkipped)
{
	// What a quit keeps: one message with an "item" per item, each with the
	// image's path and the view's archive.
	StartHost();
	AddTestItem();
	QuitHost();
	std::string kept = ReadFile(fSettingsDir + "/deskbar_items");
	BMessage good;
	ASSERT_EQ(good.Unflatten(kept.data(), ssize_t(kept.size())), B_OK);
	BMessage item;
	ASSERT_EQ(good.FindMessage("item", &item), B_OK);
	// A copy of the genuine entry with just the path changed, so the missing image is the sole
	// reason why it cannot be restored.
	BMessage gone = item;
	gone.ReplaceString("path", "/nonexistent/add-on");

	// Builds the file's bytes from the given entries under the same what code as the genuine file.
	// The order is kept, which lets a case put the bad entry before the good one.
	auto archives = [&good](const std::vector<BMessage>& entries) {
		BMessage items(good.what);
		for (const BMessage& entry : entries)
			items.AddMessage("item", &entry);
		std::string bytes(size_t(items.FlattenedSize()), '\0');
		items.Flatten(bytes.data(), ssize_t(bytes.size()));
		return bytes;
	};
	const struct
	{
		const char* what;
		std::string content;
		const char* says;
		const char* items;
	} kCases[] = {
	    {"not a message", "no archive at all", "is damaged", ""},
	    {"an image that is gone", archives({gone}), "cannot restore", ""},
	    {"a good one after a bad one", archives({gone, item}), "cannot restore", "TestItem\n"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		// With the old log gone, the words found below must come from this round's host.
		unlink((fRoot + "/host.log").c_str());
		WriteFile(fSettingsDir + "/deskbar_items", c.content);
		StartHost();
		// In the last round the good item is there although a bad one came first: a failed entry
		// does not end the restoring.
		EXPECT_EQ(Deskbar({"items"}).out, c.items);
		EXPECT_NE(HostOutput().find(c.says), std::string::npos) << HostOutput();
		QuitHost();
	}
}

TEST_F(DeskbarHost, ArchivesThatAreNoFileOrTooLargeAreRefusedAndLeftAlone)
{
	std::string archives = fSettingsDir + "/deskbar_items";
	const struct
	{
		const char* what;
		std::function<void()> make;
		const char* says;
		bool replacedAtQuit; // else left exactly as it was, and the quit says why
		const char* notWritten = "";
	} kCases[] = {
	    {"a FIFO", [&] { ASSERT_EQ(mkfifo(archives.c_str(), 0600), 0); }, "is not a regular file",
	     false, "it is not a regular file"},
	    {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", archives.c_str()), 0); },
	     "is a symbolic link, which is never followed in the settings folder", false,
	     "it is a symbolic link, which is never followed in the settings folder"},
	    {"a file above 1 MiB", [&] { WriteFile(archives, std::string(1024 * 1024 + 1, 'x')); },
	     "is 1048577 bytes, above the limit of 1048576 bytes", true},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		unlink((fRoot + "/host.log").c_str());
		unlink(archives.c_str());
		c.make();
		StartHost();
		EXPECT_EQ(Deskbar({"items"}).out, "");
		EXPECT_NE(HostOutput().find(c.says), std::string::npos) << HostOutput();
		// A quit that could not keep the archives says so.
		ProgramResult quit = Deskbar({"quit"});
		EXPECT_EQ(quit.status, c.replacedAtQuit ? 0 : 1) << quit.err;
		if (!c.replacedAtQuit) {
			EXPECT_EQ(quit.err, "deskbar: the items were not kept: cannot write " + archives +
			                        ": " + c.notWritten + "\n");
		}
		EXPECT_TRUE(Eventually([this] { return !HostRunning(); })) << "the host did not end";

		struct stat st;
		ASSERT_EQ(lstat(archives.c_str(), &st), 0);
		if (c.replacedAtQuit) {
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_LT(st.st_size, 1024);
		} else {
			EXPECT_FALSE(S_ISREG(st.st_mode));
		}
	}
}

TEST_F(DeskbarHost, AnItemStillBeingMadeWhenTheHostQuitsIsRefused)
{
	std::string mark = fRoot + "/making";
	// The item gets the path of a mark file through the environment. Its appearance tells this
	// case that the making has begun.
	fEnvironment["TEST_ITEM_SLOW_START"] = mark;
	StartHost();
	// Started in the background, because the command waits for an answer while the case has to act
	// in the middle of it.
	pid_t add = StartProgram({BuiltProgram("deskbar"), "add", BuiltProgram("deskbar_test_item")},
	                         fEnvironment, fRoot + "/add.log");
	ASSERT_GT(add, 0);
	ASSERT_TRUE(Eventually([&] { return access(mark.c_str(), F_OK) == 0; }));
	// The host quits while its socket thread is still making the view.
	ASSERT_EQ(kill(fHostPid, SIGTERM), 0);

	int status = -1;
	// The command must end by itself with a refusal, even though the host is going away while its
	// request is still open.
	ASSERT_EQ(waitpid(add, &status, 0), add);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
	EXPECT_NE(ReadFile(fRoot + "/add.log").find("the Deskbar is quitting"), std::string::npos)
	    << ReadFile(fRoot + "/add.log");
	EXPECT_TRUE(Eventually([this] { return !HostRunning(); }));
}

TEST_F(DeskbarHost, AnswersOnlyPeersOfItsOwnUser)
{
	if (getuid() != 0)
		GTEST_SKIP() << "needs root, to act as another user";
	StartHost();
	AddTestItem();
	// Open the way to the socket, so that only the host's own check stands.
	ASSERT_EQ(chmod(fRoot.c_str(), 0755), 0);
	// The host checked the folder when it started, so opening it now does not stop it from
	// serving.
	ASSERT_EQ(chmod(fRuntimeDir.c_str(), 0755), 0);
	ASSERT_EQ(chmod((fRuntimeDir + "/deskbar").c_str(), 0666), 0);

	// The child speaks the protocol itself: the deskbar command would not
	// even use a runtime directory that is not its user's own.
	std::string socketPath = fRuntimeDir + "/deskbar";
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// The group is changed first: once the user id is given up, the process may no longer
		// change its group.
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(10);
		// From here the child leaves through _exit, so it runs none of the test program's exit
		// handlers. Its status tells what happened: 10 for no change of user, 11 for no
		// connection, 1 for an answer, 0 for a refusal.
		int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
		struct sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
		if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
			_exit(11);
		BMessage request(BPrivate::kDeskbarRemoveItem);
		request.AddString("name", "TestItem");
		BPrivate::send_deskbar_message(fd, request);
		BMessage reply;
		// Refused: the host hangs up without an answer.
		_exit(BPrivate::receive_deskbar_message(fd, &reply) == B_OK ? 1 : 0);
	}
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// The mode is put back before the deskbar command runs again, since that refuses a folder open
	// to others. It also comes before the child's status is judged, so a failure there does not
	// leave the folder open.
	ASSERT_EQ(chmod(fRuntimeDir.c_str(), 0700), 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	// The request asked for the item's removal, so its presence shows that the request was not
	// carried out, besides not being answered.
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
}

TEST_F(DeskbarHost, ADesktopHostRefusesWhatOnlyTheHeadlessOneCanShow)
{
	StartDesktopHost();
	AddTestItem();
	// A press reaches the item on any host; its menu then opens on screen.
	ASSERT_EQ(Deskbar({"press", "TestItem", "primary"}).status, 0);
	// These commands need the menus, alerts and drawings that the headless host keeps to itself.
	// The message must name the way to start such a host.
	for (std::vector<std::string> command : {std::vector<std::string>{"menu"},
	                                         {"choose", "Alert"},
	                                         {"alerts"},
	                                         {"dismiss"},
	                                         {"icon", "TestItem", fRoot + "/icon.png"}}) {
		SCOPED_TRACE(command[0]);
		ProgramResult result = Deskbar(command);
		EXPECT_EQ(result.status, 1);
		EXPECT_NE(result.err.find("deskbar serve --headless"), std::string::npos) << result.err;
	}
	// And the host is still there, with its item.
	EXPECT_EQ(Deskbar({"items"}).out, "TestItem\n");
	QuitHost();
}

TEST_F(DeskbarHost, QuitGivesUpOnAStuckItemAtTheHostsOwnDeadline)
{
	// The item gets stuck in its press, and the window with it, for a minute.
	std::string stuck = fRoot + "/stuck";
	fEnvironment["TEST_ITEM_STUCK_PRESS"] = stuck;
	StartHost();
	AddTestItem();
	pid_t press = StartProgram({BuiltProgram("deskbar"), "press", "TestItem", "primary"},
	                           fEnvironment, fRoot + "/press.log");
	ASSERT_GT(press, 0);
	ASSERT_TRUE(Eventually([&] { return access(stuck.c_str(), F_OK) == 0; }));

	auto start = std::chrono::steady_clock::now();
	ProgramResult quit = Deskbar({"quit"});
	EXPECT_EQ(quit.status, 1);
	EXPECT_EQ(quit.err,
	          "deskbar: the host did not finish quitting within 5 s (an item is stuck)\n");
	// Well before the item would have come back on its own.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
	// The host ends by the same deadline, and says so.
	EXPECT_EQ(WaitForHostEnd(15), 1);
	EXPECT_NE(HostOutput().find("the quit did not finish within 5 s (an item is stuck)"),
	          std::string::npos)
	    << HostOutput();
	int status;
	waitpid(press, &status, 0);
}
