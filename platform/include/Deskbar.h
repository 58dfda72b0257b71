#ifndef _BE_INCLUDE_DESKBAR_H
#define _BE_INCLUDE_DESKBAR_H

#include <SupportDefs.h>

struct entry_ref;

// A handle to the Deskbar host. Each call is one request to the host; with no
// host running it fails at once.
class BDeskbar
{
public:
	BDeskbar();
	~BDeskbar();

	// Asks the host to load the add-on and put the view that its
	// instantiate_deskbar_item returns on the shelf.
	status_t AddItem(entry_ref* addOn, int32* id = NULL);
	// Asks the host to take the item of that name off the shelf and delete it.
	status_t RemoveItem(const char* name);

private:
	BDeskbar(const BDeskbar&);
	BDeskbar& operator=(const BDeskbar&);
};

#endif
