#pragma once

// Waits on the link to the main device that leave the window alive. The
// services call the connection synchronously, often from the window's
// thread; a wait there runs on a worker while the window's thread keeps
// its event loop going: it paints and its timers fire. This layer only
// tells when such a wait begins and ends: to the indicator, and to the
// window layer, which holds the user's input made meanwhile and hands it
// on afterwards (ui/widgets/input_hold.h). Every wait of the application's
// thread goes through these functions.
//
// Also the device-wide knowledge that the main device is not answering:
// set by the network layer when a check of the main device goes
// unanswered, cleared once it answers again, so that later requests fail
// at once instead of each waiting out its own time-outs.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace tarnu {

// How long the window's thread waits for a link's answer without running
// its event loop: most answers arrive well within it.
inline constexpr int LINK_WAIT_MOMENT_MS = 40;

// Runs `work` (a blocking wait on the link, or any other work the window
// must wait for: it must not touch widgets) and rethrows what it throws.
// On the application's thread it runs on a worker, the event loop turning
// once it outlasts the moment; elsewhere it runs in place.
// Work other than the link's (the tax authority, the cloud) holds the
// input the same way but is not told as a wait on the main device.
enum class WaitFor { MainDevice, Other };
// The threads such work runs on; also for work on the link that the
// application's thread hands off without waiting for it.
QThreadPool& link_workers();
void wait_awake(const std::function<void()>& work, WaitFor what = WaitFor::MainDevice);
// A pause of `ms` that leaves the window alive in the same way.
void pause_awake(int ms);

// What the window layer does with the user's input while the application's
// thread waits, told on that thread: `begun` as a wait begins (before
// anything else of it; the number it gives names the wait), `listen` right
// before the wait's loop turns, `answered` when its answer is in (maybe
// while a box a timer opened keeps the wait's frame on the stack; `failed`
// when the waited work threw, as a refusal or a main device away does) and
// `loop_done` once its loop is off the stack. None set: nothing is held.
struct WaitInputHooks {
  std::function<int()> begun;
  std::function<void()> listen;
  std::function<void(int wait, bool failed)> answered;
  std::function<void(int wait)> loop_done;
};
void set_wait_input_hooks(WaitInputHooks hooks);

// True while the application's thread waits on the link (past the moment).
bool link_wait_in_flight();
// True while code of the application's thread sits in any wait of
// wait_awake or pause_awake, answered or not, on the link or other work: what
// a timer does then runs inside that code, which has not gone on yet.
bool window_thread_waits();

// A wait on the main device that the application's thread does not sit in:
// work it handed to a worker while it goes on taking input (a till's scans
// asked about ahead). Told to the indicator and the watchers as the waits
// above are, once it outlasts the moment, until it is ended or destroyed;
// no input is held. Made and ended on the application's thread.
class ToldWait {
 public:
  ToldWait();
  ~ToldWait();
  ToldWait(const ToldWait&) = delete;
  ToldWait& operator=(const ToldWait&) = delete;
  void end();

 private:
  struct State;
  std::shared_ptr<State> state_;
};
// True while any wait on the main device is told: the application's
// thread's (link_wait_in_flight) or a ToldWait's.
bool link_wait_shown();
// Told true when such a wait begins and false when the last one ends, on
// the application's thread: the window shows that it waits.
void set_link_wait_indicator(std::function<void(bool waiting)> indicator);
// The same news for a window's own sign that it waits: a number to stop by.
int watch_link_wait(std::function<void(bool waiting)> watcher);
void unwatch_link_wait(int watch);

// The sentence for the user while the main device is known not to answer.
std::optional<QString> main_device_not_answering();
void set_main_device_not_answering(std::optional<QString> sentence);

}  // namespace tarnu
