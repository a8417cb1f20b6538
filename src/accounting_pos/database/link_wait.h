#pragma once

// Waits on the link to the main device that leave the window alive. The
// services call the connection synchronously, often from the window's
// thread; a wait there runs on a worker while the window's thread keeps
// its event loop going: it paints and its timers fire. The user's input
// made meanwhile is held, from the wait's first moment, and handed to what
// it was aimed at, in the order it was made, once the wait is over and the
// code that waited has returned to the loop it was called from: as a window
// busy on its own thread takes it. A shortcut is told from a plain key when
// the key is made, so an action disabled while it waits (a save) ignores
// a second press made meanwhile, as do the controls disabled meanwhile.
// Every wait of the application's thread goes through these functions.
//
// Also the device-wide knowledge that the main device is not answering:
// set by the network layer when a check of the main device goes
// unanswered, cleared once it answers again, so that later requests fail
// at once instead of each waiting out its own time-outs.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class QEvent;
class QObject;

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
void wait_awake(const std::function<void()>& work, WaitFor what = WaitFor::MainDevice);
// A pause of `ms` that leaves the window alive in the same way.
void pause_awake(int ms);

// A moment on one monotonic clock for the user's input, in milliseconds.
qint64 input_clock_ms();
// While held input is handed on after a wait: when `event` was made, on
// input_clock_ms (input the window system stamps keeps its own stamp).
std::optional<qint64> held_input_made_at(const QEvent* event);
// While held input is handed on: when the one being handed on was made.
std::optional<qint64> handing_on_input_made_at();

// Whether a press made now at `window` (a window of the window system)
// reaches a control that takes it: set by the widgets' layer, which knows
// what lies under a point. A press on a control disabled while it waits is
// not handed on later, when it may be enabled again.
void set_press_target_check(std::function<bool(QObject* window, const QEvent& press)> check);

// True while the application's thread waits on the link (past the moment).
bool link_wait_in_flight();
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
