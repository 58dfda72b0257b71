#ifndef _BE_INCLUDE_ALERT_H
#define _BE_INCLUDE_ALERT_H

#include <string>
#include <vector>

#include <InterfaceDefs.h>
#include <SupportDefs.h>

class BInvoker;

enum button_width { B_WIDTH_AS_USUAL, B_WIDTH_FROM_WIDEST, B_WIDTH_FROM_LABEL };

enum button_spacing { B_EVEN_SPACING, B_OFFSET_SPACING };

enum alert_type { B_EMPTY_ALERT, B_INFO_ALERT, B_IDEA_ALERT, B_WARNING_ALERT, B_STOP_ALERT };

// A message for the user with up to three buttons. The alert is shown by the
// process's front end; from Go on, the front end owns it.
class BAlert
{
public:
	BAlert(const char* title, const char* text, const char* button0, const char* button1 = NULL,
	       const char* button2 = NULL, button_width width = B_WIDTH_AS_USUAL,
	       button_spacing spacing = B_EVEN_SPACING, alert_type type = B_INFO_ALERT);
	virtual ~BAlert();

	// The key that presses a button, as if it were clicked.
	void SetShortcut(int32 index, char key);
	char Shortcut(int32 index) const;

	// Shows the alert and returns at once. When a button is pressed, a copy of
	// the invoker's message with "which" (the button's index) is sent through
	// it; the alert then goes away. The alert takes the invoker. Without a front
	// end the alert is deleted and an error returned.
	status_t Go(BInvoker* invoker);

	// For the front end that shows it.
	const char* Title() const;
	const char* Text() const;
	int32 CountButtons() const;
	const char* ButtonLabel(int32 index) const;
	button_width ButtonWidth() const;
	button_spacing ButtonSpacing() const;
	alert_type Type() const;
	// The person pressed a button: reports it to the invoker, if any. The front
	// end deletes the alert afterwards.
	void ButtonPressed(int32 index);

private:
	BAlert(const BAlert&);
	BAlert& operator=(const BAlert&);

	std::string fTitle;
	std::string fText;
	std::vector<std::string> fButtons;
	std::vector<char> fShortcuts;
	button_width fButtonWidth;
	button_spacing fButtonSpacing;
	alert_type fType;
	BInvoker* fInvoker;
};

#endif
