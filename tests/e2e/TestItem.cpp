// A Deskbar add-on for testing the host: a 16x16 view whose pop-up menu shows
// what has happened to it, and whose items exercise the host's paths (a
// submenu, an alert, a chain of messages, a removal from its own handler).

#include <stdio.h>
#include <stdlib.h>

#include <Alert.h>
#include <Deskbar.h>
#include <DriverTesting.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <OS.h>
#include <PopUpMenu.h>
#include <String.h>
#include <View.h>
#include <Window.h>

static const char* kSignature = "application/x-vnd.Velarion-test-item";
static const char* kName = "TestItem";

enum {
	kMsgDeep = 'DEEP',
	kMsgAlert = 'ALRT',
	kMsgChain = 'CHN1',
	kMsgChainAgain = 'CHN2',
	kMsgRemove = 'RMVE'
};

class TestItem : public BView
{
public:
	TestItem() : BView(BRect(0, 0, 15, 15), kName, B_FOLLOW_NONE, B_WILL_DRAW)
	{
		// For a test that needs the host busy making the view: the file is
		// made when the making starts, which then takes long enough for the
		// host to take a signal and start quitting meanwhile.
		const char* mark = getenv("TEST_ITEM_SLOW_START");
		if (mark != NULL) {
			FILE* file = fopen(mark, "w");
			if (file != NULL)
				fclose(file);
			snooze(2000000);
		}
		// For a test of a hung drive in the host, reached in moments: the
		// longest a drive command may take there, in milliseconds.
		const char* limit = getenv("TEST_ITEM_DRIVE_LIMIT_MS");
		if (limit != NULL) {
			BPrivate::DriveTimeLimits limits = BPrivate::get_drive_time_limits();
			limits.command = bigtime_t(atoll(limit)) * 1000;
			BPrivate::set_drive_time_limits(limits);
		}
		ApplyDriveLimitsFile();
	}

	// For a test that changes the host's limits on a hung drive as it goes:
	// the file holds the longest a drive command may take and the first
	// pause before a hung drive is tried again, in milliseconds; read when
	// the item is made and at each press.
	static void ApplyDriveLimitsFile()
	{
		const char* path = getenv("TEST_ITEM_DRIVE_LIMITS_FILE");
		FILE* file = path != NULL ? fopen(path, "r") : NULL;
		if (file == NULL)
			return;
		long long command = 0;
		long long firstPause = 0;
		if (fscanf(file, "%lld %lld", &command, &firstPause) == 2) {
			BPrivate::DriveTimeLimits limits = BPrivate::get_drive_time_limits();
			limits.command = bigtime_t(command) * 1000;
			limits.firstPause = bigtime_t(firstPause) * 1000;
			BPrivate::set_drive_time_limits(limits);
		}
		fclose(file);
	}

	TestItem(BMessage* archive) : BView(archive)
	{
		archive->FindInt32("presses", &fPresses);
		fRestored = true;
	}

	virtual ~TestItem() { delete fMenu; }

	static BArchivable* Instantiate(BMessage* archive);

	virtual status_t Archive(BMessage* archive, bool deep) const
	{
		BView::Archive(archive, deep);
		archive->AddString("add_on", kSignature);
		archive->AddString("class", kName);
		archive->AddInt32("presses", fPresses);
		return B_OK;
	}

	virtual void Draw(BRect)
	{
		// Blue until pressed an odd number of times, then red.
		SetDrawingMode(B_OP_COPY);
		if (fPresses % 2 == 1)
			SetHighColor(255, 0, 0);
		else
			SetHighColor(0, 0, 255);
		FillRect(Bounds());
	}

	virtual void MouseDown(BPoint where)
	{
		// For a test that needs the window stuck, as in a drive command that
		// does not return: the file is made when the press is taken.
		const char* stuck = getenv("TEST_ITEM_STUCK_PRESS");
		if (stuck != NULL) {
			FILE* file = fopen(stuck, "w");
			if (file != NULL)
				fclose(file);
			snooze(60000000);
		}
		ApplyDriveLimitsFile();
		int32 buttons = Window()->CurrentMessage()->FindInt32("buttons");
		fPresses++;
		Invalidate();

		delete fMenu;
		fMenu = new BPopUpMenu("test", false, false);
		BString state;
		state << "Pressed " << fPresses << " at " << int32(where.x) << "," << int32(where.y)
		      << " with " << buttons << (fRestored ? ", restored" : "");
		fMenu->AddItem(new BMenuItem(state.String(), NULL));
		BString chained;
		chained << "Chained " << fChained << ", deep " << fDeep;
		fMenu->AddItem(new BMenuItem(chained.String(), NULL));
		fMenu->AddSeparatorItem();
		BMenu* submenu = new BMenu("Sub");
		submenu->AddItem(new BMenuItem("Deep", new BMessage(kMsgDeep)));
		submenu->SetTargetForItems(this);
		fMenu->AddItem(submenu);
		fMenu->AddItem(new BMenuItem("Alert", new BMessage(kMsgAlert)));
		fMenu->AddItem(new BMenuItem("Chain", new BMessage(kMsgChain)));
		fMenu->AddItem(new BMenuItem("Remove", new BMessage(kMsgRemove)));
		fMenu->SetTargetForItems(this);
		fMenu->Go(ConvertToScreen(where), true, true, true);
	}

	virtual void MessageReceived(BMessage* message)
	{
		switch (message->what) {
		case kMsgDeep:
			fDeep++;
			return;
		case kMsgAlert:
			(new BAlert("Test", "Line one\nLine two", "OK", "Cancel"))->Go(NULL);
			return;
		case kMsgChain:
			// One more hop through the window's queue before the count moves
			// and an alert shows it where the commands read without the window.
			Window()->PostMessage(kMsgChainAgain, this);
			return;
		case kMsgChainAgain: {
			// Slow, so that a command answered before this hop is handled
			// would find no alert yet.
			snooze(200000);
			fChained++;
			BString text;
			text << "Chained " << fChained;
			(new BAlert("Chain", text.String(), "OK"))->Go(NULL);
			return;
		}
		case kMsgRemove:
		case B_QUIT_REQUESTED:
			// Told to quit, as a real item does: it asks to be taken off the
			// shelf.
			BDeskbar().RemoveItem(kName);
			return;
		}
		BView::MessageReceived(message);
	}

private:
	BPopUpMenu* fMenu = NULL;
	int32 fPresses = 0;
	int32 fChained = 0;
	int32 fDeep = 0;
	bool fRestored = false;
};

// Out of line, so that the image holds it for instantiate_object to find.
BArchivable* TestItem::Instantiate(BMessage* archive)
{
	if (!validate_instantiation(archive, kName))
		return NULL;
	return new TestItem(archive);
}

extern "C" _EXPORT BView* instantiate_deskbar_item()
{
	return new TestItem();
}

int main()
{
	return 0;
}
