#ifndef _BE_DESKBAR_QT_DESKTOP_FRONT_END_H
#define _BE_DESKBAR_QT_DESKTOP_FRONT_END_H

// The Deskbar host's desktop front end, on Qt 6 Widgets.
//
// Qt runs on the thread that calls Run (the host's main thread); the shelf
// window's thread and every other platform thread stay where they are. They
// meet only through queues: a platform thread hands work to Qt through a
// mailbox and a wake-up on a descriptor, and Qt hands presses and choices back as
// messages to the shelf window or through the menus' own calls.
//
// Locks, in order: the menus' lock (BPrivate::MenuLocker) before fLock. The Qt
// thread never holds fLock while it takes the menus' lock or blocks on a
// platform thread; so MenuDeleted, which waits for the Qt thread with fLock
// released in between, cannot deadlock against it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QPoint>
#include <QtGlobal>

#include <FrontEnd.h>
#include <Messenger.h>

class BHandler;
class BWindow;
class QObject;
class QString;

namespace BPrivate {

class QtAlert;
class QtPopUpMenu;
class QtShelf;
class DesktopMailbox;
class DesktopRelay;
struct MenuSnapshot;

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
	QtPopUpMenu* OpenMenu() const;
	std::vector<QtAlert*> OpenAlerts() const;

private:
	friend class DesktopMailbox;
	friend class DesktopRelay;

	// A pop-up menu handed to Qt, from ShowPopUpMenu until it is chosen from,
	// closed or deleted.
	struct ShownMenu
	{
		BPopUpMenu* menu;
		// The menu and its submenus: deleting any of them closes it.
		std::set<const BMenu*> menus;
		// The view whose press showed it, if one did.
		uintptr_t view = 0;
		// Handed to the tray to draw whenever asked, rather than popped up.
		bool lasting = false;
		bool asynchronous = true;
		bool busy = false;
		bool finished = false;
	};

	// Runs `work` on the Qt thread; false when Qt is not running. fLock held.
	bool _PostLocked(std::function<void()> work);
	void _Drain();

	// On the Qt thread.
	void _ShowMenu(uint64 serial, const MenuSnapshot& snapshot, QPoint where, bool openAnyway);
	void _MenuFinished(uint64 serial, uintptr_t key);
	void _CloseMenu(uint64 serial);
	void _Press(uintptr_t view, Qt::MouseButton button, QPoint viewWhere, QPoint screenWhere);
	void _ExportMenu(uint64 serial, uintptr_t view, const MenuSnapshot& snapshot);
	void _DropExportedMenu(uintptr_t view);
	void _ShowAlert(BAlert* alert);
	void _AskForMenu(uintptr_t view);
	void _WatchTray();
	void _UpdateTray();

	// On the shelf window's thread, with it locked.
	void _DeliverPress(BMessage* message);

	// Qt is about to end the process under Run: its display has gone.
	static void _Message(QtMsgType type, const QMessageLogContext& context, const QString& message);
	// Whether Qt's connection to the display has failed for good.
	static bool _DisplayBroken(const QString& message);
	void _DisplayLost();

	mutable std::mutex fLock;
	std::condition_variable fMenuFinished;
	std::condition_variable fQuitCondition;
	// Each view's program, by which trays and windows name it ("Velarion").
	std::map<uintptr_t, std::string> fNames;
	// The view that a menu was last chosen from: the alert that follows is its.
	uintptr_t fLastChosenView;
	std::deque<std::function<void()>> fPending;
	enum { kNotStarted, kRunning, kStopped } fState;
	std::thread::id fQtThread;
	bool fQuitRequested;
	uint64 fNextSerial;
	std::map<uint64, ShownMenu> fShownMenus;

	int fWakeFd;

	// The Qt thread's own; created by Start, gone after Stop.
	QObject* fMailbox;
	std::unique_ptr<QtShelf> fShelf;
	std::map<uint64, std::unique_ptr<QtPopUpMenu>> fOpenMenus;
	std::map<QtAlert*, BAlert*> fAlerts;
	// Each view's menu as a tray that draws menus itself shows it.
	struct ExportedMenu
	{
		uint64 serial;
		std::unique_ptr<QtPopUpMenu> menu;
	};
	std::map<uintptr_t, ExportedMenu> fExportedMenus;
	// The icons are StatusNotifierItems, whose menus the tray draws itself,
	// rather than XEmbed icons: while a tray of that kind is there.
	bool fStatusNotifier;
	bool fTrayAvailable;
	DesktopRelay* fRelay;
	BMessenger fRelayMessenger;
};

} // namespace BPrivate

#endif
