// The control commands: each sends one request to the running host and
// prints what it answers.

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include <AppDefs.h>
#include <DeskbarProtocol.h>
#include <FileDescriptor.h>
#include <Message.h>
#include <StoragePrivate.h>

#include "Commands.h"
#include "Server.h"

namespace BPrivate {

namespace {

// Turns a command line into one BMessage, sends it over the user's Deskbar socket and turns the
// answer into output and an exit status. run_control_command checks the name and argument count
// against kCommands, fills the request, and reads the reply only after ask_host has let it
// through. press and ask_host return -1 for "go on"; a status of zero or more ends the command,
// its reason already on stderr.
struct Command
{
	const char* name;
	size_t minArguments;
	size_t maxArguments;
};

// The counts leave out the name itself. A new entry also needs its branch in run_control_command,
// or its request goes out without a what.
const Command kCommands[] = {
    {"add", 1, 1},     {"remove", 1, 1}, {"items", 0, 0},   {"press", 2, 4}, {"menu", 0, 0},
    {"choose", 1, 64}, {"alerts", 0, 0}, {"dismiss", 0, 0}, {"icon", 2, 2},  {"quit", 0, 0},
};

int usage_error(const std::string& what)
{
	fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
	print_deskbar_usage(stderr);
	return kExitNotFound;
}

// Sends the request; on a refusal or with no host, says so and gives the
// exit status, else -1 and the answer in reply.
int ask_host(const BMessage& request, BMessage* reply)
{
	// A quit that an item keeps from finishing is not waited for past the
	// host's own deadline.
	const bool quit = request.what == kDeskbarQuit;
	std::string path;
	status_t status = deskbar_socket_path(&path);
	if (status != B_OK) {
		// No host of this user's can be listening there.
		fprintf(stderr, "%s: no Deskbar host answers: %s\n", program_invocation_short_name,
		        describe_runtime_directory_problem(status).c_str());
		return kExitNoHost;
	}
	status = send_deskbar_request(path, request, reply,
	                              quit ? bigtime_t(kDeskbarQuitDeadlineSeconds) * 1000000
	                                   : bigtime_t(B_INFINITE_TIMEOUT));
	if (status == B_TIMED_OUT) {
		fprintf(stderr, "%s: the host does not answer\n", program_invocation_short_name);
		return kExitNoHost;
	}
	// A host that hangs up on a quit has ended at its own deadline, without
	// the answer that a finished quit gives.
	if (status == B_BUSY || (quit && (status == B_BUSTED_PIPE || status == B_IO_ERROR))) {
		fprintf(stderr,
		        "deskbar: the host did not finish quitting within %d s (an item is stuck)\n",
		        kDeskbarQuitDeadlineSeconds);
		return kExitNotFound;
	}
	// For commands other than quit, a connection that breaks off ends up here and counts as no
	// host. The quit test has to stay above this one, or a stuck quit would be reported the same
	// way.
	if (status != B_OK) {
		fprintf(stderr, "%s: no Deskbar host answers at %s (start one with \"%s serve\")\n",
		        program_invocation_short_name, path.c_str(), program_invocation_short_name);
		return kExitNoHost;
	}
	int32 error = B_ERROR;
	reply->FindInt32("error", &error);
	if (error == B_OK)
		return -1;
	const char* message = NULL;
	if (reply->FindString("message", &message) != B_OK)
		message = "the Deskbar host refused the request";
	fprintf(stderr, "%s: %s\n", program_invocation_short_name, message);
	return kExitNotFound;
}

// A coordinate of a press point, as the host takes it.
bool parse_coordinate(const std::string& text, float* value)
{
	char* end = NULL;
	*value = strtof(text.c_str(), &end);
	// strtof stops at the first character it cannot use: "12px" leaves end at the p and is
	// refused. Empty text would pass that test as 0, hence the check for it; "nan", "inf" and an
	// overflowing "1e99" fail isfinite.
	return !text.empty() && *end == '\0' && std::isfinite(*value) &&
	       std::fabs(*value) <= kDeskbarMaxCoordinate;
}

int press(const std::vector<std::string>& args, BMessage* request)
{
	static const struct
	{
		const char* name;
		int32 buttons;
	} kButtons[] = {
	    {"primary", B_PRIMARY_MOUSE_BUTTON},
	    {"secondary", B_SECONDARY_MOUSE_BUTTON},
	    {"tertiary", B_TERTIARY_MOUSE_BUTTON},
	};
	int32 buttons = 0;
	for (const auto& button : kButtons) {
		if (args[2] == button.name)
			buttons = button.buttons;
	}
	if (buttons == 0)
		return usage_error("\"" + args[2] + "\" is no button: primary, secondary or tertiary");
	// Without X and Y the press goes to the middle of a 16-unit item.
	BPoint where(8, 8);
	// Size 4 is the name plus three arguments, an X without its Y; the table's range of 2 to 4
	// lets it through.
	if (args.size() == 4)
		return usage_error("press takes both X and Y, or neither");
	if (args.size() == 5 &&
	    (!parse_coordinate(args[3], &where.x) || !parse_coordinate(args[4], &where.y)))
		return usage_error("X and Y are numbers from -32767 to 32767: \"" + args[3] + "\" \"" +
		                   args[4] + "\"");
	request->AddString(kItemNameField, args[1].c_str());
	request->AddInt32(kPressButtonsField, buttons);
	request->AddPoint(kPressWhereField, where);
	return -1;
}

int save_icon(const BMessage& reply, const std::string& path)
{
	const void* pixels;
	ssize_t size;
	int32 width = reply.FindInt32("width");
	int32 height = reply.FindInt32("height");
	// The signs are checked because -16 by -16 would also give 1024 bytes, the right size for 16
	// by 16. The cast widens the product before it can overflow. libpng is given no buffer length
	// below, so this test keeps it within the pixels.
	if (reply.FindData("pixels", B_RAW_TYPE, &pixels, &size) != B_OK || width <= 0 || height <= 0 ||
	    size != ssize_t(width) * height * 4) {
		fprintf(stderr, "%s: the host sent no picture\n", program_invocation_short_name);
		return kExitNotFound;
	}
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	image.width = uint32(width);
	image.height = uint32(height);
	image.format = PNG_FORMAT_RGBA;
	// Only into a regular file: a FIFO would hold the command until someone
	// read it.
	int fd = open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	FILE* file = fd >= 0 ? fdopen(fd, "wb") : NULL;
	if (file == NULL) {
		fprintf(stderr, "%s: cannot write %s: %s\n", program_invocation_short_name, path.c_str(),
		        regular_file_problem(fd >= 0 ? status_for_host_error(errno) : fd));
		if (fd >= 0)
			close(fd);
		return kExitNotFound;
	}
	bool written = png_image_write_to_stdio(&image, file, 0, pixels, 0, NULL) != 0;
	// Closed even after a failed write, to release the file. The result counts too, as buffered
	// bytes may reach the disk only now and a full disk show up here.
	bool closed = fclose(file) == 0;
	if (!written || !closed) {
		fprintf(stderr, "%s: cannot write %s: %s\n", program_invocation_short_name, path.c_str(),
		        !written ? image.message : strerror(errno));
		return kExitNotFound;
	}
	return kExitDone;
}

} // namespace

int run_control_command(const std::vector<std::string>& args)
{
	const Command* command = NULL;
	for (const Command& candidate : kCommands) {
		if (args[0] == candidate.name)
			command = &candidate;
	}
	if (command == NULL)
		return -1;
	size_t count = args.size() - 1;
	if (count < command->minArguments || count > command->maxArguments)
		return usage_error(std::string("wrong number of arguments for \"") + command->name + "\"");

	BMessage request;
	const std::string& name = args[0];
	if (name == "add") {
		// The host opens the path from its own working directory, so a relative one has to be made
		// absolute here.
		char* path = realpath(args[1].c_str(), NULL);
		if (path == NULL) {
			fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, args[1].c_str(),
			        strerror(errno));
			return kExitNotFound;
		}
		// The host answers this request only when the window has attached the item or it was
		// refused, so the exit status covers both loading and attaching.
		request.what = kDeskbarControlAdd;
		request.AddString("path", path);
		free(path);
	} else if (name == "remove") {
		// Answered once the item is marked as leaving; the window deletes its view later, perhaps
		// after this command has ended.
		request.what = kDeskbarRemoveItem;
		request.AddString(kItemNameField, args[1].c_str());
	} else if (name == "items") {
		request.what = kDeskbarListItems;
	} else if (name == "press") {
		request.what = kDeskbarPress;
		int status = press(args, &request);
		if (status >= 0)
			return status;
	} else if (name == "menu") {
		request.what = kDeskbarMenu;
	} else if (name == "choose") {
		request.what = kDeskbarChoose;
		// The order matters: the labels lead from the open menu through its submenus to the item
		// to invoke.
		for (size_t i = 1; i < args.size(); i++)
			request.AddString("label", args[i].c_str());
	} else if (name == "alerts") {
		request.what = kDeskbarAlerts;
	} else if (name == "dismiss") {
		request.what = kDeskbarDismiss;
	} else if (name == "icon") {
		request.what = kDeskbarIcon;
		request.AddString(kItemNameField, args[1].c_str());
	} else if (name == "quit") {
		request.what = kDeskbarQuit;
	}

	BMessage reply;
	int status = ask_host(request, &reply);
	if (status >= 0)
		return status;

	if (name == "items") {
		const char* item;
		// The index runs past the last name to end the loop; an empty shelf prints nothing and
		// still exits with 0.
		for (int32 i = 0; reply.FindString(kItemNameField, i, &item) == B_OK; i++)
			printf("%s\n", item);
	} else if (name == "menu" || name == "alerts") {
		const char* text = "";
		reply.FindString("text", &text);
		fputs(text, stdout);
	} else if (name == "icon") {
		return save_icon(reply, args[2]);
	}
	return kExitDone;
}

} // namespace BPrivate
