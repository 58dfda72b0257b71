// deskbar: the Deskbar host, in which Deskbar items live, and the commands
// that drive it.

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <thread>

#include <DesktopFrontEnd.h>
#include <FrontEnd.h>
#include <MemoryFrontEnd.h>

#include "Commands.h"
#include "Server.h"
#include "Shelf.h"

namespace BPrivate {

const char kDeskbarUsage[] =
    "usage: deskbar serve [--headless]      run the Deskbar host in the foreground\n"
    "       deskbar add FILE                 put the item of the add-on FILE on the shelf\n"
    "       deskbar remove NAME              take the item NAME off the shelf\n"
    "       deskbar items                    list the items' names, in shelf order\n"
    "       deskbar press NAME BUTTONS [X Y] press the item at view point X Y (8 8) with\n"
    "                                        BUTTONS: primary, secondary or tertiary\n"
    "       deskbar menu                     print the open pop-up menu\n"
    "       deskbar choose LABEL...          choose from the open pop-up menu, following\n"
    "                                        the labels through submenus\n"
    "       deskbar alerts                   list the open alerts: title, text, buttons\n"
    "       deskbar dismiss                  press the first button of the oldest alert\n"
    "       deskbar icon NAME FILE           save what the item draws as a PNG\n"
    "       deskbar quit                     archive the items and end the host\n"
    "Exit status: 0 done, 1 what the command names does not exist or was refused,\n"
    "2 no Deskbar host answers. The host's socket is $BE_RUNTIME_DIR/deskbar.\n";

namespace {

enum class FrontEndKind { kHeadless, kDesktop };

// Headless when asked, or when there is no display to show anything on.
FrontEndKind choose_front_end(bool headless)
{
	return headless || !DesktopFrontEnd::DisplayAvailable() ? FrontEndKind::kHeadless
	                                                        : FrontEndKind::kDesktop;
}

} // namespace

int serve_deskbar(bool headless)
{
	// Quit requests by signal are taken by a thread of their own; every other
	// thread, those of the items included, leaves them alone.
	sigset_t quitSignals;
	sigemptyset(&quitSignals);
	sigaddset(&quitSignals, SIGINT);
	sigaddset(&quitSignals, SIGTERM);
	sigaddset(&quitSignals, SIGHUP);
	sigaddset(&quitSignals, SIGUSR1);
	pthread_sigmask(SIG_BLOCK, &quitSignals, NULL);

	// Exactly one front end: in memory, for the control commands, or on the
	// desktop, for people.
	std::unique_ptr<MemoryFrontEnd> memory;
	std::unique_ptr<DesktopFrontEnd> desktop;
	std::function<void(const BView*)> forgetView;
	if (choose_front_end(headless) == FrontEndKind::kDesktop) {
		desktop = std::make_unique<DesktopFrontEnd>();
		SetFrontEnd(desktop.get());
		forgetView = [&desktop](const BView* view) { desktop->ForgetView(view); };
	} else {
		memory = std::make_unique<MemoryFrontEnd>();
		SetFrontEnd(memory.get());
		forgetView = [&memory](const BView* view) { memory->ForgetView(view); };
	}

	Shelf* shelf = new Shelf(memory.get(), forgetView);
	Server server(shelf);
	std::string error;
	if (server.Open(&error) != B_OK) {
		fprintf(stderr, "deskbar: %s\n", error.c_str());
		shelf->Quit();
		SetFrontEnd(NULL);
		return 1;
	}
	shelf->Show();
	shelf->RestoreItems();
	server.Start();

	std::thread signalWaiter([&quitSignals, shelf] {
		int signal;
		if (sigwait(&quitSignals, &signal) == 0 && signal != SIGUSR1)
			shelf->RequestQuit();
	});

	std::vector<int> quitConnections;
	int status = 0;
	if (desktop != NULL) {
		// Qt runs on this thread until the shelf has emptied.
		desktop->SetDisplayLostHook([shelf] { shelf->RequestQuit(); });
		std::thread quitWaiter([&] {
			quitConnections = shelf->WaitUntilEmptied();
			desktop->Quit();
		});
		if (desktop->Run(shelf) != 0) {
			fprintf(stderr, "deskbar: cannot show the shelf on the desktop; quitting\n");
			shelf->RequestQuit();
			status = 1;
		}
		quitWaiter.join();
	} else {
		quitConnections = shelf->WaitUntilEmptied();
	}

	// The socket and the lock go before the quit command is answered, so that
	// whoever asked can start the next host at once.
	server.Stop();
	for (int connection : quitConnections)
		answer_request(connection, B_OK, "");

	pthread_kill(signalWaiter.native_handle(), SIGUSR1);
	signalWaiter.join();
	shelf->Lock();
	shelf->Quit();
	SetFrontEnd(NULL);
	return status;
}

} // namespace BPrivate

int main(int argc, char** argv)
{
	using namespace BPrivate;
	std::vector<std::string> args(argv + 1, argv + argc);
	if (args.empty()) {
		fprintf(stderr, "deskbar: no command given\n%s", kDeskbarUsage);
		return kExitNotFound;
	}
	if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
		fputs(kDeskbarUsage, stdout);
		return kExitDone;
	}
	if (args[0] == "serve") {
		if (args.size() == 1 || (args.size() == 2 && args[1] == "--headless"))
			return serve_deskbar(args.size() == 2);
		fprintf(stderr, "deskbar: serve takes only --headless\n%s", kDeskbarUsage);
		return kExitNotFound;
	}
	int status = run_control_command(args);
	if (status < 0) {
		fprintf(stderr, "deskbar: unknown command \"%s\"\n%s", args[0].c_str(), kDeskbarUsage);
		return kExitNotFound;
	}
	return status;
}
