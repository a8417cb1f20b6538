#include "accounting_pos/database/link_wait.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <deque>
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
std::map<int, std::function<void(bool)>> g_watchers;
std::function<bool(QObject*, const QEvent&)> g_press_check;  // the application's thread's
int g_last_watch = 0;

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
  std::vector<std::function<void(bool)>> watchers;
  {
    std::lock_guard guard(g_state_lock);
    indicator = g_indicator;
    for (const auto& [id, watcher] : g_watchers) watchers.push_back(watcher);
  }
  if (indicator) indicator(waiting);
  for (const auto& watcher : watchers) watcher(waiting);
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

// The user's input held while the application's thread waits, and handed
// on once it no longer does. Each input event is held where it first
// arrives (a key the window system gives a window at the window), with the
// loop level it is for: the level of the loop that would have handled it,
// below the loops of waits. It is handed on when no wait is left and the
// loop turning is at that level or below it, so never into code that
// waited and has not returned yet (a box it opens after the wait runs a
// loop of its own above, which takes the input made in it). New input is
// held behind input still held for its level, so nothing overtakes.
class InputHold : public QObject {
 public:
  static InputHold& instance() {
    static QPointer<InputHold> hold;
    if (!hold) hold = new InputHold(QCoreApplication::instance());  // goes with the application
    return *hold;
  }

  int begin_wait() {
    waits_.push_back({++last_wait_, loop_level()});
    loops_.push_back(waits_.back());
    return last_wait_;
  }

  // The wait's loop is off the stack: input arriving at its level from now
  // on is for the level itself.
  void loop_done(int wait) {
    loops_.erase(std::remove_if(loops_.begin(), loops_.end(), [wait](const Wait& w) { return w.id == wait; }),
                 loops_.end());
    settle();
  }

  void end_wait(int wait) {
    const auto found = std::find_if(waits_.begin(), waits_.end(), [wait](const Wait& w) { return w.id == wait; });
    if (found == waits_.end()) return;
    waits_.erase(found);
    if (!waits_.empty()) return;
    // Handed on from the loop, not from inside the code that waited.
    if (!held_.empty()) QTimer::singleShot(0, this, [this] { hand_on(); });
    settle();
  }

  // Before the application's thread turns its loop in a wait: input is
  // looked at from then on (none is handled before).
  void listen() {
    if (installed_) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
  }

  std::optional<qint64> handing_on_made_at() const {
    if (!delivery_) return std::nullopt;
    return delivery_->made_ms;
  }

  std::optional<qint64> made_at(const QEvent* event) const {
    for (const Delivery* d = delivery_; d; d = d->outer)
      if (d->event == event) return d->made_ms;
    return std::nullopt;
  }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!is_input(*event)) return false;
    if (event->type() == QEvent::Close && !event->spontaneous()) return false;  // the program's own
    const int level = loop_level();
    const int home = home_of(level);
    // Held while a wait lasts, and in the loop of a wait whose answer is in
    // but whose code has not gone on yet; after that only behind input
    // still held for its level.
    if (waits_.empty() && home == level) {
      if (delivery_ && delivery_->level == level) return false;  // what handing on an event sets off
      if (!held_for(home)) return false;
    }
    // Answered as the key is made, so the shortcut that takes it is the
    // one enabled then; its activation is held like a key.
    if (event->type() == QEvent::ShortcutOverride) return false;
    hold(receiver, *event, home);
    return true;
  }

 private:
  explicit InputHold(QObject* parent) : QObject(parent) {
    retry_.setInterval(10);
    connect(&retry_, &QTimer::timeout, this, [this] { hand_on(); });
  }

  struct Wait {
    int id;
    int base;  // the loop level the wait was called at; its own loop is one above
  };
  struct Held {
    QPointer<QObject> target;
    std::unique_ptr<QEvent> event;
    std::unique_ptr<QMimeData> data;  // a drop's, copied: the drag's own is gone by then
    qint64 made_ms;
    int level;
  };
  struct Delivery {
    const QEvent* event;
    qint64 made_ms;
    int level;
    const Delivery* outer;
  };

  static int loop_level() { return QThread::currentThread()->loopLevel(); }

  static bool is_input(const QEvent& event) {
    switch (event.type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::NonClientAreaMouseMove:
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
      case QEvent::TouchCancel:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::Drop:
      case QEvent::Close:
        return true;
      default:
        return false;
    }
  }

  static bool is_pointer(const QEvent& event) {
    switch (event.type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        return true;
      default:
        return false;
    }
  }

  // The level whose loop takes input that arrives at `level`: below the
  // loops of waits, also of a wait answered whose loop is still ending.
  int home_of(int level) const {
    for (bool lowered = true; lowered;) {
      lowered = false;
      for (const Wait& wait : loops_) {
        if (wait.base + 1 == level) {
          level = wait.base;
          lowered = true;
        }
      }
    }
    return level;
  }

  bool held_for(int level) const {
    return std::any_of(held_.begin(), held_.end(), [level](const Held& h) { return h.level >= level; });
  }

  void hold(QObject* receiver, const QEvent& event, int home) {
    // A key the window system gave a window stays the window's: handed on,
    // the window gives it to its focus widget, popup or grabber of then,
    // so a Tab or Enter made before it moves the keys after it.
    QObject* target = receiver;
    // A control or shortcut disabled as it is pressed ignores the press
    // then, and does not take it later (a save's while its save waits).
    const bool control = (is_pointer(event) && receiver->isWidgetType()) || event.type() == QEvent::Shortcut;
    if (control && !receiver->property("enabled").toBool()) return;
    if (is_pointer(event) && receiver->isWindowType() && g_press_check && !g_press_check(receiver, event)) return;
    Held held{target, nullptr, nullptr, input_clock_ms(), home};
    if (event.type() == QEvent::Drop) {
      const auto& drop = static_cast<const QDropEvent&>(event);
      held.data = std::make_unique<QMimeData>();
      if (const QMimeData* given = drop.mimeData()) {
        for (const QString& format : given->formats()) held.data->setData(format, given->data(format));
      }
      auto copy = std::make_unique<QDropEvent>(drop.position(), drop.possibleActions(), held.data.get(),
                                               drop.buttons(), drop.modifiers());
      copy->setDropAction(drop.dropAction());
      held.event = std::move(copy);
    } else {
      held.event.reset(event.clone());
    }
    held_.push_back(std::move(held));
    settle();
  }

  void hand_on() {
    while (waits_.empty()) {
      const int level = loop_level();
      const auto next = std::find_if(held_.begin(), held_.end(), [level](const Held& h) { return h.level >= level; });
      if (next == held_.end()) break;
      Held held = std::move(*next);
      held_.erase(next);
      if (!held.target) continue;  // its widget is gone
      QObject* target = held.target;
      // An input method's text is the focus object's, as the window has it now.
      if (held.event->type() == QEvent::InputMethod && target->isWindowType()) {
        if (QObject* focus = static_cast<QWindow*>(target)->focusObject()) target = focus;
      }
      const Delivery delivery{held.event.get(), held.made_ms, level, delivery_};
      delivery_ = &delivery;
      // notify, not sendEvent: the event stays the user's own (a click
      // still moves the focus).
      QCoreApplication::instance()->notify(target, held.event.get());
      delivery_ = delivery.outer;
    }
    settle();
  }

  void settle() {
    if (held_.empty()) {
      retry_.stop();
      if (waits_.empty() && loops_.empty() && installed_ && !delivery_) {
        QCoreApplication::instance()->removeEventFilter(this);
        installed_ = false;
      }
      return;
    }
    // Held for a level a box above still covers: looked at again soon.
    if (waits_.empty() && !retry_.isActive()) retry_.start();
  }

  std::vector<Wait> waits_;  // not answered yet
  std::vector<Wait> loops_;  // whose loops are on the stack, answered or not
  int last_wait_ = 0;
  std::deque<Held> held_;
  const Delivery* delivery_ = nullptr;
  QTimer retry_;
  bool installed_ = false;
};

// One wait's hold on the input, from its first moment to its answer (which
// may come while a box a timer opened keeps the wait's frame on the stack).
class HoldScope {
 public:
  // Made before the wait's loop and ended after it.
  HoldScope() : wait_(InputHold::instance().begin_wait()), id_(wait_) {}
  ~HoldScope() {
    end();
    InputHold::instance().loop_done(id_);
  }
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;
  void end() {
    if (wait_ == 0) return;
    InputHold::instance().end_wait(std::exchange(wait_, 0));
  }

 private:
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

void wait_awake(const std::function<void()>& work, WaitFor what) {
  if (!on_application_thread()) {
    work();
    return;
  }
  auto outcome = std::make_shared<Outcome>();
  HoldScope hold;
  outcome->hold = &hold;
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
            if (outcome->hold) outcome->hold->end();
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
      InputHold::instance().listen();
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
  InputHold::instance().listen();
  loop.exec();
}

qint64 input_clock_ms() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
}

std::optional<qint64> held_input_made_at(const QEvent* event) {
  if (!event || !on_application_thread()) return std::nullopt;
  return InputHold::instance().made_at(event);
}

std::optional<qint64> handing_on_input_made_at() {
  if (!on_application_thread()) return std::nullopt;
  return InputHold::instance().handing_on_made_at();
}

bool link_wait_in_flight() {
  std::lock_guard guard(g_state_lock);
  return g_waits > 0;
}

void set_link_wait_indicator(std::function<void(bool)> indicator) {
  std::lock_guard guard(g_state_lock);
  g_indicator = std::move(indicator);
}

void set_press_target_check(std::function<bool(QObject*, const QEvent&)> check) { g_press_check = std::move(check); }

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
