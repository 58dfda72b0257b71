#include "QtAlert.h"

#include <algorithm>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "QtMenu.h"

namespace BPrivate {

static const char kEscapeKey = 27;
static const char kEnterKey = 10;

static char key_of(const QKeyEvent* event)
{
	switch (event->key()) {
	case Qt::Key_Escape:
		return kEscapeKey;
	case Qt::Key_Return:
	case Qt::Key_Enter:
		return kEnterKey;
	default:
		break;
	}
	QString text = event->text();
	if (text.size() == 1 && text[0].unicode() > 0 && text[0].unicode() < 128)
		return char(text[0].unicode());
	return 0;
}

QtAlert::QtAlert(const AlertSnapshot& alert, PressedHook pressed)
    : QDialog(NULL, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      fShortcuts(alert.shortcuts), fPressed(std::move(pressed)), fDone(false)
{
	// Nothing waits for an alert: it must not block the other windows either.
	setModal(false);
	setWindowModality(Qt::NonModal);
	setAttribute(Qt::WA_DeleteOnClose);
	setWindowTitle(QString::fromStdString(alert.title));

	QVBoxLayout* layout = new QVBoxLayout(this);
	QHBoxLayout* body = new QHBoxLayout;
	QStyle::StandardPixmap standard = QStyle::SP_MessageBoxInformation;
	if (alert.icon == AlertSnapshot::kWarning)
		standard = QStyle::SP_MessageBoxWarning;
	else if (alert.icon == AlertSnapshot::kStop)
		standard = QStyle::SP_MessageBoxCritical;
	if (alert.icon != AlertSnapshot::kNoIcon) {
		QLabel* icon = new QLabel(this);
		icon->setPixmap(style()->standardIcon(standard).pixmap(32, 32));
		icon->setAlignment(Qt::AlignTop);
		body->addWidget(icon);
	}
	QLabel* text = new QLabel(this);
	// The text can hold what a drive reported; it is shown, never interpreted.
	text->setTextFormat(Qt::PlainText);
	text->setText(QString::fromStdString(alert.text));
	text->setObjectName(QStringLiteral("text"));
	body->addWidget(text, 1);
	layout->addLayout(body);

	QHBoxLayout* row = new QHBoxLayout;
	row->addStretch(1);
	for (size_t i = 0; i < alert.buttons.size(); i++) {
		QPushButton* button = new QPushButton(PlainLabel(alert.buttons[i]), this);
		button->setAutoDefault(false);
		int index = int(i);
		connect(button, &QPushButton::clicked, this, [this, index] { _Press(index); });
		row->addWidget(button);
		fButtons.push_back(button);
	}
	fShortcuts.resize(fButtons.size(), 0);
	// As on BeOS, the last button is the default one.
	if (!fButtons.empty()) {
		fButtons.back()->setDefault(true);
		fButtons.back()->setFocus();
	}
	layout->addLayout(row);
	// A dialog of fixed size: tiling compositors float such a window rather
	// than stretch it over a tile.
	layout->setSizeConstraint(QLayout::SetFixedSize);
}

QtAlert::~QtAlert() = default;

QPushButton* QtAlert::Button(int index) const
{
	return index >= 0 && size_t(index) < fButtons.size() ? fButtons[index] : NULL;
}

void QtAlert::keyPressEvent(QKeyEvent* event)
{
	char key = key_of(event);
	for (size_t i = 0; key != 0 && i < fShortcuts.size(); i++) {
		if (fShortcuts[i] == key) {
			fButtons[i]->animateClick();
			event->accept();
			return;
		}
	}
	// Escape closes a QDialog by itself; an alert goes away only by a button.
	if (key == kEscapeKey) {
		event->accept();
		return;
	}
	QDialog::keyPressEvent(event);
}

void QtAlert::closeEvent(QCloseEvent* event)
{
	if (!fDone) {
		// Closed from the window's frame: that is the Escape button, where
		// there is one; otherwise the person has to choose.
		auto escape = std::find(fShortcuts.begin(), fShortcuts.end(), kEscapeKey);
		if (escape == fShortcuts.end()) {
			event->ignore();
			return;
		}
		_Report(int(escape - fShortcuts.begin()));
	}
	event->accept();
}

void QtAlert::_Press(int index)
{
	_Report(index);
	close();
}

void QtAlert::_Report(int index)
{
	if (fDone)
		return;
	fDone = true;
	fPressed(index);
}

} // namespace BPrivate
