#include "QtShelf.h"

#include <cctype>
#include <cstdlib>

#include <xcb/xcb.h>

#include <QApplication>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include "QtStatusNotifier.h"

namespace BPrivate {

static const int kIconSize = 16;
static const int kShelfMargin = 3;

static const char kShelfTitle[] = "Deskbar";

xcb_connection_t* XConnection()
{
	// Other platforms (offscreen, say) may answer for X11 without a connection.
	if (QGuiApplication::platformName() != QLatin1String("xcb"))
		return NULL;
	auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
	return x11 != NULL ? x11->connection() : NULL;
}

void SetWindowClass(QWidget* window, const std::string& program)
{
	xcb_connection_t* connection = XConnection();
	if (connection == NULL || program.empty())
		return;
	std::string instance = program;
	for (char& c : instance)
		c = char(tolower((unsigned char)c));
	std::string value = instance + '\0' + program + '\0';
	xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
	                    XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(value.size()),
	                    value.data());
	xcb_flush(connection);
}

QtShelf::QtShelf(PressHook press, bool trayAvailable)
    : fPress(std::move(press)), fTrayAvailable(trayAvailable), fStatusNotifier(false), fLayout(NULL)
{
	fWindow = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
	                                                 Qt::WindowStaysOnTopHint);
	fWindow->setWindowTitle(QLatin1String(kShelfTitle));
	fLayout = new QHBoxLayout(fWindow.get());
	fLayout->setContentsMargins(kShelfMargin, kShelfMargin, kShelfMargin, kShelfMargin);
	fLayout->setSpacing(kShelfMargin);
	fLayout->setSizeConstraint(QLayout::SetFixedSize);
	// Made now, while the application is still named the Deskbar: Qt gives
	// every window the class that its first one gets.
	fWindow->winId();
}

QtShelf::~QtShelf()
{
	// The icons go before the window that holds them.
	fItems.clear();
}

void QtShelf::SetIcon(uintptr_t key, const QImage& image, const QString& name)
{
	auto [found, added] = fItems.try_emplace(key);
	Item& item = found->second;
	item.image = image;
	item.name = name;
	if (added) {
		if (fStatusNotifier)
			_MakeStatusNotifier(key, item);
		else
			_MakeTrayIcon(key, item);
		item.widget = new QtShelfIcon(
		    [this, key](Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere) {
			    _Press(key, button, itemWhere, screenWhere);
		    },
		    fWindow.get());
		fLayout->addWidget(item.widget);
		item.widget->show();
	} else {
		if (item.tray != NULL)
			item.tray->setIcon(QIcon(QPixmap::fromImage(image)));
		if (item.notifier != NULL) {
			item.notifier->SetIcon(image);
			item.notifier->SetTitle(name);
		}
	}
	_ShowToolTip(key, item);
	item.widget->SetImage(image);
	if (added)
		_UpdateWindow();
}

void QtShelf::SetToolTip(uintptr_t key, const QString& text)
{
	if (text.isEmpty())
		fToolTips.erase(key);
	else
		fToolTips[key] = text;
	auto found = fItems.find(key);
	if (found != fItems.end())
		_ShowToolTip(key, found->second);
}

QString QtShelf::ToolTip(uintptr_t key) const
{
	auto item = fItems.find(key);
	if (item == fItems.end())
		return QString();
	auto text = fToolTips.find(key);
	return text == fToolTips.end() ? item->second.name : item->second.name + '\n' + text->second;
}

void QtShelf::_ShowToolTip(uintptr_t key, Item& item)
{
	QString whole = ToolTip(key);
	if (item.tray != NULL)
		item.tray->setToolTip(whole);
	if (item.notifier != NULL) {
		auto text = fToolTips.find(key);
		item.notifier->SetToolTip(text == fToolTips.end() ? QString() : text->second);
	}
	if (item.widget != NULL)
		item.widget->setToolTip(whole);
}

void QtShelf::_MakeTrayIcon(uintptr_t key, Item& item)
{
	// An XEmbed icon docks only in an X11 tray; on Wayland Qt's would only
	// connect to a signal that the platform lacks, and warn of it.
	if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
		return;
	item.tray = std::make_unique<QSystemTrayIcon>();
	QSystemTrayIcon* tray = item.tray.get();
	QObject::connect(tray, &QSystemTrayIcon::activated, tray,
	                 [this, key, tray](QSystemTrayIcon::ActivationReason reason) {
		                 Qt::MouseButton button = Qt::NoButton;
		                 switch (reason) {
		                 case QSystemTrayIcon::Trigger:
		                 case QSystemTrayIcon::DoubleClick:
			                 button = Qt::LeftButton;
			                 break;
		                 case QSystemTrayIcon::Context:
			                 // The tray shows the item's own menu.
			                 if (tray->contextMenu() != NULL)
				                 return;
			                 button = Qt::RightButton;
			                 break;
		                 case QSystemTrayIcon::MiddleClick:
			                 button = Qt::MiddleButton;
			                 break;
		                 default:
			                 return;
		                 }
		                 // A tray reports no point within the icon; take its centre,
		                 // and the pointer for where on the screen that was.
		                 _Press(key, button, QPoint(kIconSize / 2, kIconSize / 2), QCursor::pos());
	                 });
	tray->setIcon(QIcon(QPixmap::fromImage(item.image)));
	tray->setToolTip(ToolTip(key));
	// Shown whether or not a tray is there: Qt docks it in one that appears
	// later.
	tray->show();
}

void QtShelf::_MakeStatusNotifier(uintptr_t key, Item& item)
{
	item.notifier = std::make_unique<QtStatusNotifierItem>(
	    item.name, item.image, [this, key](Qt::MouseButton button, QPoint screenWhere) {
		    // The tray was told to draw the menu for either button; one that
		    // asks for a press instead gets it where a client may place a
		    // menu of its own (X11), never where the compositor would have to
		    // (Wayland).
		    if (XConnection() == NULL)
			    return;
		    _Press(key, button, QPoint(kIconSize / 2, kIconSize / 2), screenWhere);
	    });
	item.notifier->SetMenu(item.menu);
	auto text = fToolTips.find(key);
	if (text != fToolTips.end())
		item.notifier->SetToolTip(text->second);
}

void QtShelf::Remove(uintptr_t key)
{
	auto found = fItems.find(key);
	if (found == fItems.end())
		return;
	delete found->second.widget;
	fItems.erase(found);
	_UpdateWindow();
}

void QtShelf::SetContextMenu(uintptr_t key, QMenu* menu)
{
	auto found = fItems.find(key);
	if (found == fItems.end())
		return;
	found->second.menu = menu;
	if (found->second.tray != NULL)
		found->second.tray->setContextMenu(menu);
	if (found->second.notifier != NULL)
		found->second.notifier->SetMenu(menu);
}

void QtShelf::MenuChanged(uintptr_t key)
{
	auto found = fItems.find(key);
	if (found != fItems.end() && found->second.notifier != NULL)
		found->second.notifier->MenuChanged();
}

void QtShelf::SetStatusNotifier(bool statusNotifier)
{
	if (statusNotifier == fStatusNotifier)
		return;
	fStatusNotifier = statusNotifier;
	// One icon per item in one tray: Qt's XEmbed icon would also turn itself
	// into a StatusNotifierItem of its own where it can.
	for (auto& [key, item] : fItems) {
		if (statusNotifier) {
			item.tray.reset();
			_MakeStatusNotifier(key, item);
		} else {
			item.notifier.reset();
			_MakeTrayIcon(key, item);
		}
	}
}

void QtShelf::RegisterStatusNotifiers()
{
	for (auto& [key, item] : fItems) {
		(void)key;
		if (item.notifier != NULL)
			item.notifier->Register();
	}
}

std::vector<uintptr_t> QtShelf::Items() const
{
	std::vector<uintptr_t> keys;
	for (const auto& [key, item] : fItems) {
		(void)item;
		keys.push_back(key);
	}
	return keys;
}

void QtShelf::SetTrayAvailable(bool available)
{
	fTrayAvailable = available;
	_UpdateWindow();
}

QImage QtShelf::Image(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? QImage() : found->second.image;
}

QSystemTrayIcon* QtShelf::TrayIcon(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? NULL : found->second.tray.get();
}

QtStatusNotifierItem* QtShelf::StatusNotifier(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? NULL : found->second.notifier.get();
}

QWidget* QtShelf::IconWidget(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? NULL : found->second.widget;
}

void QtShelf::_Press(uintptr_t key, Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere)
{
	if (fPress)
		fPress(key, button, itemWhere, screenWhere);
}

void QtShelf::_UpdateWindow()
{
	if (fTrayAvailable || fItems.empty()) {
		fWindow->hide();
		return;
	}
	fLayout->activate();
	fWindow->adjustSize();
	// Top right, where a tray would be.
	if (QScreen* screen = QGuiApplication::primaryScreen()) {
		QRect area = screen->availableGeometry();
		fWindow->move(area.right() - fWindow->width() + 1, area.top());
	}
	fWindow->show();
}

#pragma mark -

QtShelfIcon::QtShelfIcon(PressHook press, QWidget* parent)
    : QWidget(parent), fPress(std::move(press))
{
	setFixedSize(kIconSize, kIconSize);
}

void QtShelfIcon::SetImage(const QImage& image)
{
	fImage = image;
	update();
}

void QtShelfIcon::paintEvent(QPaintEvent*)
{
	QPainter painter(this);
	painter.drawImage(rect(), fImage);
}

void QtShelfIcon::mousePressEvent(QMouseEvent* event)
{
	fPress(event->button(), event->position().toPoint(), event->globalPosition().toPoint());
	event->accept();
}

} // namespace BPrivate
