#pragma once

// The one application style sheet. Screens pick a look by setting an object
// name on a widget (setObjectName); the sheet has no property selectors.
// The start-up routine applies it once to the whole application before the
// first window opens.

#include <Qt>

class QDateTimeEdit;

namespace tarnu {

// UTF-8 text of the sheet: QApplication::setStyleSheet(QString::fromUtf8(APP_STYLESHEET)).
extern const char APP_STYLESHEET[];

// Gives the whole application its look: the sheet above over the platform's
// own style, in which the text of a combo box laid out right to left stays on
// the right in a left-to-right program (an Arabic-only screen in English);
// the sheet alone draws it on the left.
void apply_application_style();

// A date-time field reads as a clock reads in both directions: Qt lays the
// sections of a field built right to left out in reverse ("PM 59:11" for
// 11:59 PM), so the field is made left to right before its display format is
// set; its calendar keeps the screen's direction. Call after setCalendarPopup
// and before setDisplayFormat.
void keep_clock_order(QDateTimeEdit* edit, Qt::LayoutDirection calendar_direction);

}  // namespace tarnu
