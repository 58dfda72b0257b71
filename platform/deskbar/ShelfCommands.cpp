#include "Shelf.h"

#include <errno.h>

#include <AppDefs.h>
#include <DeskbarProtocol.h>
#include <MemoryFrontEnd.h>
#include <Message.h>
#include <View.h>

#include "Server.h"
#include "ShelfMessages.h"

namespace BPrivate {

namespace {

// What the commands that read or drive what a person would see are told by a
// host that shows it on the desktop instead; the host names itself as it was
// started, which is how the commands are installed too.
std::string desktop_refusal()
{
	return std::string("this host shows its items, menus and alerts on the desktop; \"") +
	       program_invocation_short_name +
	       " serve --headless\" lets the commands see and drive them";
}

// A view that keeps posting to its window would keep a command from ever
// settling; after this many rounds it is answered all the same.
const int32 kMaxSyncRounds = 1000;

} // namespace

#pragma mark - Control commands

void Shelf::HandOver(const BMessage& request, int connection)
{
	BMessage control(kMsgControl);
	control.AddMessage("request", &request);
	control.AddInt32("connection", connection);
	if (PostMessage(&control) != B_OK)
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
}

status_t Shelf::Describe(uint32 what, BMessage* reply, std::string* error)
{
	if (fFrontEnd == NULL) {
		*error = desktop_refusal();
		return B_NOT_ALLOWED;
	}
	std::string text;
	if (what == kDeskbarAlerts) {
		text = fFrontEnd->ListAlerts();
	} else if (fFrontEnd->ListMenu(&text) != B_OK) {
		*error = "no pop-up menu is open";
		return B_ENTRY_NOT_FOUND;
	}
	reply->AddString("text", text.c_str());
	return B_OK;
}

void Shelf::_Control(BMessage* message)
{
	BMessage request;
	int32 connection = -1;
	message->FindMessage("request", &request);
	message->FindInt32("connection", &connection);

	if (fQuitting) {
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
		return;
	}

	switch (request.what) {
	case kDeskbarPress:
		_Press(request, connection);
		return;

	case kDeskbarChoose: {
		if (!_NeedsHeadless(connection))
			return;
		if (!fFrontEnd->HasOpenMenu()) {
			answer_request(connection, B_ENTRY_NOT_FOUND, "no pop-up menu is open");
			return;
		}
		std::vector<std::string> labels;
		std::string path;
		const char* label;
		for (int32 i = 0; request.FindString("label", i, &label) == B_OK; i++) {
			labels.push_back(label);
			path += (i > 0 ? " > " : "") + std::string(label);
		}
		if (fFrontEnd->Choose(labels) != B_OK) {
			answer_request(connection, B_ENTRY_NOT_FOUND,
			               "the open menu has no item \"" + path + "\" to choose");
			return;
		}
		_AnswerWhenSettled(connection, BMessage(kDeskbarReply));
		return;
	}

	case kDeskbarDismiss:
		if (!_NeedsHeadless(connection))
			return;
		if (fFrontEnd->DismissAlert() != B_OK) {
			answer_request(connection, B_ENTRY_NOT_FOUND, "no alert is open");
			return;
		}
		_AnswerWhenSettled(connection, BMessage(kDeskbarReply));
		return;

	case kDeskbarIcon:
		_Icon(request, connection);
		return;
	}
	answer_request(connection, B_BAD_VALUE, "the Deskbar does not know this command");
}

bool Shelf::_NeedsHeadless(int connection)
{
	if (fFrontEnd != NULL)
		return true;
	answer_request(connection, B_NOT_ALLOWED, desktop_refusal());
	return false;
}

void Shelf::_Press(const BMessage& request, int connection)
{
	// A press anywhere closes an open pop-up menu first, as a click outside
	// it would.
	if (fFrontEnd != NULL)
		fFrontEnd->CloseMenu();

	BView* view = _RequestedView(request, connection);
	if (view == NULL)
		return;
	BPoint where(8, 8);
	request.FindPoint(kPressWhereField, &where);
	BMessage mouseDown(B_MOUSE_DOWN);
	mouseDown.AddPoint("where", where);
	mouseDown.AddInt32("buttons", request.FindInt32(kPressButtonsField));
	mouseDown.AddInt32("clicks", 1);
	PostMessage(&mouseDown, view);
	_AnswerWhenSettled(connection, BMessage(kDeskbarReply));
}

void Shelf::_Icon(const BMessage& request, int connection)
{
	// The desktop front end keeps no pixels to hand out: they are on screen.
	if (!_NeedsHeadless(connection))
		return;
	BView* view = _RequestedView(request, connection);
	if (view == NULL)
		return;
	view->Invalidate();
	UpdateIfNeeded();

	std::vector<uint8> rgba;
	int32 width, height;
	if (!fFrontEnd->ViewPixels(view, &rgba, &width, &height)) {
		answer_request(connection, B_ERROR, "the item has not drawn itself");
		return;
	}
	BMessage reply(kDeskbarReply);
	reply.AddData("pixels", B_RAW_TYPE, rgba.data(), ssize_t(rgba.size()), false);
	reply.AddInt32("width", width);
	reply.AddInt32("height", height);
	answer_request(connection, B_OK, "", &reply);
}

#pragma mark - Settling

void Shelf::_AnswerWhenSettled(int connection, const BMessage& reply)
{
	BMessage sync(kMsgSync);
	sync.AddInt32("connection", connection);
	sync.AddMessage("reply", &reply);
	sync.AddInt64("dispatched", int64(fDispatched));
	sync.AddInt32("rounds", 0);
	if (PostMessage(&sync) != B_OK)
		answer_request(connection, B_NOT_ALLOWED, "the Deskbar is quitting");
	else
		fPendingAnswers++;
}

void Shelf::_Sync(BMessage* message)
{
	// Everything queued before this message was posted has been handled now.
	// If any of it was dispatched in the meantime, it may have sent more, so
	// look once more; once a round passes with nothing else handled, the
	// window has settled.
	int64 dispatched = 0;
	int32 rounds = 0;
	message->FindInt64("dispatched", &dispatched);
	message->FindInt32("rounds", &rounds);
	if (uint64(dispatched) != fDispatched && rounds < kMaxSyncRounds) {
		message->ReplaceInt64("dispatched", int64(fDispatched));
		message->ReplaceInt32("rounds", rounds + 1);
		// A queue too full to take it back would leave the command without
		// an answer, and a quit without an end: settled is then as good as
		// it gets.
		if (PostMessage(message) == B_OK)
			return;
	}

	int32 connection = -1;
	BMessage reply;
	message->FindInt32("connection", &connection);
	message->FindMessage("reply", &reply);
	if (reply.what == kMsgFinishQuit) {
		// A command whose handling started this quit (a "Quit" chosen from
		// an item's menu removes the last item) is answered first; its
		// wait for the window may have come behind this one.
		if (fPendingAnswers > 0 && PostMessage(message) == B_OK)
			return;
		_FinishQuit();
		return;
	}
	fPendingAnswers--;
	answer_request(connection, B_OK, "", &reply);
}

} // namespace BPrivate
