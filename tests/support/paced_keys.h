#pragma once

// Keys as the window system delivers them: each press stamped with the time
// it was made, so that a scanner's pace (a few milliseconds a key) and a
// hand's can be told apart as in the shop. Each key goes where the keyboard
// focus is when it is made, as a real keyboard's or scanner's would.

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tarnu::testing {

// Milliseconds a scanner and a hand leave between keys.
inline constexpr quint64 kScannerKeyMs = 5;
inline constexpr quint64 kHandKeyMs = 180;

// A loaded machine holding keys back: `ms` more before key `after` + 1
// (after the `after`-th key; the Enter counts as a key).
struct KeyStall {
  int after = 0;  // none
  quint64 ms = 0;
};

class PacedKeys {
 public:
  // A time after the last key, as after a pause.
  void pause(quint64 ms) { now_ms_ += ms; }

  // One press and its release, `gap_ms` after the key before.
  void press(int key, const QString& text, quint64 gap_ms, QWidget* target = nullptr) {
    now_ms_ += gap_ms;
    QWidget* widget = target ? target : QApplication::focusWidget();
    if (!widget) widget = QApplication::activeWindow();
    if (!widget) return;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    down.setTimestamp(now_ms_);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    up.setTimestamp(now_ms_);
    if (QWidget* still = target ? target : QApplication::focusWidget()) QApplication::sendEvent(still, &up);
  }

  using Stall = KeyStall;

  // The characters of `text` `gap_ms` apart (digits of any script), then
  // Enter `gap_ms` after the last when `enter` is set.
  void type(const QString& text, quint64 gap_ms, bool enter, QWidget* target = nullptr, Stall stall = {}) {
    int at = 0;
    const auto gap = [&] { return gap_ms + (stall.after > 0 && at++ == stall.after ? stall.ms : 0); };
    for (const QChar c : text) {
      const int key = c.unicode() < 128 ? QChar(c).toUpper().unicode() : int(Qt::Key_unknown);
      press(key, QString(c), gap(), target);
    }
    if (enter) press(Qt::Key_Return, QStringLiteral("\r"), gap(), target);
  }

  // A scanner reading `code`: its characters and Enter 5 ms apart, after a pause.
  void scan(const QString& code, QWidget* target = nullptr, Stall stall = {}) {
    pause(1000);
    type(code, kScannerKeyMs, true, target, stall);
  }

  // A hand typing `text`, then Enter when `enter` is set.
  void by_hand(const QString& text, bool enter, QWidget* target = nullptr) {
    pause(1000);
    type(text, kHandKeyMs, enter, target);
  }

 private:
  quint64 now_ms_ = 1'000'000;
};

}  // namespace tarnu::testing
