#include "accounting_pos/ui/pos/smart_money_line_edit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/scan_pace.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

namespace tarnu {

SmartMoneyLineEdit::SmartMoneyLineEdit(const QString& text, bool clear_zero_on_focus)
    : QLineEdit(text), clear_zero_on_focus_(clear_zero_on_focus), pace_(new ScanPace(this)) {
  connect(this, &QLineEdit::textEdited, this, [this](const QString& edited) {
    typed_ = true;
    typed_text_ = edited;
  });
}

bool SmartMoneyLineEdit::_is_zero_value() const {
  // Only whether the text is a zero to replace; any places, any sign.
  const TypedFigure figure =
      read_figure(text(), QString(), FigureRule{9, true, false, kLargestFigure}, Translator());
  return figure && *figure == 0.0;
}

void SmartMoneyLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!clear_zero_on_focus_ || !_is_zero_value()) return;
  _select_on_mouse_press = true;
  // After the event that brought the focus (a click included) is done.
  QTimer::singleShot(0, this, [this] { selectAll(); });
}

void SmartMoneyLineEdit::mousePressEvent(QMouseEvent* event) {
  emit pressed();
  if (_select_on_mouse_press) {
    selectAll();
    _select_on_mouse_press = false;
    event->accept();
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void SmartMoneyLineEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (const std::optional<QString> code = pace_->scanned()) {
      event->accept();
      {
        const QSignalBlocker blocker(this);
        setText(text_before_entry_);
      }
      pace_->reset();
      emit scanned_code(*code);
      return;
    }
  }
  // The pace has counted this key already (it watches as a filter): a key
  // that begins a burst of its own begins an entry.
  if (!event->text().isEmpty() && event->text().at(0).isPrint() && pace_->burst() == event->text()) {
    text_before_entry_ = text();
    if (entry_start_) entry_start_();
  }
  // The program's figure goes whole (the user's own selection aside): a
  // typed "2" over its "7.04" is 2, never "7.204"; after the user's own "0"
  // a "." goes on to "0.".
  if (clear_zero_on_focus_ && !hasSelectedText() && shows_program_figure()) {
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
