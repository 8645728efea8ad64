// The GUI console's print hooks: every printed text goes to the terminal of the console
// window (`gui-console-ctx/terminal`). A printed text waits in the print hooks' queue
// (printed*), and the texts go in together at most every 40 ms (the terminal's flush-output),
// so that printing many lines costs little more than printing them; the first text that
// waits wakes the terminal, whose timer takes it otherwise. The value-level hook takes the
// strings of print and prin; the text-level hook takes the UTF-8 bytes of low-level output.
// Also the system's caret blink time, which the console's caret blinks at, and the painting
// of a band of the console face alone (the rows of the input line that a key changed).
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace gui_print {

// The routine rows of this family (`add-gui-print*`, `get-caret-blink-time`).
std::span<const routines::Routine> table();

// The system's caret blink time in milliseconds: 0 when it cannot be read, -1 when blinking
// is switched off.
int32_t caret_blink_time();

// Starts making what the console window draws with, in the background (the window system
// must be up); nothing where there is none.
void warm_up_drawing();
// Repaints a band of the console face's window at once (logical units): false, and nothing
// done, when that cannot be done alone (another part waits for its paint; no window system).
bool redraw_band(uint32_t window, double top, double height);
// While the console face's window is painted: true when the paint is of a band of it alone,
// with the band's top and bottom.
bool painted_band(uint32_t window, double& top, double& bottom);

} // namespace gui_print
