// The console's start: on Windows the GUI console (the program's window); in a terminal (and
// for a script whose output is redirected) output to standard output, the terminal made
// ready, then the console engine's launch (system/console/launch), which runs the script
// named on the command line (on Linux also one from standard input) or the
// read-evaluate-print loop.
#include "console/launch.h"

#include <cstdio>
#include <string>

#include "console/line-input.h"
#include "console/tty.h"
#include "evaluator/evaluator.h"
#include "loading/lexer.h"
#include "runtime-core/dyn-print.h"
#include "runtime-core/error-box.h"

namespace gui_console_ctx {

namespace {

// Evaluates source text and answers its value's type and truth. May collect and run user
// code.
bool eval_text(const std::string& text, bool* truth = nullptr) {
    Cell* const base = stack::top;
    Cell* code = lexer::load_push(reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<uint32_t>(text.size()));
    interp::status_to_error(interp::eval_block(code));
    const Cell* value = stack::top - 1;
    const uint8_t type = cell::type(value);
    if (truth) *truth = !(type == kTypeNone || (type == kTypeLogic && value->w1 == 0));
    stack::top = base;
    return true;
}

// The switches before the script, read as the console engine reads them (read-switches in
// console/engine.zan, over a copy of the arguments): whether the command line names a script
// after them, and whether --catch is among them.
struct CommandLine {
    bool script = false;
    bool catch_ = false;
};
CommandLine command_line() {
    CommandLine line;
    eval_text("all [block? system/options/args not tail? read-switches copy "
              "system/options/args]",
              &line.script);
    eval_text("system/console/catch?", &line.catch_);
    return line;
}

// The GUI console: made, then its main runs (system/console/launch at its end). When
// standard output goes to a file or a pipe, printed output goes there too. Answers -1 when
// the GUI console cannot be made (no window system to open it on).
int launch_gui() {
    bool made = false;
    eval_text("attempt [make-gui-console* true]", &made);
    if (!made) return -1;
    if (tty::output_redirected()) dyn_print::add(natives::print_to_output, nullptr);
    bool ok = true;
    eval_text("gui-console-ctx/launch", &ok);
    return ok ? 0 : 1;
}

} // namespace

int launch() {
    // The GUI console starts without a script, with --catch, and for a script whose output
    // goes nowhere else; a script whose output is redirected runs as in a terminal.
    const CommandLine line = command_line();
    if (tty::has_gui() && (!line.script || line.catch_ || !tty::output_redirected())) {
        const int status = launch_gui();
        if (status >= 0) return status;
    }
    dyn_print::add(natives::print_to_output, nullptr);
    if (!tty::interactive() && !line.script && tty::has_gui()) {
        gui::error_box(u"Zan", u"The console window could not be opened: give the script to run "
                               u"on the command line.");
        return 1;
    }
    tty::start();
    line_input::install_completer();
    int columns = 0, rows = 0;
    tty::size(columns, rows);
    if (columns > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "system/console/size: %dx%d", columns, rows);
        eval_text(text);
    }
    // launch answers false when the script it ran failed (it could not be read, it has no
    // header, an error that nothing caught); a script that Ctrl-C halted ends as Ctrl-C ends
    // a Unix program.
    bool ok = true;
    eval_text("system/console/launch", &ok);
    tty::end_if_interrupted();
    return ok ? 0 : 1;
}

} // namespace gui_console_ctx
