#ifndef _BE_DESKBAR_QT_QT_SHELF_H
#define _BE_DESKBAR_QT_QT_SHELF_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

struct xcb_connection_t;
class QHBoxLayout;
class QMenu;
class QSystemTrayIcon;

namespace BPrivate {

class QtShelfIcon;
class QtStatusNotifierItem;

// Qt's connection to the X server; null on any other platform.
xcb_connection_t* XConnection();

// Gives a window the X class of `program` ("velarion", "Velarion" for
// "Velarion"): Qt gives every window the host's.
void SetWindowClass(QWidget* window, const std::string& program);

// The shelf's items as the desktop shows them: one tray icon each, always
// shown, so that a tray that comes later takes them in: a StatusNotifierItem
// while a tray of that kind is there, else an XEmbed icon; and, while the
// desktop has no system tray, one icon each in a small frameless window as
// well, so that an item is never invisible. Lives on the Qt thread.
class QtShelf
{
public:
	// A press on an item: which button, the point in the item (its own
	// coordinates, 16 by 16) and the point on the screen.
	using PressHook = std::function<void(uintptr_t item, Qt::MouseButton button, QPoint itemWhere,
	                                     QPoint screenWhere)>;

	QtShelf(PressHook press, bool trayAvailable);
	~QtShelf();

	QtShelf(const QtShelf&) = delete;
	QtShelf& operator=(const QtShelf&) = delete;

	// Shows the item with these pixels, adding it if it is new; name is what
	// its tooltip says.
	void SetIcon(uintptr_t item, const QImage& image, const QString& name);
	void Remove(uintptr_t item);
	// What the item's tooltip says below its name; kept for an item that is
	// not there yet. Empty for the name alone.
	void SetToolTip(uintptr_t item, const QString& text);
	// The item's whole tooltip as a plain text: its name, then the text.
	QString ToolTip(uintptr_t item) const;
	// The menu that a tray drawing menus itself shows for the item; null for
	// none. The menu stays the caller's, who clears it here before deleting it.
	void SetContextMenu(uintptr_t item, QMenu* menu);
	// The item's menu changed: a tray that draws it fetches it again.
	void MenuChanged(uintptr_t item);
	// Whether the icons are StatusNotifierItems (a tray of that kind is there)
	// rather than XEmbed icons.
	void SetStatusNotifier(bool statusNotifier);
	// Tells a StatusNotifierWatcher that came (or came back) of each item.
	void RegisterStatusNotifiers();
	// Whether a tray shows the tray icons: without one, the window shows them.
	void SetTrayAvailable(bool available);

	bool UsesTray() const { return fTrayAvailable; }
	int32_t CountItems() const { return int32_t(fItems.size()); }
	// The pixels an item shows now; null when there is no such item.
	QImage Image(uintptr_t item) const;
	std::vector<uintptr_t> Items() const;
	// The item's XEmbed icon; null while it is a StatusNotifierItem.
	QSystemTrayIcon* TrayIcon(uintptr_t item) const;
	QtStatusNotifierItem* StatusNotifier(uintptr_t item) const;
	QWidget* Window() const { return fWindow.get(); }
	QWidget* IconWidget(uintptr_t item) const;

private:
	struct Item
	{
		QImage image;
		QString name;
		QMenu* menu = NULL;
		std::unique_ptr<QSystemTrayIcon> tray;
		std::unique_ptr<QtStatusNotifierItem> notifier;
		QtShelfIcon* widget = NULL;
	};

	void _MakeTrayIcon(uintptr_t key, Item& item);
	void _MakeStatusNotifier(uintptr_t key, Item& item);
	void _Press(uintptr_t item, Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere);
	void _UpdateWindow();
	void _ShowToolTip(uintptr_t key, Item& item);

	PressHook fPress;
	bool fTrayAvailable;
	bool fStatusNotifier;
	std::map<uintptr_t, Item> fItems;
	std::map<uintptr_t, QString> fToolTips;
	std::unique_ptr<QWidget> fWindow;
	QHBoxLayout* fLayout;
};

// One item in the shelf window.
class QtShelfIcon : public QWidget
{
public:
	using PressHook = std::function<void(Qt::MouseButton, QPoint itemWhere, QPoint screenWhere)>;

	QtShelfIcon(PressHook press, QWidget* parent);
	void SetImage(const QImage& image);

protected:
	void paintEvent(QPaintEvent* event) override;
	void mousePressEvent(QMouseEvent* event) override;

private:
	PressHook fPress;
	QImage fImage;
};

} // namespace BPrivate

#endif
