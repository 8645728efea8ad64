#include "console/line-input.h"

#include <cstring>
#include <string>
#include <vector>

#include "console/tty.h"
#include "datatypes/form-mold.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/dyn-print.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/runtime.h"
#include "runtime-core/support.h"

namespace line_input {

namespace {

// The bytes of the UTF-8 sequence that starts with `lead` (0 for a byte that starts none).
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether the sequence of `n` bytes at `p` is a well-formed code point (no overlong form, no
// surrogate, nothing above U+10FFFF).
bool well_formed(const unsigned char* p, size_t n) {
    for (size_t k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return false;
    if (n == 3 && p[0] == 0xE0 && p[1] < 0xA0) return false;
    if (n == 3 && p[0] == 0xED && p[1] >= 0xA0) return false;
    if (n == 4 && p[0] == 0xF0 && p[1] < 0x90) return false;
    if (n == 4 && p[0] == 0xF4 && p[1] >= 0x90) return false;
    return true;
}

// The UTF-8 text of every string in a block, from its index (other values are skipped).
std::vector<std::string> strings_of(const Cell* block) {
    std::vector<std::string> out;
    const uint32_t node = series::node(block);
    const uint32_t length = memory::length_of(node);
    for (uint32_t k = series::clamped_index(block); k < length; ++k) {
        const Cell* c = memory::cells_of(node) + k;
        if (cell::type(c) == kTypeString) out.push_back(string::utf8_from_index(c));
    }
    return out;
}

// Puts the entries that earlier sessions kept after those of the history block (they are
// older), once, when the first line is read on a terminal. May collect.
void add_saved_history(const Cell* history) {
    static bool added = false;
    if (added) return;
    added = true;
    for (const std::string& entry : tty::saved_history()) {
        const std::string text = valid_utf8(entry);
        string::text_add_to_block(history, kTypeString, text.data(),
                                  static_cast<uint32_t>(text.size()));
    }
}

// read-line* question history: the next line of input; none at its end. Ctrl-C during the
// read is a halt of the code that asked; where no code runs (the console's own prompt) the
// answer is false. On a terminal the editor shows the question and recalls the history
// (newest first); elsewhere the question is written first, as output. May collect.
uint32_t synced_history = UINT32_MAX;
interp::Status read_line(const int32_t*) {
    const std::string question = string::utf8_from_index(stack::arguments);
    if (tty::interactive()) {
        const Cell* history = stack::arguments + 1;
        add_saved_history(history);
        const uint32_t length = memory::length_of(series::node(history));
        if (length != synced_history) {
            tty::set_history(strings_of(history));
            synced_history = length;
        }
    } else {
        natives::write_formed(stack::arguments, false);
    }
    std::string line;
    switch (tty::read_line(question, line)) {
    case tty::Read::line:
        break;
    case tty::Read::end:
        *stack::arguments = none::value;
        return interp::Status::normal;
    case tty::Read::interrupted:
        interp::halt_requested.store(interp::kHaltAsked, std::memory_order_relaxed);
        interp::check_halt();
        logic::make_at(stack::arguments, false);
        return interp::Status::normal;
    }
    line = valid_utf8(line);
    string::text_at(stack::arguments, kTypeString, line.data(), static_cast<uint32_t>(line.size()));
    return interp::Status::normal;
}

// keep-history* history: keeps the history (newest first) for later sessions, where the
// terminal does so.
interp::Status keep_history(const int32_t*) {
    tty::keep_history(strings_of(stack::arguments));
    *stack::arguments = none::value;
    return interp::Status::normal;
}

// console-title* text: the title of the console's window. Where the platform refuses it,
// the console cannot run: the message, and the end of the process with status 0.
interp::Status console_title(const int32_t*) {
    if (!tty::set_title(string::utf8_from_index(stack::arguments))) {
        const char* message = "SetConsoleTitle failed!";
        natives::write_text(reinterpret_cast<const uint8_t*>(message), std::strlen(message), true);
        runtime::finish(0);
    }
    *stack::arguments = none::value;
    return interp::Status::normal;
}

// terminal-size*: the terminal's columns and rows, none where standard output is not one.
interp::Status terminal_size(const int32_t*) {
    int columns = 0, rows = 0;
    tty::size(columns, rows);
    if (columns > 0)
        pair::make_at(stack::arguments, columns, rows);
    else
        *stack::arguments = none::value;
    return interp::Status::normal;
}

// print-error* value: the report of a script's failure (an error nothing caught, a script
// that cannot be read), formed. On Linux it goes to standard error, as a Unix program's
// diagnostics do; on Windows it is printed as any output.
interp::Status print_error(const int32_t*) {
    Cell* text = form::to_new_string(nullptr, form_mold::kNoLimit);
    if (!tty::write_error_line(string::utf8_from_index(text))) dyn_print::call(text, 1);
    stack::arguments->header = kTypeUnset;
    return interp::Status::normal;
}

// script-input?* name: whether the script named so (none: no script named) is read from
// standard input rather than from a file.
interp::Status script_input_q(const int32_t*) {
    const Cell* name = stack::arguments;
    const bool from_input = cell::type(name) == kTypeNone
                                ? tty::script_from_input(nullptr)
                                : tty::script_from_input(string::utf8_from_index(name).c_str());
    logic::make_at(stack::arguments, from_input);
    return interp::Status::normal;
}

// input-terminal?*: whether standard input is a terminal, where a user can answer the console.
interp::Status input_terminal_q(const int32_t*) {
    logic::make_at(stack::arguments, tty::interactive());
    return interp::Status::normal;
}

// read-input*: the text of standard input as a script's source; access/cannot-open when it
// cannot be read, access/invalid-utf8 when it is no UTF-8. Ctrl-C meanwhile ends the program
// as it ends a script. May collect.
interp::Status read_input(const int32_t*) {
    std::string text;
    if (!tty::read_input(text)) {
        tty::end_if_interrupted();
        Cell* name = string::text_push(kTypeFile, "-", 1);
        error::fire(error::access::cannot_open, {name});
    }
    Cell* source = string::from_utf8_checked(reinterpret_cast<const uint8_t*>(text.data()),
                                             static_cast<uint32_t>(text.size()));
    stack::set_last(*source);
    return interp::Status::normal;
}

const routines::Routine kTable[] = {
    {"read-line*",
     "[\"Internal Use Only\" question [string!] history [block!] return: [string! none! logic!]]",
     read_line},
    {"console-title*", "[\"Internal Use Only\" text [string!]]", console_title},
    {"terminal-size*", "[\"Internal Use Only\" return: [pair! none!]]", terminal_size},
    {"keep-history*", "[\"Internal Use Only\" history [block!]]", keep_history},
    {"print-error*", "[\"Internal Use Only\" value [any-type!]]", print_error},
    {"script-input?*", "[\"Internal Use Only\" name [string! none!] return: [logic!]]",
     script_input_q},
    {"read-input*", "[\"Internal Use Only\" return: [string!]]", read_input},
    {"input-terminal?*", "[\"Internal Use Only\" return: [logic!]]", input_terminal_q},
};

// The terminal's Tab: complete-input of the language-level completer, with the line
// positioned at the caret and console? true. Its answer is empty (nothing to do), the new
// line positioned at the new caret, or that line followed by the candidates. Any error or
// throw inside is dropped: completion never stops the console.
bool complete(const std::string& line, size_t caret, tty::Completion& out) {
    Cell* const base = stack::top;
    bool changed = false;
    try {
        interp::protected_call(
            [](uint32_t) { return true; },
            [&] {
                Cell* code = lexer::load_push(
                    reinterpret_cast<const uint8_t*>(":zan-complete-ctx/complete-input"), 32);
                interp::status_to_error(interp::eval_block(code));
                Cell* fn = stack::top - 1;
                if (!traits::is_any_function(cell::type(fn))) return;
                Cell* args =
                    string::text_push(kTypeString, line.data(), static_cast<uint32_t>(line.size()));
                args->w1 = static_cast<uint32_t>(caret);
                logic::push(true);
                Cell result = interp::call_values(fn, args, 2);
                Cell* kept = stack::push(result);
                if (cell::type(kept) != kTypeBlock) return;
                const uint32_t node = series::node(kept);
                const uint32_t start = series::clamped_index(kept);
                const uint32_t length = memory::length_of(node);
                if (start >= length) return;
                Cell first = memory::cells_of(node)[start];
                if (cell::type(&first) != kTypeString) return;
                out.caret = series::clamped_index(&first);
                first.w1 = 0;
                out.line = string::utf8_from_index(&first);
                for (uint32_t k = start + 1; k < length; ++k) {
                    const Cell* c = memory::cells_of(node) + k;
                    Cell whole = *c;
                    whole.w1 = 0;
                    out.candidates.push_back(string::utf8_from_index(&whole));
                }
                changed = true;
            });
    } catch (...) {
        changed = false;
    }
    stack::top = base;
    return changed;
}

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

std::string valid_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const size_t n = sequence_length(*p);
        if (n != 0 && static_cast<size_t>(end - p) >= n && well_formed(p, n)) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
    return out;
}

void install_completer() {
    tty::set_completer(complete);
}

} // namespace line_input
