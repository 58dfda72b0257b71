#include "QtShelf.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

namespace BPrivate {

static const int kIconSize = 16;
static const int kShelfMargin = 3;

QtShelf::QtShelf(PressHook press, bool useTray)
    : fPress(std::move(press)), fUseTray(useTray), fLayout(nullptr)
{
	if (fUseTray)
		return;
	fWindow = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
	                                                 Qt::WindowStaysOnTopHint);
	fWindow->setWindowTitle(QStringLiteral("Deskbar"));
	fLayout = new QHBoxLayout(fWindow.get());
	fLayout->setContentsMargins(kShelfMargin, kShelfMargin, kShelfMargin, kShelfMargin);
	fLayout->setSpacing(kShelfMargin);
	fLayout->setSizeConstraint(QLayout::SetFixedSize);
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
	if (fUseTray) {
		if (added) {
			item.tray = std::make_unique<QSystemTrayIcon>();
			QObject::connect(item.tray.get(), &QSystemTrayIcon::activated, item.tray.get(),
			                 [this, key](QSystemTrayIcon::ActivationReason reason) {
				                 Qt::MouseButton button = Qt::NoButton;
				                 switch (reason) {
				                 case QSystemTrayIcon::Trigger:
				                 case QSystemTrayIcon::DoubleClick:
					                 button = Qt::LeftButton;
					                 break;
				                 case QSystemTrayIcon::Context:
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
				                 _Press(key, button, QPoint(kIconSize / 2, kIconSize / 2),
				                        QCursor::pos());
			                 });
		}
		item.tray->setIcon(QIcon(QPixmap::fromImage(image)));
		item.tray->setToolTip(name);
		if (added)
			item.tray->show();
		return;
	}
	if (added) {
		item.widget = new QtShelfIcon(
		    [this, key](Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere) {
			    _Press(key, button, itemWhere, screenWhere);
		    },
		    fWindow.get());
		item.widget->setToolTip(name);
		fLayout->addWidget(item.widget);
		item.widget->show();
	}
	item.widget->SetImage(image);
	if (added) {
		fLayout->activate();
		fWindow->adjustSize();
		_PlaceWindow();
		fWindow->show();
	}
}

void QtShelf::Remove(uintptr_t key)
{
	auto found = fItems.find(key);
	if (found == fItems.end())
		return;
	delete found->second.widget;
	fItems.erase(found);
	if (fWindow == nullptr)
		return;
	if (fItems.empty())
		fWindow->hide();
	else {
		fLayout->activate();
		fWindow->adjustSize();
		_PlaceWindow();
	}
}

QImage QtShelf::Image(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? QImage() : found->second.image;
}

QSystemTrayIcon* QtShelf::TrayIcon(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? nullptr : found->second.tray.get();
}

QWidget* QtShelf::IconWidget(uintptr_t key) const
{
	auto found = fItems.find(key);
	return found == fItems.end() ? nullptr : found->second.widget;
}

void QtShelf::_Press(uintptr_t key, Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere)
{
	if (fPress)
		fPress(key, button, itemWhere, screenWhere);
}

void QtShelf::_PlaceWindow()
{
	// Top right, where a tray would be.
	QScreen* screen = QGuiApplication::primaryScreen();
	if (screen == nullptr)
		return;
	QRect area = screen->availableGeometry();
	fWindow->move(area.right() - fWindow->width() + 1, area.top());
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
