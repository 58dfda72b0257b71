#include "DesktopFrontEnd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>

#include <dlfcn.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <Alert.h>
#include <AppDefs.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <PopUpMenu.h>
#include <View.h>
#include <Window.h>

#include <LoadedImages.h>

#include "QtAlert.h"
#include "QtMenu.h"
#include "QtShelf.h"

namespace BPrivate {

// A press on an item, from the Qt thread to the shelf window.
static const uint32 kMsgPress = 'dqPR';

// Who answers for the StatusNotifierItem trays on the session bus.
static const char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

// How long to wait for the host's quit once the display has gone: longer
// than the host's own deadline for a quit, after which it ends by itself.
static const std::chrono::seconds kQuitWait(10);

// The press being delivered on this thread, so that the menu it opens can be
// told apart: which view, and whether only the menu is wanted, not shown.
struct PressContext
{
	uintptr_t view;
	bool menuOnly;
};
static thread_local const PressContext* tPress = NULL;

// The front end whose Run has Qt's event loop going, and the message handler
// that was there before; see _Message.
static std::atomic<DesktopFrontEnd*> sRunning(NULL);
static QtMessageHandler sPreviousHandler = NULL;

#pragma mark - Qt side of the mailbox

// Wakes the Qt thread when the mailbox has work. Platform threads write to an
// eventfd and call nothing of Qt's: Qt's own locks are invisible to the
// thread sanitizer, a file descriptor's reads and writes are not, and the
// work itself travels under fLock.
class DesktopMailbox : public QObject
{
public:
	DesktopMailbox(DesktopFrontEnd* owner, int wakeFd)
	    : fOwner(owner), fWakeFd(wakeFd), fNotifier(wakeFd, QSocketNotifier::Read, this)
	{
		connect(&fNotifier, &QSocketNotifier::activated, this, [this] {
			uint64_t count;
			while (read(fWakeFd, &count, sizeof(count)) == sizeof(count))
				;
			fOwner->_Drain();
		});
	}

private:
	DesktopFrontEnd* fOwner;
	int fWakeFd;
	QSocketNotifier fNotifier;
};

// Closes a pop-up menu when the mouse button is released off every menu.
class ReleaseCloser : public QObject
{
public:
	explicit ReleaseCloser(QMenu* menu) : QObject(menu), fMenu(menu) {}

protected:
	bool eventFilter(QObject*, QEvent* event) override
	{
		if (event->type() == QEvent::MouseButtonRelease) {
			QPoint where = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
			if (qobject_cast<QMenu*>(QApplication::widgetAt(where)) == NULL)
				fMenu->close();
		}
		return false;
	}

private:
	QMenu* fMenu;
};

#pragma mark - Shelf window side

// Lives in the shelf window: turns a press into the view's mouse-down on the
// window's thread.
class DesktopRelay : public BHandler
{
public:
	explicit DesktopRelay(DesktopFrontEnd* owner) : BHandler("desktop front end"), fOwner(owner) {}

	void MessageReceived(BMessage* message) override
	{
		if (message->what == kMsgPress)
			fOwner->_DeliverPress(message);
		else
			BHandler::MessageReceived(message);
	}

private:
	DesktopFrontEnd* fOwner;
};

#pragma mark - Snapshots

static void snapshot_menu(const BMenu* menu, MenuSnapshot* snapshot, std::set<const BMenu*>* menus)
{
	menus->insert(menu);
	snapshot->radio = menu->IsRadioMode();
	for (int32 i = 0; i < menu->CountItems(); i++) {
		BMenuItem* item = menu->ItemAt(i);
		if (item == NULL)
			continue;
		MenuEntrySnapshot entry;
		entry.key = reinterpret_cast<uintptr_t>(item);
		if (dynamic_cast<BSeparatorItem*>(item) != NULL)
			entry.kind = MenuEntrySnapshot::kSeparator;
		else {
			entry.label = item->Label();
			entry.marked = item->IsMarked();
			entry.enabled = item->IsEnabled();
			if (BMenu* submenu = item->Submenu()) {
				entry.kind = MenuEntrySnapshot::kSubmenu;
				snapshot_menu(submenu, &entry.submenu, menus);
			}
		}
		snapshot->entries.push_back(std::move(entry));
	}
}

// The item with this identity, if it is still in the menu; menus locked.
// Searched from the top, so that a stale key is compared, never followed.
static BMenuItem* find_item(const BMenu* menu, uintptr_t key)
{
	for (int32 i = 0; i < menu->CountItems(); i++) {
		BMenuItem* item = menu->ItemAt(i);
		if (reinterpret_cast<uintptr_t>(item) == key)
			return item;
		if (item->Submenu() != NULL) {
			if (BMenuItem* found = find_item(item->Submenu(), key))
				return found;
		}
	}
	return NULL;
}

static AlertSnapshot snapshot_alert(const BAlert* alert)
{
	AlertSnapshot snapshot;
	snapshot.title = alert->Title() != NULL ? alert->Title() : "";
	snapshot.text = alert->Text() != NULL ? alert->Text() : "";
	for (int32 i = 0; i < alert->CountButtons(); i++) {
		const char* label = alert->ButtonLabel(i);
		snapshot.buttons.push_back(label != NULL ? label : "");
		snapshot.shortcuts.push_back(alert->Shortcut(i));
	}
	switch (alert->Type()) {
	case B_EMPTY_ALERT:
		snapshot.icon = AlertSnapshot::kNoIcon;
		break;
	case B_WARNING_ALERT:
		snapshot.icon = AlertSnapshot::kWarning;
		break;
	case B_STOP_ALERT:
		snapshot.icon = AlertSnapshot::kStop;
		break;
	default:
		snapshot.icon = AlertSnapshot::kInformation;
		break;
	}
	return snapshot;
}

// What to call a view's item: the last part of its program's signature
// ("Velarion" for "application/x-vnd.Velarion"), from the image that holds the
// view's class; the view's own name where that image has none.
static std::string item_title(const BView* view)
{
	Dl_info info;
	const void* vtable = *reinterpret_cast<const void* const*>(view);
	std::string signature;
	if (dladdr(vtable, &info) != 0 && info.dli_fname != NULL && info.dli_fname[0] != '\0')
		read_image_signature(info.dli_fname, &signature);
	size_t cut = signature.find_last_of("./");
	std::string title = cut == std::string::npos ? signature : signature.substr(cut + 1);
	if (title.empty())
		title = view->Name() != NULL ? view->Name() : "";
	return title;
}

// Whether an XEmbed tray manager holds the screen's tray selection.
static bool xembed_tray_present()
{
	xcb_connection_t* connection = XConnection();
	if (connection == NULL)
		return false;
	int screen = 0;
	if (const char* display = getenv("DISPLAY")) {
		if (const char* dot = strrchr(display, '.'); dot != NULL && strchr(dot, ':') == NULL)
			screen = atoi(dot + 1);
	}
	std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
	xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
	    connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()), NULL);
	if (atom == NULL)
		return false;
	bool present = false;
	if (atom->atom != XCB_ATOM_NONE) {
		xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
		    connection, xcb_get_selection_owner(connection, atom->atom), NULL);
		present = owner != NULL && owner->owner != XCB_WINDOW_NONE;
		free(owner);
	}
	free(atom);
	return present;
}

// Whether a StatusNotifierItem tray is there: a watcher on the session bus
// with a tray (a host) registered with it, as Qt asks before it uses one.
static bool status_notifier_tray_present()
{
	// Only a desktop's platform asks the bus (offscreen has no tray, and
	// nobody need start Qt's D-Bus thread for it).
	QString platform = QGuiApplication::platformName();
	if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
		return false;
	QDBusConnection bus = QDBusConnection::sessionBus();
	if (!bus.isConnected() || bus.interface() == NULL ||
	    !bus.interface()->isServiceRegistered(QLatin1String(kStatusNotifierWatcher)))
		return false;
	// A plain call: an interface object would have Qt introspect the watcher
	// and keep what it learnt for the life of the process.
	QDBusMessage call = QDBusMessage::createMethodCall(
	    QLatin1String(kStatusNotifierWatcher), QStringLiteral("/StatusNotifierWatcher"),
	    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
	call << QLatin1String(kStatusNotifierWatcher)
	     << QStringLiteral("IsStatusNotifierHostRegistered");
	QDBusMessage reply = bus.call(call);
	return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
	       reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

static QPoint to_qpoint(BPoint point)
{
	return QPoint(int(point.x), int(point.y));
}

#pragma mark - DesktopFrontEnd

DesktopFrontEnd::DesktopFrontEnd()
    : fLastChosenView(0), fState(kNotStarted), fQuitRequested(false), fNextSerial(1),
      fWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), fMailbox(NULL), fStatusNotifier(false),
      fTrayAvailable(false), fRelay(NULL)
{
}

DesktopFrontEnd::~DesktopFrontEnd()
{
	Stop();
	if (fWakeFd >= 0)
		close(fWakeFd);
}

bool DesktopFrontEnd::DisplayAvailable()
{
	for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
		const char* value = getenv(name);
		if (value != NULL && value[0] != '\0')
			return true;
	}
	return false;
}

int DesktopFrontEnd::Run(BWindow* shelf)
{
	std::unique_ptr<QApplication> application;
	if (QCoreApplication::instance() == NULL) {
		// Qt keeps argc by reference and argv for the application's life.
		static int argc = 1;
		static char name[] = "deskbar";
		static char* argv[] = {name, NULL};
		if (!DisplayAvailable())
			return 1;
		// The host's own windows are the Deskbar's.
		QCoreApplication::setApplicationName(QStringLiteral("Deskbar"));
		// Qt ends the process when no platform of its list reaches a display
		// (a DISPLAY left over from a closed session, say). With "minimal",
		// which shows nothing but always loads, last on the list, we can tell
		// and report it instead. A list someone set stays as it is.
		bool lastResort = !qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
		if (lastResort) {
			qputenv("QT_QPA_PLATFORM",
			        getenv("WAYLAND_DISPLAY") != NULL ? "wayland;xcb;minimal" : "xcb;minimal");
		}
		application = std::make_unique<QApplication>(argc, argv);
		if (lastResort)
			qunsetenv("QT_QPA_PLATFORM");
		if (QGuiApplication::platformName() == QLatin1String("minimal")) {
			fprintf(stderr, "deskbar: no display can be reached\n");
			return 1;
		}
		application->setQuitOnLastWindowClosed(false);
	}
	if (Start(shelf) != B_OK)
		return 1;
	bool quit;
	{
		std::lock_guard<std::mutex> guard(fLock);
		quit = fQuitRequested;
	}
	int result = 0;
	if (!quit) {
		sRunning = this;
		sPreviousHandler = qInstallMessageHandler(_Message);
		result = QCoreApplication::exec();
		qInstallMessageHandler(sPreviousHandler);
		sRunning = NULL;
	}
	Stop();
	return result == 0 ? 0 : 1;
}

void DesktopFrontEnd::Quit()
{
	std::lock_guard<std::mutex> guard(fLock);
	fQuitRequested = true;
	fQuitCondition.notify_all();
	_PostLocked([] { QCoreApplication::quit(); });
}

void DesktopFrontEnd::_Message(QtMsgType type, const QMessageLogContext& context,
                               const QString& message)
{
	if (sPreviousHandler != NULL)
		sPreviousHandler(type, context, message);
	else
		fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
	// Qt warns, and then ends the process at once, when it finds its X
	// connection broken (the X server went away): the last moment at which
	// the items can still be archived.
	DesktopFrontEnd* running = sRunning.load();
	xcb_connection_t* connection = XConnection();
	if (running != NULL && connection != NULL && xcb_connection_has_error(connection) != 0)
		running->_DisplayLost();
}

void DesktopFrontEnd::_DisplayLost()
{
	// Qt does not survive the loss: quit the host as on a logout, by the
	// signal that the host quits on (archives first), and end the process
	// here once that quit is over, before Qt's own exit tears down what other
	// threads still use. Run never returns: this is the end of a lost display.
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fQuitRequested || std::this_thread::get_id() != fQtThread)
			return;
	}
	fprintf(stderr, "deskbar: the display went away; quitting\n");
	kill(getpid(), SIGTERM);
	bool quit;
	{
		std::unique_lock<std::mutex> guard(fLock);
		quit = fQuitCondition.wait_for(guard, kQuitWait, [this] { return fQuitRequested; });
	}
	if (!quit)
		fprintf(stderr, "deskbar: the items did not quit in time\n");
	fflush(NULL);
	_exit(1);
}

status_t DesktopFrontEnd::Start(BWindow* shelf)
{
	if (QCoreApplication::instance() == NULL || fMailbox != NULL || fWakeFd < 0)
		return B_NO_INIT;
	// Work that arrived before Qt did (the views' first drawing) has left the
	// descriptor readable already.
	fMailbox = new DesktopMailbox(this, fWakeFd);
	// Qt makes the same choice, once, when it first looks for a tray (here).
	fStatusNotifier = status_notifier_tray_present();
	fTrayAvailable = fStatusNotifier || QSystemTrayIcon::isSystemTrayAvailable();
	fShelf = std::make_unique<QtShelf>(
	    [this](uintptr_t view, Qt::MouseButton button, QPoint viewWhere, QPoint screenWhere) {
		    _Press(view, button, viewWhere, screenWhere);
	    },
	    fTrayAvailable);
	_WatchTray();
	if (!fTrayAvailable)
		fprintf(stderr, "deskbar: no system tray; the icons are in a window of their own at the "
		                "top right of the screen\n");

	if (shelf != NULL) {
		fRelay = new DesktopRelay(this);
		if (shelf->Lock()) {
			shelf->AddHandler(fRelay);
			fRelayMessenger = BMessenger(fRelay, shelf);
			shelf->Unlock();
		}
	}

	std::lock_guard<std::mutex> guard(fLock);
	if (fState == kStopped) {
		delete fMailbox;
		fMailbox = NULL;
		return B_NO_INIT;
	}
	fState = kRunning;
	fQtThread = std::this_thread::get_id();
	return B_OK;
}

void DesktopFrontEnd::Stop()
{
	if (fMailbox == NULL)
		return;
	{
		std::unique_lock<std::mutex> guard(fLock);
		fState = kStopped;
		fPending.clear();
		// Nobody will choose from these any more: a synchronous Go returns.
		// (Only this thread makes a menu busy, so none is.)
		for (auto& [serial, shown] : fShownMenus) {
			(void)serial;
			shown.finished = true;
		}
		fMenuFinished.notify_all();
	}
	fOpenMenus.clear();

	if (fRelay != NULL) {
		BLooper* looper = NULL;
		if (fRelayMessenger.LockTarget()) {
			fRelayMessenger.Target(&looper);
			if (looper != NULL) {
				looper->RemoveHandler(fRelay);
				looper->Unlock();
			}
		}
		delete fRelay;
		fRelay = NULL;
		fRelayMessenger = BMessenger();
	}

	// Alerts nobody answered: the front end owns them, and they go with it.
	std::map<QtAlert*, BAlert*> alerts;
	alerts.swap(fAlerts);
	for (auto& [dialog, alert] : alerts) {
		delete dialog;
		delete alert;
	}
	fShelf.reset();
	// After the tray icons: a tray keeps the menu it was handed to the end.
	fExportedMenus.clear();
	// What Qt let go of with deleteLater: the event loop may have ended.
	QCoreApplication::sendPostedEvents(NULL, QEvent::DeferredDelete);

	QObject* mailbox;
	{
		std::lock_guard<std::mutex> guard(fLock);
		mailbox = fMailbox;
		fMailbox = NULL;
		fShownMenus.clear();
	}
	delete mailbox;
}

void DesktopFrontEnd::ForgetView(const BView* view)
{
	uintptr_t key = reinterpret_cast<uintptr_t>(view);
	std::lock_guard<std::mutex> guard(fLock);
	fNames.erase(key);
	_PostLocked([this, key] {
		if (fShelf != NULL)
			fShelf->Remove(key);
		_DropExportedMenu(key);
	});
}

QtPopUpMenu* DesktopFrontEnd::OpenMenu() const
{
	return fOpenMenus.empty() ? NULL : fOpenMenus.rbegin()->second.get();
}

std::vector<QtAlert*> DesktopFrontEnd::OpenAlerts() const
{
	std::vector<QtAlert*> alerts;
	for (const auto& [dialog, alert] : fAlerts) {
		(void)alert;
		alerts.push_back(dialog);
	}
	return alerts;
}

#pragma mark - FrontEnd

status_t DesktopFrontEnd::ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere,
                                        bool /*deliversMessage*/, bool openAnyway,
                                        bool asynchronous)
{
	if (menu == NULL)
		return B_BAD_VALUE;
	// A press that only asks for the menu, to hand to a tray that draws it:
	// nothing is shown and nobody waits.
	const PressContext* press = tPress;
	bool lasting = press != NULL && press->menuOnly;
	if (lasting)
		asynchronous = true;
	if (!asynchronous) {
		// Qt's thread would wait for itself: it is the one that shows menus.
		std::lock_guard<std::mutex> guard(fLock);
		if (fState == kRunning && std::this_thread::get_id() == fQtThread)
			return B_NOT_ALLOWED;
	}
	uint64 serial;
	{
		// The snapshot and its hand-over to Qt happen under the menus' lock,
		// so that a change made after the snapshot is reported after it too.
		MenuLocker menus;
		MenuSnapshot snapshot;
		ShownMenu shown;
		shown.menu = menu;
		shown.view = press != NULL ? press->view : 0;
		shown.lasting = lasting;
		shown.asynchronous = asynchronous;
		snapshot_menu(menu, &snapshot, &shown.menus);

		std::lock_guard<std::mutex> guard(fLock);
		serial = fNextSerial++;
		QPoint where = to_qpoint(screenWhere);
		bool posted;
		if (lasting) {
			posted = _PostLocked([this, serial, view = shown.view, snapshot = std::move(snapshot)] {
				_ExportMenu(serial, view, snapshot);
			});
		} else {
			posted = _PostLocked([this, serial, snapshot = std::move(snapshot), where, openAnyway] {
				_ShowMenu(serial, snapshot, where, openAnyway);
			});
		}
		if (!posted)
			return B_NO_INIT;
		fShownMenus.emplace(serial, std::move(shown));
	}
	if (asynchronous)
		return B_OK;

	std::unique_lock<std::mutex> guard(fLock);
	fMenuFinished.wait(guard, [&] {
		auto found = fShownMenus.find(serial);
		return found == fShownMenus.end() || found->second.finished;
	});
	fShownMenus.erase(serial);
	return B_OK;
}

void DesktopFrontEnd::MenuDeleted(BMenu* menu)
{
	std::unique_lock<std::mutex> guard(fLock);
	std::vector<uint64> affected;
	for (auto& [serial, shown] : fShownMenus) {
		if (shown.menus.count(menu) != 0) {
			// No choice starts from here on.
			shown.finished = true;
			affected.push_back(serial);
		}
	}
	for (uint64 serial : affected) {
		// The Qt thread may be inside the menu this moment (a choice being
		// made); it is done with it when busy drops. It never waits for us.
		// The entry may go meanwhile (a synchronous Go wakes and takes it).
		fMenuFinished.wait(guard, [&] {
			auto found = fShownMenus.find(serial);
			return found == fShownMenus.end() || !found->second.busy;
		});
		_PostLocked([this, serial] { _CloseMenu(serial); });
		fShownMenus.erase(serial);
	}
	fMenuFinished.notify_all();
}

void DesktopFrontEnd::MenuItemChanged(BMenuItem* item)
{
	MenuItemState state;
	state.key = reinterpret_cast<uintptr_t>(item);
	{
		MenuLocker menus;
		state.label = item->Label() != NULL ? item->Label() : "";
		state.marked = item->IsMarked();
		state.enabled = item->IsEnabled();
	}
	std::lock_guard<std::mutex> guard(fLock);
	_PostLocked([this, state = std::move(state)] {
		for (auto& [serial, menu] : fOpenMenus) {
			(void)serial;
			menu->Update(state);
		}
		for (auto& [view, exported] : fExportedMenus) {
			(void)view;
			exported.menu->Update(state);
		}
	});
}

status_t DesktopFrontEnd::ShowAlert(BAlert* alert)
{
	if (alert == NULL)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(fLock);
	if (!_PostLocked([this, alert] { _ShowAlert(alert); }))
		return B_NO_INIT;
	return B_OK;
}

void DesktopFrontEnd::ViewDrawn(BView* view, const uint8* rgba, int32 width, int32 height,
                                int32 bytesPerRow)
{
	if (rgba == NULL || width <= 0 || height <= 0 || bytesPerRow < width * 4)
		return;
	uintptr_t key = reinterpret_cast<uintptr_t>(view);
	std::vector<uint8> pixels(size_t(width) * height * 4);
	for (int32 y = 0; y < height; y++)
		memcpy(pixels.data() + size_t(y) * width * 4, rgba + size_t(y) * bytesPerRow,
		       size_t(width) * 4);
	std::string title;
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fNames.find(key);
		if (found != fNames.end())
			title = found->second;
	}
	if (title.empty()) {
		// Found once, here, where the view is surely alive.
		title = item_title(view);
		std::lock_guard<std::mutex> guard(fLock);
		fNames[key] = title;
	}

	std::lock_guard<std::mutex> guard(fLock);
	_PostLocked([this, key, pixels = std::move(pixels), width, height, title = std::move(title)] {
		if (fShelf == NULL)
			return;
		bool added = fShelf->Image(key).isNull();
		// A StatusNotifierItem tray names every icon of the process by the
		// application's name; the first item gives it. The host's windows
		// keep the Deskbar's class, which Qt took at the first of them.
		if (added && fShelf->CountItems() == 0)
			QCoreApplication::setApplicationName(QString::fromStdString(title));
		QImage image(pixels.data(), width, height, qsizetype(width) * 4, QImage::Format_RGBA8888);
		fShelf->SetIcon(key, image.copy(), QString::fromStdString(title));
		if (added)
			_AskForMenu(key);
	});
}

void DesktopFrontEnd::ViewDeleted(BView* view)
{
	ForgetView(view);
}

#pragma mark - Mailbox

bool DesktopFrontEnd::_PostLocked(std::function<void()> work)
{
	// Before Start, work waits for it (a view draws before Qt is up); after
	// Stop, there is nobody to do it.
	if (fState == kStopped)
		return false;
	bool wake = fPending.empty();
	fPending.push_back(std::move(work));
	if (wake) {
		uint64_t one = 1;
		// Only a full counter fails, and then the Qt thread has a wake-up
		// coming anyway.
		(void)!write(fWakeFd, &one, sizeof(one));
	}
	return true;
}

void DesktopFrontEnd::_Drain()
{
	for (;;) {
		std::deque<std::function<void()>> work;
		{
			std::lock_guard<std::mutex> guard(fLock);
			work.swap(fPending);
		}
		if (work.empty())
			return;
		for (std::function<void()>& job : work)
			job();
	}
}

#pragma mark - Qt thread

void DesktopFrontEnd::_ShowMenu(uint64 serial, const MenuSnapshot& snapshot, QPoint where,
                                bool openAnyway)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShownMenus.count(serial) == 0)
			return;
	}
	// One pop-up at a time: a new one closes the one before, as a click
	// outside it would.
	for (auto& [openSerial, open] : fOpenMenus) {
		(void)openSerial;
		open->Close();
	}
	auto menu = std::make_unique<QtPopUpMenu>(
	    snapshot, [this, serial](uintptr_t key) { _MenuFinished(serial, key); },
	    [this, serial] { _MenuFinished(serial, 0); });
	if (!openAnyway) {
		// Without "open anyway" the menu lasts only while the button is
		// held: letting it go anywhere but on a menu closes it.
		QMenu* top = menu->Menu();
		ReleaseCloser* closer = new ReleaseCloser(top);
		top->installEventFilter(closer);
		for (QMenu* submenu : top->findChildren<QMenu*>())
			submenu->installEventFilter(closer);
	}
	menu->Popup(where);
	fOpenMenus[serial] = std::move(menu);
}

void DesktopFrontEnd::_MenuFinished(uint64 serial, uintptr_t key)
{
	BPopUpMenu* menu;
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fShownMenus.find(serial);
		if (found == fShownMenus.end() || found->second.finished)
			menu = NULL;
		else {
			found->second.busy = true;
			menu = found->second.menu;
			if (key != 0 && found->second.view != 0)
				fLastChosenView = found->second.view;
		}
	}
	if (menu != NULL) {
		// Alive until busy drops: MenuDeleted waits for it.
		BMenuItem* item = NULL;
		if (key != 0) {
			MenuLocker menus;
			item = find_item(menu, key);
		}
		MenuPrivate::ChooseItem(menu, item);

		std::lock_guard<std::mutex> guard(fLock);
		auto found = fShownMenus.find(serial);
		if (found != fShownMenus.end()) {
			found->second.busy = false;
			// A lasting menu stays for the next choice.
			if (!found->second.lasting) {
				found->second.finished = true;
				// A synchronous Go takes its own entry away once it has woken.
				if (found->second.asynchronous)
					fShownMenus.erase(found);
			}
		}
		fMenuFinished.notify_all();
	}
	// The QMenu called us; it goes once it has returned.
	std::lock_guard<std::mutex> guard(fLock);
	_PostLocked([this, serial] { fOpenMenus.erase(serial); });
}

void DesktopFrontEnd::_CloseMenu(uint64 serial)
{
	auto found = fOpenMenus.find(serial);
	if (found != fOpenMenus.end())
		found->second->Close();
	for (auto& [view, exported] : fExportedMenus) {
		if (exported.serial == serial) {
			// The view made a new menu (or is going): nothing is chosen from
			// the old one, and the new one is asked for.
			exported.serial = 0;
			_AskForMenu(view);
			break;
		}
	}
}

void DesktopFrontEnd::_ExportMenu(uint64 serial, uintptr_t view, const MenuSnapshot& snapshot)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fShownMenus.count(serial) == 0)
			return;
	}
	if (fShelf == NULL || fShelf->TrayIcon(view) == NULL) {
		std::lock_guard<std::mutex> guard(fLock);
		fShownMenus.erase(serial);
		return;
	}
	auto found = fExportedMenus.find(view);
	if (found == fExportedMenus.end()) {
		auto menu = std::make_unique<QtPopUpMenu>(
		    snapshot,
		    [this, view](uintptr_t key) {
			    auto exported = fExportedMenus.find(view);
			    if (exported != fExportedMenus.end() && exported->second.serial != 0)
				    _MenuFinished(exported->second.serial, key);
		    },
		    [] {}, true);
		fShelf->SetContextMenu(view, menu->Menu());
		fExportedMenus[view] = ExportedMenu{serial, std::move(menu)};
		return;
	}
	// The same QMenu, filled anew: Qt's StatusNotifierItem keeps the menu it
	// was first given, even once it is told of another or of none.
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (found->second.serial != serial)
			fShownMenus.erase(found->second.serial);
	}
	found->second.serial = serial;
	found->second.menu->Refill(snapshot);
}

void DesktopFrontEnd::_DropExportedMenu(uintptr_t view)
{
	// Only once the view's tray icon has gone: see _ExportMenu.
	auto found = fExportedMenus.find(view);
	if (found == fExportedMenus.end())
		return;
	{
		std::lock_guard<std::mutex> guard(fLock);
		fShownMenus.erase(found->second.serial);
	}
	fExportedMenus.erase(found);
}

void DesktopFrontEnd::_AskForMenu(uintptr_t view)
{
	// Only a tray that draws the menu itself needs it before a press.
	if (!fStatusNotifier)
		return;
	BMessage press(kMsgPress);
	press.AddInt64("view", int64(view));
	press.AddInt32("buttons", B_SECONDARY_MOUSE_BUTTON);
	press.AddPoint("where", BPoint(8, 8));
	press.AddBool("menu only", true);
	fRelayMessenger.SendMessage(&press, NULL, 0);
}

void DesktopFrontEnd::_WatchTray()
{
	if (fStatusNotifier) {
		auto* watcher = new QDBusServiceWatcher(QLatin1String(kStatusNotifierWatcher),
		                                        QDBusConnection::sessionBus(),
		                                        QDBusServiceWatcher::WatchForOwnerChange, fMailbox);
		QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, fMailbox,
		                 [this] { _UpdateTray(); });
		return;
	}
	if (XConnection() == NULL)
		return;
	// Qt's X11 platform says when a tray manager comes or goes, by a signal
	// of its native interface that only the old-style connect reaches; it
	// starts a zero timer, which runs the check once the event loop is back.
	QTimer* changed = new QTimer(fMailbox);
	changed->setSingleShot(true);
	changed->setInterval(0);
	QObject::connect(changed, &QTimer::timeout, fMailbox, [this] { _UpdateTray(); });
	QObject* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
	if (native != NULL)
		QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), changed, SLOT(start()));
}

bool DesktopFrontEnd::_TrayAvailable() const
{
	return fStatusNotifier ? status_notifier_tray_present() : xembed_tray_present();
}

void DesktopFrontEnd::_UpdateTray()
{
	bool available = _TrayAvailable();
	if (available == fTrayAvailable || fShelf == NULL)
		return;
	fTrayAvailable = available;
	fShelf->SetTrayAvailable(available);
	if (available)
		fprintf(stderr, "deskbar: a system tray is there now; the icons are in it\n");
	else
		fprintf(stderr, "deskbar: the system tray went away; the icons are in a window of their "
		                "own at the top right of the screen\n");
}

void DesktopFrontEnd::_Press(uintptr_t view, Qt::MouseButton button, QPoint viewWhere,
                             QPoint screenWhere)
{
	int32 buttons;
	switch (button) {
	case Qt::LeftButton:
		buttons = B_PRIMARY_MOUSE_BUTTON;
		break;
	case Qt::RightButton:
		buttons = B_SECONDARY_MOUSE_BUTTON;
		break;
	case Qt::MiddleButton:
		buttons = B_TERTIARY_MOUSE_BUTTON;
		break;
	default:
		return;
	}
	BMessage press(kMsgPress);
	press.AddInt64("view", int64(view));
	press.AddInt32("buttons", buttons);
	press.AddPoint("where", BPoint(float(viewWhere.x()), float(viewWhere.y())));
	press.AddPoint("screen", BPoint(float(screenWhere.x()), float(screenWhere.y())));
	// Queued, never waited for: the window may be busy in its own hooks.
	fRelayMessenger.SendMessage(&press, NULL, 0);
}

void DesktopFrontEnd::_ShowAlert(BAlert* alert)
{
	if (fShelf == NULL) {
		delete alert;
		return;
	}
	QtAlert* dialog =
	    new QtAlert(snapshot_alert(alert), [alert](int index) { alert->ButtonPressed(index); });
	// The alert speaks for the item whose menu asked for it (About), or for
	// the first item when no menu did.
	std::string program;
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fNames.find(fLastChosenView);
		if (found == fNames.end())
			found = fNames.begin();
		if (found != fNames.end())
			program = found->second;
	}
	SetWindowClass(dialog, program);
	// The dialog deletes itself when it closes; the alert goes with it.
	QObject::connect(dialog, &QObject::destroyed, fMailbox, [this, dialog] {
		auto found = fAlerts.find(dialog);
		if (found == fAlerts.end())
			return;
		delete found->second;
		fAlerts.erase(found);
	});
	fAlerts[dialog] = alert;
	dialog->show();
	dialog->raise();
	// Its keys (Escape for "Ok") work at once, without a click into it.
	dialog->activateWindow();
}

#pragma mark - Shelf window thread

void DesktopFrontEnd::_DeliverPress(BMessage* message)
{
	BWindow* window = dynamic_cast<BWindow*>(fRelay->Looper());
	if (window == NULL)
		return;
	int64 key;
	if (message->FindInt64("view", &key) != B_OK)
		return;
	BView* view = NULL;
	for (int32 i = 0; i < window->CountChildren(); i++) {
		if (int64(reinterpret_cast<uintptr_t>(window->ChildAt(i))) == key)
			view = window->ChildAt(i);
	}
	if (view == NULL)
		return;
	BPoint where;
	BPoint screen;
	message->FindPoint("where", &where);
	message->FindPoint("screen", &screen);
	PressContext press{uintptr_t(key), message->FindBool("menu only")};
	// The shelf window has no place on the desktop of its own; it stands where
	// the press was, so that the view's ConvertToScreen gives the point that
	// was pressed and its menu opens there.
	if (!press.menuOnly)
		window->MoveTo(screen - where - view->Frame().LeftTop());
	BMessage down(B_MOUSE_DOWN);
	down.AddPoint("where", where);
	down.AddInt32("buttons", message->FindInt32("buttons"));
	// Handled here and now, so that the menu that the view opens is known to
	// come from this press. The view reads the buttons from the message being
	// handled, which carries them too.
	tPress = &press;
	window->DispatchMessage(&down, view);
	tPress = NULL;
}

} // namespace BPrivate
