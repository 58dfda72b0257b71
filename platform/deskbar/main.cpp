// deskbar: the Deskbar host, in which Deskbar items live, and the commands
// that drive it.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <DeskbarProtocol.h>
#include <FrontEnd.h>
#include <StoragePrivate.h>

#include "Commands.h"
#include "DesktopModule.h"
#include "HostLog.h"
#include "MemoryFrontEnd.h"
#include "Server.h"
#include "Shelf.h"

namespace BPrivate {

namespace {

// One line of the usage: a command's synopsis and what it does, its lines
// separated by '\n'.
struct UsageLine
{
	const char* synopsis;
	const char* description;
};

const UsageLine kUsageLines[] = {
    {"serve [--headless] [--if-items] [--log FILE] [--ready-fd N]",
     "run the Deskbar host in the foreground"},
    {"add FILE", "put the item of the add-on FILE on the shelf"},
    {"remove NAME", "take the item NAME off the shelf"},
    {"items", "list the items' names, in shelf order"},
    {"press NAME BUTTONS [X Y]", "press the item at view point X Y (8 8) with\n"
                                 "BUTTONS: primary, secondary or tertiary"},
    {"menu", "print the open pop-up menu"},
    {"choose LABEL...", "choose from the open pop-up menu, following\n"
                        "the labels through submenus"},
    {"alerts", "list the open alerts: title, text, buttons"},
    {"dismiss", "press the first button of the oldest alert"},
    {"icon NAME FILE", "save what the item draws as a PNG"},
    {"quit", "archive the items and end the host"},
    {"--help | --version", "print this, or the version"},
    {"--runtime-dir", "print the folder of the host's socket and log"},
};

// The widest synopsis that still has its description on the same line.
const int kSynopsisWidth = 24;

} // namespace

void print_deskbar_usage(FILE* out)
{
	// Named as it was started, with the descriptions in one column.
	const char* name = program_invocation_short_name;
	int column = int(strlen("usage: ") + strlen(name)) + 1 + kSynopsisWidth + 1;
	bool first = true;
	for (const UsageLine& line : kUsageLines) {
		int length = fprintf(out, "%s%s %s", first ? "usage: " : "       ", name, line.synopsis);
		first = false;
		if (length >= column) {
			fputc('\n', out);
			length = 0;
		}
		for (const char* text = line.description; *text != '\0';) {
			const char* end = strchrnul(text, '\n');
			fprintf(out, "%*s%.*s\n", column - length, "", int(end - text), text);
			length = 0;
			text = *end == '\n' ? end + 1 : end;
		}
	}
	static_assert(LineLog::kRotateSize % (1 << 20) == 0, "the log's limit is said in whole MiB");
	fprintf(out,
	        "serve: --headless keeps the items in memory, for the commands, even with a\n"
	        "display; --if-items starts only when items were kept at the last quit, and\n"
	        "the host then ends with its last item, its output going to the runtime\n"
	        "folder's deskbar.log; --log FILE writes the host's output to FILE (a regular\n"
	        "file), repeats counted, moved to FILE.1 at %lld MiB; --ready-fd N closes the\n"
	        "descriptor N once the host takes requests, for whoever starts it.\n"
	        "Exit status: 0 done, 1 what the command names does not exist or was refused,\n"
	        "2 no Deskbar host answers. The host's socket is $BE_RUNTIME_DIR/deskbar.\n",
	        static_cast<long long>(LineLog::kRotateSize >> 20));
}

namespace {

struct ServeOptions
{
	bool headless = false;
	bool ifItems = false;
	std::string logPath;
	// Closed once the socket listens: how a starter learns, without polling,
	// that requests can be sent.
	int readyFd = -1;
};

// How long a quit may take before the host ends all the same.
const std::chrono::seconds kQuitDeadline(kDeskbarQuitDeadlineSeconds);

// A quit that a view keeps from finishing (stuck in a drive command, say)
// must not keep the session from ending: once armed, the process exits with
// status 1 unless the quit finishes in time. The archives are then as last
// written whole, since they are only ever replaced by a rename.
class QuitDeadline
{
public:
	explicit QuitDeadline(HostLog* log) : fLog(log) {}

	~QuitDeadline()
	{
		Finished();
		if (fThread.joinable())
			fThread.join();
	}

	// Any thread; the first call starts the clock.
	void Arm()
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fThread.joinable() || fFinished)
			return;
		fThread = std::thread([this] {
			std::unique_lock<std::mutex> guard(fLock);
			if (fCondition.wait_for(guard, kQuitDeadline, [this] { return fFinished; }))
				return;
			fprintf(stderr,
			        "%s: the quit did not finish within %lld s (an item is stuck); ending "
			        "now, with \"deskbar_items\" as it was last written whole\n",
			        program_invocation_short_name, (long long)kQuitDeadline.count());
			fLog->Stop();
			_exit(1);
		});
	}

	void Finished()
	{
		std::lock_guard<std::mutex> guard(fLock);
		fFinished = true;
		fCondition.notify_all();
	}

private:
	HostLog* fLog;
	std::mutex fLock;
	std::condition_variable fCondition;
	bool fFinished = false;
	std::thread fThread;
};

std::string own_folder()
{
	char path[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (length <= 0)
		return ".";
	std::string self(path, size_t(length));
	return self.substr(0, self.rfind('/'));
}

// The desktop front end's module, found relative to this program: in the
// build tree beside libbe, installed in the platform's private folder.
DesktopModule* load_desktop_module(std::string* error)
{
	const std::string folder = own_folder();
	const std::string candidates[] = {
	    folder + "/../lib/" DESKBAR_DESKTOP_MODULE,
	    folder + "/" DESKBAR_INSTALLED_MODULE_DIR "/" DESKBAR_DESKTOP_MODULE,
	};
	for (const std::string& path : candidates) {
		if (access(path.c_str(), F_OK) != 0)
			continue;
		// Never unloaded: Qt's threads and handlers stay until the process ends.
		void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (module == NULL) {
			*error = dlerror();
			return NULL;
		}
		auto make = reinterpret_cast<make_desktop_module_func>(dlsym(module, kMakeDesktopModule));
		if (make == NULL) {
			*error = path + ": no " + kMakeDesktopModule;
			return NULL;
		}
		return make();
	}
	*error = "no " DESKBAR_DESKTOP_MODULE " beside the deskbar program (" + candidates[0] + ", " +
	         candidates[1] + ")";
	return NULL;
}

// A host that BDeskbar starts logs into the runtime folder; like one started
// with --if-items, it ends with its last item.
bool logs_in_runtime_folder(const std::string& logPath, const std::string& runtime)
{
	if (logPath.empty())
		return false;
	size_t slash = logPath.rfind('/');
	std::string folder = slash == std::string::npos ? "." : logPath.substr(0, slash);
	char folderPath[PATH_MAX];
	char runtimePath[PATH_MAX];
	return realpath(folder.empty() ? "/" : folder.c_str(), folderPath) != NULL &&
	       realpath(runtime.c_str(), runtimePath) != NULL && strcmp(folderPath, runtimePath) == 0;
}

// Quit requests by signal are taken by a thread of their own; every other
// thread, those of the items and of the front ends included, leaves them
// alone. SIGUSR1 only ends that thread.
void block_quit_signals(sigset_t* quitSignals)
{
	sigemptyset(quitSignals);
	sigaddset(quitSignals, SIGINT);
	sigaddset(quitSignals, SIGTERM);
	sigaddset(quitSignals, SIGHUP);
	sigaddset(quitSignals, SIGUSR1);
	pthread_sigmask(SIG_BLOCK, quitSignals, NULL);
}

// Opens the host's log, if it keeps one; false (said on standard error) when
// the host cannot start.
bool start_log(const ServeOptions& options, HostLog* log, bool* inRuntimeFolder)
{
	// The log may lie in the runtime folder, which must be found sound before
	// anything is opened in it; what is refused is said where the host was
	// started, never into the file refused.
	std::string runtime;
	status_t runtimeStatus = get_runtime_directory(&runtime);
	if (runtimeStatus != B_OK) {
		fprintf(stderr, "%s: %s\n", program_invocation_short_name,
		        describe_runtime_directory_problem(runtimeStatus).c_str());
		return false;
	}
	// Started at login, the host has no terminal to speak to: its output
	// goes to the log that a host BDeskbar starts keeps, not into the
	// session's.
	std::string logPath = options.logPath;
	if (logPath.empty() && options.ifItems)
		logPath = runtime + "/deskbar.log";
	*inRuntimeFolder = logs_in_runtime_folder(logPath, runtime);

	std::string error;
	if (!logPath.empty() && log->Start(logPath, &error, *inRuntimeFolder) != B_OK) {
		fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
		return false;
	}
	return true;
}

// Exactly one front end: in memory, for the control commands, or on the
// desktop, for people.
struct HostFrontEnd
{
	std::unique_ptr<MemoryFrontEnd> memory;
	std::unique_ptr<DesktopModule> desktop;

	void ForgetView(const BView* view)
	{
		if (desktop != NULL)
			desktop->ForgetView(view);
		else
			memory->ForgetView(view);
	}
};

// Installs the front end that `options` and the display call for; false
// (said on standard error) when the desktop's cannot be loaded.
bool install_front_end(const ServeOptions& options, HostFrontEnd* frontEnd)
{
	if (!options.headless && display_available()) {
		std::string error;
		frontEnd->desktop.reset(load_desktop_module(&error));
		if (frontEnd->desktop == NULL) {
			fprintf(stderr,
			        "%s: cannot load the desktop front end: %s\n"
			        "(\"%s serve --headless\" runs without it)\n",
			        program_invocation_short_name, error.c_str(), program_invocation_short_name);
			return false;
		}
		set_front_end(frontEnd->desktop->Installable());
	} else {
		frontEnd->memory = std::make_unique<MemoryFrontEnd>();
		set_front_end(frontEnd->memory.get());
	}
	return true;
}

// Serves until the shelf has emptied; returns the connections whose quit
// requests wait for an answer. On the desktop, Qt runs on this thread
// meanwhile; *status becomes 1 when it cannot.
std::vector<int> run_until_emptied(Shelf* shelf, DesktopModule* desktop, int* status)
{
	if (desktop == NULL)
		return shelf->WaitUntilEmptied();

	std::vector<int> quitConnections;
	std::thread quitWaiter([&] {
		quitConnections = shelf->WaitUntilEmptied();
		desktop->Quit();
	});
	if (desktop->Run(shelf) != 0) {
		fprintf(stderr, "%s: cannot show the shelf on the desktop; quitting\n",
		        program_invocation_short_name);
		shelf->RequestQuit();
		*status = 1;
	}
	quitWaiter.join();
	return quitConnections;
}

// The socket and the lock go before the quit command is answered, so that
// whoever asked can start the next host at once.
void answer_quit(Server* server, Shelf* shelf, const std::vector<int>& quitConnections)
{
	server->Stop();
	// A quit that could not keep the items did not do its job.
	std::string archiveProblem = shelf->ArchiveProblem();
	for (int connection : quitConnections)
		answer_request(connection, archiveProblem.empty() ? B_OK : B_ERROR, archiveProblem);
}

int serve_deskbar(const ServeOptions& options)
{
	sigset_t quitSignals;
	block_quit_signals(&quitSignals);
	// Nothing the host starts may keep the starter waiting.
	if (options.readyFd >= 0)
		fcntl(options.readyFd, F_SETFD, FD_CLOEXEC);

	HostLog log;
	bool inRuntimeFolder = false;
	if (!start_log(options, &log, &inRuntimeFolder))
		return 1;

	// Items kept in a folder that is not the user's alone are never loaded;
	// the check says why, and a host started only for them has nothing to do.
	status_t settingsStatus = check_settings_directory();
	if (options.ifItems && settingsStatus == B_PERMISSION_DENIED)
		return 1;
	if (options.ifItems && Shelf::CountArchivedItems() == 0)
		return 0;

	HostFrontEnd frontEnd;
	if (!install_front_end(options, &frontEnd))
		return 1;
	// Every quit, however it is asked for, ends the host by this deadline.
	QuitDeadline deadline(&log);
	Shelf* shelf = new Shelf(frontEnd.memory.get(),
	                         [&frontEnd](const BView* view) { frontEnd.ForgetView(view); });
	shelf->SetQuitsWhenEmpty(options.ifItems || inRuntimeFolder);
	shelf->SetQuitStarted([&deadline] { deadline.Arm(); });
	Server server(shelf);
	std::string error;
	if (server.Open(&error) != B_OK) {
		fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
		shelf->Quit();
		set_front_end(NULL);
		return 1;
	}
	if (options.readyFd >= 0)
		close(options.readyFd);
	shelf->Show();
	int32 restored = shelf->RestoreItems();
	server.Start();
	// Started for the items kept at the last quit: with none of them back,
	// there is nothing to stay for.
	if (options.ifItems && restored == 0)
		shelf->RequestQuit();

	std::thread signalWaiter([&quitSignals, shelf] {
		int signal;
		while (sigwait(&quitSignals, &signal) == 0 && signal != SIGUSR1)
			shelf->RequestQuit();
	});

	int status = 0;
	std::vector<int> quitConnections = run_until_emptied(shelf, frontEnd.desktop.get(), &status);
	answer_quit(&server, shelf, quitConnections);

	pthread_kill(signalWaiter.native_handle(), SIGUSR1);
	signalWaiter.join();
	shelf->Lock();
	shelf->Quit();
	set_front_end(NULL);
	frontEnd.desktop.reset();
	deadline.Finished();
	log.Stop();
	return status;
}

// A descriptor number: decimal digits only, one that is open, and none of
// the three standard ones, which the host keeps.
bool parse_descriptor(const std::string& text, int* fd)
{
	if (text.empty() || text.size() > 9 ||
	    text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	int number = atoi(text.c_str());
	if (number <= STDERR_FILENO || fcntl(number, F_GETFD) < 0)
		return false;
	*fd = number;
	return true;
}

// `serve`'s options, in any order; false on one it does not know.
bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* options)
{
	for (size_t i = 1; i < args.size(); i++) {
		if (args[i] == "--headless")
			options->headless = true;
		else if (args[i] == "--if-items")
			options->ifItems = true;
		else if (args[i] == "--log" && i + 1 < args.size() && !args[i + 1].empty())
			options->logPath = args[++i];
		else if (args[i] == "--ready-fd" && i + 1 < args.size() &&
		         parse_descriptor(args[i + 1], &options->readyFd))
			i++;
		else
			return false;
	}
	return true;
}

} // namespace

} // namespace BPrivate

int main(int argc, char** argv)
{
	using namespace BPrivate;
	const char* name = program_invocation_short_name;
	std::vector<std::string> args(argv + 1, argv + argc);
	if (args.empty()) {
		fprintf(stderr, "%s: no command given\n", name);
		print_deskbar_usage(stderr);
		return kExitNotFound;
	}
	if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
		print_deskbar_usage(stdout);
		return kExitDone;
	}
	if (args[0] == "--version") {
		printf("%s (Velarion) %s\n", name, VELARION_VERSION);
		return kExitDone;
	}
	if (args[0] == "--runtime-dir") {
		// Scripts ask for it rather than repeat the rule that picks it.
		std::string runtime;
		status_t status = get_runtime_directory(&runtime);
		if (status != B_OK) {
			fprintf(stderr, "%s: %s\n", name, describe_runtime_directory_problem(status).c_str());
			return kExitNotFound;
		}
		printf("%s\n", runtime.c_str());
		return kExitDone;
	}
	if (args[0] == "serve") {
		ServeOptions options;
		if (parse_serve_options(args, &options))
			return serve_deskbar(options);
		fprintf(stderr, "%s: serve takes --headless, --if-items, --log FILE and --ready-fd N\n",
		        name);
		print_deskbar_usage(stderr);
		return kExitNotFound;
	}
	int status = run_control_command(args);
	if (status < 0) {
		fprintf(stderr, "%s: unknown command \"%s\"\n", name, args[0].c_str());
		print_deskbar_usage(stderr);
		return kExitNotFound;
	}
	return status;
}
