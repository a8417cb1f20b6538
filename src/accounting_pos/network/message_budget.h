#pragma once

// The memory that the messages of all device sessions take on the main
// device while they are read and answered, kept within one budget: each
// session's own message cap alone lets a few devices with many sessions
// fill the main device's memory.

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarnu::network {

class MessageBudget {
 public:
  // What a share is for: a request read and decoded, or a statement's run
  // (what SQLite takes for it and its reply).
  enum class Kind { Message, Statement };

  explicit MessageBudget(qint64 bytes);
  MessageBudget(const MessageBudget&) = delete;
  MessageBudget& operator=(const MessageBudget&) = delete;

  // Takes `cost` bytes of the budget, waiting while they would pass it. A
  // cost larger than the whole budget passes once nothing but the caller's
  // own `held` bytes is taken, so that a message within the frame cap is
  // never refused for good. The wait starts again each time a share of
  // the same kind is given back: requests that each fit are served one
  // after another, and one is refused only when nothing of its kind was
  // served for `seconds`, or when `give_up` says so.
  bool take(qint64 cost, double seconds, const std::function<bool()>& give_up = {}, Kind kind = Kind::Message,
            qint64 held = 0);
  // Takes `cost` at once, past the limit if need be: for what others may
  // be waiting on.
  void add(qint64 cost);
  void give_back(qint64 cost, Kind kind = Kind::Message);
  // Gives back part of a share, not counted as one served.
  void shrink(qint64 bytes, Kind kind = Kind::Message);
  // Whether messages hold the most of it, beside the caller's own `held`
  // bytes: what a refusal for want of room then names, rather than the
  // statements and what the sessions keep.
  bool held_by_messages(qint64 held = 0);
  // What the sessions keep between their statements (their statements,
  // texts and pages) changed by `delta`: counted against the limit, never
  // waited for, and not in the way of a message larger than the budget.
  void keep(qint64 delta);
  // Wakes every waiter, which then gives up (the server is closing).
  void close();

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  qint64 limit_;
  qint64 taken_ = 0;
  qint64 taken_by_[2] = {0, 0};  // of taken_, by kind
  qint64 kept_ = 0;
  quint64 served_[2] = {0, 0};
  bool closed_ = false;
};

// Room taken at once or not at all, never waited for.
class RoomAtOnce {
 public:
  explicit RoomAtOnce(qint64 bytes) : left_(bytes) {}
  bool take(qint64 bytes) {
    qint64 left = left_.load();
    while (left >= bytes)
      if (left_.compare_exchange_weak(left, left - bytes)) return true;
    return false;
  }
  void give_back(qint64 bytes) { left_ += bytes; }

 private:
  std::atomic<qint64> left_;
};

// Gives the memory that is free but held by the allocator back to the
// system. Freed blocks stay in the arena of the thread that used them,
// one arena for each of the threads that ran at once: without it, what
// every session's large statement took stays resident after its end.
void return_freed_memory();

// A share of the budget, given back when it goes out of scope.
class BudgetShare {
 public:
  using Kind = MessageBudget::Kind;
  BudgetShare() = default;
  BudgetShare(MessageBudget& budget, qint64 cost, Kind kind = Kind::Message)
      : budget_(&budget), cost_(cost), kind_(kind) {}
  ~BudgetShare() { release(); }
  BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), cost_(other.cost_), kind_(other.kind_) {
    other.budget_ = nullptr;
  }
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = other.budget_;
      cost_ = other.cost_;
      kind_ = other.kind_;
      other.budget_ = nullptr;
    }
    return *this;
  }
  void release() {
    if (budget_) budget_->give_back(cost_, kind_);
    budget_ = nullptr;
  }
  // Keeps `cost` of the share (no more than it holds).
  void shrink_to(qint64 cost) {
    if (!budget_ || cost >= cost_) return;
    budget_->shrink(cost_ - cost, kind_);
    cost_ = cost;
  }
  bool held() const { return budget_ != nullptr; }
  qint64 cost() const { return budget_ ? cost_ : 0; }

 private:
  MessageBudget* budget_ = nullptr;
  qint64 cost_ = 0;
  Kind kind_ = Kind::Message;
};

}  // namespace tarnu::network
