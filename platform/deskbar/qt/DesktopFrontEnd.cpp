// The desktop front end: the FrontEnd calls that the platform makes, turned
// into work for the Qt thread.
//
// Threads, and what each may touch:
//
// - The Qt thread (the host's main thread under Run, or whoever calls Start
//   and Stop) owns everything a tray reads: the shelf's icons and tooltips
//   (QtShelf), the menus shown or handed to a tray and which BMenus they
//   stand for (DesktopMenus), which tray is there (DesktopTray), the alerts
//   and whose they are (DesktopAlerts), and where presses go
//   (DesktopPresses). Nothing else touches them: every other thread posts
//   work to it through fMailbox, or sends a request there and waits for the
//   reply.
// - The shelf window's thread draws the views (ViewDrawn, ViewToolTipChanged),
//   turns presses into the views' mouse-downs (DesktopRelay, tPress) and opens
//   their menus (ShowPopUpMenu). It posts; in a synchronous Go it waits for
//   the Qt thread's reply that the menu is done with.
// - Any other platform thread (the host's socket thread, an item's looper)
//   makes the same calls, and MenuDeleted, ShowAlert, ForgetView and Quit.
//   It posts; in MenuDeleted it waits for the reply that the Qt thread has
//   let go of the menu, which comes after any choice being made from it.
// - Qt's Wayland event thread may report the display lost (_DisplayLost);
//   it reads the quit flag and nothing else.
//
// What other threads share with the Qt thread is only this: the mailbox's
// queue, the replies to what they sent, and the quit flag. Each view's title
// is found once on the thread that draws the view and kept for the next
// drawing, which the Qt thread never reads: it gets the title with the
// pixels. Locks, in order: the menus' lock (MenuLocker), the mailbox's lock;
// the quit and title locks stand alone. The Qt thread never waits for
// another thread, and never holds a lock of ours while it takes the menus'
// lock; a thread waiting for a reply must hold none of them.

#include "DesktopFrontEnd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QApplication>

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

#pragma mark - DesktopFrontEnd

DesktopFrontEnd::DesktopFrontEnd() : fMenus(&fMailbox), fQuitRequested(false) {}

DesktopFrontEnd::~DesktopFrontEnd()
{
	Stop();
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
		std::lock_guard<std::mutex> guard(fQuitLock);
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
	{
		std::lock_guard<std::mutex> guard(fQuitLock);
		fQuitRequested = true;
		fQuitCondition.notify_all();
	}
	fMailbox.Post([] { QCoreApplication::quit(); });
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
		std::lock_guard<std::mutex> guard(fQuitLock);
		if (fQuitRequested)
			return;
	}
	if (!sSaid.exchange(true)) {
		fprintf(stderr, "deskbar: the display went away; quitting\n");
		kill(getpid(), SIGTERM);
	}
	bool quit;
	{
		std::unique_lock<std::mutex> guard(fQuitLock);
		quit = fQuitCondition.wait_for(guard, kQuitWait, [this] { return fQuitRequested; });
	}
	if (!quit)
		fprintf(stderr, "deskbar: the items did not quit in time\n");
	fflush(NULL);
	_exit(1);
}

status_t DesktopFrontEnd::Start(BWindow* shelf)
{
	if (QCoreApplication::instance() == NULL)
		return B_NO_INIT;
	QObject* context = fMailbox.Open();
	if (context == NULL)
		return B_NO_INIT;
	fTray.Probe();
	fShelf = std::make_unique<QtShelf>(
	    [this](uintptr_t view, Qt::MouseButton button, QPoint viewWhere, QPoint screenWhere) {
		    fPresses.Press(view, button, viewWhere, screenWhere);
	    },
	    fTray.Available());
	fShelf->SetStatusNotifier(fTray.StatusNotifier());
	fMenus.Start(
	    fShelf.get(), [this](uintptr_t view) { fPresses.AskForMenu(view); },
	    [this](uintptr_t view) { fAlerts.Chosen(view); });
	fTray.Watch(context, fShelf.get(), [this](uintptr_t view) {
		if (!fMenus.Exported(view))
			fPresses.AskForMenu(view);
	});
	if (!fTray.Available())
		fprintf(stderr, "deskbar: no system tray; the icons are in a window of their own%s\n",
		        shelf_window_place());
	fPresses.Attach(shelf);
	return B_OK;
}

void DesktopFrontEnd::Stop()
{
	if (fMailbox.Context() == NULL)
		return;
	fMailbox.Close();
	fMenus.Stop();
	fPresses.Detach();
	// Alerts nobody answered: the front end owns them, and they go with it.
	fAlerts.CloseAll();
	fTray.Stop();
	fShelf.reset();
	// After the tray icons: a tray keeps the menu it was handed to the end.
	fMenus.DropExported();
	// What Qt let go of with deleteLater: the event loop may have ended.
	QCoreApplication::sendPostedEvents(NULL, QEvent::DeferredDelete);
	fMailbox.Release();
}

void DesktopFrontEnd::ForgetView(const BView* view)
{
	uintptr_t key = reinterpret_cast<uintptr_t>(view);
	{
		std::lock_guard<std::mutex> guard(fTitlesLock);
		fTitles.erase(key);
	}
	fMailbox.Post([this, key] {
		fAlerts.ForgetProgram(key);
		if (fShelf != NULL) {
			fShelf->Remove(key);
			fShelf->SetToolTip(key, QString());
		}
		fMenus.ViewGone(key);
	});
}

status_t DesktopFrontEnd::ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere,
                                        bool /*deliversMessage*/, bool openAnyway,
                                        bool asynchronous)
{
	return fMenus.Show(menu, screenWhere, openAnyway, asynchronous);
}

void DesktopFrontEnd::MenuDeleted(BMenu* menu)
{
	fMenus.Deleted(menu);
}

void DesktopFrontEnd::MenuItemChanged(BMenuItem* item)
{
	fMenus.ItemChanged(item);
}

status_t DesktopFrontEnd::ShowAlert(BAlert* alert)
{
	if (alert == NULL)
		return B_BAD_VALUE;
	if (!fMailbox.Post([this, alert] { fAlerts.Show(alert, fShelf.get(), fMailbox.Context()); }))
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
		std::lock_guard<std::mutex> guard(fTitlesLock);
		auto found = fTitles.find(key);
		if (found != fTitles.end())
			title = found->second;
	}
	if (title.empty()) {
		// Found once, here, where the view is surely alive.
		title = item_title(view);
		std::lock_guard<std::mutex> guard(fTitlesLock);
		fTitles[key] = title;
	}

	fMailbox.Post([this, key, pixels = std::move(pixels), width, height, title = std::move(title)] {
		fAlerts.SetProgram(key, title);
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
		// Only a tray that draws the menu itself needs it before a press;
		// once handed out, the menu is kept as the view's is, for a tray that
		// left to find when it comes back.
		if (added && (fTray.StatusNotifier() || fMenus.Exported(key)))
			fPresses.AskForMenu(key);
	});
}

void DesktopFrontEnd::ViewDeleted(BView* view)
{
	ForgetView(view);
}

void DesktopFrontEnd::ViewToolTipChanged(BView* view, const char* text)
{
	uintptr_t key = reinterpret_cast<uintptr_t>(view);
	fMailbox.Post([this, key, text = QString::fromUtf8(text)] {
		if (fShelf != NULL)
			fShelf->SetToolTip(key, text);
	});
}

} // namespace BPrivate
