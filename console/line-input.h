// Reading console input from the language: the routines behind `ask` (a line from the
// terminal, with the history on a terminal) and the console's window title, those through
// which the console engine reads a script from standard input and reports a script's failure,
// and the terminal's Tab completion, which asks the language-level completer.
#pragma once
#include <span>
#include <string>

#include "evaluator/evaluator.h"

namespace line_input {

// The routine rows of this family (`read-line*`, `console-title*`, `terminal-size*`,
// `keep-history*`, `print-error*`, `script-input?*`, `read-input*`, `input-terminal?*`).
std::span<const routines::Routine> table();

// Text as the console takes it: each byte that does not belong to a valid UTF-8 sequence
// becomes U+FFFD, so that no input a user types can stop the console.
std::string valid_utf8(const std::string& text);

// Hands the terminal its completer (zan-complete-ctx/complete-input). Called once the boot
// program has run.
void install_completer();

} // namespace line_input
