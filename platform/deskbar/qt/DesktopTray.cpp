// Which system tray the desktop has, and noticing when one comes or goes.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "DesktopTray.h"

#include "DesktopInternal.h"
#include "QtShelf.h"

namespace BPrivate {

bool xembed_tray_present()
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

bool desktop_platform()
{
	QString platform = QGuiApplication::platformName();
	return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

bool status_notifier_tray_present()
{
	if (!desktop_platform())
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

const char* shelf_window_place()
{
	// An X11 client places its windows itself; on Wayland the compositor
	// does, and the host cannot say where.
	return XConnection() != NULL ? " at the top right of the screen" : "";
}

DesktopTray::DesktopTray() : fStatusNotifier(false), fTrayAvailable(false), fShelf(NULL) {}

void DesktopTray::Probe()
{
	fStatusNotifier = status_notifier_tray_present();
	fTrayAvailable = fStatusNotifier || xembed_tray_present();
}

void DesktopTray::Watch(QObject* context, QtShelf* shelf,
                        std::function<void(uintptr_t view)> menuWanted)
{
	fShelf = shelf;
	fMenuWanted = std::move(menuWanted);
	if (desktop_platform() && QDBusConnection::sessionBus().isConnected()) {
		QDBusConnection bus = QDBusConnection::sessionBus();
		// A watcher that comes (a tray started after the host) or comes back
		// (a tray restarted) is told of the items at once.
		auto* watcher = new QDBusServiceWatcher(QLatin1String(kStatusNotifierWatcher), bus,
		                                        QDBusServiceWatcher::WatchForOwnerChange, context);
		QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, context,
		                 [this](const QString&, const QString&, const QString& owner) {
			                 if (!owner.isEmpty() && fShelf != NULL)
				                 fShelf->RegisterStatusNotifiers();
			                 _Update();
		                 });
		// The tray registers with the watcher a moment after the watcher is
		// there (or is the watcher itself). D-Bus signals reach only named
		// slots: a zero timer's start runs the check from the event loop.
		QTimer* hosts = new QTimer(context);
		hosts->setSingleShot(true);
		hosts->setInterval(0);
		QObject::connect(hosts, &QTimer::timeout, context, [this] { _Update(); });
		for (const char* signal :
		     {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
			bus.connect(QString(), QStringLiteral("/StatusNotifierWatcher"),
			            QLatin1String(kStatusNotifierWatcher), QLatin1String(signal), hosts,
			            SLOT(start()));
	}
	if (XConnection() == NULL)
		return;
	// Qt's X11 platform says when a tray manager comes or goes, by a signal
	// of its native interface that only the old-style connect reaches; it
	// starts a zero timer, which runs the check once the event loop is back.
	QTimer* changed = new QTimer(context);
	changed->setSingleShot(true);
	changed->setInterval(0);
	QObject::connect(changed, &QTimer::timeout, context, [this] { _Update(); });
	QObject* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
	// Only where the platform has the signal: connecting to one it lacks
	// only earns a warning.
	if (native != NULL &&
	    native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
		QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), changed, SLOT(start()));
		// Qt watches the tray's selection only from the first time it looks
		// for the tray: have it look now, then look once more, so that a tray
		// that took the selection since the host's first look (a panel still
		// starting) is not missed for good.
		QSystemTrayIcon::isSystemTrayAvailable();
		changed->start();
	}
}

void DesktopTray::_Update()
{
	if (fShelf == NULL)
		return;
	bool statusNotifier = status_notifier_tray_present();
	if (statusNotifier != fStatusNotifier) {
		fStatusNotifier = statusNotifier;
		fShelf->SetStatusNotifier(statusNotifier);
		// A tray that draws the menus itself needs each item's before a press.
		if (statusNotifier) {
			for (uintptr_t view : fShelf->Items())
				fMenuWanted(view);
		}
	}
	bool available = statusNotifier || xembed_tray_present();
	if (available == fTrayAvailable)
		return;
	fTrayAvailable = available;
	fShelf->SetTrayAvailable(available);
	if (available)
		fprintf(stderr, "deskbar: a system tray is there now; the icons are in it\n");
	else
		fprintf(stderr,
		        "deskbar: the system tray went away; the icons are in a window of their "
		        "own%s\n",
		        shelf_window_place());
}

} // namespace BPrivate
