#ifndef VELARION_REPLICANT_DESKBAR_VIEW_H
#define VELARION_REPLICANT_DESKBAR_VIEW_H

#include <utility>
#include <vector>

#include <Entry.h>
#include <OS.h>
#include <String.h>
#include <View.h>

class BBitmap;
class BMessage;
class BPopUpMenu;

// The name of the view, of the Deskbar item and of the archived class.
inline constexpr const char* kDeskbarViewName = "VelarionDeskbarView";
// The application's signature: the program file's "BEOS:APP_SIG", by which
// the view finds the file and the Deskbar the image of an archived view.
inline constexpr const char* kAppSignature = "application/x-vnd.Velarion";

// The icon in the Deskbar: pops up the drives' menu, runs its commands and
// owns the keeper thread that holds the drives at their stored speeds. From
// its attach to its quit it rebuilds the menu when drives come and go.
class DeskbarView : public BView
{
public:
	DeskbarView();
	DeskbarView(BMessage* archive);
	virtual ~DeskbarView();

	virtual status_t Archive(BMessage* data, bool deep = true) const;
	virtual void MessageReceived(BMessage* message);
	virtual void AttachedToWindow();
	virtual void Draw(BRect updateRect);
	virtual void MouseDown(BPoint where);
	virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);

	virtual bool QuitRequested();

	static BArchivable* Instantiate(BMessage* archive);

	void LoadSettings();
	void MakeMenu();
	void Remove();

private:
	// Each drive of the menu with the factor it is kept at, or "maximum".
	void UpdateToolTip();

	BPopUpMenu* menu;
	BBitmap* icon;
	entry_ref app_ref;
	thread_id update_thread;
	// A menu rebuild for the node monitor's messages is queued.
	bool rebuild_pending;
	// The menu's drives, raw device and name, as MakeMenu found them: the
	// tooltip reads them without cd_lock, which a command may wait behind.
	std::vector<std::pair<BString, BString>> tip_drives;
};

// Shows the About alert without waiting for it; the argument is not used.
int32 alert_async_func(void* data);

#endif
