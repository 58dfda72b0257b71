#ifndef _BE_INCLUDE_INTERFACE_DEFS_H
#define _BE_INCLUDE_INTERFACE_DEFS_H

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// Key codes, as the bytes of a key-down message and as shortcut keys.
enum {
	B_BACKSPACE = 0x08,
	B_TAB = 0x09,
	B_ENTER = 0x0a,
	B_RETURN = 0x0a,
	B_SPACE = 0x20,
	B_ESCAPE = 0x1b
};

#endif
