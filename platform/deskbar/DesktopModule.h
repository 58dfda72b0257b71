#ifndef _BE_DESKBAR_DESKTOP_MODULE_H
#define _BE_DESKBAR_DESKTOP_MODULE_H

// The desktop front end is built as a module of its own, which `deskbar serve`
// loads only to show its items on a desktop: the control commands and the
// headless host then never load a toolkit and what it brings along.

class BView;
class BWindow;

namespace BPrivate {

class FrontEnd;

// What the host asks of the loaded front end.
class DesktopModule
{
public:
	virtual ~DesktopModule() {}

	// The front end to install for the platform (set_front_end).
	virtual FrontEnd* Installable() = 0;

	// Runs the desktop on the calling thread, showing the views of `shelf`,
	// until Quit. Returns 0, or 1 when the display cannot be reached or is
	// lost; the host then quits as on SIGTERM, archives first. The front end
	// may ask for that quit at any time also by sending the process SIGTERM.
	virtual int Run(BWindow* shelf) = 0;
	// Ends Run; from any thread, before or while it runs.
	virtual void Quit() = 0;

	// The host dropped this view.
	virtual void ForgetView(const BView* view) = 0;
};

// The module's one entry point, found by this name: a new front end, which
// the host deletes.
typedef DesktopModule* (*make_desktop_module_func)();
const char kMakeDesktopModule[] = "make_desktop_module";

} // namespace BPrivate

#endif
