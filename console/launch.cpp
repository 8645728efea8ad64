// The console's start on this build: output to standard output, the terminal made ready,
// then the console engine's launch (system/console/launch), which runs the script named on
// the command line or the read-evaluate-print loop.
#include "console/launch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/line-input.h"
#include "console/terminal.h"
#include "evaluator/evaluator.h"
#include "loading/lexer.h"
#include "runtime-core/dyn-print.h"
#include "runtime-core/error-box.h"
#include "runtime-core/runtime.h"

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

// Whether the command line names a script: the first argument that is not a switch ("--"
// and more, before a lone "--").
bool script_named() {
    const char* before = nullptr;
    for (int k = 1; k < runtime::record.argc; ++k) {
        const char* arg = runtime::record.argv[k];
        if (!arg) break;
        if (std::strncmp(arg, "--", 2) != 0 || (before && std::strcmp(before, "--") == 0))
            return true;
        before = arg;
    }
    return false;
}

} // namespace

int launch() {
    dyn_print::add(natives::print_to_output, nullptr);
    if (!terminal::has_loop() && !script_named()) {
        gui::error_box(u"Zan", u"The console is not available on this build yet: give the "
                               u"script to run on the command line.");
        return 1;
    }
    terminal::start();
    line_input::install_completer();
    int columns = 0, rows = 0;
    terminal::size(columns, rows);
    if (columns > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "system/console/size: %dx%d", columns, rows);
        eval_text(text);
    }
    // launch answers false when the script it ran failed: no header, an error that nothing
    // caught.
    bool ok = true;
    eval_text("system/console/launch", &ok);
    return ok ? 0 : 1;
}

} // namespace gui_console_ctx
