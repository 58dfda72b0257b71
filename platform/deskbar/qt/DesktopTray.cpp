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
#include <QTimer>

#include "DesktopInternal.h"
#include "QtShelf.h"

namespace BPrivate {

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

bool status_notifier_tray_present()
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
} // namespace BPrivate
