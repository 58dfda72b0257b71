/*
 * Tests the alert dialog from outside: what it shows, and which button a key, a click or a closed
 * window presses. The dialog reports a press through a callback, which the fixture collects in
 * fPressed. It then deletes itself from the event loop, so the tests hold it in a QPointer and
 * process events until that turns null.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "QtAlert.h"
#include "QtTestSupport.h"

using namespace BPrivate;

namespace {

class QtAlertTest : public ::testing::Test
{
protected:
	void SetUp() override { TestApplication(); }

	// The callback writes into the fixture, so the dialog has to be gone before the test ends, by
	// a press or by delete.
	QtAlert* Show(const AlertSnapshot& alert)
	{
		QtAlert* dialog = new QtAlert(alert, [this](int index) { fPressed.push_back(index); });
		dialog->show();
		return dialog;
	}

	// Delivered straight to the widget, so the test does not depend on focus.
	void Key(QWidget* widget, Qt::Key key, const QString& text = QString())
	{
		QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
		QCoreApplication::sendEvent(widget, &press);
	}

	std::vector<int> fPressed;
};

AlertSnapshot about()
{
	AlertSnapshot alert;
	alert.title = "About";
	alert.text = "Velarion\nkeeps your drives quiet.";
	alert.buttons = {"Ok"};
	// 27 is the character code of Escape, the same as "\x1b" in the key tests.
	alert.shortcuts = {27};
	return alert;
}

} // namespace

TEST_F(QtAlertTest, ShowsTitleTextAndButtonsInOrderWithoutBlocking)
{
	AlertSnapshot alert = about();
	alert.text = "Line one\n<b>not bold</b> & more";
	alert.buttons = {"Cancel", "Retry", "Ok"};
	alert.shortcuts = {27, 'r', 0};
	QPointer<QtAlert> dialog = Show(alert);

	EXPECT_EQ(dialog->windowTitle(), QString("About"));
	EXPECT_FALSE(dialog->isModal());
	EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
	QLabel* text = dialog->findChild<QLabel*>("text");
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->text(), QString("Line one\n<b>not bold</b> & more"));
	EXPECT_EQ(text->textFormat(), Qt::PlainText);

	// Asserted first, since the lines below follow the pointer.
	ASSERT_NE(dialog->Button(2), nullptr);
	EXPECT_EQ(dialog->Button(0)->text(), QString("Cancel"));
	EXPECT_EQ(dialog->Button(1)->text(), QString("Retry"));
	EXPECT_EQ(dialog->Button(2)->text(), QString("Ok"));
	EXPECT_LT(dialog->Button(0)->x(), dialog->Button(1)->x());
	EXPECT_LT(dialog->Button(1)->x(), dialog->Button(2)->x());
	EXPECT_TRUE(dialog->Button(2)->isDefault());
	EXPECT_EQ(dialog->Button(3), nullptr);
	delete dialog;
	// Deleting the dialog is not a press.
	EXPECT_TRUE(fPressed.empty());
}

TEST_F(QtAlertTest, KeysPressTheirButtons)
{
	struct Case
	{
		const char* name;
		Qt::Key key;
		const char* text;
		int pressed;
	};
	const Case cases[] = {
	    {"escape", Qt::Key_Escape, "\x1b", 0},
	    {"letter", Qt::Key_R, "r", 1},
	};
	for (const Case& test : cases) {
		// The cases share one fixture, so the last press has to go first.
		fPressed.clear();
		AlertSnapshot alert = about();
		alert.buttons = {"Cancel", "Retry", "Ok"};
		alert.shortcuts = {27, 'r', 0};
		QPointer<QtAlert> dialog = Show(alert);
		Key(dialog, test.key, test.text);
		EXPECT_TRUE(ProcessEventsUntil([&] { return dialog.isNull(); })) << test.name;
		EXPECT_EQ(fPressed, std::vector<int>{test.pressed}) << test.name;
	}
}

TEST_F(QtAlertTest, EscapeWithoutAnEscapeButtonLeavesTheAlertUp)
{
	AlertSnapshot alert = about();
	alert.shortcuts = {0};
	QPointer<QtAlert> dialog = Show(alert);
	Key(dialog, Qt::Key_Escape, "\x1b");
	dialog->close();
	// That nothing happens cannot be waited for; ten rounds give a deletion the chance to show.
	for (int i = 0; i < 10; i++)
		QCoreApplication::processEvents();
	EXPECT_FALSE(dialog.isNull());
	EXPECT_TRUE(dialog->isVisible());
	EXPECT_TRUE(fPressed.empty());

	dialog->Button(0)->click();
	EXPECT_TRUE(ProcessEventsUntil([&] { return dialog.isNull(); }));
	EXPECT_EQ(fPressed, std::vector<int>{0});
}

TEST_F(QtAlertTest, ClosingTheWindowIsTheEscapeButton)
{
	AlertSnapshot alert = about();
	// Escape belongs to the second button here, so the expected 1 shows that closing follows the
	// shortcut and not the position.
	alert.buttons = {"Ok", "Cancel"};
	alert.shortcuts = {0, 27};
	QPointer<QtAlert> dialog = Show(alert);
	dialog->close();
	EXPECT_TRUE(ProcessEventsUntil([&] { return dialog.isNull(); }));
	EXPECT_EQ(fPressed, std::vector<int>{1});
}
