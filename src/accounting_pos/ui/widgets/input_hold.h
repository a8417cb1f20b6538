#pragma once

// The user's input made while the application's thread waits (on the link
// to the main device, or any work wait_awake runs) is held, from the wait's
// first moment, and handed to what it was aimed at, in the order it was
// made, once the wait is over and the code that waited has returned to the
// loop it was called from: as a window busy on its own thread takes it. A
// shortcut is told from a plain key when the key is made, so an action
// disabled while it waits (a save) ignores a second press made meanwhile,
// as do the controls disabled meanwhile.
//
// A wait whose work failed (a refusal, the main device away) and whose code
// then tells it in a box (a warning or a critical box) has had its answer:
// what was made during that wait is dropped when the box appears, so nothing
// pressed before the box acts after it. Told any other way (a notice), or
// after a wait that ended well, what was held is handed on as ever.
//
// The waits themselves are the data layer's (database/link_wait.h), which
// only tells when one begins and ends; the holding is the windows'. Put on
// the application once (install_input_hold), as the program's application
// object and whatever runs windows without it do.

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "accounting_pos/database/link_wait.h"

namespace tarnu {

// A moment on one monotonic clock for the user's input, in milliseconds.
inline qint64 input_clock_ms() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
}

namespace input_hold_detail {

inline bool on_application_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Whether a press made at a window reaches a control that takes it (see
// set_press_target_check); the application's thread's.
inline std::function<bool(QObject*, const QEvent&)>& press_check() {
  static std::function<bool(QObject*, const QEvent&)> check;
  return check;
}

// The input held while the application's thread waits, and handed on once
// it no longer does. Each input event is held where it first arrives (a
// key the window system gives a window at the window), with the loop level
// it is for: the level of the loop that would have handled it, below the
// loops of waits. It is handed on when no wait is left and the loop turning
// is at that level or below it, so never into code that waited and has not
// returned yet (a box it opens after the wait runs a loop of its own above,
// which takes the input made in it). New input is held behind input still
// held for its level, so nothing overtakes.
class InputHold : public QObject {
 public:
  static InputHold& instance() {
    static QPointer<InputHold> hold;
    if (!hold) hold = new InputHold(QCoreApplication::instance());  // goes with the application
    return *hold;
  }

  int begin_wait() {
    waits_.push_back({++last_wait_, loop_level(), input_clock_ms()});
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

  void end_wait(int wait, bool failed) {
    const auto found = std::find_if(waits_.begin(), waits_.end(), [wait](const Wait& w) { return w.id == wait; });
    if (found == waits_.end()) return;
    if (failed && (!failed_ || failed_->began_ms > found->began_ms)) failed_ = *found;
    waits_.erase(found);
    if (!waits_.empty()) return;
    // Handed on from the loop, not from inside the code that waited; a
    // failure is forgotten there too, also with nothing held, so that a box
    // of a later action drops nothing of that action's.
    if (!held_.empty() || failed_) QTimer::singleShot(0, this, [this] { hand_on(); });
    settle();
  }

  // Before the application's thread turns its loop in a wait: input is
  // looked at from then on (none is handled before).
  void listen() {
    if (installed_) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
  }

  // The keys held since `since_ms` for loop `level` and above (typed while
  // the code that runs at `level` waited) are `window`'s from now on, for
  // its own loop: the window that code opened has the keyboard, as it would
  // have had if it had shown at once.
  // What else was pressed there meanwhile (a click, a shortcut) is
  // dropped: shown at once, the window would have kept it from there.
  void hand_keys_to(QWindow* window, int level, qint64 since_ms) {
    if (!window) return;
    const auto meanwhile = [level, since_ms](const Held& held) { return held.level >= level && held.made_ms >= since_ms; };
    const auto is_key = [](const Held& held) {
      return held.event->type() == QEvent::KeyPress || held.event->type() == QEvent::KeyRelease;
    };
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [&](const Held& held) { return meanwhile(held) && !is_key(held); }),
                held_.end());
    for (Held& held : held_) {
      if (!meanwhile(held)) continue;
      held.target = window;
      held.level = level + 1;
    }
    settle();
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
    if (event->type() == QEvent::Show) {
      if (tells_refusal(receiver)) drop_answered();
      return false;
    }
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
    qint64 began_ms;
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

  // A box that tells a refusal or a failure, whoever opens it.
  static bool tells_refusal(QObject* shown) {
    const auto* box = qobject_cast<QMessageBox*>(shown);
    return box && (box->icon() == QMessageBox::Warning || box->icon() == QMessageBox::Critical);
  }

  // The box appears at the level of the code whose wait failed (the box's
  // own loop is yet to turn): what is held for that level and above and
  // was made since the wait began is for the action the box ends. Input
  // held before it (keys still queued from an earlier wait), or for a loop
  // below (a box a timer opened over a wait still unanswered), stays.
  void drop_answered() {
    if (!failed_ || failed_->base != loop_level()) return;
    const Wait failed = *std::exchange(failed_, std::nullopt);
    const auto made_in_it = [&failed](const Held& h) {
      return h.level >= failed.base && h.made_ms >= failed.began_ms;
    };
    held_.erase(std::remove_if(held_.begin(), held_.end(), made_in_it), held_.end());
    settle();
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
    const auto& check = press_check();
    if (is_pointer(event) && receiver->isWindowType() && check && !check(receiver, event)) return;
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
    // Back in the loop the failed wait was called from without a box: the
    // failure was told otherwise, and what was held goes on.
    if (failed_ && waits_.empty() && loop_level() <= failed_->base) failed_.reset();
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
      // A failure not told in a box is looked at until its code is back in
      // its loop (a box of another kind may keep it above for a while).
      if (failed_ && waits_.empty()) {
        if (!retry_.isActive()) retry_.start();
      } else {
        retry_.stop();
      }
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
  std::optional<Wait> failed_;  // the earliest failed wait whose code has not yet gone back to its loop
  int last_wait_ = 0;
  std::deque<Held> held_;
  const Delivery* delivery_ = nullptr;
  QTimer retry_;
  bool installed_ = false;
};

}  // namespace input_hold_detail

// While held input is handed on after a wait: when `event` was made, on
// input_clock_ms (input the window system stamps keeps its own stamp).
inline std::optional<qint64> held_input_made_at(const QEvent* event) {
  if (!event || !input_hold_detail::on_application_thread()) return std::nullopt;
  return input_hold_detail::InputHold::instance().made_at(event);
}

// While held input is handed on: when the one being handed on was made.
inline std::optional<qint64> handing_on_input_made_at() {
  if (!input_hold_detail::on_application_thread()) return std::nullopt;
  return input_hold_detail::InputHold::instance().handing_on_made_at();
}

// Whether a press made now at `window` (a window of the window system)
// reaches a control that takes it: set by the widgets, which know what lies
// under a point. A press on a control disabled while it waits is not handed
// on later, when it may be enabled again.
inline void set_press_target_check(std::function<bool(QObject* window, const QEvent& press)> check) {
  input_hold_detail::press_check() = std::move(check);
}

// A window about to run its own loop, opened by code that runs in a loop of
// level `level` (QThread::loopLevel() where it was called): the keys typed
// since `since_ms` while that code waited, held for that loop, go to the
// window instead, to what has its keyboard when they are handed on.
inline void hand_held_keys_to(QWindow* window, int level, qint64 since_ms) {
  if (!input_hold_detail::on_application_thread()) return;
  input_hold_detail::InputHold::instance().hand_keys_to(window, level, since_ms);
}

// Holds the input of every wait of the application's thread from here on.
inline void install_input_hold() {
  using input_hold_detail::InputHold;
  WaitInputHooks hooks;
  hooks.begun = [] { return InputHold::instance().begin_wait(); };
  hooks.listen = [] { InputHold::instance().listen(); };
  hooks.answered = [](int wait, bool failed) { InputHold::instance().end_wait(wait, failed); };
  hooks.loop_done = [](int wait) { InputHold::instance().loop_done(wait); };
  set_wait_input_hooks(std::move(hooks));
}

}  // namespace tarnu
