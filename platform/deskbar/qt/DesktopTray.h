#ifndef _BE_DESKBAR_QT_DESKTOP_TRAY_H
#define _BE_DESKBAR_QT_DESKTOP_TRAY_H

// Which system tray the desktop has, and noticing when one comes or goes.

#include <cstdint>
#include <functional>

class QObject;

namespace BPrivate {

class QtShelf;

// The Qt thread's own.
class DesktopTray
{
public:
	DesktopTray();

	// Asks which tray is there: before the first icon, since Qt's own XEmbed
	// icon would turn itself into a StatusNotifierItem of its own where such
	// a tray is there.
	void Probe();
	// Keeps `shelf` told of the tray from now on; `menuWanted` is called for
	// each item whose menu a tray that has come to draw menus itself needs.
	// The watchers live on `context`.
	void Watch(QObject* context, QtShelf* shelf, std::function<void(uintptr_t view)> menuWanted);
	// Forgets the shelf, which is about to go.
	void Stop() { fShelf = NULL; }

	// The icons are StatusNotifierItems, whose menus the tray draws itself,
	// rather than XEmbed icons: while a tray of that kind is there.
	bool StatusNotifier() const { return fStatusNotifier; }
	bool Available() const { return fTrayAvailable; }

private:
	void _Update();

	bool fStatusNotifier;
	bool fTrayAvailable;
	QtShelf* fShelf;
	std::function<void(uintptr_t view)> fMenuWanted;
};

} // namespace BPrivate

#endif
