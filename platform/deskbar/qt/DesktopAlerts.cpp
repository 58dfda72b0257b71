// Alerts, as dialogs of their own.

#include <Alert.h>

#include <QIcon>
#include <QPixmap>

#include "DesktopInternal.h"
#include "QtAlert.h"
#include "QtShelf.h"

namespace BPrivate {

status_t DesktopFrontEnd::ShowAlert(BAlert* alert)
{
	if (alert == NULL)
		return B_BAD_VALUE;
	std::lock_guard<std::mutex> guard(fLock);
	if (!_PostLocked([this, alert] { _ShowAlert(alert); }))
		return B_NO_INIT;
	return B_OK;
}

void DesktopFrontEnd::_ShowAlert(BAlert* alert)
{
	if (fShelf == NULL) {
		delete alert;
		return;
	}
	QtAlert* dialog =
	    new QtAlert(snapshot_alert(alert), [alert](int index) { alert->ButtonPressed(index); });
	// The alert speaks for the item whose menu asked for it (About), or for
	// the first item when no menu did.
	std::string program;
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fNames.find(fLastChosenView);
		if (found == fNames.end())
			found = fNames.begin();
		if (found != fNames.end())
			program = found->second;
	}
	SetWindowClass(dialog, program);
	// The program's icon: its theme's, as its desktop entry names it, else
	// what its item shows.
	QImage image = fShelf->Image(fLastChosenView);
	if (image.isNull() && !fShelf->Items().empty())
		image = fShelf->Image(fShelf->Items().front());
	QIcon own = image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
	dialog->setWindowIcon(
	    program.empty() ? own : QIcon::fromTheme(QString::fromStdString(program).toLower(), own));
	// The dialog deletes itself when it closes; the alert goes with it.
	QObject::connect(dialog, &QObject::destroyed, fMailbox, [this, dialog] {
		auto found = fAlerts.find(dialog);
		if (found == fAlerts.end())
			return;
		delete found->second;
		fAlerts.erase(found);
	});
	fAlerts[dialog] = alert;
	dialog->show();
	dialog->raise();
	// Its keys (Escape for "Ok") work at once, without a click into it.
	dialog->activateWindow();
}

} // namespace BPrivate
