#ifndef _BE_DESKBAR_QT_QT_ALERT_H
#define _BE_DESKBAR_QT_QT_ALERT_H

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class QPushButton;

namespace BPrivate {

// What the desktop shows of a BAlert, copied from it.
struct AlertSnapshot
{
	enum Icon { kNoIcon, kInformation, kWarning, kStop };

	std::string title;
	std::string text;
	std::vector<std::string> buttons;
	// The key of each button (0 for none), B_ESCAPE (27) for Escape.
	std::vector<char> shortcuts;
	Icon icon = kInformation;
};

// A non-modal dialog with the alert's title, text and buttons in their order.
// A button's key presses it as a click would; the dialog then reports the
// button's index and closes itself. Lives on the Qt thread.
class QtAlert : public QDialog
{
public:
	using PressedHook = std::function<void(int index)>;

	QtAlert(const AlertSnapshot& alert, PressedHook pressed);
	~QtAlert() override;

	QPushButton* Button(int index) const;

protected:
	void keyPressEvent(QKeyEvent* event) override;
	void closeEvent(QCloseEvent* event) override;

private:
	void _Press(int index);
	void _Report(int index);

	std::vector<QPushButton*> fButtons;
	std::vector<char> fShortcuts;
	PressedHook fPressed;
	bool fDone;
};

} // namespace BPrivate

#endif
