#include "accounting_pos/einvoicing/automatic_resend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <algorithm>
#include <limits>
#include <thread>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/einvoicing/service.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance_logger = get_logger(QStringLiteral("accounting_pos.einvoicing.automatic_resend"));
  return instance_logger;
}

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool enabled = false;
  bool running = false;
  bool requested = false;
  // The worker sleeps until `due` while documents wait for a later try;
  // `attempts` counts the runs since one last left nothing waiting.
  bool sleeping = false;
  std::optional<std::chrono::steady_clock::time_point> due;
  // `due` is only the look round made while nothing waits: a document
  // kept meanwhile sets its own, sooner try.
  bool looking_round = false;
  int attempts = 0;
  bool held = false;  // by a test, while it looks at what waits
  std::thread worker;
  std::atomic<bool> stopping{false};
};

std::atomic<qint64> first_wait_ms{60 * 1000};

std::chrono::steady_clock::time_point next_due(State& s) {
  ++s.attempts;
  return std::chrono::steady_clock::now() + automatic_resend_wait(s.attempts);
}

State& state() {
  // Never destroyed: a run may still be ending while the process exits.
  static auto* instance = new State;
  return *instance;
}

// True when documents are still waiting after the run (it is tried again
// later); false when nothing waits, or another process's run has them.
bool run_once() {
  try {
    // A client device's own part: the files it kept while the main device
    // was away go to it, which then makes and sends them.
    if (EInvoicingService::_remote()) return get_einvoicing_service().hand_over_kept_documents();
    const std::optional<QList<SendResult>> results = get_einvoicing_service().try_resend_pending();
    if (!results) {
      logger().info(QStringLiteral("إعادة الإرسال التلقائية: تعمل إعادة إرسال أخرى الآن"));
      return false;
    }
    int delivered = 0;
    bool waiting = false;
    for (const SendResult& result : *results) {
      if (result.success) ++delivered;
      if (result.status == QLatin1String("PENDING") || result.status == QLatin1String("NOT_SENT")) waiting = true;
    }
    if (!results->isEmpty())
      logger().info(QStringLiteral("إعادة الإرسال التلقائية: أُرسلت %1 من %2").arg(delivered).arg(results->size()));
    return waiting;
  } catch (const std::exception& e) {
    logger().exception(QStringLiteral("فشل إعادة الإرسال التلقائية"), e);
  } catch (...) {
    logger().error(QStringLiteral("فشل إعادة الإرسال التلقائية"));
  }
  return true;
}

void work() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (!s.enabled) break;
    if (s.held) {
      s.sleeping = true;
      s.changed.notify_all();
      s.changed.wait(lock, [&] { return !s.held || !s.enabled; });
      s.sleeping = false;
      continue;
    }
    if (s.requested) {
      s.requested = false;
      lock.unlock();
      const bool waiting = run_once();
      lock.lock();
      if (waiting) {
        s.due = next_due(s);
        s.looking_round = false;
      } else {
        // Another device may keep a document in the shared books (a till
        // whose link dropped after its sale): looked for after the longest
        // wait, whether or not that device comes back.
        s.attempts = 0;
        s.due = std::chrono::steady_clock::now() + automatic_resend_wait(std::numeric_limits<int>::max());
        s.looking_round = true;
      }
      continue;
    }
    if (!s.due) break;
    // Asleep until the next try, woken early by a request or the end.
    s.sleeping = true;
    s.changed.notify_all();
    const auto due = *s.due;
    s.changed.wait_until(lock, due, [&] { return s.requested || !s.enabled || !s.due || *s.due != due; });
    s.sleeping = false;
    if (s.enabled && !s.requested && s.due && *s.due == due && std::chrono::steady_clock::now() >= due) {
      s.due.reset();
      s.requested = true;
    }
  }
  s.running = false;
  s.requested = false;
  s.due.reset();
  s.looking_round = false;
  s.changed.notify_all();
}

void start_worker(State& s) {
  // The last worker has said it is done; its thread ends at once.
  if (s.worker.joinable()) s.worker.join();
  s.running = true;
  s.worker = std::thread(work);
}

}  // namespace

std::chrono::milliseconds automatic_resend_wait(int attempt) {
  const qint64 first = first_wait_ms.load();
  qint64 wait = first;
  for (int i = 1; i < attempt && wait < 60 * first; ++i) wait *= 2;
  return std::chrono::milliseconds(std::min(wait, 60 * first));
}

void set_automatic_resend_first_wait_for_tests(qint64 milliseconds) {
  first_wait_ms = milliseconds > 0 ? milliseconds : 60 * 1000;
}

void hold_automatic_resend_for_tests(bool held) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.held = held;
  s.changed.notify_all();
  if (held) s.changed.wait(lock, [&] { return !s.running || s.sleeping; });
}

void request_automatic_resend() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.enabled) return;
  s.requested = true;
  if (s.running) {
    s.changed.notify_all();
    return;
  }
  start_worker(s);
}

void request_automatic_resend_later() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.enabled || (s.due && !s.looking_round)) return;  // a later try is already set
  s.looking_round = false;
  s.due = next_due(s);
  if (s.running) {
    s.changed.notify_all();
    return;
  }
  start_worker(s);
}

void start_automatic_resend() {
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.enabled = true;
  }
  request_automatic_resend();
}

void stop_automatic_resend() {
  State& s = state();
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.enabled = false;
    s.requested = false;
    s.due.reset();
    s.looking_round = false;
    s.attempts = 0;
    s.changed.notify_all();
    ending = std::move(s.worker);
  }
  if (ending.joinable()) {
    s.stopping = true;
    ending.join();
    s.stopping = false;
  }
}

bool resend_stopping() { return state().stopping; }

bool wait_for_automatic_resend(int timeout_ms) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return (!s.running || s.sleeping) && !s.requested; });
}

}  // namespace tarnu
