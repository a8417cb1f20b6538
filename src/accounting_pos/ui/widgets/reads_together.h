#pragma once

// The reads a window makes as it opens, asked of the main device at once,
// each on a worker of the link (a channel of its own), and waited for
// together, the window alive and its input held meanwhile: it shows one
// round trip after it was asked for, not one a read. Where the database is
// the device's own they run in place, in order. Each read keeps what it
// read where the caller looks once this returns; what one throws is thrown
// here, after all are done, and the input held meanwhile is dropped.

#include <functional>
#include <vector>

class QWidget;

namespace tarnu {

void read_together(const std::vector<std::function<void()>>& reads);

// Called as a window is made, before what it shows is asked for: the keys
// typed from now on while the code that opens it waits are that window's
// once it shows, in its field with the keyboard, never the window's under
// it; what else was pressed on the window under it meanwhile (a click, a
// shortcut) is dropped, as the window, had it shown at once, would have
// kept it from there.
void keys_typed_while_opening(QWidget* window);

}  // namespace tarnu
