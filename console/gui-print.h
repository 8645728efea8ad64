// The GUI console's print hooks: every printed text goes to the terminal of the console
// window (`gui-console-ctx/terminal`), which adds it to the screen and repaints. A printed
// line waits in the terminal's pending, and the lines go in together at most every 40 ms
// (flush-output), so that printing many lines costs little more than printing them; any
// other text goes to vprint at once. The value-level hook takes the strings of print and
// prin; the text-level hook takes the UTF-8 bytes of low-level output. Also the system's
// caret blink time, which the console's caret blinks at.
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace gui_print {

// The routine rows of this family (`add-gui-print*`, `get-caret-blink-time`).
std::span<const routines::Routine> table();

// The system's caret blink time in milliseconds: 0 when it cannot be read, -1 when blinking
// is switched off.
int32_t caret_blink_time();

} // namespace gui_print
