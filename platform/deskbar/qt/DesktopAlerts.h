#ifndef _BE_DESKBAR_QT_DESKTOP_ALERTS_H
#define _BE_DESKBAR_QT_DESKTOP_ALERTS_H

// Alerts, as dialogs of their own, each speaking for the program whose item
// asked for it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class BAlert;
class QObject;

namespace BPrivate {

class QtAlert;
class QtShelf;

// The Qt thread's own.
class DesktopAlerts
{
public:
	DesktopAlerts();
	~DesktopAlerts();

	DesktopAlerts(const DesktopAlerts&) = delete;
	DesktopAlerts& operator=(const DesktopAlerts&) = delete;

	// Shows `alert`, which is the front end's from now on; its icon is the
	// program's in `shelf`, and its dialog's connections live on `context`.
	void Show(BAlert* alert, QtShelf* shelf, QObject* context);
	// Deletes every alert nobody answered.
	void CloseAll();

	// Each view's program, by which trays and windows name it ("Velarion").
	void SetProgram(uintptr_t view, const std::string& program);
	void ForgetProgram(uintptr_t view);
	// A menu was chosen from the view's item: the alert that follows is its.
	void Chosen(uintptr_t view) { fLastChosenView = view; }

	std::vector<QtAlert*> Open() const;

private:
	std::map<uintptr_t, std::string> fPrograms;
	uintptr_t fLastChosenView;
	std::map<QtAlert*, BAlert*> fAlerts;
};

} // namespace BPrivate

#endif
