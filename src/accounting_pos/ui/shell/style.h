#pragma once

// The one application style sheet. Screens pick a look by setting an object
// name on a widget (setObjectName); the sheet has no property selectors.
// The start-up routine applies it once to the whole application before the
// first window opens.

namespace tarnu {

// UTF-8 text of the sheet: QApplication::setStyleSheet(QString::fromUtf8(APP_STYLESHEET)).
extern const char APP_STYLESHEET[];

// Gives the whole application its look: the sheet above over the platform's
// own style, in which the text of a combo box laid out right to left stays on
// the right in a left-to-right program (an Arabic-only screen in English);
// the sheet alone draws it on the left.
void apply_application_style();

}  // namespace tarnu
