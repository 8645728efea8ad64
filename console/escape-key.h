// The Escape key as a halt request: while the GUI console runs code, Escape pressed in its
// window stops the evaluation as `halt` does ("(halted)"). The evaluation pumps no messages,
// so a timer thread asks the interpreter, every tenth of a second, to look at the window's
// waiting keys (interp::kHaltPoll); an Escape key-down waiting first is taken as the halt.
// The console's own read of a line stops the watch, since Escape is a key of the input line
// there. On a build without the GUI console nothing is watched.
#pragma once
#include <cstdint>
#include <span>

#include "evaluator/evaluator.h"

namespace escape_key {

// The routine rows of this family (`watch-escape*`).
std::span<const routines::Routine> table();

// Watches the keys of a window (and of its child windows) from now on; 0 stops the watch.
void watch(uint32_t window);

} // namespace escape_key
