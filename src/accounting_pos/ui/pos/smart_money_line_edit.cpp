#include "accounting_pos/ui/pos/smart_money_line_edit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "accounting_pos/ui/pos/pos_text.h"

namespace tarnu {

QValidator::State PosNumberValidator::validate(QString& input, int& /*position*/) const {
  bool point = false;
  bool digits = false;
  for (const QChar c : input) {
    if (c.isDigit()) {
      digits = true;
    } else if (c == QLatin1Char('.') || c == QChar(0x066B)) {  // the Arabic decimal sign too
      if (point) return Invalid;
      point = true;
    } else if (c == QLatin1Char(',') || c == QChar(0x066C)) {
      // thousands separator: dropped when read
    } else {
      return Invalid;
    }
  }
  return digits ? Acceptable : Intermediate;
}

void SmartMoneyLineEdit::accept_numbers_only() {
  setValidator(new PosNumberValidator(this));
}

SmartMoneyLineEdit::SmartMoneyLineEdit(const QString& text, bool clear_zero_on_focus)
    : QLineEdit(text), clear_zero_on_focus_(clear_zero_on_focus) {}

bool SmartMoneyLineEdit::_is_zero_value() const {
  QString text = this->text().trimmed();
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  text.replace(QChar(0x066C), QLatin1Char('.'));
  if (text.isEmpty()) return true;
  const std::optional<double> value = read_pos_number(text);
  return value && *value == 0.0;
}

void SmartMoneyLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!clear_zero_on_focus_ || !_is_zero_value()) return;
  _select_on_mouse_press = true;
  // After the event that brought the focus (a click included) is done.
  QTimer::singleShot(0, this, [this] { selectAll(); });
}

void SmartMoneyLineEdit::mousePressEvent(QMouseEvent* event) {
  if (_select_on_mouse_press) {
    selectAll();
    _select_on_mouse_press = false;
    event->accept();
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void SmartMoneyLineEdit::keyPressEvent(QKeyEvent* event) {
  if (clear_zero_on_focus_ && !hasSelectedText() && _is_zero_value()) {
    const QString typed = event->text();
    bool printable = !typed.isEmpty();
    for (const QChar c : typed) {
      if (!c.isPrint()) {
        printable = false;
        break;
      }
    }
    if (printable) selectAll();
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace tarnu
