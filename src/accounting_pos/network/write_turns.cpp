/*
 * Grants one write turn at a time, with a single mutex guarding the queue, the reservation and the
 * grant counter together. A caller either queues and sleeps until its turn comes, or tries once
 * without queuing; whoever gets the turn must end it before another can be granted. Ending,
 * forgetting and closing change the state under the mutex and then wake the waiters, who recheck
 * it themselves.
 */
#include "accounting_pos/network/write_turns.h"

#include <chrono>

namespace tarnu::network {

namespace {
double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool WriteTurns::reserved_locked(double now) const { return reserved_for_ != 0 && now < reserved_until_; }

WriteTurns::Grant WriteTurns::take(const QString& owner, quint64 session, double seconds,
                                   const std::function<bool()>& give_up) {
  std::unique_lock lock(lock_);
  if (closed_) return Grant::None;
  // A session with a live reservation passes the whole queue, even owners served less recently.
  if (!held_ && session != 0 && reserved_for_ == session && reserved_locked(steady_now())) {
    reserved_for_ = 0;
    held_ = true;
    granted_.insert(owner, ++grants_);
    return Grant::Kept;
  }
  const quint64 ticket = ++tickets_;
  waiters_.push_back(Waiter{ticket, owner});
  const double deadline = steady_now() + seconds;
  const auto leave = [&] {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->ticket == ticket) {
        waiters_.erase(it);
        break;
      }
    }
  };
  for (;;) {
    const double now = steady_now();
    if (!held_ && !closed_ && !reserved_locked(now)) {
      reserved_for_ = 0;
      // Least recently served owner first, then the order of asking.
      auto next = waiters_.begin();
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        // An owner never served reads as 0 and so comes first. With last grants A = 5 and B = 3, B
        // goes before A even if A asked earlier.
        const quint64 served = granted_.value(it->owner), best = granted_.value(next->owner);
        if (served < best || (served == best && it->ticket < next->ticket)) next = it;
      }
      if (next->ticket == ticket) {
        leave();
        held_ = true;
        granted_.insert(owner, ++grants_);
        return Grant::New;
      }
    }
    // The callback runs with the mutex held, so it must not call back into this object.
    if (closed_ || now >= deadline || (give_up && give_up())) {
      leave();
      lock.unlock();
      changed_.notify_all();  // the next in line may be served now
      return Grant::None;
    }
    // Nothing signals when a reservation runs out, so waiters look again every 10 ms while one
    // stands; otherwise 100 ms bounds how late a give-up is noticed.
    changed_.wait_for(lock, std::chrono::milliseconds(reserved_locked(now) ? 10 : 100));
  }
}

bool WriteTurns::try_take(const QString& owner) {
  std::lock_guard guard(lock_);
  if (held_ || closed_ || !waiters_.empty() || reserved_locked(steady_now())) return false;
  reserved_for_ = 0;
  held_ = true;
  granted_.insert(owner, ++grants_);
  return true;
}

void WriteTurns::end(quint64 session, double keep_seconds) {
  {
    std::lock_guard guard(lock_);
    held_ = false;
    if (session != 0 && keep_seconds > 0) {
      reserved_for_ = session;
      reserved_until_ = steady_now() + keep_seconds;
    }
  }
  changed_.notify_all();
}

void WriteTurns::forget(quint64 session) {
  {
    std::lock_guard guard(lock_);
    if (reserved_for_ != session) return;
    reserved_for_ = 0;
  }
  changed_.notify_all();
}

void WriteTurns::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace tarnu::network
