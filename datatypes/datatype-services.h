// What the datatypes call in the layers above them (the lexer, the OS services, the
// evaluator and the library): their services (runtime-core/layer-services.h). Without an
// entry, what needs it raises internal/not-done or does without, as the entry says.
#pragma once
#include <cstdint>

#include "runtime-core/layer-services.h"

struct Cell;

namespace action {
struct OpenOptions;
} // namespace action
namespace error {
struct Calls;
} // namespace error
namespace object {
struct Evaluator;
} // namespace object
namespace url {
struct IoServices;
} // namespace url
namespace word {
struct Lexer;
} // namespace word

namespace datatype_services {

struct Services {
    // --- The lexer ---
    // What make and to need to scan and load text (word.h). Without it, conversions that
    // scan text raise internal/not-done.
    const word::Lexer* lexer = nullptr;
    // Loads the text of `text` (any string type) into `result` (a cell on the data stack) and
    // answers false when the text is not exactly one value: make and to of the compound
    // types from text (compound.h). Without it such specs raise internal/not-done.
    bool (*load_one_value)(const Cell* text, Cell* result) = nullptr;
    // to block! of a string!: its text loaded into `result` (a cell on the data stack).
    // Without it that conversion raises internal/not-done.
    void (*string_to_block)(const Cell* text, Cell* result) = nullptr;

    // --- The OS services ---
    // HTTP and files for url! and file! (url.h). Without them those actions raise
    // internal/not-done.
    const url::IoServices* io = nullptr;

    // --- The evaluator ---
    // Evaluation of object specs and calls of change handlers (object.h).
    const object::Evaluator* evaluator = nullptr;
    // Calls a function! value for sort: the frame is already on the data stack (its result
    // slot at stack::arguments, the arguments and the refinement slots after it); it opens a
    // call frame named "<compare-callback>", runs the function and leaves its result in the
    // result slot. Errors propagate. Without it sort/compare with a function raises
    // internal/not-done.
    void (*call_function)(const Cell* function) = nullptr;
    // Calls the function that a port's actor object holds under the word of `symbol` with
    // the `count` argument cells at `arguments` (refinements of the function that these do
    // not reach are passed as absent); the result goes to `result`. False, without a call,
    // when the actor has no function of that name. May run user code. Without it a port
    // action on such an actor raises access/no-port-action.
    bool (*call_actor)(const Cell* actor, uint32_t symbol, const Cell* arguments, uint32_t count,
                       Cell* result) = nullptr;
    // Checks a native! just made against the first signature of its slot; raises
    // script/bad-make-arg when it does not fit.
    void (*check_native_spec)(const Cell* made, const Cell* prototype, const Cell* spec) = nullptr;
    // The calls being made, for the near, where and stack of errors (error.h).
    const error::Calls* calls = nullptr;

    // --- The library ---
    // Makes a port from a url! (open: and opens it) through system/schemes. Without it
    // those actions raise internal/not-done.
    Cell* (*make_port)(const Cell* url, const action::OpenOptions& options, bool open) = nullptr;
    // system/options/money-digits and system/locale/currencies (money.h), and
    // system/locale/months (date.h): the cell, or null when there is none to read.
    const Cell* (*money_digits)() = nullptr;
    const Cell* (*currency_list)() = nullptr;
    const Cell* (*months)() = nullptr;
};

// The installed services, read-only (layer_services::install fills them). Never collects.
inline const Services& current() {
    return layer_services::installed<Services>;
}

} // namespace datatype_services
