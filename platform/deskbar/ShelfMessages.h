#ifndef _BE_DESKBAR_SHELF_MESSAGES_H
#define _BE_DESKBAR_SHELF_MESSAGES_H

#include <SupportDefs.h>

namespace BPrivate {

// Messages of the shelf window to itself.
enum {
	kMsgAttachItem = 'SHat', // "id", "connection" (int32, -1: nobody waits)
	kMsgDetachItem = 'SHdt', // "id"
	kMsgControl = 'SHct',    // "request" (message), "connection"
	kMsgSync = 'SHsy',       // "connection", "dispatched" (int64), "rounds", "reply"
	kMsgQuit = 'SHqt',       // "connection"
	kMsgFinishQuit = 'SHfq',
	kMsgDeleteRefused = 'SHdr' // the views refused a place
};

} // namespace BPrivate

#endif
