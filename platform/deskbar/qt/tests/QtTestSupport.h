#ifndef _BE_DESKBAR_QT_TESTS_QT_TEST_SUPPORT_H
#define _BE_DESKBAR_QT_TESTS_QT_TEST_SUPPORT_H

#include <cstdlib>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QThread>

// Fontconfig keeps its caches for the life of the process by design, and Qt
// never frees them; that is not ours to report.
extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions()
{
	return "leak:libfontconfig.so\n";
}

// One QApplication per test process, on the offscreen platform unless the
// environment asks for another: these tests need no display.
inline QApplication& TestApplication()
{
	static int argc = 1;
	static char name[] = "deskbar_qt_tests";
	static char* argv[] = {name, NULL};
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	static QApplication* application = [] {
		QApplication* made = new QApplication(argc, argv);
		made->setQuitOnLastWindowClosed(false);
		return made;
	}();
	return *application;
}

// Runs the event loop until the condition holds or about ten seconds have
// passed; returns whether it holds. Waits for a state, never times anything.
template <typename Condition> bool ProcessEventsUntil(Condition condition)
{
	for (int i = 0; i < 2000; i++) {
		if (condition())
			return true;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
		QThread::msleep(5);
	}
	return condition();
}

// A menu as text, in the form the headless host lists it: two spaces per
// submenu level, "-" for a separator, "* " before a marked item, " >" after a
// submenu's title.
inline std::string MenuListing(const QMenu* menu, int depth = 0)
{
	std::string text;
	for (QAction* action : menu->actions()) {
		text += std::string(size_t(depth) * 2, ' ');
		if (action->isSeparator()) {
			text += "-\n";
			continue;
		}
		if (action->isChecked())
			text += "* ";
		text += action->text().replace("&&", "&").toStdString();
		if (action->menu() != NULL)
			text += " >\n" + MenuListing(action->menu(), depth + 1);
		else
			text += "\n";
	}
	return text;
}

// One drive with the factors 4 8 16, marked at 8, then About and Quit.
inline const char* const kDriveMenuListing = "EMULATED OPTICAL DRIVE 1.00 >\n"
                                             "  4\n"
                                             "  * 8\n"
                                             "  16\n"
                                             "  -\n"
                                             "  Scan...\n"
                                             "-\n"
                                             "About\n"
                                             "-\n"
                                             "Quit\n";

#endif
