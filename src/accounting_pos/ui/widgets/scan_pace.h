#pragma once

// Tells a scanner's keys from a hand's. A scanner types a code's characters
// a few milliseconds apart and ends it with Enter; no hand types that fast.
// ScanPace watches the key presses that reach the objects it is given (a
// line edit, a table and the editors it opens) and, when Enter arrives,
// says whether the characters before it came in one such burst.
//
// It reads each key's own time stamp (when it was made), not when it is
// handled: keys held back while the window waited on the main device are
// handled together, long after they were made, and still read as typed.
//
// A loaded machine stalls a scanner's keys now and then (60-200 ms, inside
// a code or before its Enter): once two keys came at a scanner's pace, a
// stall up to kScanStallMs goes on with the same code instead of starting
// a new one, so the code is never split and its tail never read alone. A
// code of one key is a scan when it starts afresh (after an Enter, or after
// a pause longer than a stall) and its Enter follows at a scanner's pace.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QEvent;
class QKeyEvent;

namespace tarnu {

// The longest gap between two keys of a scanner (and before its Enter).
inline constexpr qint64 kScannerGapMs = 30;
// The longest stall of a loaded machine inside a scanned code; a hand's
// keys are further apart than a scanner's but a key within it of a hand's
// key still belongs to the hand's entry.
inline constexpr qint64 kScanStallMs = 250;

class ScanPace : public QObject {
 public:
  // Watches `watched` (more objects may be added); owned by `watched`
  // unless a parent is given.
  explicit ScanPace(QObject* watched, QObject* parent = nullptr);

  // Adds an object whose key presses belong to the same entry (a cell's
  // editor opened by the table's first key).
  void watch(QObject* watched);

  // After Enter was pressed: the characters the scanner typed before it,
  // when they came as a scanner types them (one key or more, see above);
  // none for anything a hand typed. Read it in what the Enter sets off (a
  // return signal, a cell's commit); it holds until the next key.
  std::optional<QString> scanned() const { return scanned_; }

  // True while the last key pressed was made within the scanner's gap of
  // the one before it: a live search waits for the burst to end.
  bool in_burst() const { return last_gap_ms_ >= 0 && last_gap_ms_ <= kScannerGapMs; }

  // The characters of the current burst (what a scanner has typed so far,
  // across a stall).
  QString burst() const { return burst_; }

  // Forget the burst (the field was emptied by the program).
  void reset();

  // Made-time of a key event in milliseconds: its time stamp when the
  // window system gave one, otherwise when it was made as the wait that
  // held it saw it, or when it is read here.
  static qint64 made_at(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void key_pressed(const QKeyEvent& event);
  void forget_burst();

  QString burst_;
  std::optional<QString> scanned_;
  qint64 last_key_at_ = -1;
  bool last_stamped_ = false;  // whether last_key_at_ came from the event
  qint64 last_gap_ms_ = -1;
  int paced_gaps_ = 0;  // gaps within the burst at a scanner's pace
  bool fresh_ = true;   // the burst began after an Enter or a pause, not in a hand's entry
  bool after_enter_ = true;  // the last key was an Enter (or none came yet)
  const QEvent* last_event_seen_ = nullptr;  // compared, never read
};

}  // namespace tarnu
