#include "accounting_pos/ui/widgets/scan_pace.h"

#include "accounting_pos/ui/widgets/input_hold.h"

#include <QEvent>
#include <QKeyEvent>

namespace tarnu {

namespace {

bool is_enter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

ScanPace::ScanPace(QObject* watched, QObject* parent) : QObject(parent ? parent : watched) { watch(watched); }

void ScanPace::watch(QObject* watched) {
  if (watched) watched->installEventFilter(this);
}

void ScanPace::reset() {
  burst_.clear();
  scanned_.reset();
  last_key_at_ = -1;
  last_gap_ms_ = -1;
}

qint64 ScanPace::made_at(const QKeyEvent& event) {
  const quint64 stamp = event.timestamp();
  if (stamp != 0) return static_cast<qint64>(stamp);
  // Held while the window waited: when it was made, not now.
  return held_input_made_at(&event).value_or(input_clock_ms());
}

bool ScanPace::eventFilter(QObject* watched, QEvent* event) {
  // A key reaches a watched table and then the editor it opens, or a
  // window and then its focus widget: the same press is counted once.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The same press handed on (sent again, no longer spontaneous, at
    // once) is not a second key.
    const bool handed_on = key == last_event_seen_ && !key->spontaneous() && made_at(*key) == last_key_at_;
    last_event_seen_ = key;
    if (!handed_on) key_pressed(*key);
  }
  return QObject::eventFilter(watched, event);
}

void ScanPace::key_pressed(const QKeyEvent& event) {
  const bool stamped = event.timestamp() != 0;
  const qint64 at = made_at(event);
  // Gaps are measured on one clock only: a stamped key after an unstamped
  // one starts afresh.
  last_gap_ms_ = (last_key_at_ >= 0 && stamped == last_stamped_ && at >= last_key_at_) ? at - last_key_at_ : -1;
  last_key_at_ = at;
  last_stamped_ = stamped;
  if (event.isAutoRepeat()) {
    // A held key is a hand's, however fast it repeats.
    burst_.clear();
    scanned_.reset();
    last_gap_ms_ = -1;
    return;
  }
  if (is_enter(event.key())) {
    scanned_.reset();
    if (in_burst() && burst_.size() >= 2) scanned_ = burst_;
    burst_.clear();
    return;
  }
  scanned_.reset();
  const QString text = event.text();
  if (text.isEmpty() || !text.at(0).isPrint()) {
    burst_.clear();  // a cursor key or Backspace: no scanner sends one
    return;
  }
  if (!in_burst()) burst_.clear();
  burst_ += text;
}

}  // namespace tarnu
