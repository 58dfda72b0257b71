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
	// Whether the Deskbar took the item is not ours to report: the user sees
	// the icon appear, or not.
	deskbar.AddItem(&info.ref, NULL);
	PostMessage(B_QUIT_REQUESTED);
}

VelarionApp::~VelarionApp() {}
