#include "DesktopAlerts.h"

#include <Alert.h>

#include <QIcon>
#include <QPixmap>

#include "DesktopInternal.h"
#include "QtAlert.h"
#include "QtShelf.h"

namespace BPrivate {

DesktopAlerts::DesktopAlerts() : fLastChosenView(0) {}

DesktopAlerts::~DesktopAlerts()
{
	CloseAll();
}

void DesktopAlerts::Show(BAlert* alert, QtShelf* shelf, QObject* context)
{
	if (shelf == NULL) {
		delete alert;
		return;
	}
	QtAlert* dialog =
	    new QtAlert(snapshot_alert(alert), [alert](int index) { alert->ButtonPressed(index); });
	// The alert speaks for the item whose menu asked for it (About), or for
	// the first item when no menu did.
	std::string program;
	auto found = fPrograms.find(fLastChosenView);
	if (found == fPrograms.end())
		found = fPrograms.begin();
	if (found != fPrograms.end())
		program = found->second;
	SetWindowClass(dialog, program);
	// The program's icon: its theme's, as its desktop entry names it, else
	// what its item shows.
	QImage image = shelf->Image(fLastChosenView);
	if (image.isNull() && !shelf->Items().empty())
		image = shelf->Image(shelf->Items().front());
	QIcon own = image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
	dialog->setWindowIcon(
	    program.empty() ? own : QIcon::fromTheme(QString::fromStdString(program).toLower(), own));
	// The dialog deletes itself when it closes; the alert goes with it.
	QObject::connect(dialog, &QObject::destroyed, context, [this, dialog] {
		auto shown = fAlerts.find(dialog);
		if (shown == fAlerts.end())
			return;
		delete shown->second;
		fAlerts.erase(shown);
	});
	fAlerts[dialog] = alert;
	dialog->show();
	dialog->raise();
	// Its keys (Escape for "Ok") work at once, without a click into it.
	dialog->activateWindow();
}

void DesktopAlerts::CloseAll()
{
	std::map<QtAlert*, BAlert*> alerts;
	alerts.swap(fAlerts);
	for (auto& [dialog, alert] : alerts) {
		delete dialog;
		delete alert;
	}
}

void DesktopAlerts::SetProgram(uintptr_t view, const std::string& program)
{
	fPrograms[view] = program;
}

void DesktopAlerts::ForgetProgram(uintptr_t view)
{
	fPrograms.erase(view);
}

std::vector<QtAlert*> DesktopAlerts::Open() const
{
	std::vector<QtAlert*> alerts;
	for (const auto& [dialog, alert] : fAlerts) {
		(void)alert;
		alerts.push_back(dialog);
	}
	return alerts;
}

} // namespace BPrivate
