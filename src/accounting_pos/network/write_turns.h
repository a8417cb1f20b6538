#pragma once

// The write lock of the main database as the data server hands it out:
// one holder at a time, waiters served in the order they asked, except
// that an owner (a device, or "" for the server's own writes) that held it
// more recently waits behind those that did not. A session whose
// transaction has just ended may keep its turn for a moment: a till's sale
// is its invoice and then its activity row, and the second must not wait
// behind another device's whole hold.

#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

namespace tarnu::network {

class WriteTurns {
 public:
  enum class Grant { None, New, Kept };

  // A turn for `owner`'s `session` (0: the server's own writes): Kept when
  // the session still had its turn reserved, New after the queue. None
  // when `give_up` says so, the turns are closed, or `seconds` pass first.
  Grant take(const QString& owner, quint64 session, double seconds, const std::function<bool()>& give_up = {});
  // Only when free, reserved for no one, and nobody waits.
  bool try_take(const QString& owner);
  // Ends the current turn; with `keep_seconds` the turn stays reserved that
  // long for `session`, which then takes it again at once.
  void end(quint64 session = 0, double keep_seconds = 0);
  // The session's reservation ends (it asked for something else, or ended).
  void forget(quint64 session);
  // Every waiter gives up; no further turn is granted.
  void close();

 private:
  bool reserved_locked(double now) const;

  std::mutex lock_;
  std::condition_variable changed_;
  struct Waiter {
    quint64 ticket;
    QString owner;
  };
  std::list<Waiter> waiters_;
  bool held_ = false;
  bool closed_ = false;
  quint64 tickets_ = 0;
  quint64 grants_ = 0;
  QHash<QString, quint64> granted_;  // owner -> number of its last grant
  quint64 reserved_for_ = 0;         // session, 0 for none
  double reserved_until_ = 0;        // steady seconds
};

}  // namespace tarnu::network
