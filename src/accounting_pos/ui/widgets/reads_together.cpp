#include "accounting_pos/ui/widgets/reads_together.h"

#include <QEvent>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/link_wait.h"
#include "accounting_pos/ui/widgets/input_hold.h"

namespace tarnu {

namespace {

// Hands the keys held since `since_ms` for loop `level` to `window` as it
// shows, once.
class KeysOnShow : public QObject {
 public:
  KeysOnShow(QWidget* window, int level, qint64 since_ms)
      : QObject(window), window_(window), level_(level), since_ms_(since_ms) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) {
      window_->removeEventFilter(this);
      hand_held_keys_to(window_->windowHandle(), level_, since_ms_);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget* window_;
  int level_;
  qint64 since_ms_;
};

}  // namespace

void read_together(const std::vector<std::function<void()>>& reads) {
  if (!is_network_client() || reads.size() < 2) {
    for (const auto& read : reads) read();
    return;
  }
  struct State {
    std::mutex lock;
    std::condition_variable done_signal;
    std::size_t left = 0;
    std::exception_ptr error;
  };
  // Shared with the workers: a read outlives nothing of the caller's, as
  // this waits for every one before it returns.
  const auto state = std::make_shared<State>();
  const auto run = [state](const std::function<void()>& read) {
    std::exception_ptr error;
    try {
      read();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard guard(state->lock);
    if (error && !state->error) state->error = error;
    if (--state->left == 0) state->done_signal.notify_all();
  };
  state->left = reads.size();
  // The first is read by the worker that the wait runs on, the others each
  // on one of their own.
  for (std::size_t i = 1; i < reads.size(); ++i) link_workers().start([run, &read = reads[i]] { run(read); });
  // Thrown inside the wait, so that the input held meanwhile is dropped as
  // after any wait that failed.
  wait_awake([state, run, &first = reads.front()] {
    run(first);
    std::unique_lock guard(state->lock);
    state->done_signal.wait(guard, [&state] { return state->left == 0; });
    if (state->error) std::rethrow_exception(state->error);
  });
}

void keys_typed_while_opening(QWidget* window) {
  if (!window || QThread::currentThread() != window->thread()) return;
  new KeysOnShow(window, QThread::currentThread()->loopLevel(), input_clock_ms());
}

}  // namespace tarnu
