#ifndef _BE_INCLUDE_APP_DEFS_H
#define _BE_INCLUDE_APP_DEFS_H

#include <SupportDefs.h>

// System message codes.
enum {
	B_ABOUT_REQUESTED = '_ABR',
	B_QUIT_REQUESTED = '_QRQ',
	B_READY_TO_RUN = '_RTR',
	B_ARGV_RECEIVED = '_ARG',
	B_MOUSE_DOWN = '_MDN',
	B_MOUSE_UP = '_MUP',
	B_MOUSE_MOVED = '_MMV',
	B_NODE_MONITOR = 'NDMN',
	B_NO_REPLY = '_NRP'
};

// Mouse buttons, as the "buttons" field of a mouse message holds them.
enum {
	B_PRIMARY_MOUSE_BUTTON = 0x01,
	B_SECONDARY_MOUSE_BUTTON = 0x02,
	B_TERTIARY_MOUSE_BUTTON = 0x04
};

// Transit codes of MouseMoved.
enum { B_ENTERED_VIEW = 0, B_INSIDE_VIEW, B_EXITED_VIEW, B_OUTSIDE_VIEW };

#endif
