#pragma once

// Waits on the link to the main device that leave the window alive. The
// services call the connection synchronously, often from the window's
// thread; a wait there runs on a worker while the window's thread keeps
// its event loop going: it paints and its timers fire, but the user's
// input is dropped (not queued to fire after the wait: a save pressed
// twice would be sent twice) until the answer is in.
//
// Also the device-wide knowledge that the main device is not answering:
// set by the network layer when a check of the main device goes
// unanswered, cleared once it answers again, so that later requests fail
// at once instead of each waiting out its own time-outs.

#include <QString>

#include <functional>
#include <optional>

namespace tarnu {

// How long the window's thread waits for a link's answer without running
// its event loop: most answers arrive well within it.
inline constexpr int LINK_WAIT_MOMENT_MS = 40;

// Runs `work` (a blocking wait on the link) and rethrows what it throws.
// On the application's thread it runs on a worker once it outlasts the
// moment, the event loop turning meanwhile; elsewhere it runs in place.
void wait_awake(const std::function<void()>& work);
// A pause of `ms` that leaves the window alive in the same way.
void pause_awake(int ms);

// True while the application's thread waits on the link (past the moment).
bool link_wait_in_flight();
// Told true when such a wait begins and false when the last one ends, on
// the application's thread: the window shows that it waits.
void set_link_wait_indicator(std::function<void(bool waiting)> indicator);

// The sentence for the user while the main device is known not to answer.
std::optional<QString> main_device_not_answering();
void set_main_device_not_answering(std::optional<QString> sentence);

}  // namespace tarnu
