#include "QtStatusNotifier.h"

#include <atomic>
#include <map>

#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QtEndian>

#include "DesktopInternal.h"

// The wire forms of StatusNotifierItem and dbusmenu.
namespace BPrivate {

// A picture: (iiay), width, height, and ARGB32 in network byte order.
struct NotifierPixmap
{
	int width = 0;
	int height = 0;
	QByteArray argb;
};
using NotifierPixmaps = QList<NotifierPixmap>;

// (sa(iiay)ss): icon name, pictures, title, text.
struct NotifierToolTip
{
	QString iconName;
	NotifierPixmaps pixmaps;
	QString title;
	QString text;
};

// (ia{sv}av): an entry, its properties, and its children, each a variant
// holding an entry again.
struct DBusMenuLayout
{
	int id = 0;
	QVariantMap properties;
	QList<DBusMenuLayout> children;
};

// (ia{sv})
struct DBusMenuProperties
{
	int id = 0;
	QVariantMap properties;
};
using DBusMenuPropertiesList = QList<DBusMenuProperties>;

} // namespace BPrivate

Q_DECLARE_METATYPE(BPrivate::NotifierPixmap)
Q_DECLARE_METATYPE(BPrivate::NotifierToolTip)
Q_DECLARE_METATYPE(BPrivate::DBusMenuLayout)
Q_DECLARE_METATYPE(BPrivate::DBusMenuProperties)

namespace BPrivate {

static QDBusArgument& operator<<(QDBusArgument& argument, const NotifierPixmap& pixmap)
{
	argument.beginStructure();
	argument << pixmap.width << pixmap.height << pixmap.argb;
	argument.endStructure();
	return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierPixmap& pixmap)
{
	argument.beginStructure();
	argument >> pixmap.width >> pixmap.height >> pixmap.argb;
	argument.endStructure();
	return argument;
}

static QDBusArgument& operator<<(QDBusArgument& argument, const NotifierToolTip& tip)
{
	argument.beginStructure();
	argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
	argument.endStructure();
	return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierToolTip& tip)
{
	argument.beginStructure();
	argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
	argument.endStructure();
	return argument;
}

static QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout)
{
	argument.beginStructure();
	argument << layout.id << layout.properties;
	argument.beginArray(qMetaTypeId<QDBusVariant>());
	for (const DBusMenuLayout& child : layout.children)
		argument << QDBusVariant(QVariant::fromValue(child));
	argument.endArray();
	argument.endStructure();
	return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout)
{
	// Only ever sent; read back for the type's registration alone.
	argument.beginStructure();
	argument >> layout.id >> layout.properties;
	argument.beginArray();
	while (!argument.atEnd()) {
		QDBusVariant child;
		argument >> child;
	}
	argument.endArray();
	argument.endStructure();
	return argument;
}

static QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuProperties& entry)
{
	argument.beginStructure();
	argument << entry.id << entry.properties;
	argument.endStructure();
	return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuProperties& entry)
{
	argument.beginStructure();
	argument >> entry.id >> entry.properties;
	argument.endStructure();
	return argument;
}

static void register_types()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	qDBusRegisterMetaType<NotifierPixmap>();
	qDBusRegisterMetaType<NotifierPixmaps>();
	qDBusRegisterMetaType<NotifierToolTip>();
	qDBusRegisterMetaType<DBusMenuLayout>();
	qDBusRegisterMetaType<DBusMenuProperties>();
	qDBusRegisterMetaType<DBusMenuPropertiesList>();
}

static const char kItemPath[] = "/StatusNotifierItem";
static const char kItemInterface[] = "org.kde.StatusNotifierItem";
static const char kMenuPath[] = "/MenuBar";
static const char kMenuInterface[] = "com.canonical.dbusmenu";
static const char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// Trays pick the picture nearest to the size they draw at; the view draws 16
// by 16, and the larger ones keep its pixels sharp.
static const int kPixmapSizes[] = {16, 32, 48};

static NotifierPixmaps pixmaps_of(const QImage& image)
{
	NotifierPixmaps pixmaps;
	if (image.isNull())
		return pixmaps;
	for (int size : kPixmapSizes) {
		QImage scaled = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
		                    .convertToFormat(QImage::Format_ARGB32);
		NotifierPixmap pixmap;
		pixmap.width = scaled.width();
		pixmap.height = scaled.height();
		pixmap.argb.resize(qsizetype(pixmap.width) * pixmap.height * 4);
		uchar* out = reinterpret_cast<uchar*>(pixmap.argb.data());
		for (int y = 0; y < scaled.height(); y++) {
			const QRgb* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
			for (int x = 0; x < scaled.width(); x++, out += 4)
				qToBigEndian<quint32>(line[x], out);
		}
		pixmaps.append(pixmap);
	}
	return pixmaps;
}

// Runs `work` on the thread of `context`: at once when that is this thread,
// else queued there. Nothing of Qt's widgets is touched on another thread.
static void on_thread_of(QObject* context, std::function<void()> work)
{
	if (QThread::currentThread() == context->thread())
		work();
	else
		QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// Trays find the item's interfaces by introspection (GNOME's AppIndicator
// extension builds its proxy from it); Qt hands the call to the object.
static bool answer_introspection(const QDBusVirtualObject* object, const QDBusMessage& message,
                                 const QDBusConnection& connection)
{
	if (message.interface() != QLatin1String("org.freedesktop.DBus.Introspectable") ||
	    message.member() != QLatin1String("Introspect"))
		return false;
	QString xml = QStringLiteral(
	    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
	    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">"
	    "<node><interface name=\"org.freedesktop.DBus.Introspectable\">"
	    "<method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/></method></interface>"
	    "<interface name=\"org.freedesktop.DBus.Properties\">"
	    "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
	    "direction=\"in\"/><arg type=\"v\" direction=\"out\"/></method>"
	    "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/>"
	    "<arg type=\"a{sv}\" direction=\"out\"/></method></interface>");
	xml += object->introspect(message.path());
	xml += QStringLiteral("</node>");
	QDBusConnection(connection).send(message.createReply(xml));
	return true;
}

// Answers Get and GetAll of org.freedesktop.DBus.Properties from `all`.
static void answer_properties(const QDBusMessage& message, const QDBusConnection& connection,
                              const QVariantMap& all)
{
	const QVariantList in = message.arguments();
	if (message.member() == QLatin1String("GetAll"))
		connection.send(message.createReply(QVariant(all)));
	else if (message.member() == QLatin1String("Get") && in.size() == 2 &&
	         all.contains(in[1].toString()))
		connection.send(
		    message.createReply(QVariant::fromValue(QDBusVariant(all.value(in[1].toString())))));
	else
		connection.send(
		    message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
}

// An object on the bus: Qt may hand a call to any thread; each is answered
// from the Qt thread, where the menus and the icons live.
class ExportedObject : public QDBusVirtualObject
{
public:
	bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
	{
		if (answer_introspection(this, message, connection))
			return true;
		message.setDelayedReply(true);
		on_thread_of(this, [this, message, connection] {
			if (message.interface() == QLatin1String(kPropertiesInterface))
				answer_properties(message, connection, _Properties());
			else {
				QDBusConnection(connection).send(_Call(message));
				_Replied();
			}
		});
		return true;
	}

	// The connection the object is exported on; until then it signals
	// nothing.
	void SetConnection(const QString& name) { fConnectionName = name; }

protected:
	void _Send(const QDBusMessage& message) const
	{
		if (!fConnectionName.isEmpty())
			QDBusConnection(fConnectionName).send(message);
	}

private:
	virtual QVariantMap _Properties() const = 0;
	// The answer to a method call of the object's own interface.
	virtual QDBusMessage _Call(const QDBusMessage& message) = 0;
	// What follows the answer on the bus.
	virtual void _Replied() {}

	QString fConnectionName;
};

#pragma mark - The exported menu

// Stable numbers for a menu's actions, which dbusmenu names them by; 0 is
// the menu itself.
class DBusMenuIds
{
public:
	int IdOf(QAction* action)
	{
		auto found = fIds.find(action);
		if (found != fIds.end() && ActionOf(found->second) == action)
			return found->second;
		int id = fNext++;
		fIds[action] = id;
		fActions[id] = action;
		return id;
	}

	QAction* ActionOf(int id) const
	{
		auto found = fActions.find(id);
		return found == fActions.end() ? NULL : found->second.data();
	}

	// Forgets the actions that are gone; a new action at an old one's
	// address gets a number of its own.
	void Prune()
	{
		for (auto it = fActions.begin(); it != fActions.end();) {
			if (it->second.isNull())
				it = fActions.erase(it);
			else
				++it;
		}
		for (auto it = fIds.begin(); it != fIds.end();) {
			if (ActionOf(it->second) != it->first)
				it = fIds.erase(it);
			else
				++it;
		}
	}

private:
	std::map<const QAction*, int> fIds;
	std::map<int, QPointer<QAction>> fActions;
	int fNext = 1;
};

// What Qt shows of a label ("&&" for a plain "&") as dbusmenu wants it:
// there "_" marks the access key, and "__" is a plain "_".
static QString dbusmenu_label(const QString& text)
{
	QString plain = text;
	plain.replace(QLatin1String("&&"), QLatin1String("&"));
	plain.replace(QLatin1Char('_'), QLatin1String("__"));
	return plain;
}

static QVariantMap properties_of(QAction* action, bool inRadioRun)
{
	QVariantMap properties;
	if (action->isSeparator()) {
		properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
		return properties;
	}
	properties.insert(QStringLiteral("label"), dbusmenu_label(action->text()));
	if (!action->isEnabled())
		properties.insert(QStringLiteral("enabled"), false);
	if (!action->isVisible())
		properties.insert(QStringLiteral("visible"), false);
	if (action->menu() != NULL)
		properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
	else if (action->actionGroup() != NULL && inRadioRun) {
		properties.insert(QStringLiteral("toggle-type"), QStringLiteral("radio"));
		properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
	} else if (action->isCheckable() && action->isChecked()) {
		properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
		properties.insert(QStringLiteral("toggle-state"), 1);
	}
	return properties;
}

// A Be menu in radio mode marks one of its items; a tray draws an empty mark
// beside every radio item. So only the choices, the run of items before the
// menu's first separator, are radio items; what follows a separator (a
// command such as "Scan...") is a plain item.
// `unsent` collects the submenus whose children the depth left out.
static DBusMenuLayout layout_of(QMenu* menu, int id, int depth, DBusMenuIds* ids,
                                std::vector<int>* unsent = NULL)
{
	DBusMenuLayout layout;
	layout.id = id;
	layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
	if (menu == NULL)
		return layout;
	if (depth == 0) {
		if (unsent != NULL && !menu->actions().isEmpty())
			unsent->push_back(id);
		return layout;
	}
	bool inRadioRun = true;
	for (QAction* action : menu->actions()) {
		if (action->isSeparator())
			inRadioRun = false;
		int childId = ids->IdOf(action);
		DBusMenuLayout child;
		if (action->menu() != NULL)
			child = layout_of(action->menu(), childId, depth - 1, ids, unsent);
		child.id = childId;
		child.properties = properties_of(action, inRadioRun);
		layout.children.append(child);
	}
	return layout;
}

// Whether the action comes before its menu's first separator.
static bool in_radio_run(QAction* action)
{
	for (QObject* object : action->associatedObjects()) {
		QMenu* menu = qobject_cast<QMenu*>(object);
		if (menu == NULL || menu->menuAction() == action)
			continue;
		for (QAction* sibling : menu->actions()) {
			if (sibling == action)
				return true;
			if (sibling->isSeparator())
				return false;
		}
	}
	return true;
}

static ExportedMenuEntry exported_entry(const DBusMenuLayout& layout)
{
	ExportedMenuEntry entry;
	entry.id = layout.id;
	entry.properties = layout.properties;
	for (const DBusMenuLayout& child : layout.children)
		entry.children.push_back(exported_entry(child));
	return entry;
}

ExportedMenuEntry ExportMenuLayout(QMenu* menu)
{
	DBusMenuIds ids;
	return exported_entry(layout_of(menu, 0, -1, &ids));
}

// com.canonical.dbusmenu at /MenuBar.
class DBusMenuObject : public ExportedObject
{
public:
	DBusMenuObject() : fRevision(1) {}

	void SetMenu(QMenu* menu)
	{
		fMenu = menu;
		Changed();
	}

	void Changed()
	{
		fIds.Prune();
		fRevision++;
		QDBusMessage signal =
		    QDBusMessage::createSignal(QLatin1String(kMenuPath), QLatin1String(kMenuInterface),
		                               QStringLiteral("LayoutUpdated"));
		signal << uint(fRevision) << 0;
		_Send(signal);
	}

	QString introspect(const QString&) const override
	{
		return QStringLiteral(
		    "<interface name=\"com.canonical.dbusmenu\">"
		    "<property name=\"Version\" type=\"u\" access=\"read\"/>"
		    "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
		    "<property name=\"Status\" type=\"s\" access=\"read\"/>"
		    "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
		    "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"i\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
		    "<arg type=\"u\" direction=\"out\"/><arg type=\"(ia{sv}av)\" direction=\"out\"/>"
		    "</method>"
		    "<method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/>"
		    "<arg type=\"as\" direction=\"in\"/><arg type=\"a(ia{sv})\" direction=\"out\"/>"
		    "</method>"
		    "<method name=\"GetProperty\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"s\" direction=\"in\"/><arg type=\"v\" direction=\"out\"/></method>"
		    "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"s\" direction=\"in\"/><arg type=\"v\" direction=\"in\"/>"
		    "<arg type=\"u\" direction=\"in\"/></method>"
		    "<method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/>"
		    "<arg type=\"ai\" direction=\"out\"/></method>"
		    "<method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"b\" direction=\"out\"/></method>"
		    "<method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/>"
		    "<arg type=\"ai\" direction=\"out\"/><arg type=\"ai\" direction=\"out\"/></method>"
		    "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\"/>"
		    "<arg type=\"a(ias)\"/></signal>"
		    "<signal name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal>"
		    "<signal name=\"ItemActivationRequested\"><arg type=\"i\"/><arg type=\"u\"/></signal>"
		    "</interface>");
	}

private:
	QDBusMessage _Call(const QDBusMessage& message) override
	{
		const QString member = message.member();
		const QVariantList in = message.arguments();
		QVariantList out;
		if (member == QLatin1String("GetLayout") && in.size() == 3) {
			int parent = in[0].toInt();
			int depth = in[1].toInt();
			QAction* action = parent == 0 ? NULL : fIds.ActionOf(parent);
			QMenu* menu = parent == 0 ? fMenu.data() : (action != NULL ? action->menu() : NULL);
			if (parent != 0 && menu == NULL) {
				return message.createErrorReply(QDBusError::InvalidArgs,
				                                QStringLiteral("no such submenu"));
			}
			out << uint(fRevision)
			    << QVariant::fromValue(layout_of(menu, parent, depth, &fIds, &fUnsent));
		} else if (member == QLatin1String("GetGroupProperties") && in.size() == 2) {
			DBusMenuPropertiesList list;
			for (int id : qdbus_cast<QList<int>>(in[0])) {
				QAction* action = fIds.ActionOf(id);
				if (id == 0)
					list.append(DBusMenuProperties{0, layout_of(NULL, 0, 0, &fIds).properties});
				else if (action != NULL)
					list.append(
					    DBusMenuProperties{id, properties_of(action, in_radio_run(action))});
			}
			out << QVariant::fromValue(list);
		} else if (member == QLatin1String("GetProperty") && in.size() == 2) {
			QAction* action = fIds.ActionOf(in[0].toInt());
			QVariantMap properties =
			    action != NULL ? properties_of(action, in_radio_run(action)) : QVariantMap();
			out << QVariant::fromValue(QDBusVariant(properties.value(in[1].toString())));
		} else if (member == QLatin1String("Event") && in.size() == 4) {
			_Event(in[0].toInt(), in[1].toString());
		} else if (member == QLatin1String("EventGroup") && in.size() == 1) {
			QList<int> unknown;
			const QDBusArgument events = in[0].value<QDBusArgument>();
			events.beginArray();
			while (!events.atEnd()) {
				int id;
				QString event;
				QDBusVariant data;
				uint timestamp;
				events.beginStructure();
				events >> id >> event >> data >> timestamp;
				events.endStructure();
				if (id != 0 && fIds.ActionOf(id) == NULL)
					unknown.append(id);
				else
					_Event(id, event);
			}
			events.endArray();
			out << QVariant::fromValue(unknown);
		} else if (member == QLatin1String("AboutToShow")) {
			out << false;
		} else if (member == QLatin1String("AboutToShowGroup")) {
			out << QVariant::fromValue(QList<int>()) << QVariant::fromValue(QList<int>());
		} else {
			return message.createErrorReply(QDBusError::UnknownMethod,
			                                QStringLiteral("no such method"));
		}
		return message.createReply(out);
	}

	// KDE's tray asks for one level at a time and fills a submenu only once
	// it opens, answering too late for that opening: a layout that left
	// submenus out is followed by their notices, which has it fetch them now.
	void _Replied() override
	{
		std::vector<int> unsent;
		unsent.swap(fUnsent);
		for (int id : unsent) {
			QDBusMessage signal =
			    QDBusMessage::createSignal(QLatin1String(kMenuPath), QLatin1String(kMenuInterface),
			                               QStringLiteral("LayoutUpdated"));
			signal << uint(fRevision) << id;
			_Send(signal);
		}
	}

	void _Event(int id, const QString& event)
	{
		if (event != QLatin1String("clicked"))
			return;
		QAction* action = fIds.ActionOf(id);
		// A submenu's title chooses nothing.
		if (action != NULL && action->menu() == NULL && action->isEnabled() &&
		    !action->isSeparator())
			action->trigger();
	}

	QVariantMap _Properties() const override
	{
		QVariantMap properties;
		properties.insert(QStringLiteral("Version"), uint(3));
		properties.insert(QStringLiteral("TextDirection"), QStringLiteral("ltr"));
		properties.insert(QStringLiteral("Status"), QStringLiteral("normal"));
		properties.insert(QStringLiteral("IconThemePath"), QStringList());
		return properties;
	}

	QPointer<QMenu> fMenu;
	DBusMenuIds fIds;
	uint fRevision;
	std::vector<int> fUnsent;
};

#pragma mark - The item

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class StatusNotifierObject : public ExportedObject
{
public:
	StatusNotifierObject(const QString& title, const QImage& image,
	                     QtStatusNotifierItem::ActivateHook activate)
	    : fTitle(title), fImage(image), fActivate(std::move(activate))
	{
	}

	void SetIcon(const QImage& image)
	{
		fImage = image;
		_Signal("NewIcon");
	}

	void SetTitle(const QString& title)
	{
		if (title == fTitle)
			return;
		fTitle = title;
		_Signal("NewTitle");
		_Signal("NewToolTip");
	}

	QString introspect(const QString&) const override
	{
		return QStringLiteral(
		    "<interface name=\"org.kde.StatusNotifierItem\">"
		    "<property name=\"Category\" type=\"s\" access=\"read\"/>"
		    "<property name=\"Id\" type=\"s\" access=\"read\"/>"
		    "<property name=\"Title\" type=\"s\" access=\"read\"/>"
		    "<property name=\"Status\" type=\"s\" access=\"read\"/>"
		    "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
		    "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
		    "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
		    "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
		    "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
		    "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
		    "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
		    "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
		    "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
		    "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
		    "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
		    "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
		    "<method name=\"ContextMenu\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"i\" direction=\"in\"/></method>"
		    "<method name=\"Activate\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"i\" direction=\"in\"/></method>"
		    "<method name=\"SecondaryActivate\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"i\" direction=\"in\"/></method>"
		    "<method name=\"Scroll\"><arg type=\"i\" direction=\"in\"/>"
		    "<arg type=\"s\" direction=\"in\"/></method>"
		    "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/>"
		    "<signal name=\"NewAttentionIcon\"/><signal name=\"NewOverlayIcon\"/>"
		    "<signal name=\"NewToolTip\"/><signal name=\"NewStatus\"><arg type=\"s\"/></signal>"
		    "</interface>");
	}

private:
	QDBusMessage _Call(const QDBusMessage& message) override
	{
		const QString member = message.member();
		const QVariantList in = message.arguments();
		QVariantList out;
		if (member == QLatin1String("Activate")) {
			// The item is a menu (ItemIsMenu). A tray that activates it all the
			// same (KDE's) shows the menu when activating fails; one that
			// heeds ItemIsMenu never asks.
			return message.createErrorReply(QDBusError::NotSupported,
			                                QStringLiteral("the item is a menu: show its Menu"));
		}
		if (member == QLatin1String("ContextMenu") ||
		    member == QLatin1String("SecondaryActivate")) {
			Qt::MouseButton button =
			    member == QLatin1String("ContextMenu") ? Qt::RightButton : Qt::MiddleButton;
			QPoint where(in.size() == 2 ? in[0].toInt() : 0, in.size() == 2 ? in[1].toInt() : 0);
			if (fActivate)
				fActivate(button, where);
		} else if (member == QLatin1String("Scroll")) {
			// Nothing scrolls.
		} else {
			return message.createErrorReply(QDBusError::UnknownMethod,
			                                QStringLiteral("no such method"));
		}
		return message.createReply(out);
	}

	QVariantMap _Properties() const override
	{
		NotifierToolTip tip;
		tip.title = fTitle;
		QVariantMap properties;
		properties.insert(QStringLiteral("Category"), QStringLiteral("Hardware"));
		properties.insert(QStringLiteral("Id"), fTitle.toLower());
		properties.insert(QStringLiteral("Title"), fTitle);
		properties.insert(QStringLiteral("Status"), QStringLiteral("Active"));
		properties.insert(QStringLiteral("WindowId"), 0);
		properties.insert(QStringLiteral("IconName"), QString());
		properties.insert(QStringLiteral("IconThemePath"), QString());
		properties.insert(QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps_of(fImage)));
		properties.insert(QStringLiteral("OverlayIconName"), QString());
		properties.insert(QStringLiteral("OverlayIconPixmap"),
		                  QVariant::fromValue(NotifierPixmaps()));
		properties.insert(QStringLiteral("AttentionIconName"), QString());
		properties.insert(QStringLiteral("AttentionIconPixmap"),
		                  QVariant::fromValue(NotifierPixmaps()));
		properties.insert(QStringLiteral("AttentionMovieName"), QString());
		properties.insert(QStringLiteral("ToolTip"), QVariant::fromValue(tip));
		properties.insert(QStringLiteral("ItemIsMenu"), true);
		properties.insert(QStringLiteral("Menu"),
		                  QVariant::fromValue(QDBusObjectPath(QLatin1String(kMenuPath))));
		return properties;
	}

	void _Signal(const char* name)
	{
		QDBusMessage signal = QDBusMessage::createSignal(
		    QLatin1String(kItemPath), QLatin1String(kItemInterface), QLatin1String(name));
		_Send(signal);
	}

	QString fTitle;
	QImage fImage;
	QtStatusNotifierItem::ActivateHook fActivate;
};

#pragma mark - QtStatusNotifierItem

QtStatusNotifierItem::QtStatusNotifierItem(const QString& title, const QImage& image,
                                           ActivateHook activate)
    : fConnected(false), fExported(false)
{
	register_types();
	static std::atomic<int> sNext(1);
	int number = sNext++;
	fConnectionName = QStringLiteral("velarion-status-notifier-%1").arg(number);
	// The name that trays expect of an item: org.kde.StatusNotifierItem-PID-ID.
	fServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(number);
	// A connection of its own: each item has its objects at the paths that
	// trays look for, and the watcher sees the item go when it closes.
	fItem = std::make_unique<StatusNotifierObject>(title, image, std::move(activate));
	fMenu = std::make_unique<DBusMenuObject>();
	if (!desktop_platform())
		return;
	QDBusConnection bus =
	    QDBusConnection::connectToBus(QDBusConnection::SessionBus, fConnectionName);
	fConnected = true;
	if (!bus.isConnected())
		return;
	fExported = bus.registerVirtualObject(QLatin1String(kItemPath), fItem.get()) &&
	            bus.registerVirtualObject(QLatin1String(kMenuPath), fMenu.get()) &&
	            bus.registerService(fServiceName);
	if (fExported) {
		fItem->SetConnection(fConnectionName);
		fMenu->SetConnection(fConnectionName);
		Register();
	}
}

QtStatusNotifierItem::~QtStatusNotifierItem()
{
	if (!fConnected)
		return;
	QDBusConnection bus(fConnectionName);
	if (bus.isConnected()) {
		bus.unregisterObject(QLatin1String(kItemPath));
		bus.unregisterObject(QLatin1String(kMenuPath));
		bus.unregisterService(fServiceName);
	}
	QDBusConnection::disconnectFromBus(fConnectionName);
}

bool QtStatusNotifierItem::IsExported() const
{
	return fExported;
}

QString QtStatusNotifierItem::ServiceName() const
{
	return fServiceName;
}

void QtStatusNotifierItem::SetIcon(const QImage& image)
{
	fItem->SetIcon(image);
}

void QtStatusNotifierItem::SetTitle(const QString& title)
{
	fItem->SetTitle(title);
}

void QtStatusNotifierItem::SetMenu(QMenu* menu)
{
	fMenu->SetMenu(menu);
}

void QtStatusNotifierItem::MenuChanged()
{
	fMenu->Changed();
}

void QtStatusNotifierItem::Register()
{
	if (!fExported)
		return;
	QDBusMessage call = QDBusMessage::createMethodCall(
	    QLatin1String(kStatusNotifierWatcher), QStringLiteral("/StatusNotifierWatcher"),
	    QLatin1String(kStatusNotifierWatcher), QStringLiteral("RegisterStatusNotifierItem"));
	call << fServiceName;
	// Never waited for: a watcher that is not there simply does not answer.
	QDBusConnection(fConnectionName).send(call);
}

} // namespace BPrivate
