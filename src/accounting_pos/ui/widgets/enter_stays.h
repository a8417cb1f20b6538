#pragma once

// Enter in a field that acts on it (a lookup, a search, adding a line) is
// spent in that field. A line edit emits its return signal and then passes
// the same press on to its window, where the window's own Enter or a
// dialog's default button would act on it a second time, after whatever
// box the field's handler opened has been answered.

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

namespace tarnu {

class EnterStaysInField : public QObject {
 public:
  explicit EnterStaysInField(QLineEdit* field) : QObject(field) { field->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // A held-down Enter acts once, on its first press.
    if (!key->isAutoRepeat()) watched->event(event);  // the field's own handling: its return signal
    event->accept();
    return true;
  }
};

// `field` keeps every Enter pressed in it; it lives as long as the field.
inline void keep_enter_in(QLineEdit* field) { new EnterStaysInField(field); }

}  // namespace tarnu
