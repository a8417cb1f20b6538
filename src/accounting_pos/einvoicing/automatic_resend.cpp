#include "accounting_pos/einvoicing/automatic_resend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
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
  std::thread worker;
  std::atomic<bool> stopping{false};
};

State& state() {
  // Never destroyed: a run may still be ending while the process exits.
  static auto* instance = new State;
  return *instance;
}

void run_once() {
  try {
    const std::optional<QList<SendResult>> results = get_einvoicing_service().try_resend_pending();
    if (!results) {
      logger().info(QStringLiteral("إعادة الإرسال التلقائية: تعمل إعادة إرسال أخرى الآن"));
      return;
    }
    int delivered = 0;
    for (const SendResult& result : *results)
      if (result.success) ++delivered;
    if (!results->isEmpty())
      logger().info(QStringLiteral("إعادة الإرسال التلقائية: أُرسلت %1 من %2").arg(delivered).arg(results->size()));
  } catch (const std::exception& e) {
    logger().exception(QStringLiteral("فشل إعادة الإرسال التلقائية"), e);
  } catch (...) {
    logger().error(QStringLiteral("فشل إعادة الإرسال التلقائية"));
  }
}

void work() {
  State& s = state();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      if (!s.requested || !s.enabled) {
        s.running = false;
        s.requested = false;
        s.changed.notify_all();
        return;
      }
      s.requested = false;
    }
    run_once();
  }
}

}  // namespace

void request_automatic_resend() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.enabled) return;
  s.requested = true;
  if (s.running) return;
  // The last worker has said it is done; its thread ends at once.
  if (s.worker.joinable()) s.worker.join();
  s.running = true;
  s.worker = std::thread(work);
}

void start_automatic_resend() {
  if (EInvoicingService::_remote()) return;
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
                            [&] { return !s.running && !s.requested; });
}

}  // namespace tarnu
