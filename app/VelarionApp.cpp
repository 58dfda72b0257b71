#include "app/VelarionApp.h"

#include <AppDefs.h>
#include <Deskbar.h>
#include <Roster.h>

#include "replicant/DeskbarView.h"

VelarionApp::VelarionApp() : BApplication(kAppSignature)
{
	BDeskbar deskbar;
	app_info info;
	be_app->GetAppInfo(&info);
	// Whether the Deskbar took the item is told by BDeskbar itself: one line
	// saying why not, and the program's exit status.
	deskbar.AddItem(&info.ref, NULL);
	PostMessage(B_QUIT_REQUESTED);
}

VelarionApp::~VelarionApp() {}
