#ifndef _BE_PRIVATE_DESKBAR_PROTOCOL_H
#define _BE_PRIVATE_DESKBAR_PROTOCOL_H

// How BDeskbar and the `deskbar` program's control commands talk to the
// Deskbar host: a Unix socket of type SOCK_SEQPACKET at
// $BE_RUNTIME_DIR/deskbar, one connection per request, each packet one
// flattened BMessage. The host acknowledges every request with one
// kDeskbarAcknowledge as soon as it has read it, and later answers it with
// one kDeskbarReply whose "error" (int32) is its verdict. It serves only
// peers of its own user.

#include <math.h>

#include <string>

#include <OS.h>
#include <Point.h>
#include <SupportDefs.h>

class BMessage;

namespace BPrivate {

enum {
	// BDeskbar requests, answered as soon as the host has queued them for the
	// shelf window (so a view may remove itself from its own handler).
	kDeskbarAddItem = 'DBad',    // "path": the add-on's host path; answer "id"
	kDeskbarRemoveItem = 'DBrm', // kItemNameField

	// Control commands. Those that hand something to the shelf window are
	// answered once the window has handled it and every message that this
	// handling sent to the window.
	kDeskbarControlAdd = 'DCad', // "path"; answer "id"
	kDeskbarListItems = 'DCls',  // answer kItemNameField, one per item, in shelf order
	kDeskbarPress = 'DCpr',      // kItemNameField, kPressButtonsField, kPressWhereField
	kDeskbarMenu = 'DCmn',       // answer "text": the open pop-up menu
	kDeskbarChoose = 'DCch',     // "label", one per menu level
	kDeskbarAlerts = 'DCal',     // answer "text": the open alerts
	kDeskbarDismiss = 'DCdm',
	kDeskbarIcon = 'DCic', // kItemNameField; answer "pixels" (raw RGBA), "width", "height"
	kDeskbarQuit = 'DCqt', // answered once every item is archived and gone

	kDeskbarAcknowledge = 'DBak', // the request has been read
	kDeskbarReply = 'DBry'        // "error" (int32), "message" (string) when it failed
};

// The item that a request names, as its view is named (string).
inline constexpr const char* kItemNameField = "name";
// A press's buttons (int32, as a mouse message holds them) and its point in
// the view (BPoint), which the host refuses unless is_valid_press_point holds.
inline constexpr const char* kPressButtonsField = "buttons";
inline constexpr const char* kPressWhereField = "where";

// The size that a request or an answer may have at most; messages give it
// in MiB.
static const size_t kDeskbarMaxPacket = 1 << 20;
static_assert(kDeskbarMaxPacket % (1 << 20) == 0, "the packet limit is said in whole MiB");

// How long a client waits for the connection and the acknowledgement, and
// how long the host waits for a whole request on a connection. After the
// acknowledgement a client waits as long as the connection stays open,
// since some requests (a scan) take minutes.
static const bigtime_t kDeskbarAnswerTimeout = 5000000;

// How long a quit may take before the host ends all the same, and so how
// long `deskbar quit` waits for it.
static const int kDeskbarQuitDeadlineSeconds = 5;

// How long BDeskbar waits for a host that it started to take connections.
static const bigtime_t kDeskbarStartTimeout = 10000000;

// A press point's coordinates lie within this either way: the front ends
// turn them into screen coordinates of 16 bits.
static const float kDeskbarMaxCoordinate = 32767;

inline bool is_valid_press_point(BPoint where)
{
	return isfinite(where.x) && isfinite(where.y) && fabsf(where.x) <= kDeskbarMaxCoordinate &&
	       fabsf(where.y) <= kDeskbarMaxCoordinate;
}

// $BE_RUNTIME_DIR/deskbar.
status_t deskbar_socket_path(std::string* path);

// Whether DISPLAY or WAYLAND_DISPLAY names a display: where the host shows
// its items, and where the user looks for them.
bool display_available();

// Sends one request and waits for its answer. B_OK once the host answered:
// its verdict is the answer's "error". B_ENTRY_NOT_FOUND when nobody
// listens on the socket (no host runs); B_TIMED_OUT when the host took the
// connection but did not acknowledge the request in time; B_BUSY when it
// acknowledged it but gave no answer within answerTimeout; another error
// when the exchange failed on the way.
status_t send_deskbar_request(const BMessage& request, BMessage* reply,
                              bigtime_t answerTimeout = B_INFINITE_TIMEOUT);
// The same to the socket that deskbar_socket_path gave, for a caller that
// has it already: the runtime folder is not judged again.
status_t send_deskbar_request(const std::string& socketPath, const BMessage& request,
                              BMessage* reply, bigtime_t answerTimeout = B_INFINITE_TIMEOUT);

// One packet, one flattened message, on a connected socket. Receiving gives
// B_WOULD_BLOCK on a non-blocking socket with nothing to read yet,
// B_BUSTED_PIPE when the peer hung up, and B_BAD_DATA (the packet dropped
// unread) when the packet is above kDeskbarMaxPacket.
status_t send_deskbar_message(int socket, const BMessage& message);
status_t receive_deskbar_message(int socket, BMessage* message);

} // namespace BPrivate

#endif
