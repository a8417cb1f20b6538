#include "accounting_pos/database/link_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <utility>
#include <vector>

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
int g_told = 0;   // ToldWaits past the moment
int g_frames = 0;  // waits on the application's thread's stack, of any work
std::map<int, std::function<void(bool)>> g_watchers;
int g_last_watch = 0;
WaitInputHooks g_input_hooks;  // the application's thread's

const WaitInputHooks& input_hooks() { return g_input_hooks; }

bool on_application_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void tell_indicator(bool waiting) {
  std::function<void(bool)> indicator;
  std::vector<std::function<void(bool)>> watchers;
  {
    std::lock_guard guard(g_state_lock);
    indicator = g_indicator;
    for (const auto& [id, watcher] : g_watchers) watchers.push_back(watcher);
  }
  if (indicator) indicator(waiting);
  for (const auto& watcher : watchers) watcher(waiting);
}

// One wait more (+1) or fewer (-1) in `count` (g_waits or g_told): the
// first of all shows the indicator, the last one ending hides it.
void count_wait(int& count, int by) {
  bool before = false, after = false;
  {
    std::lock_guard guard(g_state_lock);
    before = g_waits + g_told > 0;
    count += by;
    after = g_waits + g_told > 0;
  }
  if (before != after) tell_indicator(after);
}

// One wait of the application's thread past the moment, from its start to
// its answer: it counts in link_wait_in_flight and the first one shows the
// indicator, the last one ending hides it. It ends when the answer is in,
// even while a modal loop that a timer opened meanwhile keeps its frame on
// the stack.
class AwakeWait {
 public:
  AwakeWait() { count_wait(g_waits, +1); }
  ~AwakeWait() { end(); }
  AwakeWait(const AwakeWait&) = delete;
  AwakeWait& operator=(const AwakeWait&) = delete;

  void end() {
    if (ended_) return;
    ended_ = true;
    count_wait(g_waits, -1);
  }
  bool ended() const { return ended_; }

 private:
  bool ended_ = false;
};

// One wait's hold on the input, from its first moment to its answer (which
// may come while a box a timer opened keeps the wait's frame on the stack).
class HoldScope {
 public:
  // Made before the wait's loop and ended after it.
  HoldScope() : hooks_(input_hooks()), wait_(hooks_.begun ? hooks_.begun() : 0), id_(wait_) { ++g_frames; }
  ~HoldScope() {
    --g_frames;
    end();
    if (id_ != 0 && hooks_.loop_done) hooks_.loop_done(id_);
  }
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;
  // Right before the wait's loop turns.
  void listen() {
    if (id_ != 0 && hooks_.listen) hooks_.listen();
  }
  // `failed`: the wait's work threw (the main device refused or did not answer).
  void end(bool failed = false) {
    if (wait_ == 0) return;
    const int wait = std::exchange(wait_, 0);
    if (hooks_.answered) hooks_.answered(wait, failed);
  }

 private:
  const WaitInputHooks hooks_;  // as they were when the wait began
  int wait_;
  const int id_;
};

struct Outcome {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
  std::exception_ptr error;
  QPointer<QEventLoop> loop;
  AwakeWait* wait = nullptr;  // read on the application's thread only
  HoldScope* hold = nullptr;  // the same
};

}  // namespace

QThreadPool& link_workers() {
  // Its own threads: a wait never queues behind other background work. Never
  // destroyed: a link left unanswered does not hold the program up as it quits.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(64);
    return p;
  }();
  return *pool;
}

void wait_awake(const std::function<void()>& work, WaitFor what) {
  if (!on_application_thread()) {
    work();
    return;
  }
  auto outcome = std::make_shared<Outcome>();
  HoldScope hold;
  outcome->hold = &hold;
  link_workers().start([outcome, &work] {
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
            bool failed = false;
            {
              std::lock_guard guard(outcome->lock);
              failed = static_cast<bool>(outcome->error);
            }
            if (outcome->wait) outcome->wait->end();
            if (outcome->hold) outcome->hold->end(failed);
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
        if (what == WaitFor::MainDevice) waiting.emplace();
        outcome->wait = waiting ? &*waiting : nullptr;
        outcome->loop = &loop;
      }
    }
    if (!done) {
      // Timers and queued calls run meanwhile (the clock, painting); code
      // they start that asks the main device waits the same way on a
      // channel of its own.
      hold.listen();
      loop.exec();
    }
    std::lock_guard guard(outcome->lock);
    outcome->wait = nullptr;
    outcome->hold = nullptr;
    outcome->loop = nullptr;
  }
  std::unique_lock guard(outcome->lock);
  // Only the worker quits the loop, unless the application is quitting:
  // `work` must outlive the worker all the same.
  outcome->done_signal.wait(guard, [&] { return outcome->done; });
  hold.end(static_cast<bool>(outcome->error));
  if (outcome->error) std::rethrow_exception(outcome->error);
}

void pause_awake(int ms) {
  if (ms <= 0) return;
  if (!on_application_thread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  HoldScope hold;
  QEventLoop loop;
  AwakeWait waiting;
  QTimer::singleShot(ms, &loop, [&] {
    waiting.end();
    hold.end();
    loop.quit();
  });
  hold.listen();
  loop.exec();
}

bool link_wait_in_flight() {
  std::lock_guard guard(g_state_lock);
  return g_waits > 0;
}

bool window_thread_waits() { return on_application_thread() && g_frames > 0; }

bool link_wait_shown() {
  std::lock_guard guard(g_state_lock);
  return g_waits + g_told > 0;
}

struct ToldWait::State {
  bool ended = false;
  bool told = false;
};

ToldWait::ToldWait() : state_(std::make_shared<State>()) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QTimer::singleShot(LINK_WAIT_MOMENT_MS, app, [state = state_] {
    if (state->ended) return;
    state->told = true;
    count_wait(g_told, +1);
  });
}

ToldWait::~ToldWait() { end(); }

void ToldWait::end() {
  if (state_->ended) return;
  state_->ended = true;
  if (state_->told) count_wait(g_told, -1);
}

void set_link_wait_indicator(std::function<void(bool)> indicator) {
  std::lock_guard guard(g_state_lock);
  g_indicator = std::move(indicator);
}

void set_wait_input_hooks(WaitInputHooks hooks) { g_input_hooks = std::move(hooks); }

int watch_link_wait(std::function<void(bool)> watcher) {
  std::lock_guard guard(g_state_lock);
  g_watchers.emplace(++g_last_watch, std::move(watcher));
  return g_last_watch;
}

void unwatch_link_wait(int watch) {
  std::lock_guard guard(g_state_lock);
  g_watchers.erase(watch);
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
