#ifndef _BE_DESKBAR_QT_QT_STATUS_NOTIFIER_OBJECTS_H
#define _BE_DESKBAR_QT_QT_STATUS_NOTIFIER_OBJECTS_H

// The objects that a StatusNotifierItem puts on the session bus, behind the
// adaptors that qdbusxml2cpp makes from dbus/*.xml: the item at
// /StatusNotifierItem and its menu at /MenuBar. Calls reach them on the Qt
// thread, where the menus and the icons live.

#include <map>
#include <vector>

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "QtStatusNotifier.h"

class QAction;
class QMenu;

namespace BPrivate {

// The wire forms of the interfaces' own types.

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

// (ias): an entry and the properties it no longer has.
struct DBusMenuRemoved
{
	int id = 0;
	QStringList names;
};
using DBusMenuRemovedList = QList<DBusMenuRemoved>;

// (isvu): an event on an entry, as EventGroup gets them.
struct DBusMenuEvent
{
	int id = 0;
	QString event;
	// Never empty: Qt takes the type's D-Bus signature from a default value,
	// and an empty variant has none.
	QDBusVariant data = QDBusVariant(0);
	uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& argument, const NotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const NotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierToolTip& tip);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuProperties& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuProperties& entry);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRemoved& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRemoved& entry);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

// Stable numbers for a menu's actions, which dbusmenu names them by; 0 is
// the menu itself.
class DBusMenuIds
{
public:
	int IdOf(QAction* action);
	QAction* ActionOf(int id) const;
	// Forgets the actions that are gone; a new action at an old one's
	// address gets a number of its own.
	void Prune();

private:
	std::map<const QAction*, int> fIds;
	std::map<int, QPointer<QAction>> fActions;
	int fNext = 1;
};

// com.canonical.dbusmenu at /MenuBar.
class DBusMenuObject : public QObject, protected QDBusContext
{
	Q_OBJECT
	Q_PROPERTY(uint Version READ Version)
	Q_PROPERTY(QString TextDirection READ TextDirection)
	Q_PROPERTY(QString Status READ Status)
	Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
	DBusMenuObject();

	void SetMenu(QMenu* menu);
	// The menu changed: the tray fetches it again.
	void Changed();

	uint Version() const { return 3; }
	QString TextDirection() const { return QStringLiteral("ltr"); }
	QString Status() const { return QStringLiteral("normal"); }
	QStringList IconThemePath() const { return QStringList(); }

	// The interface's methods, as its adaptor calls them.
	uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
	               DBusMenuLayout& layout);
	DBusMenuPropertiesList GetGroupProperties(const QList<int>& ids,
	                                          const QStringList& propertyNames);
	QDBusVariant GetProperty(int id, const QString& name);
	void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
	QList<int> EventGroup(const DBusMenuEventList& events);
	bool AboutToShow(int id);
	QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
	void ItemActivationRequested(int id, uint timestamp);
	void ItemsPropertiesUpdated(BPrivate::DBusMenuPropertiesList updatedProps,
	                            BPrivate::DBusMenuRemovedList removedProps);
	void LayoutUpdated(uint revision, int parent);

private:
	void _Clicked(int id, const QString& event);

	QPointer<QMenu> fMenu;
	DBusMenuIds fIds;
	uint fRevision;
};

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class StatusNotifierObject : public QObject, protected QDBusContext
{
	Q_OBJECT
	Q_PROPERTY(QString Category READ Category)
	Q_PROPERTY(QString Id READ Id)
	Q_PROPERTY(QString Title READ Title)
	Q_PROPERTY(QString Status READ Status)
	Q_PROPERTY(int WindowId READ WindowId)
	Q_PROPERTY(QString IconName READ NoName)
	Q_PROPERTY(QString IconThemePath READ NoName)
	Q_PROPERTY(BPrivate::NotifierPixmaps IconPixmap READ IconPixmap)
	Q_PROPERTY(QString OverlayIconName READ NoName)
	Q_PROPERTY(BPrivate::NotifierPixmaps OverlayIconPixmap READ NoPixmaps)
	Q_PROPERTY(QString AttentionIconName READ NoName)
	Q_PROPERTY(BPrivate::NotifierPixmaps AttentionIconPixmap READ NoPixmaps)
	Q_PROPERTY(QString AttentionMovieName READ NoName)
	Q_PROPERTY(BPrivate::NotifierToolTip ToolTip READ ToolTip)
	Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
	Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
	StatusNotifierObject(const QString& title, const QImage& image,
	                     QtStatusNotifierItem::ActivateHook activate);

	void SetIcon(const QImage& image);
	void SetTitle(const QString& title);
	void SetToolTip(const QString& text);

	QString Category() const { return QStringLiteral("Hardware"); }
	QString Id() const { return fTitle.toLower(); }
	QString Title() const { return fTitle; }
	QString Status() const { return QStringLiteral("Active"); }
	int WindowId() const { return 0; }
	NotifierPixmaps IconPixmap() const;
	NotifierToolTip ToolTip() const;
	// The item is a menu: the tray shows it for either button.
	bool ItemIsMenu() const { return true; }
	QDBusObjectPath Menu() const;
	// What the item has none of: icons by name, overlays, attention.
	QString NoName() const { return QString(); }
	NotifierPixmaps NoPixmaps() const { return NotifierPixmaps(); }

	// The interface's methods, as its adaptor calls them.
	void ContextMenu(int x, int y);
	void Activate(int x, int y);
	void SecondaryActivate(int x, int y);
	void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
	void NewTitle();
	void NewIcon();
	void NewAttentionIcon();
	void NewOverlayIcon();
	void NewToolTip();
	void NewStatus(const QString& status);

private:
	QString fTitle;
	QString fToolTipText;
	QImage fImage;
	QtStatusNotifierItem::ActivateHook fActivate;
};

} // namespace BPrivate

Q_DECLARE_METATYPE(BPrivate::NotifierPixmap)
Q_DECLARE_METATYPE(BPrivate::NotifierToolTip)
Q_DECLARE_METATYPE(BPrivate::DBusMenuLayout)
Q_DECLARE_METATYPE(BPrivate::DBusMenuProperties)
Q_DECLARE_METATYPE(BPrivate::DBusMenuRemoved)
Q_DECLARE_METATYPE(BPrivate::DBusMenuEvent)

#endif
