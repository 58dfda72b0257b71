#include <SupportDefs.h>

#include "replicant/DeskbarView.h"

// The add-on entry: the Deskbar calls it after loading the program file and
// owns the view it returns.
extern "C" _EXPORT BView* instantiate_deskbar_item()
{
	return new DeskbarView();
}
