#ifndef _DESKBAR_QT_SHELF_H
#define _DESKBAR_QT_SHELF_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QSystemTrayIcon;

namespace BPrivate {

class QtShelfIcon;

// The shelf's items as the desktop shows them: one tray icon each, or, where
// the desktop has no system tray, one icon each in a small frameless window,
// so that an item is never invisible. Lives on the Qt thread.
class QtShelf
{
public:
	// A press on an item: which button, the point in the item (its own
	// coordinates, 16 by 16) and the point on the screen.
	using PressHook = std::function<void(uintptr_t item, Qt::MouseButton button, QPoint itemWhere,
	                                     QPoint screenWhere)>;

	QtShelf(PressHook press, bool useTray);
	~QtShelf();

	QtShelf(const QtShelf&) = delete;
	QtShelf& operator=(const QtShelf&) = delete;

	// Shows the item with these pixels, adding it if it is new.
	void SetIcon(uintptr_t item, const QImage& image, const QString& name);
	void Remove(uintptr_t item);

	bool UsesTray() const { return fUseTray; }
	int32_t CountItems() const { return int32_t(fItems.size()); }
	// The pixels an item shows now; null when there is no such item.
	QImage Image(uintptr_t item) const;
	QSystemTrayIcon* TrayIcon(uintptr_t item) const;
	QWidget* Window() const { return fWindow.get(); }
	QWidget* IconWidget(uintptr_t item) const;

private:
	struct Item
	{
		QImage image;
		std::unique_ptr<QSystemTrayIcon> tray;
		QtShelfIcon* widget = nullptr;
	};

	void _Press(uintptr_t item, Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere);
	void _PlaceWindow();

	PressHook fPress;
	bool fUseTray;
	std::map<uintptr_t, Item> fItems;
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
