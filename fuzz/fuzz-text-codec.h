// What the fuzz targets that run Zan code on their input (JSON, CSV, the preprocessor,
// load/trap) and the unit test that replays their corpora share: the whole runtime started
// (boot image included), the checking functions written in Zan, and the call of one on an
// input as text. A check answers true when all went as it should, false on a finding; of the
// language errors only the ones that bad input may cause are allowed (a bad escape, the parse
// engine's depth limit, the interpreter's stack).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/slots.h"
#include "runtime-core/support.h"
#include "runtime-core/unicode.h"

namespace fuzz_text_codec {

// json-agree?: load-json (its decoder) and the grammar it reads text as (json/load-by-grammar)
// agree on the text from `mode` characters after its head: the same value (mold/all of it) or
// the same error (type, id, arguments, where and near), and the same mark, last-lf and line-ct
// afterwards.
// fuzz-json: the two agree; then what loads is written by to-json and that text loads again
// and is written the same (to-json's output is valid JSON and a fixed point of the round
// trip); /pretty and /ascii output load back too.
constexpr std::string_view kJsonChecker = R"~(
json-outcome: func [value] [
    either error? :value [
        reduce [
            value/type value/id mold/all :value/arg1 mold/all :value/arg2 mold/all :value/arg3
            :value/where mold/all :value/near
        ]
    ] [mold/all :value]
]
json-state: does [reduce [index? json/mark index? json/last-lf json/line-ct]]
json-agree?: func [input [string!] mode [integer!] /local native state grammar] [
    input: skip input mode
    set/any 'native try [load-json input]
    state: json-state
    set/any 'grammar try [json/load-by-grammar input]
    all [state = json-state equal? json-outcome :native json-outcome :grammar]
]
fuzz-json: func [input [string!] mode [integer!] /local value text again] [
    unless json-agree? input 0 [return false]
    value: load-json input
    if error? :value [return value/type = 'user]
    text: to-json :value
    again: load-json text
    if error? :again [return false]
    unless text == to-json :again [return false]
    if error? load-json to-json/pretty :value "  " [return false]
    not error? load-json to-json/ascii :value
]
)~";

// fuzz-csv: load-csv with the settings and refinements that `mode` picks (bits 0-1 the
// delimiter, 2 strict? off, 3 ignore-empty? on, 4-6 the refinements, 7 the apostrophe as the
// quote character); plain rows are written by to-csv and read back as the same rows.
constexpr std::string_view kCsvChecker = R"~(
fuzz-csv: func [input [string!] mode [integer!] /local delim q rows again] [
    delim: pick ["," ";" "^-" "||"] 1 + (mode and 3)
    q: either zero? mode and 128 [#"^""] [#"'"]
    csv/strict?: zero? mode and 4
    csv/ignore-empty?: not zero? mode and 8
    rows: try [
        switch (shift mode 4) and 7 [
            0 [load-csv/with/quote input delim q]
            1 [load-csv/with/quote/header input delim q]
            2 [load-csv/with/quote/as-records input delim q]
            3 [load-csv/with/quote/as-columns input delim q]
            4 [load-csv/with/quote/flat input delim q]
            5 [load-csv/with/quote/trim input delim q]
            6 [load-csv/with/quote/header/as-records input delim q]
            7 [load-csv/with/quote/flat/header input delim q]
        ]
    ]
    csv/strict?: true
    csv/ignore-empty?: false
    if error? rows [
        return any [
            rows/type = 'user
            all [rows/type = 'script rows/id = 'parse-stack]
        ]
    ]
    if any [not zero? mode and 120 not block? rows] [return true]
    again: to-csv/with/quote rows delim q
    if error? again [return not zero? mode and 4]
    again: load-csv/with/quote again delim q
    rows == again
]
)~";

// fuzz-preprocessor: the input's values (when it loads) expanded by expand-directives/clean,
// from a preprocessor whose state an earlier input may have left half-way. It answers the
// expanded block, or stops with its report and a halt request to the console's catch (an
// error in code it runs, a syntax error of a directive). An error of the input's own parse
// rules (a macro's pattern) or code, or a user error (the fuzz target's deadline), may come
// out as it is, but not one that the preprocessor's own steps raise.
constexpr std::string_view kPreprocessorChecker = R"~(
fuzz-preprocessor: func [input [string!] mode [integer!] /local code result] [
    if error? code: try [transcode input] [return true]
    preprocessor/depth: 0
    preprocessor/active?: true
    preprocessor/trace?: false
    preprocessor/chain: 0
    preprocessor/chain-at: none
    clear preprocessor/included
    clear preprocessor/stack
    set/any 'result catch/name [try [expand-directives/clean code]] 'console
    case [
        block? get/any 'result [true]
        'halt-request == get/any 'result [true]
        error? get/any 'result [
            any [result/type = 'user not find words-of preprocessor result/where]
        ]
        true [false]
    ]
]
)~";

// fuzz-load-trap: load/trap of the input (binary with bit 6 of `mode`), through a trapper
// that declines the events bits 0-5 pick (prescan, scan, load, open, close, error), or the
// system's own when none is picked. It answers the values, the error's position and the
// error; with the system's trapper and no error, the values are what transcode gives.
constexpr std::string_view kLoadTrapChecker = R"~(
fuzz-trapper: :system/lexer/trapper
fuzz-load-trap: func [input [string!] mode [integer!] /local events result values] [
    events: copy []
    foreach [bit event] [1 prescan 2 scan 4 load 8 open 16 close 32 error] [
        unless zero? mode and bit [append events event]
    ]
    unless zero? mode and 64 [input: to binary! input]
    system/lexer/trapper: either empty? events [:fuzz-trapper] [
        func [event input type line token] compose/only [not find (events) event]
    ]
    result: load/trap input
    system/lexer/trapper: :fuzz-trapper
    all [
        block? result
        3 = length? result
        block? values: first result
        any [none? second result same? head input head second result]
        any [none? third result error? third result]
        any [
            not empty? events
            error? third result
            (mold/all values) == mold/all transcode input
        ]
    ]
]
)~";

// The fuzzed code runs what a mutated source asks for: what would reach outside the process,
// wait or stop the collector raises instead, and print and its kin write nothing.
constexpr std::string_view kSandbox = R"~(
foreach word [
    call browse write delete rename make-dir create-dir change-dir cd set-current-dir save
    open create modify write-clipboard set-env wait read recycle
] [set word func [] [cause-error 'user 'message "not in the fuzzing runtime"]]
foreach word [print prin probe] [set word func [value] []]
)~";

// The slot of a copy of the global words' values as define_checkers left them (0: none).
inline uint32_t globals_slot = 0;

// Defines the checking functions in a started runtime, sandboxes it and keeps a copy of the
// global words' values.
inline void define_checkers() {
    Cell* base = stack::top;
    for (std::string_view source :
         {kJsonChecker, kCsvChecker, kPreprocessorChecker, kLoadTrapChecker, kSandbox}) {
        Cell* code = lexer::load_push(reinterpret_cast<const uint8_t*>(source.data()),
                                      static_cast<uint32_t>(source.size()));
        interp::status_to_error(interp::eval_block(code));
        stack::top = base;
    }
    // The block of values lies on the data stack while the copy allocates: a collection may
    // renumber its node.
    const Cell* values = stack::push(Cell{kTypeBlock, 0, context::cell_of(context::global)->w2, 0});
    globals_slot = slots::alloc(*block::copy_series(values, false, false));
    stack::top = base;
}

// Gives the global words the values define_checkers left them: code that an input runs may
// set any of them (set 'append none), which would spoil every later input.
inline void restore_globals() {
    const Cell* saved = slots::get(globals_slot);
    if (!saved) return;
    memory::Buffer* from = memory::buffer(saved->w2);
    memory::Buffer* to = memory::buffer(context::cell_of(context::global)->w2);
    const uint32_t n = std::min(from->length(), to->length());
    std::copy(from->cells(), from->cells() + n, to->cells());
}

// A check of one input (check or check_script).
using Check = bool (*)(const char* checker, const uint8_t* data, size_t size, int32_t mode);

// Checks the bytes of an input as a target reads them: all of them as the text with mode 0,
// or, with `mode_byte`, the first byte as the mode and the others as the text (none: true).
inline bool check_bytes(Check check, const char* checker, const uint8_t* data, size_t size,
                        bool mode_byte) {
    if (!mode_byte) return check(checker, data, size, 0);
    return size == 0 || check(checker, data + 1, size - 1, data[0]);
}

// How many inputs a target ran and how many of them were longer than 512 bytes (the length
// libFuzzer keeps to when no -max_len lifts it), written to standard error when the process
// ends (when it ran any).
struct InputCounts {
    uint64_t all = 0;
    uint64_t long_ = 0;
    size_t longest = 0;
    void count(size_t size) {
        ++all;
        long_ += size > 512;
        longest = std::max(longest, size);
    }
    ~InputCounts() {
        if (all == 0) return;
        std::fprintf(stderr, "inputs: %llu, longer than 512 bytes: %llu, longest: %zu\n",
                     static_cast<unsigned long long>(all), static_cast<unsigned long long>(long_),
                     longest);
    }
};
inline InputCounts input_counts;

// Starts the runtime and defines the checking functions.
inline void init() {
    runtime::init();
    boot::run();
    define_checkers();
}

inline bool allowed(const error::Raised& raised) {
    using namespace error;
    return (raised.category == kScript &&
            (raised.id == script::invalid_data || raised.id == script::parse_stack)) ||
           (raised.category == kInternal &&
            (raised.id == internal::stack_overflow || raised.id == internal::too_deep));
}

// Calls the function of the global word `checker` with the bytes as text (malformed UTF-8
// replaced by U+FFFD, as the input of a codec is always valid text) and `mode`, under
// `protect` (a protected call); answers its answer, false when it ended otherwise.
template <class Protect>
bool call_checker(const char* checker, const uint8_t* data, size_t size, int32_t mode,
                  Protect&& protect) {
    const std::string text = unicode::utf16_to_utf8(
        unicode::utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data), size)));
    Cell* base = stack::top;
    bool answer = false;
    protect([&] {
        const Cell fn = *context::get_word(word::make_global(checker));
        Cell* function = stack::push(fn);
        string::load_push(reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size()), string::kUtf8);
        integer::make_at(stack::push_cell(), mode);
        const Cell result = interp::call_values(function, function + 1, 2);
        answer = cell::type(&result) == kTypeLogic && logic::value_true(&result);
    });
    stack::top = base;
    return answer;
}

// The check of a codec: the checker's answer, or an allowed error.
inline bool check(const char* checker, const uint8_t* data, size_t size, int32_t mode) {
    bool allowed_end = false;
    const bool answer = call_checker(checker, data, size, mode, [&](auto&& body) {
        allowed_end = !interp::try_call(body) && allowed(error::last_raised);
    });
    return answer || allowed_end;
}

// The check of code an input runs (the preprocessor's, load/trap's trapper): the global
// words as they were first; then the checker's answer, an allowed error, a user error (the
// code's own, or the fuzz target's deadline), or any throw (throw, quit, halt) the code
// makes.
inline bool check_script(const char* checker, const uint8_t* data, size_t size, int32_t mode) {
    restore_globals();
    bool allowed_end = false;
    const bool answer = call_checker(checker, data, size, mode, [&](auto&& body) {
        const uint32_t code = interp::protected_call([](uint32_t) { return true; }, body);
        allowed_end = code != 0 && (code != runtime::kThrowError || allowed(error::last_raised) ||
                                    error::last_raised.category == error::kUser);
    });
    return answer || allowed_end;
}

// The libFuzzer entry of a target: an input of up to 64 KiB is counted and checked, and a
// finding aborts.
inline int test_one_input(Check check, const char* checker, const uint8_t* data, size_t size,
                          bool mode_byte) {
    if (size > 1 << 16) return 0;
    input_counts.count(size);
    if (!check_bytes(check, checker, data, size, mode_byte)) std::abort();
    return 0;
}

} // namespace fuzz_text_codec
