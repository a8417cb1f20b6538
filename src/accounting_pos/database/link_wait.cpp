#include "accounting_pos/database/link_wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnu {

namespace {

std::mutex g_state_lock;
std::optional<QString> g_not_answering;
std::function<void(bool)> g_indicator;
int g_waits = 0;  // waits of the application's thread past the moment

QThreadPool& workers() {
  // Its own threads: a wait never queues behind other background work.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(64);
    return p;
  }();
  return *pool;
}

bool on_application_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void tell_indicator(bool waiting) {
  std::function<void(bool)> indicator;
  {
    std::lock_guard guard(g_state_lock);
    indicator = g_indicator;
  }
  if (indicator) indicator(waiting);
}

// One wait of the application's thread past the moment, from its start to
// its answer: it counts in link_wait_in_flight and the first one shows the
// indicator, the last one ending hides it. It ends when the answer is in,
// even while a modal loop that a timer opened meanwhile keeps its frame on
// the stack.
class AwakeWait {
 public:
  AwakeWait() {
    bool first = false;
    {
      std::lock_guard guard(g_state_lock);
      first = g_waits++ == 0;
    }
    if (first) tell_indicator(true);
  }
  ~AwakeWait() { end(); }
  AwakeWait(const AwakeWait&) = delete;
  AwakeWait& operator=(const AwakeWait&) = delete;

  void end() {
    if (ended_) return;
    ended_ = true;
    bool last = false;
    {
      std::lock_guard guard(g_state_lock);
      last = --g_waits == 0;
    }
    if (last) tell_indicator(false);
  }
  bool ended() const { return ended_; }

 private:
  bool ended_ = false;
};

// Drops the user's input to every window while its wait lasts. (The event
// loop's ExcludeUserInputEvents would only defer it: a click on Save made
// during the wait would still arrive once the answer is in.)
class InputHold : public QObject {
 public:
  explicit InputHold(const AwakeWait& wait) : wait_(wait) { QCoreApplication::instance()->installEventFilter(this); }
  ~InputHold() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (wait_.ended()) return false;  // a box a timer opened meanwhile takes its answer
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::InputMethod:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::Drop:
        return true;
      case QEvent::Close:
        // The window's close button: its code is still on the stack.
        return event->spontaneous();
      default:
        return false;
    }
  }

 private:
  const AwakeWait& wait_;
};

struct Outcome {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
  std::exception_ptr error;
  QPointer<QEventLoop> loop;
  AwakeWait* wait = nullptr;  // read on the application's thread only
};

}  // namespace

void wait_awake(const std::function<void()>& work) {
  if (!on_application_thread()) {
    work();
    return;
  }
  auto outcome = std::make_shared<Outcome>();
  workers().start([outcome, &work] {
    // `work` lives on the waiting thread's stack until `done` is seen.
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard guard(outcome->lock);
    outcome->error = error;
    outcome->done = true;
    outcome->done_signal.notify_all();
    if (outcome->loop)
      QMetaObject::invokeMethod(
          outcome->loop.data(),
          [outcome] {
            if (outcome->wait) outcome->wait->end();
            if (outcome->loop) outcome->loop->quit();
          },
          Qt::QueuedConnection);
  });
  {
    std::unique_lock guard(outcome->lock);
    outcome->done_signal.wait_for(guard, std::chrono::milliseconds(LINK_WAIT_MOMENT_MS),
                                  [&] { return outcome->done; });
  }
  {
    QEventLoop loop;
    std::optional<AwakeWait> waiting;
    bool done = false;
    {
      std::lock_guard guard(outcome->lock);
      done = outcome->done;
      if (!done) {
        waiting.emplace();
        outcome->wait = &*waiting;
        outcome->loop = &loop;
      }
    }
    if (!done) {
      // Timers and queued calls run meanwhile (the clock, painting); code
      // they start that asks the main device waits the same way on a
      // channel of its own.
      const InputHold hold(*waiting);
      loop.exec();
    }
    std::lock_guard guard(outcome->lock);
    outcome->wait = nullptr;
    outcome->loop = nullptr;
  }
  std::unique_lock guard(outcome->lock);
  // Only the worker quits the loop, unless the application is quitting:
  // `work` must outlive the worker all the same.
  outcome->done_signal.wait(guard, [&] { return outcome->done; });
  if (outcome->error) std::rethrow_exception(outcome->error);
}

void pause_awake(int ms) {
  if (ms <= 0) return;
  if (!on_application_thread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  QEventLoop loop;
  AwakeWait waiting;
  const InputHold hold(waiting);
  QTimer::singleShot(ms, &loop, [&] {
    waiting.end();
    loop.quit();
  });
  loop.exec();
}

bool link_wait_in_flight() {
  std::lock_guard guard(g_state_lock);
  return g_waits > 0;
}

void set_link_wait_indicator(std::function<void(bool)> indicator) {
  std::lock_guard guard(g_state_lock);
  g_indicator = std::move(indicator);
}

std::optional<QString> main_device_not_answering() {
  std::lock_guard guard(g_state_lock);
  return g_not_answering;
}

void set_main_device_not_answering(std::optional<QString> sentence) {
  std::lock_guard guard(g_state_lock);
  g_not_answering = std::move(sentence);
}

}  // namespace tarnu
