// The evaluation steps, each before the steps that use it: a call (argument gathering over
// the function's signature, then the entry or the body); one expression with its infix
// lookahead; a block, with the blocks that run without a frame. Their parts live in files of
// their own: reading code and words' values (word-values.h), what a call reads of a function
// (call-info.h), paths (paths.h), the number operators computed in place (fast-operators.h)
// and the pure evaluation of function bodies (pure-eval.h).
#include "evaluator/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/signature.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "evaluator/actions.h"
#include "evaluator/call-info.h"
#include "evaluator/fast-operators.h"
#include "evaluator/frames.h"
#include "evaluator/natives.h"
#include "evaluator/paths.h"
#include "evaluator/pure-eval.h"
#include "evaluator/word-values.h"
#include "runtime-core/collector.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/throw.h"

namespace interp {

Cell exit_value{kTypeUnset, 0, 0, 0};
bool plain_eval = false;
const Cell* current_code = nullptr;
uint32_t current_index = 0;
uint32_t current_end = 0;
Cell thrown_value{kTypeNone, 0, 0, 0};
Cell thrown_name{kTypeNone, 0, 0, 0};

namespace {

using stack::Frame;

// C++ recursion of the evaluator is bounded here as well as by the frame stack: every
// block evaluation and call counts one level.
constexpr uint32_t kMaxDepth = 24000;
uint32_t depth = 0;

// One level more, or internal/stack-overflow past the limit (the level not taken).
inline void enter_level() {
    if (++depth > kMaxDepth) {
        --depth;
        error::fire(error::internal::stack_overflow);
    }
}

struct DepthGuard {
    DepthGuard() { enter_level(); }
    ~DepthGuard() { --depth; }
};

// Whether a frame and the two cells above it would fit now, with `around` evaluations held
// around it (a frame and a few cells each): where this is false, a call or a block evaluation
// raises before it starts, so the paths that skip a frame take the frame.
inline bool frame_fits(uint32_t around = 0) {
    return depth + around < kMaxDepth && stack::frame_top + around < stack::frame_limit &&
           stack::top + 2 + 8 * around < stack::end;
}

// Restores the current position when an evaluation ends, however it ends. The code cell it
// names lies on the data stack, where a collection keeps it current.
struct PositionGuard {
    const Cell* code = current_code;
    uint32_t index = current_index;
    uint32_t end = current_end;
    ~PositionGuard() {
        current_code = code;
        current_index = index;
        current_end = end;
    }
};

} // namespace

void fill_frame(const Cell* fn, uint32_t given) {
    const uint32_t list = arg_list(fn);
    uint32_t position = 0, j = 0;
    auto fill = [&](const Cell& absent) {
        if (position++ >= given) stack::push(absent);
    };
    const Cell none{kTypeNone, 0, 0, 0};
    while (cell::type(cells_of(list) + j) == kTypeTypeset) {
        fill(none);
        j += 2;
    }
    while (cell::type(cells_of(list) + j) == kTypeRefinement) {
        const uint32_t n = cells_of(list)[j + 1].w2;
        fill(Cell{kTypeLogic, 0, 0, 0});
        for (uint32_t k = 0; k < n; ++k) fill(none);
        j += 2 + 2 * n;
    }
    if (given > position) stack::top = stack::arguments + position;
    for (uint32_t k = cells_of(list)[j].w2; k > 0; --k) stack::push(none);
}

namespace {

// The word may lie in a signature block, which making the error may move: it is copied first.
[[gnu::noinline, noreturn]] void wrong_type(const Cell* value, const Cell* word) {
    const Cell w = *word;
    expect_arg(value, &w);
}

inline void check_type(const Cell* value, const Cell* typeset, const Cell* word) {
    if (!typeset::contains(typeset, cell::type(value))) [[unlikely]]
        wrong_type(value, word);
}

Status eval_at(const Cell* code, Span span, uint32_t& i, bool prefix_only);

// One expression from `i` (below the code's length): its value is pushed and the index moves
// past it.
inline Status eval_expr(const Cell* code, uint32_t& i, bool prefix_only) {
    return eval_at(code, span_of(code), i, prefix_only);
}

// plain_read, or a path of fields and picks read in place (quick_path): an operand or an
// argument read in place.
[[gnu::always_inline]] inline const Cell* plain_operand(Cell* at) {
    if (const Cell* v = plain_read(at)) return v;
    return cell::type(at) == kTypePath ? quick_path(at) : nullptr;
}

// One expression at `i` (below the span's length), as eval_expr, with its usual simple cases
// done in place: a value that needs no step of its own and that no infix operator follows is
// pushed without the expression's full machinery. A tracer sees every step, so while one is
// at work every expression takes the full path.
inline Status eval_step_in(const Cell* code, Span span, uint32_t& i, bool prefix_only) {
    if (!tracing && !plain_eval) [[likely]] {
        Cell* at = span.cells + i;
        // A word after the value may be an infix operator: eval_expr looks.
        if (prefix_only || i + 1 >= span.length || cell::type(at + 1) != kTypeWord) {
            if (const Cell* v = plain_read(at)) {
                stack::push(*v);
                ++i;
                return Status::normal;
            }
        }
    }
    return eval_at(code, span, i, prefix_only);
}

inline Status eval_step(const Cell* code, uint32_t& i, bool prefix_only) {
    const Span span = span_of(code);
    if (i < span.length) [[likely]]
        return eval_step_in(code, span, i, prefix_only);
    return eval_expr(code, i, prefix_only);
}

// fetch_arg's cases beyond an evaluated argument that the code has: the error of a missing
// argument, apply's literal values, lit- and get-arguments.
[[gnu::noinline]] Status fetch_special(Call& c, const Cell ts, const Cell word) {
    uint32_t& i = *c.index;
    const uint32_t end = span_of(c.code).length;
    if (i >= end) {
        if ((ts.header & signature::kLitArg) && typeset::contains(&ts, kTypeUnset)) {
            stack::push(Cell{kTypeUnset, 0, 0, 0});
            return Status::normal;
        }
        Cell name;
        stack::get_call(&name);
        error::fire(error::script::no_arg, {&name, &word});
    }
    if (c.literal) {
        stack::push(*code_at(c.code, i++));
        return Status::normal;
    }
    if (!(ts.header & (signature::kLitArg | signature::kGetArg)))
        return eval_expr(c.code, i, c.infix);
    const Cell v = *code_at(c.code, i++);
    if (ts.header & signature::kLitArg) {
        switch (cell::type(&v)) {
        case kTypeParen:
            return eval_block(&v);
        case kTypeGetWord: {
            Cell w = v;
            stack::push(*word_value(&w));
            return Status::normal;
        }
        case kTypeGetPath: {
            Cell* p = stack::push(v);
            uint32_t unused = 0;
            Status s = eval_path(c.code, unused, p, kPathGet);
            *p = stack::top[-1];
            stack::top = p + 1;
            return s;
        }
        default:
            break;
        }
    }
    stack::push(v);
    return Status::normal;
}

// Fetches the argument whose signature entry (its typeset, then its word) is at `entry` and
// pushes it. The entry is read before anything runs.
inline Status fetch_arg(Call& c, const Cell* entry) {
    // The usual argument: evaluated, at the index of a code block that has it.
    if (!(entry->header & (signature::kLitArg | signature::kGetArg)) && !c.literal) [[likely]] {
        const Span span = span_of(c.code);
        if (*c.index < span.length) [[likely]]
            return eval_step_in(c.code, span, *c.index, c.infix);
    }
    return fetch_special(c, entry[0], entry[1]);
}

// The refinement list a native, action or routine entry receives: one position per
// refinement of the spec, however many there are (inline room for the usual few).
class Refinements {
public:
    // Room for `count` positions, every one absent (-1). The usual few fill the inline room
    // whole, which takes a few stores of a known size.
    void reset(uint32_t count) {
        if (count > kInline) [[unlikely]] {
            heap_ = std::make_unique<int32_t[]>(count);
            data_ = heap_.get();
            std::fill_n(data_, count, -1);
            return;
        }
        std::memset(inline_, 0xFF, sizeof inline_);
    }
    int32_t* data() { return data_; }
    int32_t& operator[](uint32_t i) { return data_[i]; }

private:
    static constexpr uint32_t kInline = 16;
    int32_t inline_[kInline];
    std::unique_ptr<int32_t[]> heap_;
    int32_t* data_ = inline_;
};

// Whether the path element at `p` names the same refinement as one before it in the call.
bool given_before(const Call& c, uint32_t p) {
    const uint32_t s = symbol::resolve(cells_of(c.path->w2)[p].w2);
    for (uint32_t q = c.path_index; q < p; ++q)
        if (symbol::resolve(cells_of(c.path->w2)[q].w2) == s) return true;
    return false;
}

// gather's part after the required arguments when the spec has refinements or a path names
// some: every refinement's cells absent, then the refinements that the path names, in the
// path's order. `j` is where the refinements begin in the signature's call section.
[[gnu::noinline]] Status gather_refinements(Call& c, Refinements& refs, bool is_function,
                                            uint32_t j) {
    uint32_t list = arg_list(c.fn);
    const Cell* cells = cells_of(list);
    // Every refinement absent, its cells none (a function's refinement cell false). Nothing
    // here allocates.
    const uint32_t refinements_at = j;
    uint32_t r = 0;
    while (cell::type(cells + j) == kTypeRefinement) {
        const uint32_t n = cells[j + 1].w2;
        if (is_function) logic::push(false);
        for (uint32_t k = 0; k < n; ++k) stack::push(Cell{kTypeNone, 0, 0, 0});
        ++r;
        j += 2 + 2 * n;
    }
    if (r != 0) refs.reset(r);
    if (is_function)
        for (uint32_t k = cells[j].w2; k > 0; --k) stack::push(Cell{kTypeNone, 0, 0, 0});
    if (!c.path) return Status::normal;

    uint64_t used = 0;
    for (uint32_t p = c.path_index; p < cell_count(c.path->w2); ++p) {
        Cell e = cells_of(c.path->w2)[p];
        const uint8_t et = cell::type(&e);
        if (et != kTypeWord && et != kTypeGetWord) error::fire(error::script::bad_refine, {&e});
        // Find the refinement and where its cells are in the frame.
        list = arg_list(c.fn);
        uint32_t k = refinements_at, number = 0;
        uint32_t position = (refinements_at) / 2; // cells of the required arguments
        bool found = false;
        while (cell::type(cells_of(list) + k) == kTypeRefinement) {
            const Cell& rc = cells_of(list)[k];
            const uint32_t n = cells_of(list)[k + 1].w2;
            if (symbol::resolve(rc.w2) == symbol::resolve(e.w2)) {
                found = true;
                break;
            }
            position += n + (is_function ? 1 : 0);
            ++number;
            k += 2 + 2 * n;
        }
        if (!found) {
            Cell name;
            stack::get_call(&name);
            cell::set_type(&e, kTypeRefinement);
            error::fire(error::script::no_refine, {&name, &e});
        }
        const bool twice = number < 64 ? (used & (uint64_t{1} << number)) != 0 : given_before(c, p);
        if (twice) error::fire(error::script::dup_refine, {c.path});
        if (number < 64) used |= uint64_t{1} << number;
        bool on = true;
        if (et == kTypeGetWord) on = logic::value_true(word_value(&e));
        const uint32_t n = cells_of(list)[k + 1].w2;
        if (is_function) {
            logic::make_at(stack::arguments + position, on);
            ++position;
        }
        refs[number] = on ? static_cast<int32_t>(position) : -1;
        for (uint32_t a = 0; a < n; ++a) {
            list = arg_list(c.fn);
            const Cell* entry = cells_of(list) + k + 2 + 2 * a;
            const Cell ts = entry[0], w = entry[1];
            Status s = fetch_arg(c, entry);
            if (s != Status::normal) return s;
            check_type(stack::top - 1, &ts, &w);
            if (on) stack::arguments[position + a] = stack::top[-1];
            stack::pop(1);
        }
    }
    return Status::normal;
}

// Gathers the arguments of the call in `c` (its frame just pushed) into spec order: the
// required arguments, then each refinement's cells as absent, then the refinements that
// the path names, in the path's order. Natives and actions receive their refinements in
// `refs`: -1 when absent, else the frame position of the refinement's first argument.
[[gnu::noinline]] Status gather_general(Call& c, Refinements& refs, bool is_function) {
    int32_t epoch = collections();
    const Cell* cells = call_info(c.fn).signature;
    uint32_t j = 0;
    for (; cell::type(cells + j) == kTypeTypeset; j += 2) {
        if (j / 2 >= c.preset) {
            Status s = fetch_arg(c, cells + j);
            if (s != Status::normal) return s;
            if (collections() != epoch) [[unlikely]] {
                epoch = collections();
                cells = call_info(c.fn).signature;
            }
        }
        check_type(stack::arguments + j / 2, cells + j, cells + j + 1);
    }
    if (cell::type(cells + j) == kTypeRefinement || c.path) [[unlikely]]
        return gather_refinements(c, refs, is_function, j);
    if (is_function)
        for (uint32_t k = cells[j].w2; k > 0; --k) stack::push(Cell{kTypeNone, 0, 0, 0});
    return Status::normal;
}

[[gnu::always_inline]] inline bool quick_value(Span span, uint32_t& i, Cell& out,
                                               uint32_t level = 0);

// gather for the usual call: no path, no apply, a simple shape (CallInfo). An argument that
// needs no step of its own is read in place while the code's span holds, and so is one made
// of numbers joined by the fast infix operators (quick_value: it runs nothing, so no step of
// eval_at could be observed). `info` is the function's entry; when the arguments are all in
// place it still holds (this path reads it again after each argument that may have run
// code), or it is null (the general path's arguments ran what they ran).
[[gnu::always_inline]] inline Status gather(Call& c, Refinements& refs, bool is_function,
                                            const CallInfo*& info) {
    if (!info->simple || c.path || c.literal || plain_eval) [[unlikely]] {
        info = nullptr;
        return gather_general(c, refs, is_function);
    }
    const uint32_t required = info->required;
    const Cell* cells = info->signature;
    // The position is kept here and written back to the caller's index before anything that
    // reads it runs (the stores of the pushes would otherwise reload it each time). The general
    // evaluation moves the caller's index, not this copy, whose address is never taken: so
    // the copy stays in a register.
    uint32_t i = *c.index;
    Span span = span_of(c.code);
    for (uint32_t n = 0; n < required; ++n) {
        if (n >= c.preset) {
            if (i >= span.length) [[unlikely]] {
                *c.index = i;
                return fetch_special(c, cells[2 * n], cells[2 * n + 1]); // raises
            }
            Cell* at = span.cells + i;
            // A value read in place when no operator can follow it; otherwise numbers joined
            // by operators (quick_value, which would only fail again on a value that
            // plain_value has refused).
            const Cell* v = nullptr;
            const bool alone = c.infix || i + 1 >= span.length || cell::type(at + 1) != kTypeWord;
            if (!tracing && alone) v = plain_operand(at);
            uint32_t k = i;
            Cell quick;
            if (v) {
                stack::push(*v);
                ++i;
            } else if (!tracing && !alone && quick_value(span, k, quick)) {
                stack::push(quick);
                i = k;
            } else {
                *c.index = i;
                Status s = eval_at(c.code, span, *c.index, c.infix);
                i = *c.index;
                if (s != Status::normal) return s;
                span = span_of(c.code);
                info = call_info_again(info, c.fn);
                cells = info->signature;
            }
        }
        check_type(stack::arguments + n, cells + 2 * n, cells + 2 * n + 1);
    }
    *c.index = i;
    // The cells after the arguments, with one test of the room for all of them (the bound of
    // stack::push, which raises the same error).
    if (const uint32_t rest = info->rest; rest != 0) {
        if (stack::top + rest >= stack::end) [[unlikely]]
            stack::overflow();
        // Only a function's refinements take false cells; the usual call has none.
        const uint64_t falses = info->false_cells;
        if (falses == 0) [[likely]] {
            for (uint32_t k = 0; k < rest; ++k) stack::top[k] = Cell{kTypeNone, 0, 0, 0};
        } else {
            for (uint32_t k = 0; k < rest; ++k)
                stack::top[k] =
                    (falses >> k) & 1 ? Cell{kTypeLogic, 0, 0, 0} : Cell{kTypeNone, 0, 0, 0};
        }
        stack::top += rest;
    }
    if (info->refinements != 0) refs.reset(info->refinements);
    return Status::normal;
}

// run_body's case with tracing at work, or with a spec that switches it: a spec's `trace`
// attribute turns tracing on for the body where do/trace is at work, and `no-trace` turns it
// off; both are put back when the body ends, however it ends, unless the body switched
// tracing itself (set_tracing), which holds for the rest of the run.
[[gnu::noinline]] Status run_traced(Cell* fn, const Cell* name, const Cell& body) {
    struct BodyTracing {
        bool saved = tracing;
        uint32_t switches = tracing_switches;
        ~BodyTracing() {
            if (tracing_switches == switches) tracing = saved;
        }
    } body_tracing;
    if (fn->header & (function::kTraceFlag | function::kNoTraceFlag)) [[unlikely]] {
        if (fn->header & function::kTraceFlag) tracing = tracer_available();
        if (fn->header & function::kNoTraceFlag) tracing = false;
    }
    if (!tracing) return eval_block(&body);
    // The function and its body stay where the collector sees them while the tracer runs.
    GcRoot function(*fn), code(body);
    fire_event(Event::prolog, &code.cell(), -1, &function.cell(), name);
    Status s = eval_block(&code.cell());
    fire_event(Event::epilog, &code.cell(), -1, &function.cell(), name);
    return s;
}

} // namespace

namespace {

inline Status eval_quick_body(const Cell* block, const Cell* fn = nullptr,
                              const CallInfo* info = nullptr);

// A function's body (the function at `fn`, its frame the top frame), tried first as a pure
// evaluation (pure-eval.h) unless the function's call information (`info`, when given) says
// that the pure evaluation refused it; its value is pushed.
Status eval_body(const Cell* fn, const Cell* body, const CallInfo* info);

// A function's body on its frame (the top frame): the locals context (whose context cell is
// given) reads the frame's cells from now on; popping the frame gives the context back the
// storage it had (the caller's, for a recursive call).
inline Status run_function(Cell* fn, const Cell* name, Cell* context_cell, const Cell body,
                           bool quick, const CallInfo* info) {
    Frame* f = stack::last_frame();
    f->locals = fn->w1;
    f->saved_storage = context_cell->w2;
    context_cell->w2 = stack::index_of(stack::arguments) + 1;
    f->header |= stack::kBodyFlag;
    if (cell::type(&body) != kTypeBlock) [[unlikely]] {
        stack::set_last(Cell{kTypeNone, 0, 0, 0});
        return Status::normal;
    }
    // With no tracer installed, tracing is off and stays so through the body unless the body
    // switches it (which holds past the body).
    const Status s =
        tracers_installed == 0 && !(fn->header & (function::kTraceFlag | function::kNoTraceFlag))
            ? (quick ? eval_quick_body(&body, fn, info) : eval_body(fn, &body, info))
            : run_traced(fn, name, body);
    switch (s) {
    case Status::normal:
        stack::set_last(stack::top[-1]);
        return s;
    case Status::return_:
        stack::set_last(exit_value);
        return Status::normal;
    case Status::exit:
        stack::set_last(Cell{kTypeUnset, 0, 0, 0});
        return Status::normal;
    default:
        return s;
    }
}

} // namespace

Status run_body(Cell* fn, const Cell* name) {
    return run_function(fn, name, cells_of(fn->w1), any_function::body(fn), false, nullptr);
}

namespace {

// The name comes back in trace events after the arguments ran user code: with a tracer
// installed it is held (a collection may renumber the nodes of a copy).
[[gnu::noinline]] Status call_held(Call& c, const Cell* name) {
    GcRoot held(*name);
    c.name_held = true;
    return call(c, &held.cell());
}

} // namespace

namespace {

// call's steps once no tracer is known to need the name held. `native`: the function is known
// to be a native, action or routine; otherwise its type tells.
template <bool native> [[gnu::always_inline]] inline Status call_as(Call& c, const Cell* name) {
    DepthGuard guard;
    const bool is_function = !native && cell::type(c.fn) == kTypeFunction;
    stack::top = c.fn + 1;
    // A function frame gets its locals when its body starts (run_body).
    stack::mark(name, is_function ? stack::kFunction : stack::kNative, stack::Origin::interpreter);
    stack::top += c.preset; // operands already in place
    const auto position = static_cast<int32_t>(*c.index);
    trace(Event::open, c.code, position, name);
    Refinements refs;
    const CallInfo* info = &call_info(c.fn);
    Status s = gather(c, refs, is_function, info);
    if (s == Status::normal) {
        // The tracer's call event may run code, which may take the entry.
        const bool traced = tracing;
        trace(Event::call, c.code, position, c.fn, name);
        if (!info || traced) [[unlikely]]
            info = &call_info(c.fn);
        if (is_function) {
            if (!info->compiled || traced || !info->compiled())
                s = run_function(c.fn, name, info->context_cell, info->body,
                                 info->quick_body && !plain_eval, info);
        } else
            s = info->entry(refs.data());
    }
    if (is_function)
        stack::unwind_function(call_info_again(info, c.fn)->context_cell);
    else
        stack::unwind_plain();
    if (s != Status::normal) return s;
    *c.fn = c.fn[1];
    stack::top = c.fn + 1;
    trace(Event::return_, c.code, position, c.fn, name);
    return Status::normal;
}

} // namespace

Status call(Call& c, const Cell* name) {
    if (tracers_installed != 0 && !c.name_held) [[unlikely]]
        return call_held(c, name);
    return call_as<false>(c, name);
}

namespace {

// --- One expression ---------------------------------------------------------------------------

// The fetch event of an expression's first value. The value is held while the tracer runs (a
// collection may renumber its nodes) and comes back in `v`. The tracer may also have moved or
// changed the code: the cell that words resolve in is the code's own only while it still
// holds the value; the answer is that cell, or `v`.
[[gnu::noinline]] Cell* fetch_traced(const Cell* code, uint32_t start, Cell& v) {
    v = *code_at(code, start);
    GcRoot held(v);
    fire_event(Event::fetch, code, static_cast<int32_t>(start), &v, nullptr);
    v = held.cell();
    Cell* at = start < span_of(code).length ? code_at(code, start) : nullptr;
    if (!at || std::memcmp(at, &v, sizeof v) != 0) at = &v;
    return at;
}

// The store of a set-word expression: the word on the data stack, its value just above it,
// which replaces it there as the expression's value.
inline void store_set_word(Cell* word) {
    Cell* value = word + 1;
    if (!store_direct(word, *value)) {
        if (cell::type(value) == kTypeUnset) error::fire(error::script::need_value, {word});
        context::set_word(word, value); // both cells on the data stack, which never moves
    }
    *word = *value;
    stack::top = word + 1;
}

// A set-word and the expression after it: the value is stored through the word and is the
// expression's value.
Status set_word_expr(const Cell* code, Span span, uint32_t& i, Cell* at, uint32_t start) {
    if (i >= span.length) [[unlikely]] {
        const Cell v = *at;
        error::fire(error::script::need_value, {&v});
    }
    // The word's index is resolved once, in the code. The word waits on the data stack, under
    // its value.
    resolve_index(at);
    Cell* word = stack::push(*at);
    Status s = eval_step_in(code, span, i, false);
    if (s != Status::normal) {
        stack::top = word;
        return s;
    }
    if (tracing) [[unlikely]] {
        Cell copy = word[1];
        fire_event(Event::set, code, static_cast<int32_t>(start), &copy, word);
    }
    store_set_word(word);
    return Status::normal;
}

// `return` whose value needs no step of its own (quick_value: it runs nothing and raises
// nothing) leaves the function at once, without the native's frame. Nothing could observe
// that frame: no tracer is at work, the frame and its cells would fit (at a limit the call
// is made, and raises there as before), the value suits the native's typeset and a function
// is there to leave (else the call is made, and raises its error). The stack is left as the
// call leaves it: the native under the top. False when the call is to be made.
[[gnu::noinline]] bool quick_return(const Cell* code, uint32_t& i, const Cell* value) {
    const Span span = span_of(code);
    // The value's first cell is looked at first: a paren or a path is never quick.
    if (i >= span.length ||
        (cell::type(span.cells + i) != kTypeWord && !self_evaluating(cell::type(span.cells + i))))
        return false;
    if (!frame_fits()) return false;
    uint32_t k = i;
    Cell out;
    if (!quick_value(span, k, out)) return false;
    const CallInfo& info = call_info(value);
    if (!info.simple || info.required != 1 || info.rest != 0 ||
        !typeset::contains(info.signature, cell::type(&out)) || !stack::find_target(0, 0))
        return false;
    stack::push(*value);
    exit_value = out;
    i = k;
    return true;
}

// A word whose value is not pushed as it is: a function to call, or an error.
Status word_call(const Cell* code, uint32_t& i, const Cell* at, const Cell* value) {
    const Cell name = *at;
    const uint8_t t = cell::type(value);
    // (A tracer may have changed the code: quick_return reads it only while none is at work.)
    if (t == kTypeNative && value->w1 == natives::kReturn && !tracing && !plain_eval &&
        quick_return(code, i, value)) [[unlikely]]
        return Status::return_;
    if (is_callable(t)) {
        Cell* fn = stack::push(*value);
        Call c{fn, code, &i, nullptr, 0, false};
        return call(c, &name);
    }
    if (t == kTypeUnset) error::fire(error::script::no_value, {&name});
    if (t == kTypeOp) error::fire(error::script::no_op_arg, {&name});
    // A lit-word reads as a word.
    cell::set_type(stack::push(*value), kTypeWord);
    return Status::normal;
}

// The expression's first value for the types that are neither words, set-words, parens nor
// values that evaluate to themselves. `pushed` tells whether the value was pushed as it is
// (the push event) rather than made by a call.
[[gnu::noinline]] Status other_value(const Cell* code, uint32_t& i, Cell* at, uint32_t start,
                                     bool& pushed) {
    Cell* base = stack::top;
    const Cell v = *at;
    switch (cell::type(&v)) {
    case kTypeSetPath: {
        pushed = false;
        if (i >= span_of(code).length) error::fire(error::script::need_value, {&v});
        Cell* p = stack::push(v);
        Status s = eval_expr(code, i, false);
        if (s != Status::normal) return s;
        if (tracing) [[unlikely]] {
            Cell value = p[1];
            fire_event(Event::set, code, static_cast<int32_t>(start), &value, p);
        }
        s = eval_path(code, i, p, kPathSet);
        if (s != Status::normal) return s;
        *base = p[1];
        stack::top = base + 1;
        return Status::normal;
    }
    case kTypeGetWord: {
        // Read through the code's own cell, where the word's index is cached.
        stack::push(*read_value(at));
        return Status::normal;
    }
    case kTypeLitWord:
        cell::set_type(stack::push(v), kTypeWord);
        return Status::normal;
    case kTypePath:
    case kTypeGetPath: {
        Cell* p = stack::push(v);
        Status s = eval_path(code, i, p, cell::type(&v) == kTypePath ? kPathCall : kPathGet);
        if (s != Status::normal) return s;
        *base = stack::top[-1];
        stack::top = base + 1;
        return Status::normal;
    }
    case kTypeLitPath:
        cell::set_type(stack::push(v), kTypePath);
        return Status::normal;
    case kTypeOp:
        error::fire(error::internal::not_done);
    case kTypeNative:
    case kTypeAction:
    case kTypeFunction:
    case kTypeRoutine: {
        pushed = false;
        Cell* fn = stack::push(v);
        Call c{fn, code, &i, nullptr, 0, false};
        return call(c, words::word.anon);
    }
    case kTypeIssue:
        if (i < span_of(code).length && cell::type(code_at(code, i)) == kTypeBlock &&
            (v.w2 == words::symbol.system || v.w2 == words::symbol.system_global))
            error::fire(error::internal::zan_system);
        stack::push(v);
        return Status::normal;
    default:
        stack::push(v);
        return Status::normal;
    }
}

// An infix operator whose function is not taken by the fast path (or any operator while a
// tracer is at work): called with the left operand, which lies at `base`, as its first
// argument. Rooted: evaluating the right operand may collect and move the op's spec node and
// the context of its name.
[[gnu::noinline]] Status infix_call(const Cell* code, uint32_t& i, Cell* base, const Cell* next,
                                    const Cell& op) {
    GcRoot name(*next);
    GcRoot held(op);
    if (tracing) [[unlikely]]
        fire_event(Event::fetch, code, static_cast<int32_t>(i), &name.cell(), nullptr);
    ++i;
    Call c{base, code, &i, nullptr, 0, true, 1};
    stack::push(*base); // the left operand moves up: it is the first argument
    *base = held.cell();
    return call(c, &name.cell());
}

// The infix operators after a value at `base` (the top of the data stack), strictly from
// left to right.
[[gnu::always_inline]] inline Status infix(const Cell* code, Span span, uint32_t& i, Cell* base) {
    for (;;) {
        if (i >= span.length) return Status::normal;
        Cell* next = span.cells + i;
        if (cell::type(next) != kTypeWord) return Status::normal;
        const Cell* value = peek_value(next);
        if (!value || cell::type(value) != kTypeOp) return Status::normal;
        Cell op = *value;
        op.header = (op.header >> 16) & 0xFF; // the function the op was made from
        const FastOp fast = fast_operator(op);
        if (fast == FastOp::none || tracing || !is_fast_number(base) || i + 1 >= span.length) {
            Status s = infix_call(code, i, base, next, op);
            if (s != Status::normal) return s;
            span = span_of(code);
            continue;
        }
        // Integer and float operands take no frame; anything else is called with both
        // operands in place. A tracer sees every call, so while one is at work the operator
        // is called like any other. A right operand that needs no step of its own is read in
        // place (nothing runs: the span holds); otherwise the op and its name wait on the
        // data stack, where a collection during the right operand keeps them current.
        if (const Cell* r = plain_eval ? nullptr : plain_operand(next + 1);
            r && is_fast_number(r) && number_operation(fast, base, r)) {
            i += 2;
            continue;
        }
        ++i;
        Cell* held = stack::push(op);
        stack::push(*next);
        Cell* right = stack::top;
        Status s = eval_step_in(code, span, i, true);
        if (s != Status::normal) return s;
        span = span_of(code);
        if (is_fast_number(right) && number_operation(fast, base, right)) {
            stack::top = base + 1;
            continue;
        }
        GcRoot name(held[1]);
        const Cell left = *base, operand = *right;
        base[0] = held[0];
        base[1] = left;
        base[2] = operand;
        stack::top = base + 3;
        Call c{base, code, &i, nullptr, 0, true, 2};
        s = call(c, &name.cell());
        if (s != Status::normal) return s;
        span = span_of(code);
    }
}

// The operators after a call's value at `fn` (infix, when a word follows: its first test).
[[gnu::always_inline]] inline Status after_call(const Cell* code, uint32_t& i, Cell* fn) {
    const Span now = span_of(code);
    if (i < now.length && cell::type(now.cells + i) == kTypeWord) return infix(code, now, i, fn);
    return Status::normal;
}

// call, with the steps of a native's, action's or routine's call made here, in the caller's
// function, rather than in call's (while no tracer is installed, call takes the same steps).
[[gnu::always_inline]] inline Status call_here(Call& c, const Cell* name) {
    return tracers_installed == 0 && cell::type(c.fn) != kTypeFunction ? call_as<true>(c, name)
                                                                       : call(c, name);
}

// The function that the word at `i` names, when the expression there is a call of it
// (`f a b`), to be taken by word_call_step; null for any other expression. called_after: the
// same for the word after the set-word at `i` (`x: f a b`), for set_word_call. Never collects.
[[gnu::always_inline]] inline const Cell* called_at(Span span, uint32_t i) {
    if (i >= span.length || cell::type(span.cells + i) != kTypeWord) return nullptr;
    const Cell* f = peek_value(span.cells + i);
    if (!f || !is_callable(cell::type(f))) return nullptr;
    // `return` has a way of its own (word_call).
    return cell::type(f) == kTypeNative && f->w1 == natives::kReturn ? nullptr : f;
}
[[gnu::always_inline]] inline const Cell* called_after(Span span, uint32_t i) {
    return called_at(span, i + 1);
}

// The call of `f`, the function of the word `name`, whose arguments follow at `i`, and the
// operators after its value, which is left where the function is pushed; `i` moves past them.
[[gnu::always_inline]] inline Status call_word(const Cell* code, uint32_t& i, const Cell* f,
                                               const Cell& name) {
    Cell* fn = stack::push(*f);
    Call c{fn, code, &i, nullptr, 0, false};
    const Status s = call_here(c, &name);
    return s == Status::normal ? after_call(code, i, fn) : s;
}

// A set-word whose value is a call (called_after: `f`, the function), as eval_at takes the
// set-word and then the word, without the two steps: the same pushes, the same call and the
// same operators after it, the same store. Only while no tracer is at work, whose events the
// steps make.
[[gnu::noinline]] Status set_word_call(const Cell* code, Span span, uint32_t& i, const Cell* f) {
    Cell* at = span.cells + i;
    resolve_index(at); // in the code, as set_word_expr does
    Cell* word = stack::push(*at);
    const Cell name = at[1];
    i += 2;
    const Status s = call_word(code, i, f, name);
    if (s != Status::normal) {
        stack::top = word;
        return s;
    }
    store_set_word(word);
    return Status::normal;
}

// A word whose value is a function to call (called_at: `f`), as eval_at takes it, without its
// step: the same push, call and operators after it. Only while no tracer is at work, whose
// events the step makes.
[[gnu::noinline]] Status word_call_step(const Cell* code, Span span, uint32_t& i, const Cell* f) {
    const Cell name = span.cells[i];
    ++i;
    return call_word(code, i, f, name);
}

Status eval_at(const Cell* code, Span span, uint32_t& i, bool prefix_only) {
    Cell* base = stack::top;
    const uint32_t start = i++;
    Cell* at = span.cells + start;
    Cell fetched;
    if (tracing) [[unlikely]]
        at = fetch_traced(code, start, fetched);
    Status s = Status::normal;
    bool pushed = true; // a value pushed as it is (the push event), not a call's result
    bool ran = false;   // whether user code may have run (the span is to be read again)
    const uint8_t t = cell::type(at);
    if (t == kTypeWord) {
        const Cell* value = word_value(at);
        if (pushed_as_is(cell::type(value))) [[likely]] {
            stack::push(*value);
        } else {
            pushed = is_callable(cell::type(value)) ? false : pushed;
            ran = true;
            s = word_call(code, i, at, value);
        }
    } else if (self_evaluating(t)) {
        stack::push(*at);
    } else {
        ran = true;
        if (t == kTypeSetWord) {
            s = set_word_expr(code, tracing ? span_of(code) : span, i, at, start);
            pushed = false;
        } else if (t == kTypeParen) {
            // A paren of plain values, words and number operators runs without a frame.
            const Cell paren = *at;
            s = eval_block_quick(&paren, nullptr);
            pushed = false;
        } else {
            s = other_value(code, i, at, start, pushed);
        }
    }
    if (s != Status::normal) return s;
    if (tracing) [[unlikely]] {
        if (pushed) {
            Cell value = stack::top[-1];
            fire_event(Event::push, code, static_cast<int32_t>(start), &value, nullptr);
        }
        ran = true;
    }
    if (prefix_only) return s;
    return infix(code, ran ? span_of(code) : span, i, base);
}

Cell* kept_cells[] = {&exit_value, &thrown_value, &thrown_name};

void mark_interp() {
    for (Cell* c : kept_cells) collector::mark_block(c, c + 1);
}

} // namespace

// --- Blocks -----------------------------------------------------------------------------------

std::atomic<int> halt_requested{0};

namespace {

HaltPoll halt_poll = nullptr;

// Every loop and function body passes through eval_block, so a runaway evaluation meets the
// request within one iteration. May collect.
[[gnu::noinline]] void honour_halt() {
    const int request = halt_requested.exchange(0, std::memory_order_relaxed);
    if (request == 0) return;
    if (request == kHaltPoll && !(halt_poll && halt_poll())) return;
    if (!stack::find_catch(0, true)) return;
    word::make_at(words::symbol.halt_request, &thrown_value);
    word::make_at(words::symbol.console, &thrown_name);
    runtime::throw_code(runtime::kThrowThrow);
}

} // namespace

void set_halt_poll(HaltPoll poll) {
    halt_poll = poll;
}

void check_halt() {
    if (halt_requested.load(std::memory_order_relaxed)) honour_halt();
}

namespace {

// --- Blocks that need no frame
//
// A block's leading expressions of a few forms run no user code, raise nothing, allocate
// nothing and reach nothing a collection could move: a value that needs no step of its own
// (plain_value), integer or float operands (or parens of one such expression) joined by the
// operators of the infix fast path where the operation stays in its type, and a set-word storing
// either straight into its slot (store_direct) or into an object's field that no change handler
// hears (context::set_word_quiet). Nothing can observe whether a frame was pushed around them, so
// they run without one, while no tracer is at work, no halt is asked, and the frame and cells that
// the block would take fit (the full evaluation would raise there before any expression). Their
// stores are made as they would be; the first expression of any other form (or whose operation
// leaves the fast path) starts the framed evaluation at its index.

// Parens one in another that quick_value reads, at most.
constexpr uint32_t kQuickParens = 8;

// A paren of one expression of quick_value's forms (`(a * b)` as an operand): its value into
// `out`, as its evaluation would make it (which runs it without a frame); `level`: the parens
// it is in. False for any other value, for a paren of another form, or when it lies near a
// limit of the stacks or a halt is asked (its evaluation then meets them).
[[gnu::noinline]] bool quick_paren(const Cell* paren, Cell& out, uint32_t level);

// The value of the expression at `i` without a set-word, into `out`, with `i` moved past
// it; false (with `i` and `out` to be dropped) when it is not of those forms. `level`: the
// parens it is in.
[[gnu::always_inline]] inline bool quick_value(Span span, uint32_t& i, Cell& out, uint32_t level) {
    if (const Cell* v = plain_operand(span.cells + i)) [[likely]]
        out = *v;
    else if (!quick_paren(span.cells + i, out, level))
        return false;
    ++i;
    while (i < span.length) {
        Cell* next = span.cells + i;
        if (cell::type(next) != kTypeWord) return true;
        const Cell* value = peek_value(next);
        if (!value || cell::type(value) != kTypeOp) return true;
        Cell op = *value;
        op.header = (op.header >> 16) & 0xFF; // the function the op was made from
        const FastOp fast = fast_operator(op);
        if (fast == FastOp::none || !is_fast_number(&out) || i + 1 >= span.length) return false;
        Cell* operand = span.cells + i + 1;
        // A value after the right operand may be another operator's left operand.
        const Cell* r = plain_operand(operand);
        Cell paren;
        if (!r) [[unlikely]] {
            if (!quick_paren(operand, paren, level)) return false;
            r = &paren;
        }
        if (!is_fast_number(r) || !number_operation(fast, &out, r)) return false;
        i += 2;
    }
    return true;
}

bool quick_paren(const Cell* paren, Cell& out, uint32_t level) {
    // The framed evaluation around the paren holds a frame or two and a few cells more.
    if (cell::type(paren) != kTypeParen || level >= kQuickParens || !frame_fits(2) ||
        halt_requested.load(std::memory_order_relaxed))
        return false;
    const Span span = span_of(paren);
    uint32_t k = paren->w1;
    return k < span.length && quick_value(span, k, out, level + 1) && k == span.length;
}

// A set-word at `i` and a value of quick_value's forms after it, stored straight into its
// slot or into an object's field that no change handler hears, as set_word_expr would store
// it: true with `i` past the value, else false with nothing stored and `i` as it was.
[[gnu::always_inline]] inline bool quick_set_word(Span span, uint32_t& i, Cell& out) {
    Cell* at = span.cells + i;
    uint32_t k = i + 1;
    if (k >= span.length || !quick_value(span, k, out)) return false;
    resolve_index(at); // in the code, as set_word_expr does
    if (!store_direct(at, out) && !context::set_word_quiet(at, &out)) return false;
    i = k;
    return true;
}

// Runs the block's leading expressions of the forms above from `i`: true when they are all
// of them (`out` is the block's value), else `i` is the first that is not.
[[gnu::always_inline]] inline bool quick_run(const Cell* block, uint32_t& i, Cell& out) {
    if (tracing || plain_eval || halt_requested.load(std::memory_order_relaxed) || !frame_fits())
        [[unlikely]]
        return false;
    const Span span = span_of(block);
    out = Cell{kTypeUnset, 0, 0, 0};
    while (i < span.length) {
        uint32_t k = i;
        Cell* at = span.cells + k;
        Cell value;
        if (cell::type(at) == kTypeSetWord) {
            if (!quick_set_word(span, k, value)) return false;
        } else if (!quick_value(span, k, value)) {
            return false;
        }
        out = value;
        i = k;
    }
    return true;
}

// Pushes a block evaluation's frame and its two cells: the result slot (unset) and the code
// cell, a copy of the block, just above it. Answers the result slot.
[[gnu::always_inline]] inline Cell* open_block_frame(const Cell* block) {
    stack::mark(words::word.body, stack::kEval, stack::Origin::interpreter);
    // One test of the room for both cells (a full stack takes the pushes one by one, which
    // raise where they always did).
    if (stack::top + 2 < stack::end) [[likely]] {
        Cell* const result = stack::top;
        result[0] = Cell{kTypeUnset, 0, 0, 0};
        result[1] = *block;
        stack::top = result + 2;
        return result;
    }
    Cell* const result = stack::push(Cell{kTypeUnset, 0, 0, 0});
    stack::push(*block);
    return result;
}

// Evaluates the block in its open frame (the top frame, whose result slot is `result`) from
// index `from` (its head, or where quick_run stopped). The value is left in the result slot.
// A status other than normal comes back with the frames above this one unrolled.
[[gnu::always_inline]] inline Status run_block_frame(Cell* const result, uint32_t from) {
    Cell* const code = result + 1;
    Frame* const level = stack::frame_top;
    // Once the block is where a collection keeps it current.
    if (halt_requested.load(std::memory_order_relaxed)) [[unlikely]]
        honour_halt();
    // Nested evaluations put the position back when they end. The tail is taken now: what the
    // block gains while it runs is not evaluated in this run.
    current_code = code;
    current_end = cell_count(code->w2);
    Status s = Status::normal;
    try {
        uint32_t i = from;
        trace(Event::enter, code, static_cast<int32_t>(i), nullptr);
        for (;;) {
            const Span span = span_of(code);
            if (i >= span.length) break;
            stack::top = code + 1;
            current_index = i;
            const uint32_t start = i;
            const Cell* f = nullptr;
            const bool shortcut = !tracing && !plain_eval;
            const bool set = shortcut && cell::type(span.cells + i) == kTypeSetWord;
            if (set && (f = called_after(span, i))) {
                s = set_word_call(code, span, i, f);
                if (s != Status::normal) break;
            } else if (set && stack::top + 3 < stack::end && quick_set_word(span, i, code[1])) {
                // A set-word with a value of the quick forms, taken as its evaluation takes it
                // (which pushes nothing past two cells above the code, and runs nothing).
                stack::top = code + 2;
            } else if (!set && shortcut && (f = called_at(span, i))) {
                s = word_call_step(code, span, i, f);
                if (s != Status::normal) break;
            } else {
                s = eval_step_in(code, span, i, false);
                if (s != Status::normal) break;
            }
            // The value stays above the code cell until the next expression replaces it.
            *result = code[1];
            trace(Event::expr, code, static_cast<int32_t>(start), result);
        }
        if (s == Status::normal)
            trace(Event::exit, code, static_cast<int32_t>(span_of(code).length), result);
    } catch (const runtime::Thrown& t) {
        // A status that a callback passed on through C++ code (pass_on) goes on from here.
        s = status_of(t.code);
        if (s == Status::normal) throw;
        runtime::reset_thrown_code();
        stack::unroll_to(level);
        stack::arguments = result;
    }
    return s;
}

// The framed evaluation of a block from index `from` (its head, or where quick_run stopped).
[[gnu::always_inline]] inline Status eval_block_from(const Cell* block, uint32_t from) {
    DepthGuard guard;
    PositionGuard position;
    const Status s = run_block_frame(open_block_frame(block), from);
    if (s != Status::normal) {
        stack::unwind_plain();
        return s;
    }
    stack::unwind_keep_plain();
    return s;
}

} // namespace

Status eval_block(const Cell* block) {
    return eval_block_from(block, block->w1);
}

namespace {

// The framed evaluation from where a quick run stopped, out of line: the quick run of a
// function body keeps none of its registers.
[[gnu::noinline]] Status eval_block_rest(const Cell* block, uint32_t from) {
    return eval_block_from(block, from);
}

// A block that a quick run usually takes whole: a function body of the quick shape
// (CallInfo::quick_body), or one whose caller keeps no count of misses. A function's body
// (`fn` given) where the quick run stopped at its head, before anything ran, is eval_body's.
inline Status eval_quick_body(const Cell* block, const Cell* fn, const CallInfo* info) {
    uint32_t i = block->w1;
    Cell value;
    if (quick_run(block, i, value)) [[likely]] {
        stack::push(value);
        return Status::normal;
    }
    if (fn && i == block->w1) return eval_body(fn, block, info);
    return eval_block_rest(block, i);
}

} // namespace

namespace {

// The quick run of a block whose caller counts its misses (eval_block_quick): true when it
// took the whole block, its value pushed; else `i` is where the framed evaluation goes on.
[[gnu::always_inline]] inline bool quick_counted(const Cell* block, uint32_t& misses, uint32_t& i) {
    i = block->w1;
    if (misses >= kQuickMisses) return false;
    Cell value;
    if (quick_run(block, i, value)) {
        misses = 0;
        stack::push(value);
        return true;
    }
    misses = i == block->w1 ? misses + 1 : 0;
    return false;
}

} // namespace

Status eval_block_quick(const Cell* block, uint32_t* misses) {
    if (!misses) return eval_quick_body(block);
    uint32_t i;
    if (quick_counted(block, *misses, i)) return Status::normal;
    return eval_block_from(block, i);
}

bool plain_object_spec(Cell* block, uint32_t context, bool bind, bool store) {
    if (tracing || plain_eval || halt_requested.load(std::memory_order_relaxed) || block->w2 == 0)
        [[unlikely]]
        return false;
    const Span span = span_of(block);
    const uint32_t from = block->w1;
    if (from > span.length || (span.length - from) % 2 != 0) return false;
    // The context cell is read once: nothing moves before the stores.
    const Cell* cells = context::cell_of(context);
    const context::Entries entries(context, cells);
    // A word that names the context's entry of its symbol (bound before to an object made
    // from the same prototype) is bound without a lookup.
    auto bind_word = [&](Cell* word) {
        if (const int32_t at = entries.index_of(word); at >= 0) {
            word->w1 = context;
            return at;
        }
        if ((cells->header & context::kFlagSharedWords) &&
            context::known_absent(cells->w1, word->w2))
            return -1;
        return context::bind_word_looked_up(context, cells, word);
    };
    // Where each value is read, found while binding: nothing moves before the stores, which
    // read it then (a field of the object that an earlier pair set reads as set).
    constexpr uint32_t kKept = 16;
    const Cell* kept[kKept];
    const uint32_t pairs = (span.length - from) / 2;
    for (uint32_t n = 0; bind && n < pairs; ++n) {
        Cell* name = span.cells + from + 2 * n;
        Cell* value = name + 1;
        if (cell::type(name) != kTypeSetWord || bind_word(name) < 0) return false;
        const uint8_t t = cell::type(value);
        if (t == kTypeWord) {
            // `self` reads as the object, which is not made yet.
            if (value->w2 == words::symbol.self) return false;
            bind_word(value);
        } else if (traits::is_any_block(t)) {
            return false; // its words would be bound too
        }
        const Cell* v = plain_value(value);
        if (!v) return false;
        if (n < kKept) kept[n] = v;
    }
    if (store) {
        Cell* fields = memory::buffer(cells->w2)->cells();
        for (uint32_t n = 0; n < pairs; ++n) {
            Cell* name = span.cells + from + 2 * n;
            const Cell* v = bind && n < kKept ? kept[n] : plain_value(name + 1);
            cell::clear_new_line(&(fields[name->w3] = *v));
        }
    }
    return true;
}

BodyRun::~BodyRun() {
    if (open_) leave();
}

void BodyRun::leave() {
    open_ = false;
    --depth;
    current_code = saved_code_;
    current_index = saved_index_;
    current_end = saved_end_;
}

void BodyRun::open(const Cell* block) {
    stack::top = stack::arguments;
    enter_level();
    saved_code_ = current_code;
    saved_index_ = current_index;
    saved_end_ = current_end;
    open_ = true;
    result_ = open_block_frame(block);
}

void BodyRun::close() {
    if (!open_) return;
    stack::unwind_plain();
    leave();
}

Status BodyRun::run(const Cell* block) {
    // A tracer sees each evaluation open and close its frame.
    if (tracing || plain_eval) [[unlikely]] {
        close();
        stack::top = stack::arguments;
        return eval_block_quick(block, &misses_);
    }
    if (!open_) open(block);
    // The code cell above the result slot is the block's copy made at the opening, which a
    // collection keeps current like the block itself.
    Cell* const code = result_ + 1;
    stack::top = code + 1;
    uint32_t i;
    if (quick_counted(block, misses_, i)) return Status::normal;
    *result_ = Cell{kTypeUnset, 0, 0, 0};
    const Status s = run_block_frame(result_, i);
    if (s != Status::normal) {
        close();
        return s;
    }
    code[1] = *result_;
    stack::top = code + 2;
    return s;
}

namespace {

// The value of a block whose evaluation could observe nothing and be observed by nothing: an
// empty block, or one value that needs no step of its own (plain_read), under quick_run's
// conditions. Null for any other block. Never collects.
inline const Cell* trivial_value(const Cell* block) {
    static const Cell unset{kTypeUnset, 0, 0, 0};
    // The block's shape first: most blocks that are not trivial fail it at once.
    const Span span = span_of(block);
    const uint32_t i = block->w1;
    const Cell* v = i >= span.length       ? &unset
                    : i + 1 == span.length ? plain_read(span.cells + i)
                                           : nullptr;
    if (!v || tracing || plain_eval || halt_requested.load(std::memory_order_relaxed) ||
        !frame_fits()) [[unlikely]]
        return nullptr;
    return v;
}

} // namespace

Status do_block(const Cell* block) {
    // The branches of the conditionals are often a single value. (A quick run tried on
    // every branch costs the branches that call more than it saves.)
    if (const Cell* v = trivial_value(block)) {
        stack::set_last(*v);
        stack::top = stack::arguments + 1;
        return Status::normal;
    }
    Status s = eval_block(block);
    if (s == Status::normal) {
        stack::set_last(stack::top[-1]);
        stack::top = stack::arguments + 1;
    }
    return s;
}

namespace {

[[gnu::noinline]] Status eval_body(const Cell* fn, const Cell* body, const CallInfo* info) {
    if (!plain_eval && !halt_requested.load(std::memory_order_relaxed) && !(info && info->impure))
        [[likely]] {
        bool refused = false;
        if (run_pure(fn, static_cast<intptr_t>(kMaxDepth) - depth, refused)) return Status::normal;
        // Reading the body looked up other functions' information, which may have taken
        // this function's entry.
        if (refused && info) call_info_again(info, fn)->impure = true;
    }
    return eval_block(body);
}

} // namespace

Status eval_next(const Cell* block, uint32_t* index) {
    return eval_step(block, *index, false);
}

Status eval_single(const Cell* block, uint32_t* next) {
    uint32_t i = block->w1;
    *next = i;
    if (i >= cell_count(block->w2)) {
        stack::push(Cell{kTypeUnset, 0, 0, 0});
        return Status::normal;
    }
    PositionGuard position;
    current_code = block;
    current_index = i;
    current_end = cell_count(block->w2);
    Status s = eval_expr(block, i, false);
    *next = i;
    return s;
}

Status eval_framed(const Cell* code, uint32_t* index) {
    stack::mark(words::word.body, stack::kNative, stack::Origin::interpreter);
    Status s = eval_expr(code, *index, false);
    if (s != Status::normal) {
        stack::unwind();
        return s;
    }
    stack::unwind_keep();
    return s;
}

Cell current_position() {
    // The code cell lies below the top while its evaluation runs; a full stack drops a few
    // cells from the top before it raises, leaving their contents.
    if (!current_code || current_code < stack::bottom || current_code >= stack::end)
        return Cell{kTypeNone, 0, 0, 0};
    Cell c = *current_code;
    c.w1 = current_index;
    return c;
}

Cell* value_of(Cell* word) {
    return word_value(word);
}

Cell* peek(Cell* word) {
    return peek_value(word);
}

bool store_quiet(Cell* word, const Cell* value) {
    resolve_index(word);
    return store_direct(word, *value);
}

void set_word(Cell* word, const Cell* value) {
    if (!store_direct(word, *value)) context::set_word(word, value);
}

void init() {
    const char* plain = std::getenv("ZAN_PLAIN_EVAL");
    plain_eval = plain && std::strcmp(plain, "1") == 0;
    for (Cell* c : kept_cells) *c = Cell{kTypeNone, 0, 0, 0};
    // A new runtime counts its collections from 0 again: nothing kept may be taken as current.
    global_values = {};
    for (CallInfo& e : call_infos) e = {};
    reset_pure();
    current_code = nullptr;
    exit_value = Cell{kTypeUnset, 0, 0, 0};
    collector::add_marker(mark_interp);
    init_tracer();
    init_raise();
    init_signatures();
}

} // namespace interp
