#ifndef _BE_DESKBAR_QT_QT_STATUS_NOTIFIER_H
#define _BE_DESKBAR_QT_QT_STATUS_NOTIFIER_H

// One shelf item as a StatusNotifierItem, the tray icon of the freedesktop
// trays (KDE Plasma, waybar, GNOME's AppIndicator extension, xfce4-panel),
// with its menu exported over com.canonical.dbusmenu, so that the tray draws
// both itself. Qt's own QSystemTrayIcon decides once, at its first icon,
// whether such a tray is there and never registers again; this one registers
// whenever it is asked to (a watcher that came later, or came back), and says
// that the tray is to show the menu for either button (ItemIsMenu), so that
// no menu is ever a window of ours that a compositor would have to place.

#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariantMap>

class QMenu;

namespace BPrivate {

class StatusNotifierObject;
class DBusMenuObject;

class QtStatusNotifierItem
{
public:
	// A tray that does not draw the menu asked for a press after all.
	using ActivateHook = std::function<void(Qt::MouseButton button, QPoint screenWhere)>;

	QtStatusNotifierItem(const QString& title, const QImage& image, ActivateHook activate);
	~QtStatusNotifierItem();

	QtStatusNotifierItem(const QtStatusNotifierItem&) = delete;
	QtStatusNotifierItem& operator=(const QtStatusNotifierItem&) = delete;

	// Whether the session bus took the item.
	bool IsExported() const;
	// The bus name under which the watcher knows the item.
	QString ServiceName() const;

	void SetIcon(const QImage& image);
	void SetTitle(const QString& title);
	// What the tooltip says below the title, as plain text.
	void SetToolTip(const QString& text);
	// The menu that the tray draws; null for none. It stays the caller's, who
	// clears it here before deleting it.
	void SetMenu(QMenu* menu);
	// The menu's items changed (labels, marks, or all of them): the tray
	// fetches it again.
	void MenuChanged();

	// Tells the StatusNotifierWatcher that is on the bus now of the item.
	void Register();

private:
	QString fConnectionName;
	QString fServiceName;
	std::unique_ptr<StatusNotifierObject> fItem;
	std::unique_ptr<DBusMenuObject> fMenu;
	// Whether the item asked for a connection (only on a desktop): Qt starts
	// its D-Bus thread for that.
	bool fConnected;
	bool fExported;
};

// A menu's entries as the dbusmenu export gives them to a tray, for tests:
// each entry's properties, children one level deeper.
struct ExportedMenuEntry
{
	int id = 0;
	QVariantMap properties;
	std::vector<ExportedMenuEntry> children;
};
ExportedMenuEntry ExportMenuLayout(QMenu* menu);

} // namespace BPrivate

#endif
