#ifndef _BE_PRIVATE_DESKBAR_PROTOCOL_H
#define _BE_PRIVATE_DESKBAR_PROTOCOL_H

// How BDeskbar and the `deskbar` program's control commands talk to the
// Deskbar host: a Unix socket of type SOCK_SEQPACKET at
// $BE_RUNTIME_DIR/deskbar, one connection per request, each packet one
// flattened BMessage. The host answers every request with one
// kDeskbarReply whose "error" (int32) is its verdict, and serves only peers
// of its own user.

#include <string>

#include <SupportDefs.h>

class BMessage;

namespace BPrivate {

enum {
	// BDeskbar requests, answered as soon as the host has queued them for the
	// shelf window (so a view may remove itself from its own handler).
	kDeskbarAddItem = 'DBad',    // "path": the add-on's host path; answer "id"
	kDeskbarRemoveItem = 'DBrm', // "name"

	// Control commands. Those that hand something to the shelf window are
	// answered once the window has handled it and every message that this
	// handling sent to the window.
	kDeskbarControlAdd = 'DCad', // "path"; answer "id"
	kDeskbarListItems = 'DCls',  // answer "name", one per item, in shelf order
	kDeskbarPress = 'DCpr',      // "name", "buttons" (int32), "where" (point)
	kDeskbarMenu = 'DCmn',       // answer "text": the open pop-up menu
	kDeskbarChoose = 'DCch',     // "label", one per menu level
	kDeskbarAlerts = 'DCal',     // answer "text": the open alerts
	kDeskbarDismiss = 'DCdm',
	kDeskbarIcon = 'DCic', // "name"; answer "pixels" (raw RGBA), "width", "height"
	kDeskbarQuit = 'DCqt', // answered once every item is archived and gone

	kDeskbarReply = 'DBry' // "error" (int32), "message" (string) when it failed
};

// The size that a request or an answer may have at most.
static const size_t kDeskbarMaxPacket = 1 << 20;

// $BE_RUNTIME_DIR/deskbar.
status_t deskbar_socket_path(std::string* path);

// Sends one request and waits for its answer. B_OK once the host answered:
// its verdict is the answer's "error". An error when no host answers.
status_t send_deskbar_request(const BMessage& request, BMessage* reply);

// One packet, one flattened message, on a connected socket.
status_t send_deskbar_message(int socket, const BMessage& message);
status_t receive_deskbar_message(int socket, BMessage* message);

} // namespace BPrivate

#endif
