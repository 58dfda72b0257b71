#include "QtStatusNotifier.h"

#include <atomic>
#include <map>

#include <QAction>
#include <QActionGroup>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMenu>
#include <QtEndian>

#include "DesktopInternal.h"
#include "QtStatusNotifierObjects.h"
#include "dbusmenu_adaptor.h"
#include "statusnotifieritem_adaptor.h"

namespace BPrivate {

#pragma mark - The wire forms

QDBusArgument& operator<<(QDBusArgument& argument, const NotifierPixmap& pixmap)
{
	argument.beginStructure();
	argument << pixmap.width << pixmap.height << pixmap.argb;
	argument.endStructure();
	return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierPixmap& pixmap)
{
	argument.beginStructure();
	argument >> pixmap.width >> pixmap.height >> pixmap.argb;
	argument.endStructure();
	return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const NotifierToolTip& tip)
{
	argument.beginStructure();
	argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
	argument.endStructure();
	return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierToolTip& tip)
{
	argument.beginStructure();
	argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
	argument.endStructure();
	return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout)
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

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout)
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

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuProperties& entry)
{
	argument.beginStructure();
	argument << entry.id << entry.properties;
	argument.endStructure();
	return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuProperties& entry)
{
	argument.beginStructure();
	argument >> entry.id >> entry.properties;
	argument.endStructure();
	return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuRemoved& entry)
{
	argument.beginStructure();
	argument << entry.id << entry.names;
	argument.endStructure();
	return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuRemoved& entry)
{
	argument.beginStructure();
	argument >> entry.id >> entry.names;
	argument.endStructure();
	return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event)
{
	argument.beginStructure();
	argument << event.id << event.event << event.data << event.timestamp;
	argument.endStructure();
	return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event)
{
	argument.beginStructure();
	argument >> event.id >> event.event >> event.data >> event.timestamp;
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
	qDBusRegisterMetaType<DBusMenuRemoved>();
	qDBusRegisterMetaType<DBusMenuRemovedList>();
	qDBusRegisterMetaType<DBusMenuEvent>();
	qDBusRegisterMetaType<DBusMenuEventList>();
	// The adaptors name the lists as the descriptions do; Qt's D-Bus finds a
	// method's types by those names.
	qRegisterMetaType<NotifierPixmaps>("BPrivate::NotifierPixmaps");
	qRegisterMetaType<DBusMenuPropertiesList>("BPrivate::DBusMenuPropertiesList");
	qRegisterMetaType<DBusMenuRemovedList>("BPrivate::DBusMenuRemovedList");
	qRegisterMetaType<DBusMenuEventList>("BPrivate::DBusMenuEventList");
}

static const char kItemPath[] = "/StatusNotifierItem";
static const char kMenuPath[] = "/MenuBar";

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

#pragma mark - The exported menu

int DBusMenuIds::IdOf(QAction* action)
{
	auto found = fIds.find(action);
	if (found != fIds.end() && ActionOf(found->second) == action)
		return found->second;
	int id = fNext++;
	fIds[action] = id;
	fActions[id] = action;
	return id;
}

QAction* DBusMenuIds::ActionOf(int id) const
{
	auto found = fActions.find(id);
	return found == fActions.end() ? NULL : found->second.data();
}

void DBusMenuIds::Prune()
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

// What Qt shows of a label ("&&" for a plain "&") as dbusmenu wants it:
// there "_" marks the access key, and "__" is a plain "_".
static QString dbusmenu_label(const QString& text)
{
	// The two marks do not interfere, so "Save && quit_now" becomes "Save & quit__now".
	QString plain = text;
	plain.replace(QLatin1String("&&"), QLatin1String("&"));
	plain.replace(QLatin1Char('_'), QLatin1String("__"));
	return plain;
}

// Describes one action in dbusmenu's properties. What equals the protocol's default, enabled and
// visible, is left out; a missing "enabled" means true.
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
	// The submenu test comes first, so an entry that opens a menu carries no mark. A radio item
	// sends its state as 0 or 1, whereas another checkable item is marked just while it is checked
	// and is a plain item otherwise.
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
		// The menu that an action opens is not the menu that it stands in, so it is passed over.
		if (menu == NULL || menu->menuAction() == action)
			continue;
		for (QAction* sibling : menu->actions()) {
			if (sibling == action)
				return true;
			if (sibling->isSeparator())
				return false;
		}
	}
	// An action that stands in no menu counts as a choice; properties_of still wants an action
	// group before it makes it a radio item.
	return true;
}

// Copies the wire form, level by level, into the plain type of the header, which knows nothing of
// D-Bus.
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
	// A table of its own, so the numbers start at 1 on each call and follow the walk: a submenu in
	// first place gets 1, its only item 2, and the item after the submenu 3. They are unrelated to
	// the numbers that a tray sees.
	DBusMenuIds ids;
	return exported_entry(layout_of(menu, 0, -1, &ids));
}

DBusMenuObject::DBusMenuObject() : fRevision(1)
{
	new DbusmenuAdaptor(this);
}

void DBusMenuObject::SetMenu(QMenu* menu)
{
	fMenu = menu;
	Changed();
}

void DBusMenuObject::Changed()
{
	fIds.Prune();
	fRevision++;
	Q_EMIT LayoutUpdated(fRevision, 0);
}

uint DBusMenuObject::GetLayout(int parentId, int recursionDepth, const QStringList&,
                               DBusMenuLayout& layout)
{
	QAction* action = parentId == 0 ? NULL : fIds.ActionOf(parentId);
	QMenu* menu = parentId == 0 ? fMenu.data() : (action != NULL ? action->menu() : NULL);
	if (parentId != 0 && menu == NULL) {
		sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such submenu"));
		return 0;
	}
	std::vector<int> unsent;
	layout = layout_of(menu, parentId, recursionDepth, &fIds, &unsent);
	// KDE's tray asks for one level at a time and fills a submenu only once
	// it opens, answering too late for that opening: a layout that left
	// submenus out is followed, once it is sent, by their notices, which has
	// it fetch them now.
	if (!unsent.empty()) {
		QMetaObject::invokeMethod(
		    this,
		    [this, unsent, revision = fRevision] {
			    for (int id : unsent)
				    Q_EMIT LayoutUpdated(revision, id);
		    },
		    Qt::QueuedConnection);
	}
	return fRevision;
}

DBusMenuPropertiesList DBusMenuObject::GetGroupProperties(const QList<int>& ids, const QStringList&)
{
	DBusMenuPropertiesList list;
	for (int id : ids) {
		QAction* action = fIds.ActionOf(id);
		if (id == 0)
			list.append(DBusMenuProperties{0, layout_of(NULL, 0, 0, &fIds).properties});
		else if (action != NULL)
			list.append(DBusMenuProperties{id, properties_of(action, in_radio_run(action))});
	}
	return list;
}

QDBusVariant DBusMenuObject::GetProperty(int id, const QString& name)
{
	QAction* action = fIds.ActionOf(id);
	QVariantMap properties =
	    action != NULL ? properties_of(action, in_radio_run(action)) : QVariantMap();
	return QDBusVariant(properties.value(name));
}

void DBusMenuObject::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
	_Clicked(id, eventId);
}

QList<int> DBusMenuObject::EventGroup(const DBusMenuEventList& events)
{
	QList<int> unknown;
	for (const DBusMenuEvent& event : events) {
		if (event.id != 0 && fIds.ActionOf(event.id) == NULL)
			unknown.append(event.id);
		else
			_Clicked(event.id, event.event);
	}
	return unknown;
}

bool DBusMenuObject::AboutToShow(int)
{
	return false;
}

QList<int> DBusMenuObject::AboutToShowGroup(const QList<int>&, QList<int>& idErrors)
{
	idErrors.clear();
	return QList<int>();
}

void DBusMenuObject::_Clicked(int id, const QString& event)
{
	if (event != QLatin1String("clicked"))
		return;
	QAction* action = fIds.ActionOf(id);
	// A submenu's title chooses nothing.
	if (action != NULL && action->menu() == NULL && action->isEnabled() && !action->isSeparator())
		action->trigger();
}

#pragma mark - The item

StatusNotifierObject::StatusNotifierObject(const QString& title, const QImage& image,
                                           QtStatusNotifierItem::ActivateHook activate)
    : fTitle(title), fImage(image), fActivate(std::move(activate))
{
	new StatusNotifierItemAdaptor(this);
}

void StatusNotifierObject::SetIcon(const QImage& image)
{
	fImage = image;
	Q_EMIT NewIcon();
}

void StatusNotifierObject::SetTitle(const QString& title)
{
	if (title == fTitle)
		return;
	fTitle = title;
	Q_EMIT NewTitle();
	Q_EMIT NewToolTip();
}

void StatusNotifierObject::SetToolTip(const QString& text)
{
	if (text == fToolTipText)
		return;
	fToolTipText = text;
	Q_EMIT NewToolTip();
}

NotifierPixmaps StatusNotifierObject::IconPixmap() const
{
	return pixmaps_of(fImage);
}

NotifierToolTip StatusNotifierObject::ToolTip() const
{
	NotifierToolTip tip;
	tip.title = fTitle;
	// Trays read the text as markup, which a drive's name must not make;
	// a line break stays one in both markups and in plain text.
	tip.text = fToolTipText.toHtmlEscaped();
	return tip;
}

QDBusObjectPath StatusNotifierObject::Menu() const
{
	return QDBusObjectPath(QLatin1String(kMenuPath));
}

void StatusNotifierObject::ContextMenu(int x, int y)
{
	if (fActivate)
		fActivate(Qt::RightButton, QPoint(x, y));
}

void StatusNotifierObject::Activate(int, int)
{
	// The item is a menu (ItemIsMenu). A tray that activates it all the
	// same (KDE's) shows the menu when activating fails; one that heeds
	// ItemIsMenu never asks.
	if (calledFromDBus())
		sendErrorReply(QDBusError::NotSupported,
		               QStringLiteral("the item is a menu: show its Menu"));
}

void StatusNotifierObject::SecondaryActivate(int x, int y)
{
	if (fActivate)
		fActivate(Qt::MiddleButton, QPoint(x, y));
}

void StatusNotifierObject::Scroll(int, const QString&)
{
	// Nothing scrolls.
}

#pragma mark - QtStatusNotifierItem

QtStatusNotifierItem::QtStatusNotifierItem(const QString& title, const QImage& image,
                                           ActivateHook activate)
    : fConnected(false), fExported(false)
{
	register_types();
	static std::atomic<int> sNext(1);
	int number = sNext++;
	fConnectionName = QStringLiteral("velarion-status-notifier-%1").arg(number);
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
	// The item is known by the connection's unique name, not by a name of
	// the org.kde.StatusNotifierItem-PID-ID kind: a tray given such a name
	// also watches it, and GNOME's AppIndicator extension, when that watch
	// first answers after the item's properties came, forgets the item's Id
	// and Menu and drops the item on reading them again. Every watcher takes
	// a unique name, and one that finds the item by looking through the bus
	// then knows it by the same name as one it was told of.
	fServiceName = bus.baseService();
	fExported =
	    bus.registerObject(QLatin1String(kItemPath), fItem.get(),
	                       QDBusConnection::ExportAdaptors) &&
	    bus.registerObject(QLatin1String(kMenuPath), fMenu.get(), QDBusConnection::ExportAdaptors);
	if (fExported) {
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

void QtStatusNotifierItem::SetToolTip(const QString& text)
{
	fItem->SetToolTip(text);
}

void QtStatusNotifierItem::SetMenu(QMenu* menu)
{
	fMenu->SetMenu(menu);
}

void QtStatusNotifierItem::MenuChanged()
{
	fMenu->Changed();
}

// May be called again whenever a watcher appears; an item that is not exported has nothing to
// announce.
void QtStatusNotifierItem::Register()
{
	if (!fExported)
		return;
	// The watcher's service and its interface bear the same name, hence the constant twice.
	QDBusMessage call = QDBusMessage::createMethodCall(
	    QLatin1String(kStatusNotifierWatcher), QStringLiteral("/StatusNotifierWatcher"),
	    QLatin1String(kStatusNotifierWatcher), QStringLiteral("RegisterStatusNotifierItem"));
	call << fServiceName;
	// Never waited for: a watcher that is not there simply does not answer.
	QDBusConnection(fConnectionName).send(call);
}

} // namespace BPrivate
