// The interpreter: evaluates blocks of values expression by expression, with prefix calls
// whose argument counts come from the function's spec, strictly left-to-right infix
// operators, set-words, paths, parens and literal values. It runs on the data stack and the
// frame stack (runtime-core/data-stack.h, frames.h).
//
// Two kinds of non-local exit travel differently:
// - break, continue, return and exit are on hot paths: every evaluation step answers a
//   Status, and a non-normal status is passed up until the loop or function call that takes
//   it; the value they carry waits in exit_value. Where C++ code runs language code as a
//   callback (a sort comparator, a change handler, a tracer, an object spec), the status
//   crosses that C++ code as the matching thrown code and becomes a status again at the
//   block evaluation around it (callbacks.h);
// - errors, throw and quit travel as a C++ exception carrying the thrown code (throw.h);
//   their catchers unroll the frame stack to their own level.
//
// What the layers above the evaluator use of it is declared in evaluator.h. Inside the
// evaluator it is this header: the evaluation steps (interpreter.cpp) and, through the headers
// included below, the tracer (tracer.h), error raising (raise.h) and the calls made from C++
// (callbacks.h); signatures.cpp checks native specs against their slots.
//
// Collector safety: code blocks are read by index through a cell on the data stack, never
// through an address kept across an evaluation step.
#pragma once
#include <cstdint>

#include "evaluator/callbacks.h"
#include "evaluator/evaluator.h"
#include "evaluator/raise.h"
#include "evaluator/tracer.h"
#include "runtime-core/cell.h"
#include "runtime-core/type-traits.h"

namespace interp {

// The value that break/return or return carries to its target.
extern Cell exit_value;

// Where the expression under evaluation is (error reports name it): the code cell of the
// innermost block evaluation, which lies on the data stack, and the expression's index in
// it; null when no evaluation runs. Kept as a place and an index rather than a cell copy, so
// that neither an evaluation nor an expression step copies or roots a cell for it.
extern const Cell* current_code;
extern uint32_t current_index;
// The tail of the innermost block evaluation, taken when it started: values added to the
// block while it runs are not evaluated in that run (and a block that lost values is read
// up to its tail of the moment).
extern uint32_t current_end;

// The code at the current position: its block (or paren) cell at the expression's index;
// none when no evaluation runs. Read it before pushing anything. Never collects.
Cell current_position();

// eval_block, then the result goes into the current frame's result slot and the top comes
// back to just above it (the usual ending of a native that evaluates a block).
Status do_block(const Cell* block);

// Evaluates the one expression at `*index` of `block` (a cell on the data stack), pushes its
// value and moves the index past it.
Status eval_next(const Cell* block, uint32_t* index);

// do/next: evaluates the one expression at the block's index, pushes its value (unset at the
// tail) and answers the index after it (the same index at the tail). `block` is a cell on
// the data stack. May collect and run user code.
Status eval_single(const Cell* block, uint32_t* next);

// One expression of `code` (a block on the data stack) from `*index`, under a native frame
// named `<body>` (the natives that evaluate a block expression by expression): its value is
// pushed and the index moves past it. May collect and run user code.
Status eval_framed(const Cell* code, uint32_t* index);

// Sets the value at the end of a path (set-path evaluation). May collect and run user code.
Status set_path(const Cell* path, const Cell* value);

// Evaluates a path in get mode (no call) and pushes the value.
Status get_path(const Cell* path);

// The value slot of a word (its index resolved and cached in the word cell); an unbound word
// raises script/not-in-context, one without a slot script/no-value. Never collects.
Cell* value_of(Cell* word);

// The value of a word, or null when it has none to offer (unbound, not in its context, no
// values now). Never raises, never collects.
Cell* peek(Cell* word);

// Stores a value through a word as context::set_word does (a loop's word), straight into its
// slot when no object can hear of it. `word` and `value` must lie where the collector
// follows them. May collect and run user code (an object's change handler).
void set_word(Cell* word, const Cell* value);

// Stores a value through a word straight into its slot, as set_word does when no object can
// hear of it; false, storing nothing, when the store would take context::set_word (which may
// raise, collect or run user code). Never collects, never raises.
bool store_quiet(Cell* word, const Cell* value);

// An object spec of `set-word value` pairs, each set-word one of the new object's fields
// (its context, `context`, has the prototype's words) and each value one that evaluates to
// itself or a word with a plain value: the spec's evaluation can then neither run code nor
// be seen. With `bind`, binds the spec as binding it to the context would and answers
// whether it has that form (false may leave some words bound, as the binding would bind
// them, and stores nothing); with `store`, after such an answer (or with it) and before any
// code runs, stores the values into the fields in order, without their new-line flags.
// Never collects, never raises.
bool plain_object_spec(Cell* block, uint32_t context, bool bind, bool store);

// A loop's body evaluated again and again, as eval_block_quick evaluates it with the loop's
// count of misses, except that the block-evaluation frame that the body takes stays open from
// one evaluation to the next, where the evaluation would close it and push it again. Nothing
// can tell: during each evaluation the frames, the data stack below the body and the current
// position are what they would be. So between two evaluations the loop may only do what
// observes none of them (store_quiet, its own cells below the frame); before anything else
// (user code, an error, a collection), and before it ends, it closes the frame. A status
// other than normal, and a tracer at work, close it too. The caller's frame must be the top
// frame when the body is closed; its cells above its base are dropped before each evaluation.
class BodyRun {
public:
    BodyRun() = default;
    BodyRun(const BodyRun&) = delete;
    BodyRun& operator=(const BodyRun&) = delete;
    // An error or throw leaving the loop: the frames are the catcher's to unroll.
    ~BodyRun();
    // Evaluates `block` (on the data stack, the same block while the frame is open) and
    // pushes its value, as eval_block_quick does.
    Status run(const Cell* block);
    // Closes the frame when it is open: the evaluation depth and the position come back.
    void close();

private:
    void open(const Cell* block);
    void leave(); // the depth and the position back
    bool open_ = false;
    uint32_t misses_ = 0;
    const Cell* saved_code_ = nullptr;
    uint32_t saved_index_ = 0;
    uint32_t saved_end_ = 0;
    Cell* result_ = nullptr; // the frame's result slot; its code cell lies just above
};

// --- The call step, for the evaluator's other files -------------------------------------------

inline bool is_callable(uint8_t t) {
    return traits::is_any_function(t) && t != kTypeOp;
}

// A call: the function value's cell on the data stack (its frame begins just above it) and
// where its arguments come from.
struct Call {
    Cell* fn;            // the function value; the result replaces it
    const Cell* code;    // the block the arguments come from (on the data stack)
    uint32_t* index;     // position in it
    const Cell* path;    // the path naming the call (on the data stack), or null
    uint32_t path_index; // the first refinement element of the path
    bool infix;
    uint32_t preset = 0;    // arguments already in place after the function value
    bool literal = false;   // apply: each argument is the next value as it is
    bool name_held = false; // the name lies where a collection keeps it current
};

// Calls the function value at c.fn: frame, arguments, entry or body; the result replaces
// the function value and the top comes back to just above it. May collect and run user code.
Status call(Call& c, const Cell* name);

// Runs a function!'s body on its frame: the locals context reads the frame's cells. `name`
// (for the tracer) is the word the function was called by. May collect and run user code.
Status run_body(Cell* fn, const Cell* name = nullptr);

// Completes a function frame whose first `given` cells the caller has pushed: the cells its
// spec has beyond them get their absent values (a refinement false, its arguments and the
// locals none); given cells beyond the spec's arguments are dropped. Never collects.
void fill_frame(const Cell* fn, uint32_t given);

// --- Start-up -----------------------------------------------------------------------------------

// The words the evaluator reads and its collector markers: this file's, then each part's.
void init();
// The first signatures of the slots, forgotten (signatures.cpp).
void init_signatures();
// The spec check of native! and action! make (datatype_services::Services::check_native_spec):
// raises script/bad-make-arg when the made value's spec does not fit its slot's first one.
// May collect.
void check_native_spec(const Cell* made, const Cell* prototype, const Cell* spec);

} // namespace interp
