#include "console/gui-print.h"

#include <string>

#include "console/line-input.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/dyn-print.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/root.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace gui_print {

namespace {

// The string that low-level output is decoded into (gui-console-buffer), a cell of the root
// block: made at the first such print, then reused for each.
Cell* buffer = nullptr;
// The words of the path gui-console-ctx/terminal/vprint, interned when the hooks are added
// so that a print never interns a word.
uint32_t symbols[3] = {};

// A field of an object by symbol; null when the value is not an object or has no such field.
// Never collects.
Cell* field_of(const Cell* object, uint32_t symbol) {
    if (!object || cell::type(object) != kTypeObject) return nullptr;
    const int32_t index = context::find_word(object->w1, symbol, true);
    return index < 0 ? nullptr : context::slot(object->w1, index);
}

// zan-print-gui: hands a printed string and its line-feed flag to terminal/vprint, with
// tracing off meanwhile (the terminal's own code raises no trace events). A print too deep
// in the stacks to leave room for the terminal raises internal/stack-overflow. May collect
// and run user code; errors of vprint reach the code that printed.
void print_value(const Cell* string, int32_t newline) {
    if (stack::end - stack::top <= 80 || stack::frames_left() <= 60)
        error::fire(error::kInternal, error::internal::stack_overflow);
    const Cell* ctx = context::value_cell(symbols[0], context::global);
    const Cell* term = field_of(ctx, symbols[1]);
    const Cell* vprint = field_of(term, symbols[2]);
    if (!vprint || !traits::is_any_function(cell::type(vprint))) return;
    struct TracingOff {
        bool saved = interp::tracing;
        TracingOff() {
            if (saved) interp::set_tracing(false);
        }
        ~TracingOff() {
            if (saved) interp::set_tracing(true);
        }
    } tracing_off;
    Cell* const base = stack::top;
    Cell* fn = stack::push(*vprint);
    Cell* args = stack::push(*string);
    logic::push(newline != 0);
    interp::call_values(fn, args, 2);
    stack::top = base;
}

// zs-print-gui: the bytes of low-level output (a negative length: up to the terminating
// zero) decoded into the reused string, then printed as a value. Bytes that are not UTF-8
// show as U+FFFD. May collect and run user code.
void print_text(const char* text, int32_t length, int32_t newline) {
    const size_t size = length < 0 ? std::char_traits<char>::length(text) : size_t(length);
    const std::string valid = line_input::valid_utf8(std::string(text, size));
    if (!buffer) {
        Cell* const base = stack::top;
        Cell* made = string::text_push(kTypeString, "", 0);
        buffer = root::alloc_tail();
        *buffer = *made;
        stack::top = base;
    }
    string::reset(buffer);
    unicode::load_utf8_binary(reinterpret_cast<const uint8_t*>(valid.data()),
                              static_cast<uint32_t>(valid.size()), buffer, nullptr);
    print_value(buffer, newline);
}

// add-gui-print*: registers the two hooks, once.
interp::Status add_gui_print(const int32_t*) {
    static bool added = false;
    if (!added) {
        symbols[0] = symbol::make("gui-console-ctx");
        symbols[1] = symbol::make("terminal");
        symbols[2] = symbol::make("vprint");
        dyn_print::add(print_value, print_text);
        added = true;
    }
    *stack::arguments = none::value;
    return interp::Status::normal;
}

// get-caret-blink-time: milliseconds, 0 when unknown, -1 when the caret does not blink.
interp::Status get_caret_blink_time(const int32_t*) {
    integer::make_at(stack::arguments, caret_blink_time());
    return interp::Status::normal;
}

const routines::Routine kTable[] = {
    {"add-gui-print*", "[\"Internal Use Only\"]", add_gui_print},
    {"get-caret-blink-time",
     "[\"Returns the system's caret blink time in milliseconds (-1: no blinking)\" "
     "return: [integer!]]",
     get_caret_blink_time},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

} // namespace gui_print
