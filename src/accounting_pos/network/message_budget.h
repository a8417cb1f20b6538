#pragma once

// The memory that the messages of all device sessions take on the main
// device while they are read and answered, kept within one budget: each
// session's own message cap alone lets a few devices with many sessions
// fill the main device's memory.

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarnu::network {

class MessageBudget {
 public:
  explicit MessageBudget(qint64 bytes);
  MessageBudget(const MessageBudget&) = delete;
  MessageBudget& operator=(const MessageBudget&) = delete;

  // Takes `cost` bytes of the budget, waiting while they would pass it. A
  // cost larger than the whole budget passes once nothing else is taken,
  // so that a message within the frame cap is never refused for good.
  // False when `seconds` pass first or `give_up` says so.
  bool take(qint64 cost, double seconds, const std::function<bool()>& give_up = {});
  void give_back(qint64 cost);
  // Wakes every waiter, which then gives up (the server is closing).
  void close();

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  qint64 limit_;
  qint64 taken_ = 0;
  bool closed_ = false;
};

// A share of the budget, given back when it goes out of scope.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(MessageBudget& budget, qint64 cost) : budget_(&budget), cost_(cost) {}
  ~BudgetShare() { release(); }
  BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), cost_(other.cost_) { other.budget_ = nullptr; }
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = other.budget_;
      cost_ = other.cost_;
      other.budget_ = nullptr;
    }
    return *this;
  }
  void release() {
    if (budget_) budget_->give_back(cost_);
    budget_ = nullptr;
  }
  bool held() const { return budget_ != nullptr; }

 private:
  MessageBudget* budget_ = nullptr;
  qint64 cost_ = 0;
};

}  // namespace tarnu::network
