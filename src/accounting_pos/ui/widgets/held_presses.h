#pragma once

// What a press held while the window waits is aimed at, as the widgets see
// it: the widget under the point when it was made. Installed once by the
// main window (and by whatever runs windows without it), with the holding
// of input itself.

namespace tarnu {

void aim_held_presses_at_widgets();

}  // namespace tarnu
