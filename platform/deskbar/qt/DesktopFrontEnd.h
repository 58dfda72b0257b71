#ifndef _BE_DESKBAR_QT_DESKTOP_FRONT_END_H
#define _BE_DESKBAR_QT_DESKTOP_FRONT_END_H

// The Deskbar host's desktop front end, on Qt 6 Widgets. The threads, and
// what each may touch, are written down at the top of DesktopFrontEnd.cpp.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QtGlobal>

#include <FrontEnd.h>

#include "DesktopAlerts.h"
#include "DesktopMailbox.h"
#include "DesktopMenus.h"
#include "DesktopPresses.h"
#include "DesktopTray.h"

class BHandler;
class BWindow;
class QObject;
class QString;

namespace BPrivate {

class QtAlert;
class QtPopUpMenu;
class QtShelf;

class DesktopFrontEnd : public FrontEnd
{
public:
	DesktopFrontEnd();
	virtual ~DesktopFrontEnd();

	// Whether the environment names a desktop display (X11 or Wayland).
	static bool DisplayAvailable();

	// Runs Qt on the calling thread, showing the views of `shelf`, until Quit.
	// Makes the QApplication unless there already is one. Returns 0, or 1
	// when Qt cannot reach the display.
	int Run(BWindow* shelf);
	// Ends Run; from any thread, before or while it runs.
	void Quit();

	// The two halves of Run, for a caller that runs the event loop itself:
	// on the Qt thread, with a QApplication.
	status_t Start(BWindow* shelf);
	void Stop();

	// The host dropped this view: its icon goes.
	void ForgetView(const BView* view);

	virtual status_t ShowPopUpMenu(BPopUpMenu* menu, BPoint screenWhere, bool deliversMessage,
	                               bool openAnyway, bool asynchronous);
	virtual void MenuDeleted(BMenu* menu);
	virtual void MenuItemChanged(BMenuItem* item);
	virtual status_t ShowAlert(BAlert* alert);
	virtual void ViewDrawn(BView* view, const uint8* rgba, int32 width, int32 height,
	                       int32 bytesPerRow);
	virtual void ViewDeleted(BView* view);
	virtual void ViewToolTipChanged(BView* view, const char* text);

	// What is on screen, for tests; on the Qt thread.
	QtShelf* Shelf() const { return fShelf.get(); }
	QtPopUpMenu* OpenMenu() const { return fMenus.OpenMenu(); }
	std::vector<QtAlert*> OpenAlerts() const { return fAlerts.Open(); }

private:
	// Qt is about to end the process under Run: its display has gone.
	static void _Message(QtMsgType type, const QMessageLogContext& context, const QString& message);
	// Whether Qt's connection to the display has failed for good.
	static bool _DisplayBroken(const QString& message);
	void _DisplayLost();

	// The Qt thread's own, but for the mailbox, which says how other threads
	// reach the rest.
	DesktopMailbox fMailbox;
	DesktopPresses fPresses;
	DesktopTray fTray;
	DesktopAlerts fAlerts;
	DesktopMenus fMenus;
	std::unique_ptr<QtShelf> fShelf;

	// Whether Quit was called; from any thread.
	std::mutex fQuitLock;
	std::condition_variable fQuitCondition;
	bool fQuitRequested;

	// Each view's program ("Velarion"), found once, on the thread that
	// draws the view; from any thread.
	std::mutex fTitlesLock;
	std::map<uintptr_t, std::string> fTitles;
};

} // namespace BPrivate

#endif
