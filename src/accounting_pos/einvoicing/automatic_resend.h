#pragma once

// Pending documents resent in the background on the main device or a
// standalone computer: once after start-up and again after each submission
// the authority answered (it is reachable again). One run at a time, across
// the processes that share the database too; a request made during a run
// gives one more run after it. While documents still wait after a run, it
// runs again after growing waits (see automatic_resend_wait); when none
// waits, it looks again after the longest wait. On a client device a run
// hands the documents it kept over to the main device.

#include <QtGlobal>

#include <chrono>

namespace tarnu {

// Turns the background resend on and asks for a first run.
void start_automatic_resend();
// Turns it off and waits for a run under way to end (before shut-down):
// the run stops after the document it is sending.
void stop_automatic_resend();
// True while stop_automatic_resend waits: a resend run leaves the rest of
// its documents pending for the next start.
bool resend_stopping();
// Asks for a run soon; nothing while off.
void request_automatic_resend();
// Asks for a run after the next wait, unless one is set already (a
// document was left waiting).
void request_automatic_resend_later();
// The wait before the attempt-th try in a row that finds documents
// waiting: one minute, doubled each time, at most an hour.
std::chrono::milliseconds automatic_resend_wait(int attempt);
// Sets the first wait (the rest grow from it); 0 gives back the minute.
void set_automatic_resend_first_wait_for_tests(qint64 milliseconds);
// Held: no run starts (holding waits for one under way to end); what is
// asked for meanwhile runs once released.
void hold_automatic_resend_for_tests(bool held);
// Waits up to `timeout_ms` until no run is under way or asked for (one set
// for later does not count); true when idle.
bool wait_for_automatic_resend(int timeout_ms);

}  // namespace tarnu
