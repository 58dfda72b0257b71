#include "replicant/DeskbarView.h"

#include <Alert.h>
#include <Autolock.h>
#include <Bitmap.h>
#include <DataIO.h>
#include <Deskbar.h>
#include <Directory.h>
#include <File.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <Messenger.h>
#include <NodeMonitor.h>
#include <PopUpMenu.h>
#include <Resources.h>
#include <Roster.h>
#include <String.h>
#include <TranslationUtils.h>
#include <Window.h>

#include "device/RawDevice.h"
#include "drives/Discovery.h"
#include "drives/SpeedKeeper.h"
#include "settings/Settings.h"

namespace {

// The view's own commands; the drive submenus send kSpeedCommand and kScanCommand.
// kRebuildCommand is the view's note to itself to rebuild its menu once the
// node monitor's messages already queued are handled.
enum { kAboutCommand = 'Abou', kQuitCommand = 'Quit', kRebuildCommand = 'Rbld' };

const BRect kDefaultFrame(0, 0, 15, 15);
const rgb_color kBackgroundColor = {185, 185, 185, 255};
const char* const kIconName = "Deskbar Icon";
const char* const kMenuName = "Context";
const char* const kAboutThreadName = "about";
const int32 kAboutPriority = 80;
const char* const kAboutText =
    "Velarion " VELARION_VERSION "\n\nKeeps your CD and DVD drives at the speed you choose.";

// Under cd_lock: the drive table points into the menu's submenus.
void DeleteMenu(BPopUpMenu*& menu)
{
	BAutolock locker(cd_lock);
	if (menu == NULL)
		return;
	delete menu;
	menu = NULL;
	cd_count = 0;
}

// From now until StopWatchingDrives, the view hears of drives that come and
// go, and of drives that become readable.
void WatchDrives(BView* view)
{
	// The device root, whose drives come and go while the view runs.
	BDirectory root(kDeviceRoot);
	node_ref node;
	if (root.GetNodeRef(&node) == B_OK)
		watch_node(&node, B_WATCH_DIRECTORY, BMessenger(view));
}

void StopWatchingDrives(BView* view)
{
	stop_watching(BMessenger(view));
}

void SetSpeed(BMessage* message)
{
	int32 speed;
	if (message->FindInt32(kSpeedField, &speed) != B_OK)
		speed = -1;
	const char* device;
	if (message->FindString(kDeviceField, &device) != B_OK)
		return;

	RawDevice drive(device);
	if (drive.FD() < 0)
		return;
	// The speed task owns the descriptor from here on.
	SetSpeedAsync(drive.Release(), speed, device);

	BAutolock locker(settings_lock);
	SETTINGS->SetInt32(device, speed);
	SETTINGS->Save(kSettingsPath);
}

// Merges what the drive keeps into its stored speed list and stores the
// result; false for a message that names no drive.
bool Scan(BMessage* message)
{
	const char* device;
	const char* driveName;
	if (message->FindString(kDeviceField, &device) != B_OK ||
	    message->FindString(kDriveNameField, &driveName) != B_OK)
		return false;

	int probed[kProbeListSize];
	const int probedCount = ProbeHeldDrive(device, probed);

	BAutolock locker(settings_lock);
	BString list = MergeSpeedLists(SETTINGS->GetString(driveName), probed, probedCount);
	SETTINGS->SetString(driveName, list.String());
	SETTINGS->Save(kSettingsPath);
	return true;
}

} // namespace

#pragma mark - Life

DeskbarView::DeskbarView()
    : BView(kDefaultFrame, kDeskbarViewName, B_FOLLOW_NONE, B_WILL_DRAW), menu(NULL), icon(NULL),
      rebuild_pending(false)
{
	update_thread = StartAutoUpdate(this);
}

DeskbarView::DeskbarView(BMessage* archive)
    : BView(archive), menu(NULL), icon(NULL), rebuild_pending(false)
{
	SetViewColor(B_TRANSPARENT_COLOR);
	update_thread = StartAutoUpdate(this);
}

DeskbarView::~DeskbarView()
{
	StopWatchingDrives(this);
	// Between two passes, and with no lock held while it waits.
	StopAutoUpdate(update_thread);
	DeleteMenu(menu);
	delete icon;
}

BArchivable* DeskbarView::Instantiate(BMessage* archive)
{
	if (!validate_instantiation(archive, kDeskbarViewName))
		return NULL;
	return new DeskbarView(archive);
}

status_t DeskbarView::Archive(BMessage* data, bool deep) const
{
	BView::Archive(data, deep);
	data->AddString("add_on", kAppSignature);
	data->AddString("class", kDeskbarViewName);
	return B_OK;
}

#pragma mark - Hooks

void DeskbarView::AttachedToWindow()
{
	be_roster->FindApp(kAppSignature, &app_ref);
	BFile file;
	file.SetTo(&app_ref, B_READ_ONLY);
	BResources resources(&file, false);
	size_t size = 0;
	const void* data = resources.LoadResource(B_MESSAGE_TYPE, kIconName, &size);
	BMemoryIO stream(data, size);
	stream.Seek(0, SEEK_SET);
	// Attached once more (taken off a window and put back), the view decodes
	// its icon afresh and lets go of the one before.
	delete icon;
	icon = BTranslationUtils::GetBitmap(&stream);

	LoadSettings();
	MakeMenu();
	WatchDrives(this);
}

void DeskbarView::Draw(BRect /*updateRect*/)
{
	SetDrawingMode(B_OP_COPY);
	SetHighColor(kBackgroundColor);
	FillRect(Bounds(), B_SOLID_HIGH);
	SetDrawingMode(B_OP_ALPHA);
	if (icon != NULL)
		DrawBitmap(icon, Bounds());
}

void DeskbarView::MouseDown(BPoint where)
{
	BMessage* current = Window() != NULL ? Window()->CurrentMessage() : NULL;
	int32 buttons = current != NULL ? current->FindInt32("buttons", 0) : 0;
	if ((buttons & (B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON)) == 0)
		return;

	BPoint point(where.x - 1, where.y - 5);
	ConvertToScreen(&point);
	if (menu != NULL)
		menu->Go(point, true, true, true);
}

void DeskbarView::MouseMoved(BPoint /*where*/, uint32 /*transit*/, const BMessage* /*dragMessage*/)
{
}

#pragma mark - Menu and settings

void DeskbarView::LoadSettings()
{
	LoadSettingsStore();
}

void DeskbarView::MakeMenu()
{
	BMessenger messenger(this);

	BAutolock locker(cd_lock);
	delete menu;
	menu = new BPopUpMenu(kMenuName, false, false, B_ITEMS_IN_COLUMN);
	ScanATAPI(menu, &messenger);
	menu->AddSeparatorItem();
	menu->AddItem(new BMenuItem("About", new BMessage(kAboutCommand), 0, 0));
	menu->AddSeparatorItem();
	menu->AddItem(new BMenuItem("Quit", new BMessage(kQuitCommand), 0, 0));
	menu->SetTargetForItems(messenger);
	tip_drives.clear();
	for (int32 i = 0; i < cd_count; i++)
		tip_drives.emplace_back(cd_table[i].path, cd_table[i].name);
	UpdateToolTip();
}

void DeskbarView::UpdateToolTip()
{
	BString text;
	BAutolock settingsLocker(settings_lock);
	for (size_t i = 0; i < tip_drives.size(); i++) {
		// A stored 0 is no factor, as for the keeper.
		int32 factor = SETTINGS != NULL ? SETTINGS->GetInt32(tip_drives[i].first.String(), -1) : -1;
		if (i > 0)
			text << "\n";
		text << tip_drives[i].second << ": ";
		if (factor > 0)
			text << factor << "x";
		else
			text << "maximum";
	}
	SetToolTip(text.String());
}

void DeskbarView::Remove()
{
	{
		BAutolock locker(settings_lock);
		SETTINGS->Save(kSettingsPath);
	}
	BDeskbar deskbar;
	deskbar.RemoveItem(kDeskbarViewName);
}

bool DeskbarView::QuitRequested()
{
	StopWatchingDrives(this);
	DeleteMenu(menu);
	BDeskbar deskbar;
	deskbar.RemoveItem(kDeskbarViewName);
	return true;
}

#pragma mark - Commands

void DeskbarView::MessageReceived(BMessage* message)
{
	switch (message->what) {
	case kSpeedCommand:
		SetSpeed(message);
		UpdateToolTip();
		break;

	case kScanCommand:
		// The settings lock is free again: MakeMenu takes cd_lock, which comes first.
		if (Scan(message))
			MakeMenu();
		break;

	case kAboutCommand:
		resume_thread(spawn_thread(alert_async_func, kAboutThreadName, kAboutPriority, NULL));
		break;

	case kQuitCommand:
		Remove();
		break;

	case B_QUIT_REQUESTED:
		QuitRequested();
		break;

	case B_NODE_MONITOR:
		// A plug or a change of access comes as a burst of messages: one
		// rebuild, after the last of those already queued, serves them all.
		if (!rebuild_pending && Looper() != NULL &&
		    Looper()->PostMessage(kRebuildCommand, this) == B_OK)
			rebuild_pending = true;
		break;

	case kRebuildCommand:
		rebuild_pending = false;
		// None after QuitRequested: the view is on its way out.
		if (menu != NULL)
			MakeMenu();
		break;

	default:
		BView::MessageReceived(message);
		break;
	}
}

int32 alert_async_func(void* /*data*/)
{
	BAlert* alert = new BAlert("About", kAboutText, "Ok", NULL, NULL, B_WIDTH_AS_USUAL,
	                           B_OFFSET_SPACING, B_INFO_ALERT);
	alert->SetShortcut(0, B_ESCAPE);
	alert->Go(NULL);
	return 0;
}
