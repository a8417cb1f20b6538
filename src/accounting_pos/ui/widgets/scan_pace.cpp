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
  paced_gaps_ = 0;
  fresh_ = true;
  after_enter_ = true;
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
  const bool after_pause = last_gap_ms_ < 0 || last_gap_ms_ > kScanStallMs;
  const bool was_after_enter = after_enter_;
  after_enter_ = false;
  scanned_.reset();
  if (event.isAutoRepeat()) {
    // A held key is a hand's, however fast it repeats.
    forget_burst();
    last_gap_ms_ = -1;
    return;
  }
  if (is_enter(event.key())) {
    // An Enter at a scanner's pace ends a scan of paced keys, or of one key
    // that began afresh. One after a stall ends a scan only when the code is
    // plainly a scanner's (three keys at its pace): two keys pressed at once
    // by a hand and its Enter a moment later stay a hand's figure.
    const bool scan = !burst_.isEmpty() && (in_burst() ? (paced_gaps_ > 0 || (fresh_ && burst_.size() == 1))
                                                       : (!after_pause && paced_gaps_ >= 2));
    if (scan) scanned_ = burst_;
    forget_burst();
    after_enter_ = true;
    return;
  }
  const QString text = event.text();
  if (text.isEmpty() || !text.at(0).isPrint()) {
    forget_burst();  // a cursor key or Backspace: no scanner sends one
    return;
  }
  // A scanner's key follows the one before at its pace, or after a stall
  // once the code is plainly a scanner's; a stall after the first key of a
  // code that began afresh goes on with it too, to be told by what follows.
  const bool stalled_first = burst_.size() == 1 && fresh_ && paced_gaps_ == 0;
  const bool goes_on = !burst_.isEmpty() && (in_burst() || (!after_pause && (paced_gaps_ > 0 || stalled_first)));
  if (goes_on) {
    if (in_burst()) ++paced_gaps_;
    burst_ += text;
    return;
  }
  // A new burst; a single key is a code only when no hand's entry goes on.
  burst_ = text;
  paced_gaps_ = 0;
  fresh_ = was_after_enter || after_pause;
}

void ScanPace::forget_burst() {
  burst_.clear();
  paced_gaps_ = 0;
}

}  // namespace tarnu
