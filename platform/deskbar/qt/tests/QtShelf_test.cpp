#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "QtShelf.h"
#include "QtStatusNotifier.h"
#include "QtTestSupport.h"

using namespace BPrivate;

namespace {

// One call of the hook. The first point is relative to the icon's top left, the second is on the
// screen.
struct Press
{
	uintptr_t item;
	Qt::MouseButton button;
	QPoint itemWhere;
	QPoint screenWhere;
};

// A 16 by 16 icon: grey, with a red top-left quarter that is half transparent.
QImage test_icon()
{
	// This format keeps colour apart from alpha, so the transparent red reads back as exactly
	// (255, 0, 0, 128).
	QImage image(16, 16, QImage::Format_RGBA8888);
	image.fill(QColor(185, 185, 185, 255));
	for (int y = 0; y < 8; y++) {
		for (int x = 0; x < 8; x++)
			image.setPixelColor(x, y, QColor(255, 0, 0, 128));
	}
	return image;
}

class QtShelfTest : public ::testing::Test
{
protected:
	void SetUp() override { TestApplication(); }

	std::vector<Press> fPresses;
	QtShelf::PressHook Hook()
	{
		// The hook keeps a pointer to the fixture, so a shelf must not outlive it. The tests hold
		// theirs as locals.
		return
		    [this](uintptr_t item, Qt::MouseButton button, QPoint itemWhere, QPoint screenWhere) {
			    fPresses.push_back({item, button, itemWhere, screenWhere});
		    };
	}
};

} // namespace

TEST_F(QtShelfTest, WithoutATrayTheIconsSitInAVisibleShelfWindow)
{
	// The offscreen platform has no system tray.
	ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
	QtShelf shelf(Hook(), QSystemTrayIcon::isSystemTrayAvailable());
	EXPECT_FALSE(shelf.UsesTray());

	shelf.SetIcon(1, test_icon(), "First");
	shelf.SetIcon(2, test_icon(), "Second");
	ASSERT_NE(shelf.Window(), nullptr);
	EXPECT_TRUE(shelf.Window()->isVisible());
	EXPECT_EQ(shelf.CountItems(), 2);
	EXPECT_TRUE(shelf.Window()->windowFlags().testFlag(Qt::FramelessWindowHint));
	ASSERT_NE(shelf.IconWidget(2), nullptr);
	// Items line up from left to right in the order they were first set.
	EXPECT_GT(shelf.IconWidget(2)->x(), shelf.IconWidget(1)->x());

	shelf.Remove(1);
	EXPECT_EQ(shelf.CountItems(), 1);
	EXPECT_EQ(shelf.IconWidget(1), nullptr);
	shelf.Remove(2);
	// Removing the last item hides the window but does not delete it, so the pointer can still be
	// asked.
	EXPECT_FALSE(shelf.Window()->isVisible());
}

TEST_F(QtShelfTest, TheIconShowsTheViewsPixelsAndTheLatestDrawing)
{
	QtShelf shelf(Hook(), false);
	shelf.SetIcon(7, test_icon(), "Item");
	QWidget* icon = shelf.IconWidget(7);
	ASSERT_NE(icon, nullptr);
	EXPECT_EQ(icon->size(), QSize(16, 16));

	QImage shown = icon->grab().toImage();
	// The half transparent red lies blended over the shelf's own background.
	QColor blended = shown.pixelColor(2, 2);
	// At alpha 128 about half of the red is added to half of the background. Over a grey of 200
	// that gives about 228 red and 100 green, so a margin of 60 holds whatever grey the style
	// uses.
	EXPECT_GT(blended.red(), blended.green() + 60);
	EXPECT_EQ(shown.pixelColor(12, 12), QColor(185, 185, 185));
	// The shelf's own copy stays as it was given, with its alpha and without the background.
	EXPECT_EQ(shelf.Image(7).pixelColor(2, 2), QColor(255, 0, 0, 128));

	QImage green(16, 16, QImage::Format_RGBA8888);
	green.fill(QColor(0, 200, 0, 255));
	shelf.SetIcon(7, green, "Item");
	// New pixels go into the existing widget; a new one would lose its place in the row.
	EXPECT_EQ(shelf.IconWidget(7), icon);
	EXPECT_EQ(icon->grab().toImage().pixelColor(12, 12), QColor(0, 200, 0));
}

TEST_F(QtShelfTest, TrayIconsCarryThePixels)
{
	// A tray icon object exists even where no tray shows it.
	QtShelf shelf(Hook(), true);
	shelf.SetIcon(3, test_icon(), "Tray item");
	QSystemTrayIcon* tray = shelf.TrayIcon(3);
	ASSERT_NE(tray, nullptr);
	EXPECT_EQ(tray->toolTip(), QString("Tray item"));
	// A pixmap may hold its colours multiplied by alpha, so the image is brought back to the
	// format of the original before pixels are compared.
	QImage shown = tray->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGBA8888);
	EXPECT_EQ(shown.pixelColor(12, 12), QColor(185, 185, 185));
	EXPECT_EQ(shown.pixelColor(2, 2), QColor(255, 0, 0, 128));
	// With a tray, the window stays out of sight.
	ASSERT_NE(shelf.Window(), nullptr);
	EXPECT_FALSE(shelf.Window()->isVisible());
}

// The view's tooltip goes below the item's name, on the tray icon and on the
// window's icon alike, whether it came before the icon or after, and as it
// changes; without one the name stands alone.
TEST_F(QtShelfTest, TheToolTipIsTheNameAndBelowItTheViewsText)
{
	QtShelf shelf(Hook(), true);
	shelf.SetToolTip(3, "DRIVE A: maximum");
	shelf.SetIcon(3, test_icon(), "Velarion");
	shelf.SetIcon(4, test_icon(), "Other");
	ASSERT_NE(shelf.TrayIcon(3), nullptr);
	EXPECT_EQ(shelf.TrayIcon(3)->toolTip(), QString("Velarion\nDRIVE A: maximum"));
	EXPECT_EQ(shelf.IconWidget(3)->toolTip(), QString("Velarion\nDRIVE A: maximum"));
	EXPECT_EQ(shelf.TrayIcon(4)->toolTip(), QString("Other"));

	shelf.SetToolTip(3, "DRIVE A: 4x\nDRIVE B: maximum");
	EXPECT_EQ(shelf.TrayIcon(3)->toolTip(), QString("Velarion\nDRIVE A: 4x\nDRIVE B: maximum"));
	// A new drawing keeps it.
	shelf.SetIcon(3, test_icon(), "Velarion");
	EXPECT_EQ(shelf.IconWidget(3)->toolTip(), QString("Velarion\nDRIVE A: 4x\nDRIVE B: maximum"));
	shelf.SetToolTip(3, "");
	EXPECT_EQ(shelf.TrayIcon(3)->toolTip(), QString("Velarion"));
}

TEST_F(QtShelfTest, TheWindowShowsTheIconsExactlyWhileThereIsNoTray)
{
	QtShelf shelf(Hook(), true);
	shelf.SetIcon(4, test_icon(), "Item");
	QSystemTrayIcon* tray = shelf.TrayIcon(4);
	ASSERT_NE(tray, nullptr);
	// Qt docks a tray icon that stays shown in a tray that comes later.
	const bool available[] = {false, true, false};
	for (bool tray_there : available) {
		shelf.SetTrayAvailable(tray_there);
		EXPECT_EQ(shelf.UsesTray(), tray_there);
		EXPECT_EQ(shelf.Window()->isVisible(), !tray_there);
		EXPECT_TRUE(tray->isVisible());
		// The same object must survive each change, not just some icon for the item.
		EXPECT_EQ(shelf.TrayIcon(4), tray);
	}
	ASSERT_NE(shelf.IconWidget(4), nullptr);
	EXPECT_EQ(shelf.IconWidget(4)->toolTip(), QString("Item"));
	// Nothing to show: no window, tray or not.
	shelf.Remove(4);
	EXPECT_FALSE(shelf.Window()->isVisible());
}

TEST_F(QtShelfTest, WithAContextMenuTheTrayDrawsTheMenuAndARightClickIsNoPress)
{
	QtShelf shelf(Hook(), true);
	shelf.SetIcon(6, test_icon(), "Item");
	QSystemTrayIcon* tray = shelf.TrayIcon(6);
	ASSERT_NE(tray, nullptr);
	QMenu menu;
	shelf.SetContextMenu(6, &menu);
	EXPECT_EQ(tray->contextMenu(), &menu);
	// The menu belongs to the tray now, so Context is swallowed and only Trigger gets through, as
	// the one left press counted below.
	Q_EMIT tray->activated(QSystemTrayIcon::Context);
	Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
	ASSERT_EQ(fPresses.size(), 1u);
	EXPECT_EQ(fPresses[0].button, Qt::LeftButton);

	shelf.SetContextMenu(6, NULL);
	EXPECT_EQ(tray->contextMenu(), nullptr);
	// With the menu taken away, the same activation is a right press again.
	Q_EMIT tray->activated(QSystemTrayIcon::Context);
	ASSERT_EQ(fPresses.size(), 2u);
	EXPECT_EQ(fPresses[1].button, Qt::RightButton);
}

TEST_F(QtShelfTest, APressReportsItsButtonAndWhere)
{
	QtShelf shelf(Hook(), false);
	shelf.SetIcon(5, test_icon(), "Item");
	QWidget* icon = shelf.IconWidget(5);
	ASSERT_NE(icon, nullptr);

	const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
	for (Qt::MouseButton button : buttons) {
		// Two different coordinates, so that a mix-up of x and y would show.
		QPointF local(3, 11);
		QPointF global = icon->mapToGlobal(local);
		QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
		QCoreApplication::sendEvent(icon, &press);
	}
	ASSERT_EQ(fPresses.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(fPresses[i].item, 5u);
		EXPECT_EQ(fPresses[i].button, buttons[i]);
		EXPECT_EQ(fPresses[i].itemWhere, QPoint(3, 11));
		EXPECT_EQ(fPresses[i].screenWhere, icon->mapToGlobal(QPoint(3, 11)));
	}
}

TEST_F(QtShelfTest, TrayActivationsBecomePressesAtTheIconsCentreAndThePointer)
{
	QtShelf shelf(Hook(), true);
	shelf.SetIcon(9, test_icon(), "Tray item");
	QSystemTrayIcon* tray = shelf.TrayIcon(9);
	ASSERT_NE(tray, nullptr);

	// A double click counts as one more left press, so that opening something by double click is
	// not lost on the item.
	const struct
	{
		QSystemTrayIcon::ActivationReason reason;
		Qt::MouseButton button;
	} cases[] = {
	    {QSystemTrayIcon::Trigger, Qt::LeftButton},
	    {QSystemTrayIcon::Context, Qt::RightButton},
	    {QSystemTrayIcon::MiddleClick, Qt::MiddleButton},
	    {QSystemTrayIcon::DoubleClick, Qt::LeftButton},
	};
	// What the desktop's tray would report.
	for (const auto& test : cases)
		Q_EMIT tray->activated(test.reason);
	// A reason that stands for no button gives no press, so the count below stays at four.
	Q_EMIT tray->activated(QSystemTrayIcon::Unknown);

	ASSERT_EQ(fPresses.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(fPresses[i].item, 9u);
		EXPECT_EQ(fPresses[i].button, cases[i].button);
		// An activation carries only a reason and no position, so the middle of the 16 by 16 icon
		// stands in for it.
		EXPECT_EQ(fPresses[i].itemWhere, QPoint(8, 8));
		EXPECT_EQ(fPresses[i].screenWhere, QCursor::pos());
	}
}

TEST_F(QtShelfTest, WhileAStatusNotifierTrayIsThereEachItemIsOneNotOfQtsXEmbedIcons)
{
	// No bus to reach: the items are made, never exported to anybody's tray.
	qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
	// Until SetStatusNotifier is called, a shelf with a tray uses a QSystemTrayIcon.
	QtShelf shelf(Hook(), true);
	shelf.SetIcon(1, test_icon(), "Velarion");
	ASSERT_NE(shelf.TrayIcon(1), nullptr);
	EXPECT_EQ(shelf.StatusNotifier(1), nullptr);

	QMenu menu;
	shelf.SetContextMenu(1, &menu);
	// One icon per item, whichever way the tray changes; the item keeps its
	// pixels and its menu across the change, and the later items follow.
	for (bool statusNotifier : {true, false, true}) {
		shelf.SetStatusNotifier(statusNotifier);
		// Item 2 is new in the first round and only updated in the later ones, so it covers both
		// an item added after a change and one carried across it.
		shelf.SetIcon(2, test_icon(), "Other");
		for (uintptr_t item : {1, 2}) {
			// Exactly one of the two objects may exist for an item. If both did, the person would
			// see it twice.
			EXPECT_EQ(shelf.TrayIcon(item) == nullptr, statusNotifier) << item;
			EXPECT_EQ(shelf.StatusNotifier(item) != nullptr, statusNotifier) << item;
			EXPECT_EQ(shelf.Image(item), test_icon()) << item;
		}
		if (statusNotifier)
			EXPECT_FALSE(shelf.StatusNotifier(1)->IsExported());
		// A new XEmbed icon is left to the press: its menu is the host's.
		else
			EXPECT_EQ(shelf.TrayIcon(1)->contextMenu(), nullptr);
	}
	// The menu was declared after the shelf and is destroyed before it, so the shelf has to let go
	// of it first.
	shelf.SetContextMenu(1, NULL);
	qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}
