/*
 * Holds an alert's texts, its row of buttons and their shortcut keys, and has the process's front
 * end show it. Go takes the invoker and hands the alert over; ButtonPressed then turns a button's
 * index into a message sent through that invoker.
 */
#include <Alert.h>

#include <Invoker.h>
#include <Message.h>

#include <FrontEnd.h>

namespace {

const int32 kMaxButtons = 3;

} // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, button_spacing spacing, alert_type type)
    : fTitle(title != NULL ? title : ""), fText(text != NULL ? text : ""), fButtonWidth(width),
      fButtonSpacing(spacing), fType(type), fInvoker(NULL)
{
	// Buttons come in order: a missing one ends the row.
	const char* labels[kMaxButtons] = {button0, button1, button2};
	for (int32 index = 0; index < kMaxButtons && labels[index] != NULL; index++)
		fButtons.push_back(labels[index]);
	// One key per button, 0 for none, so an index below CountButtons is valid in both vectors.
	fShortcuts.assign(fButtons.size(), 0);
}

BAlert::~BAlert()
{
	delete fInvoker;
}

void BAlert::SetShortcut(int32 index, char key)
{
	if (index >= 0 && index < CountButtons())
		fShortcuts[index] = key;
}

char BAlert::Shortcut(int32 index) const
{
	if (index < 0 || index >= CountButtons())
		return 0;
	return fShortcuts[index];
}

status_t BAlert::Go(BInvoker* invoker)
{
	delete fInvoker;
	fInvoker = invoker;

	BPrivate::FrontEnd* frontEnd = BPrivate::current_front_end();
	status_t status = frontEnd != NULL ? frontEnd->ShowAlert(this) : B_NO_INIT;
	// A failed Go deletes the alert, and the invoker with it, so the alert must come from new and
	// the caller may use neither afterwards.
	if (status != B_OK)
		delete this;
	return status;
}

const char* BAlert::Title() const
{
	return fTitle.c_str();
}

const char* BAlert::Text() const
{
	return fText.c_str();
}

int32 BAlert::CountButtons() const
{
	return (int32)fButtons.size();
}

const char* BAlert::ButtonLabel(int32 index) const
{
	if (index < 0 || index >= CountButtons())
		return NULL;
	return fButtons[index].c_str();
}

button_width BAlert::ButtonWidth() const
{
	return fButtonWidth;
}

button_spacing BAlert::ButtonSpacing() const
{
	return fButtonSpacing;
}

alert_type BAlert::Type() const
{
	return fType;
}

void BAlert::ButtonPressed(int32 index)
{
	if (fInvoker == NULL || fInvoker->Message() == NULL || index < 0 || index >= CountButtons())
		return;

	// The index goes into a copy, so the invoker's own message never gathers "which" items.
	BMessage report(*fInvoker->Message());
	report.AddInt32("which", index);
	fInvoker->Invoke(&report);
}
