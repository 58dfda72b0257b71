#include "DesktopFrontEnd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QSocketNotifier>

#include <Alert.h>
#include <DeskbarProtocol.h>
#include <View.h>
#include <Window.h>

#include "DesktopInternal.h"
#include "QtAlert.h"
#include "QtMenu.h"
#include "QtShelf.h"

namespace BPrivate {

// How long to wait for the host's quit once the display has gone: longer
// than the host's own deadline for a quit, after which it ends by itself.
static const std::chrono::seconds kQuitWait(2 * kDeskbarQuitDeadlineSeconds);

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
	// Qt warns, and then ends the process at once, when it finds its X or
	// Wayland connection broken (the server or the compositor went away):
	// the last moment at which the items can still be archived.
	DesktopFrontEnd* running = sRunning.load();
	if (running != NULL && _DisplayBroken(message))
		running->_DisplayLost();
}

bool DesktopFrontEnd::_DisplayBroken(const QString& message)
{
	if (xcb_connection_t* connection = XConnection())
		return xcb_connection_has_error(connection) != 0;
	// Qt's Wayland client says so in its last words, and has no public way
	// to ask; either wording ends the process.
	return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
	       message.startsWith(QLatin1String("The Wayland connection "));
}

void DesktopFrontEnd::_DisplayLost()
{
	// Qt does not survive the loss: quit the host as on a logout, by the
	// signal that the host quits on (archives first), and end the process
	// here once that quit is over, before Qt's own exit tears down what other
	// threads still use. Run never returns: this is the end of a lost display.
	// Qt's Wayland client says so on its event thread, and may say it on more
	// than one: the first says it and asks, every one waits, since Qt ends
	// the process as each returns.
	static std::atomic<bool> sSaid(false);
	{
		std::lock_guard<std::mutex> guard(fLock);
		if (fQuitRequested)
			return;
	}
	if (!sSaid.exchange(true)) {
		fprintf(stderr, "deskbar: the display went away; quitting\n");
		kill(getpid(), SIGTERM);
	}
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
	// Before the first icon: Qt's own XEmbed icon would turn itself into a
	// StatusNotifierItem of its own where such a tray is there.
	fStatusNotifier = status_notifier_tray_present();
	fTrayAvailable = fStatusNotifier || xembed_tray_present();
	fShelf = std::make_unique<QtShelf>(
	    [this](uintptr_t view, Qt::MouseButton button, QPoint viewWhere, QPoint screenWhere) {
		    _Press(view, button, viewWhere, screenWhere);
	    },
	    fTrayAvailable);
	fShelf->SetStatusNotifier(fStatusNotifier);
	_WatchTray();
	if (!fTrayAvailable)
		fprintf(stderr, "deskbar: no system tray; the icons are in a window of their own%s\n",
		        shelf_window_place());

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
		if (fShelf != NULL) {
			fShelf->Remove(key);
			fShelf->SetToolTip(key, QString());
		}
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
		if (added && fShelf->CountItems() == 0) {
			QCoreApplication::setApplicationName(QString::fromStdString(title));
			// On Wayland every window of the host carries this as its app
			// id, by which the desktop finds the program's entry
			// (velarion.desktop): its name, its icon.
			QGuiApplication::setDesktopFileName(QString::fromStdString(title).toLower());
		}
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

void DesktopFrontEnd::ViewToolTipChanged(BView* view, const char* text)
{
	uintptr_t key = reinterpret_cast<uintptr_t>(view);
	std::lock_guard<std::mutex> guard(fLock);
	_PostLocked([this, key, text = QString::fromUtf8(text)] {
		if (fShelf != NULL)
			fShelf->SetToolTip(key, text);
	});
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

} // namespace BPrivate
