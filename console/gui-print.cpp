#include "console/gui-print.h"

#include <chrono>
#include <string>

#include "console/line-input.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/words.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/dyn-print.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/root.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace gui_print {

namespace {

// The string that low-level output is decoded into (gui-console-buffer), a cell of the root
// block: made at the first such print, then reused for each.
Cell* buffer = nullptr;
// Whether a print holds the buffer: a low-level print made meanwhile (by the terminal's own
// repaint, say) gets a string of its own.
bool buffer_held = false;

// The printed texts that wait for the console's screen (printed*), a block in a cell of the
// root block, made at its first use.
Cell* queue = nullptr;

// The words the hooks look up, made at start-up so that a print never interns a word.
const words::Symbols& sym = words::symbol;

// Calls into the terminal's code in progress: a print made meanwhile waits in the queue, so
// that the terminal never takes a text while it is busy with another.
int busy = 0;
// A text was queued while the terminal was busy: the terminal is woken when it is done.
bool wake_owed = false;
// When printed lines were last handed to the terminal: they are handed over at most every
// 40 ms, the pace at which the terminal paints printed lines.
std::chrono::steady_clock::time_point last_flush{};
constexpr auto kFlushPace = std::chrono::milliseconds(40);

// gui-console-ctx/terminal, or null. Never collects.
Cell* terminal() {
    return object::field(context::value_cell(sym.gui_console_ctx, context::global), sym.terminal);
}

// The queue of printed texts, made the first time. May collect (the first time only).
Cell* printed() {
    if (!queue) {
        Cell* const base = stack::top;
        Cell* made = block::push_new(64);
        queue = root::alloc_tail();
        *queue = *made;
        stack::top = base;
    }
    return queue;
}

// Whether a printed text makes exactly one entry of the screen as it stands: it holds no line
// feed and is shorter than the 30 rows of the console's columns (80 when unknown) from
// which the terminal cuts a text into column-wide entries. Never collects.
bool one_entry(const Cell* string) {
    const Cell* size = object::field(
        object::field(context::value_cell(sym.system, context::global), sym.console), sym.size);
    int32_t columns = size && cell::type(size) == kTypePair ? pair::x(size) : 0;
    if (columns < 1) columns = 80;
    memory::Buffer* b = memory::buffer(series::node(string));
    const uint32_t unit = b->unit();
    const uint8_t* at = b->at_head() + series::index(string) * unit;
    const uint8_t* end = b->at_tail();
    if (at >= end) return true;
    if (static_cast<uint64_t>(end - at) / unit >= 30ull * static_cast<uint64_t>(columns))
        return false;
    for (; at < end; at += unit)
        if (string::get_char(at, unit) == '\n') return false;
    return true;
}

// Calls the terminal's function fn (no arguments): tracing is off meanwhile (the terminal's
// own code raises no trace events), and a print made meanwhile waits in the queue. Too deep
// in the stacks to leave room for the terminal, it raises internal/stack-overflow. May
// collect and run user code; its errors reach the code that printed.
void call_terminal(uint32_t fn_symbol) {
    if (stack::end - stack::top <= 80 || stack::frames_left() <= 60)
        error::fire(error::internal::stack_overflow);
    const Cell* fn = object::field(terminal(), fn_symbol);
    if (!fn || !traits::is_any_function(cell::type(fn))) return;
    struct Busy {
        bool saved = interp::tracing;
        Busy() {
            ++busy;
            if (saved) interp::set_tracing(false);
        }
        ~Busy() {
            --busy;
            if (saved) interp::set_tracing(true);
        }
    } busy_now;
    Cell* const base = stack::top;
    Cell* fn_cell = stack::push(*fn);
    interp::call_values(fn_cell, stack::top, 0);
    stack::top = base;
    if (busy > 1 || !wake_owed) return;
    // A text queued meanwhile wakes the terminal (its timer takes what waits) once the
    // terminal is done.
    wake_owed = false;
    if (block::length_from_index(printed()) > 0) call_terminal(sym.wake);
}

// Appends the printed text to the queue (a copy unless it is the print's own), a line of one
// entry as the string, any other text as [text lf?]. May collect.
void enqueue(const Cell* string, int32_t newline, bool line, bool own) {
    Cell* const base = stack::top;
    Cell* entry = stack::push(*string);
    if (!own) {
        Cell* copied = stack::push_cell();
        series::copy(entry, copied, action::CopyOptions{});
        entry = copied;
    }
    if (!line) {
        Cell* text = entry;
        entry = block::push_new(2);
        block::append_copy(entry, text);
        Cell* flag = logic::push(newline != 0);
        block::append_copy(entry, flag);
    }
    block::append_copy(printed(), entry);
    stack::top = base;
}

// Hands a printed string to the terminal. Every text waits in the queue with the texts
// printed after it (a line of one entry as its string, any other text, a prin's or one with
// line feeds or a long one, as [text lf?]), and they are handed over together (the terminal's
// flush-output) when 40 ms have passed since the last hand-over, so that no kind of output
// pays for the scroll bar and the painting at each line. The first text that waits wakes
// the terminal (wake), whose timer then takes it. `own`: the string is the print's own, kept
// as it is when it waits. May collect and run user code; errors of the terminal's code reach
// the code that printed.
void print(const Cell* string, int32_t newline, bool own) {
    if (!terminal()) return;
    const bool first = block::length_from_index(printed()) == 0;
    const bool line = newline != 0 && one_entry(string);
    enqueue(string, newline, line, own);
    if (busy > 0) {
        wake_owed = wake_owed || first;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush < kFlushPace) {
        if (first) call_terminal(sym.wake);
        return;
    }
    call_terminal(sym.flush_output);
    last_flush = std::chrono::steady_clock::now();
}

// zan-print-gui: the text of print and prin, formed into a new string that is the print's
// own. May collect and run user code.
void print_value(const Cell* string, int32_t newline) {
    print(string, newline, true);
}

// zs-print-gui: the bytes of low-level output (a negative length: up to the terminating
// zero) decoded into the reused string, then printed as a value. A print made while the
// reused string is held gets a string of its own. Bytes that are not UTF-8 show as U+FFFD.
// May collect and run user code.
void print_text(const char* text, int32_t length, int32_t newline) {
    const size_t size = length < 0 ? std::char_traits<char>::length(text) : size_t(length);
    const std::string valid = line_input::valid_utf8(std::string(text, size));
    Cell* const base = stack::top;
    Cell* target = nullptr;
    if (buffer_held) {
        target = string::text_push(kTypeString, "", 0);
    } else {
        if (!buffer) {
            Cell* made = string::text_push(kTypeString, "", 0);
            buffer = root::alloc_tail();
            *buffer = *made;
            stack::top = base;
        }
        target = buffer;
        string::reset(buffer);
    }
    unicode::load_utf8_binary(reinterpret_cast<const uint8_t*>(valid.data()),
                              static_cast<uint32_t>(valid.size()), target, nullptr);
    struct Hold {
        bool held;
        explicit Hold(bool shared) : held(shared && !buffer_held) {
            if (held) buffer_held = true;
        }
        ~Hold() {
            if (held) buffer_held = false;
        }
    } hold(target == buffer);
    print(target, newline, target != buffer);
    stack::top = base;
}

// add-gui-print*: registers the two hooks, once.
interp::Status add_gui_print(const int32_t*) {
    static bool added = false;
    if (!added) {
        dyn_print::add(print_value, print_text);
        added = true;
    }
    *stack::arguments = none::value;
    return interp::Status::normal;
}

// printed*: the block of printed texts that wait for the console's screen.
interp::Status printed_texts(const int32_t*) {
    *stack::arguments = *printed();
    return interp::Status::normal;
}

// warm-up-drawing*: what the console window draws with is made in the background.
interp::Status warm_up_drawing_r(const int32_t*) {
    warm_up_drawing();
    *stack::arguments = none::value;
    return interp::Status::normal;
}

// redraw-band* window top height: the band of the console face's window painted at once;
// false when it cannot be painted alone.
interp::Status redraw_band_r(const int32_t*) {
    const Cell* args = stack::arguments;
    const bool done = redraw_band(args[0].w2, integer::get(&args[1]), integer::get(&args[2]));
    logic::make_at(stack::arguments, done);
    return interp::Status::normal;
}

// painted-band* window: during a paint of a band of the window alone, the band as a pair
// top x bottom; else none.
interp::Status painted_band_r(const int32_t*) {
    double top = 0, bottom = 0;
    if (painted_band(stack::arguments->w2, top, bottom))
        pair::make_at(stack::arguments, static_cast<int32_t>(top),
                      static_cast<int32_t>(bottom + 0.999));
    else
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
    {"printed*", "[\"Internal Use Only\" return: [block!]]", printed_texts},
    {"warm-up-drawing*", "[\"Internal Use Only\"]", warm_up_drawing_r},
    {"redraw-band*",
     "[\"Internal Use Only\" window [handle!] top [integer!] height [integer!] "
     "return: [logic!]]",
     redraw_band_r},
    {"painted-band*", "[\"Internal Use Only\" window [handle!] return: [pair! none!]]",
     painted_band_r},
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
