// The evaluation steps, each before the steps that use it: reading a word's value; a call
// (argument gathering over the function's signature, then the entry or the body); paths; the
// integer fast paths of the infix operators; one expression with its infix lookahead; a block.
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
#include "evaluator/frames.h"
#include "evaluator/natives.h"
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

// Whether a frame and the two cells above it would fit now: where this is false, a call or a
// block evaluation raises before it starts, so the paths that skip a frame take the frame.
inline bool frame_fits() {
    return depth < kMaxDepth && stack::frame_top < stack::frame_limit &&
           stack::top + 2 < stack::end;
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

// --- Words ------------------------------------------------------------------------------------

using memory::cells_of;
inline uint32_t length_of(uint32_t node) {
    const memory::Buffer* b = memory::buffer(node);
    return (b->tail - b->head) / sizeof(Cell);
}

// --- Addresses kept between collections
//
// A buffer moves, and a node is renumbered, only in a collection; between two collections a
// buffer stays where it is unless an expansion (or a string's widening) gives its node
// another buffer, and the buffer it leaves no longer names the node. So an address read
// through the node table, with the collection count of the moment, stays good while the
// count is the same and the buffer still names its node. The interpreter keeps such
// addresses for what it would otherwise reach at every step through two lookups in a row:
// the values of the global context (kept by the relocation count, memory.h, which also
// counts expansions), and what a call reads of a function value.

inline int32_t collections() {
    return collector::state.series_cycles;
}

// The cells of a code block and their count: for the innermost block evaluation's code cell,
// up to the tail taken when it started (current_end). Valid until the next allocation or the
// next user code (which may change the block).
struct Span {
    Cell* cells;
    uint32_t length;
};
[[gnu::always_inline]] inline Span span_of(const Cell* code) {
    memory::Buffer* b = memory::buffer(code->w2);
    const uint32_t length = (b->tail - b->head) / static_cast<uint32_t>(sizeof(Cell));
    return {b->cells(), code == current_code ? std::min(length, current_end) : length};
}
inline Cell* code_at(const Cell* code, uint32_t i) {
    return memory::buffer(code->w2)->cells() + i;
}

// The value cell of a word whose index in its context is resolved, when the context cell `c`
// is the word's: contexts only grow, so the usual case reads the cell directly; null when
// the context has no values now. A resolved index is always within its context's words
// (contexts never shrink), so a function's word reads its call's frame without counting them.
[[gnu::always_inline]] inline Cell* slot_in(const Cell* c, const Cell* word) {
    const uint32_t values = c->w2;
    if (values == 0) return nullptr;
    if (c->header & context::kFlagOnStack) {
        Cell* at = stack::bottom + (values - 1) + word->w3;
        return at < stack::end ? at : nullptr;
    }
    memory::Buffer* b = memory::buffer(values);
    return word->w3 < (b->tail - b->head) / sizeof(Cell) ? b->cells() + word->w3 : nullptr;
}

// The global context's values, kept as said above: where its cells are and how many there
// were, with the relocation count of the moment (memory.h). Contexts never shrink, so an index
// below the count is a value cell while the count holds; a word added since reads it again.
struct GlobalValues {
    uint32_t relocations = 0;
    uint32_t count = 0; // 0: not read yet
    Cell* cells = nullptr;
};
GlobalValues global_values;

[[gnu::noinline]] Cell* global_slot_again(uint32_t index) {
    memory::Buffer* b = memory::buffer(cells_of(context::global)->w2);
    global_values = {memory::record.relocations, b->length(), b->cells()};
    return index < global_values.count ? global_values.cells + index : nullptr;
}

// The value cell at `index` of the global context, or null past its values.
[[gnu::always_inline]] inline Cell* global_slot(uint32_t index) {
    if (global_values.relocations == memory::record.relocations && index < global_values.count)
        [[likely]]
        return global_values.cells + index;
    return global_slot_again(index);
}

[[gnu::always_inline]] inline Cell* resolved_slot(const Cell* word) {
    if (word->w1 == context::global) return global_slot(word->w3);
    return slot_in(memory::buffer(word->w1)->cells(), word);
}

// Stores a set-word's value straight into its slot when the word's index is known and its
// context is not an object's (whose fields are marked as set, and whose owner may hear of
// the change); false leaves the store to context::set_word, which also raises the errors.
[[gnu::always_inline]] inline bool store_direct(const Cell* word, const Cell& value) {
    if (word->w1 == 0 || word->w3 == word::kUnresolved || cell::type(&value) == kTypeUnset)
        return false;
    if (word->w1 == context::global) {
        Cell* slot = global_slot(word->w3);
        if (!slot) return false;
        *slot = value;
        return true;
    }
    const Cell* c = memory::buffer(word->w1)->cells();
    if ((c->header & context::kKindMask) == context::kObject << context::kKindShift) return false;
    Cell* slot = slot_in(c, word);
    if (!slot) return false;
    *slot = value;
    return true;
}

// Resolves a bound word's index in its context and caches it in the cell, when it is not
// resolved yet (a word its context does not hold stays unresolved). Never collects.
[[gnu::always_inline]] inline void resolve_index(Cell* word) {
    if (word->w3 == word::kUnresolved && word->w1 != 0) [[unlikely]]
        if (const int32_t index = context::find_word(word->w1, word->w2, true); index >= 0)
            word->w3 = static_cast<uint32_t>(index);
}

// The value of a word at an expression's edge, or null when the word has none to offer
// (unbound, unresolved outside its context, no values now). Never raises, never collects.
[[gnu::always_inline]] inline Cell* peek_value(Cell* word) {
    resolve_index(word);
    if (word->w1 == 0 || word->w3 == word::kUnresolved) return nullptr;
    return resolved_slot(word);
}

// word_value's cases beyond a resolved word with a value: the index looked up and cached,
// or the error raised.
[[gnu::noinline]] Cell* unresolved_value(Cell* word) {
    if (Cell* v = peek_value(word)) return v;
    return context::get_word(word);
}

// The value of a word: its index is resolved and cached in the cell on first use. An
// unbound word raises script/not-in-context, a word without a value script/no-value.
inline Cell* word_value(Cell* word) {
    if (word->w1 != 0 && word->w3 != word::kUnresolved) [[likely]] {
        if (Cell* v = resolved_slot(word)) [[likely]]
            return v;
    }
    return unresolved_value(word);
}

// The value of a word read without a call (a get-word, a path's head or get-word selector):
// as word_value, except that a word its context does not hold reads as unset, like a word
// that is there without a value. Never collects.
inline const Cell* read_value(Cell* word) {
    static const Cell unset{kTypeUnset, 0, 0, 0};
    if (Cell* v = peek_value(word)) return v;
    if (word->w1 != 0 && word->w3 == word::kUnresolved && word->w2 != words::symbol.self)
        return &unset;
    return context::get_word(word);
}

// --- Calls ------------------------------------------------------------------------------------

// The call section of a function's signature (signature.h), its types resolved at the first
// call.
inline uint32_t arg_list(const Cell* fn) {
    const Cell* held = &any_function::signature(fn);
    if (held->header == signature::kReadyHeader) [[likely]]
        return held->w2;
    return signature::ready(fn);
}

// What a call reads of a function value, kept between collections (see above): the call
// section of its signature and its shape, and for a function! its locals context cell and
// its body. A function value's context, more block and signature never change once it is
// made, and neither buffer grows. Keyed by the more block's node and the context (a
// native's slot).
struct CallInfo {
    int32_t epoch = -1;
    uint32_t more = 0;
    uint32_t context = 0;
    const Cell* signature = nullptr;
    Cell* context_cell = nullptr;
    Cell body{};
    // The shape, for a call that names no refinement: the arguments before the first
    // refinement; the cells after them (each refinement's cells, and a function's locals),
    // of which those in `false_cells` are a function's refinement cells (false) and the
    // others none; the number of refinements. `simple`: every argument is evaluated and
    // those cells are at most 64.
    uint32_t required = 0;
    uint32_t rest = 0;
    uint32_t refinements = 0;
    uint64_t false_cells = 0;
    bool simple = false;
    // Whether the body may be run without a frame (eval_block_quick): a short block of
    // words, set-words and numbers only.
    bool quick_body = false;
    // The entry of a native, action or routine (null for a function!).
    natives::Entry entry = nullptr;
    // A function!'s own code, which runs in place of its body where it takes the arguments.
    compiled::Entry compiled = nullptr;
};

// Whether a block's cells from its index are at most 32 words, set-words and numbers: the
// function bodies that a call hands to eval_block_quick (a test of types only).
bool quick_shape(const Cell& body) {
    if (cell::type(&body) != kTypeBlock) return false;
    const Span span = span_of(&body);
    if (body.w1 < span.length && span.length - body.w1 > 32) return false;
    for (uint32_t k = body.w1; k < span.length; ++k) {
        switch (cell::type(span.cells + k)) {
        case kTypeWord:
        case kTypeSetWord:
        case kTypeInteger:
        case kTypeFloat:
            break;
        default:
            return false;
        }
    }
    return true;
}
constexpr uint32_t kCallInfos = 64;
CallInfo call_infos[kCallInfos];

// Never collects (readying a signature allocates nothing).
[[gnu::noinline]] const CallInfo& refill_call_info(const Cell* fn, CallInfo& e) {
    const bool is_function = cell::type(fn) == kTypeFunction;
    e.epoch = collections();
    e.more = fn->w3;
    e.context = fn->w1;
    const Cell* cells = cells_of(arg_list(fn));
    e.signature = cells;
    if (is_function) {
        e.context_cell = cells_of(fn->w1);
        e.body = any_function::body(fn);
        e.quick_body = quick_shape(e.body);
        e.entry = nullptr;
        e.compiled = compiled::entry_of(fn);
    } else {
        e.quick_body = false;
        e.compiled = nullptr;
        const uint8_t t = cell::type(fn);
        e.entry = t == kTypeAction    ? actions::entry(fn->w1)
                  : t == kTypeRoutine ? routines::entry(cells_of(fn->w3)[2].w2)
                                      : natives::entry(fn->w1);
        e.context_cell = nullptr;
        e.body = Cell{kTypeNone, 0, 0, 0};
    }
    uint32_t j = 0;
    bool evaluated = true;
    for (; cell::type(cells + j) == kTypeTypeset; j += 2)
        if (cells[j].header & (signature::kLitArg | signature::kGetArg)) evaluated = false;
    e.required = j / 2;
    e.rest = 0;
    e.refinements = 0;
    e.false_cells = 0;
    for (; cell::type(cells + j) == kTypeRefinement; j += 2 + 2 * cells[j + 1].w2) {
        if (is_function) {
            if (e.rest < 64) e.false_cells |= uint64_t{1} << e.rest;
            ++e.rest;
        }
        e.rest += cells[j + 1].w2;
        ++e.refinements;
    }
    if (is_function) e.rest += cells[j].w2;
    e.simple = evaluated && e.rest <= 64;
    return e;
}

inline bool holds(const CallInfo& e, const Cell* fn) {
    return e.epoch == collections() && e.more == fn->w3 && e.context == fn->w1;
}

// Valid until the next allocation or call (another function may take its entry).
inline const CallInfo& call_info(const Cell* fn) {
    CallInfo& e = call_infos[(fn->w3 ^ (fn->w3 >> 7)) % kCallInfos];
    if (holds(e, fn)) [[likely]]
        return e;
    return refill_call_info(fn, e);
}

// The entry that `info` points to, or the function's entry found again when the entry no
// longer holds (a collection ran, or another function took it) or `info` is null.
inline const CallInfo* call_info_again(const CallInfo* info, const Cell* fn) {
    return info && holds(*info, fn) ? info : &call_info(fn);
}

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

enum PathMode { kPathCall = 0, kPathGet = 1, kPathSet = 2 };

Status eval_at(const Cell* code, Span span, uint32_t& i, bool prefix_only);
Status eval_path(const Cell* code, uint32_t& i, const Cell* path, PathMode mode);

// One expression from `i` (below the code's length): its value is pushed and the index moves
// past it.
inline Status eval_expr(const Cell* code, uint32_t& i, bool prefix_only) {
    return eval_at(code, span_of(code), i, prefix_only);
}

// Whether a value of the type, met in code, evaluates to itself (eval_expr's default case).
constexpr bool self_evaluating_type(uint8_t t) {
    switch (t) {
    case kTypeParen:
    case kTypeSetWord:
    case kTypeSetPath:
    case kTypeGetWord:
    case kTypeLitWord:
    case kTypeWord:
    case kTypePath:
    case kTypeGetPath:
    case kTypeLitPath:
    case kTypeOp:
    case kTypeNative:
    case kTypeAction:
    case kTypeFunction:
    case kTypeRoutine:
    case kTypeIssue:
        return false;
    default:
        return true;
    }
}

// Whether a word's value is pushed as it is when the word is evaluated: not a function to
// call, not unset or an op (errors), not a lit-word (which reads as a word).
constexpr bool pushed_as_is_type(uint8_t t) {
    return !(traits::kTable[t].families & traits::kAnyFunction) && t != kTypeUnset &&
           t != kTypeLitWord;
}

// The two tests above by type id, read from one table: bit 0 self-evaluating, bit 1 pushed
// as it is.
constexpr std::array<uint8_t, 256> kValueKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (unsigned t = 0; t < 256; ++t)
        kinds[t] = static_cast<uint8_t>((self_evaluating_type(static_cast<uint8_t>(t)) ? 1 : 0) |
                                        (pushed_as_is_type(static_cast<uint8_t>(t)) ? 2 : 0));
    return kinds;
}();

inline bool self_evaluating(uint8_t t) {
    return kValueKinds[t] & 1;
}
inline bool pushed_as_is(uint8_t t) {
    return kValueKinds[t] & 2;
}

// The value cell of the field that a path of two words, `object/field`, names, when the
// head's value is an object that has the field: the cell the walk would read. Null for any
// other path. The path's own selector keeps its binding: the index is found through a copy.
// Never raises, never collects.
[[gnu::noinline]] const Cell* path_field(const Cell* path) {
    const uint32_t first = path->w1;
    const Span span = span_of(path);
    if (first >= span.length || span.length - first != 2) return nullptr;
    Cell* head = span.cells + first;
    if (cell::type(head) != kTypeWord || cell::type(head + 1) != kTypeWord) return nullptr;
    const Cell* o = peek_value(head);
    if (!o || cell::type(o) != kTypeObject) return nullptr;
    Cell selector = head[1];
    return object::field_slot(o, &selector);
}

// path_field's value when it is neither unset nor one to call (the walk would then raise or
// call): the value the path gives, which nothing observes it take. Null otherwise.
inline const Cell* quick_field(const Cell* path) {
    const Cell* v = path_field(path);
    return v && cell::type(v) != kTypeUnset && !is_callable(cell::type(v)) ? v : nullptr;
}

// The value that the cell `at` of code evaluates to without a step of its own: a value that
// evaluates to itself, or a word whose index is known and whose value is pushed as it is;
// null for anything else. Never collects.
[[gnu::always_inline]] inline const Cell* plain_value(Cell* at) {
    const uint8_t t = cell::type(at);
    if (self_evaluating(t)) return at;
    if (t != kTypeWord || at->w1 == 0 || at->w3 == word::kUnresolved) return nullptr;
    const Cell* v = resolved_slot(at);
    return v && pushed_as_is(cell::type(v)) ? v : nullptr;
}

// plain_value, or a get-word whose index is known (which gives its word's value, whatever
// it is): the value of code's own cell. (Not for a spec that is yet to be bound, as
// plain_value is: a get-word there would read another context's word.) Never collects.
[[gnu::always_inline]] inline const Cell* plain_read(Cell* at) {
    if (const Cell* v = plain_value(at)) return v;
    if (cell::type(at) != kTypeGetWord || at->w1 == 0 || at->w3 == word::kUnresolved)
        return nullptr;
    return resolved_slot(at);
}

// plain_read, or an object's field read through a path (quick_field): an operand or an
// argument read in place.
[[gnu::always_inline]] inline const Cell* plain_operand(Cell* at) {
    if (const Cell* v = plain_read(at)) return v;
    return cell::type(at) == kTypePath ? quick_field(at) : nullptr;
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
    for (uint32_t p = c.path_index; p < length_of(c.path->w2); ++p) {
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

[[gnu::always_inline]] inline bool quick_value(Span span, uint32_t& i, Cell& out);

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

inline Status eval_quick_body(const Cell* block, const Cell* fn = nullptr);

// A function's body (the function at `fn`, its frame the top frame), tried first as a pure
// evaluation (below); its value is pushed.
Status eval_body(const Cell* fn, const Cell* body);

// A function's body on its frame (the top frame): the locals context (whose context cell is
// given) reads the frame's cells from now on; popping the frame gives the context back the
// storage it had (the caller's, for a recursive call).
inline Status run_function(Cell* fn, const Cell* name, Cell* context_cell, const Cell body,
                           bool quick) {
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
            ? (quick ? eval_quick_body(&body, fn) : eval_body(fn, &body))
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
    return run_function(fn, name, cells_of(fn->w1), any_function::body(fn), false);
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
                                 info->quick_body && !plain_eval);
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

// --- Paths ------------------------------------------------------------------------------------

// Types whose fields live in the value cell itself: setting such a field changes a copy,
// which must be stored back where the value came from.
bool fields_in_cell(uint8_t type) {
    switch (type) {
    case kTypeDate:
    case kTypeTime:
    case kTypePair:
    case kTypeTuple:
    case kTypePoint2D:
    case kTypePoint3D:
    case kTypeMoney:
    case kTypeEvent:
        return true;
    default:
        return false;
    }
}

// After a set-path stored into the value at `changed` (the last of `levels` values the walk
// left on the stack from the head's value on, each followed by its selector; `first` is the
// head's index in the path), stores every changed
// in-cell value back into the level above it, and the first one into the head word.
void write_back(Cell* head, const Cell* path, uint32_t first, Cell* changed, uint32_t levels) {
    for (uint32_t level = levels; level-- > 0;) {
        if (!fields_in_cell(cell::type(changed))) return;
        if (level == 0) {
            context::set_word(head, changed);
            return;
        }
        Cell* above = changed - 2;
        Cell* selector = changed - 1;
        auto fn = datatype::function<action::slot::eval_path>(cell::type(above));
        fn(above, selector, changed,
           {.path = const_cast<Cell*>(path),
            .position = static_cast<int32_t>(first + level),
            .tail = true});
        changed = above;
    }
}

// `path` is a cell on the data stack. Pushes the value (call and get modes); in set mode the
// value to store is the cell on top, which the walk leaves as the result.
Status eval_path(const Cell* code, uint32_t& i, const Cell* path, PathMode mode) {
    // `object/field` with no tracer at work: the field's value, or its call, as the walk below
    // would make them. A missing or unset field takes the walk, which raises.
    if (mode != kPathSet && !tracing && !plain_eval) [[likely]] {
        if (const Cell* v = path_field(path); v && cell::type(v) != kTypeUnset) {
            Cell* value = stack::push(*v);
            if (mode != kPathCall || !is_callable(cell::type(value))) return Status::normal;
            Call c{value, code, &i, path, path->w1 + 2, false};
            Cell name = cells_of(path->w2)[path->w1 + 1];
            return call(c, &name);
        }
    }
    const uint32_t node = path->w2;
    const uint32_t first = path->w1;
    if (first >= length_of(node)) error::fire(error::script::empty_path);
    Cell head = cells_of(node)[first];
    if (cell::type(&head) != kTypeWord) error::fire(error::script::word_first, {path});
    if (tracing) [[unlikely]] {
        fire_event(Event::enter, path, static_cast<int32_t>(first), nullptr, nullptr);
        fire_event(Event::fetch, path, static_cast<int32_t>(first), &head, nullptr);
        // The head again, from the path as the tracer left it.
        if (first >= length_of(path->w2)) error::fire(error::script::empty_path);
        head = cells_of(path->w2)[first];
        if (cell::type(&head) != kTypeWord) error::fire(error::script::word_first, {path});
    }
    Cell* new_value = mode == kPathSet ? stack::top - 1 : nullptr;
    // The head's index is resolved once, in the path's own cell (nothing ran since it was
    // read), as a word's in code is.
    Cell* own = cells_of(path->w2) + first;
    Cell* parent = stack::push(*read_value(own));
    head = *own;
    Cell* const base = parent;
    if (cell::type(parent) == kTypeUnset) error::fire(error::script::unset_path, {path, &head});
    for (uint32_t k = first + 1;; ++k) {
        if (is_callable(cell::type(parent))) {
            if (mode == kPathSet) error::fire(error::script::invalid_path_set, {path});
            if (mode == kPathGet && k < length_of(path->w2))
                error::fire(error::script::invalid_path_get, {path});
            if (mode == kPathCall) {
                Call c{parent, code, &i, path, k, false};
                Cell name = cells_of(path->w2)[k - 1];
                if (cell::type(&name) != kTypeWord) name = *words::word.anon;
                return call(c, &name);
            }
        }
        if (k >= length_of(path->w2)) break;
        Cell* selector = stack::push(cells_of(path->w2)[k]);
        trace(Event::fetch, path, static_cast<int32_t>(k), selector);
        Cell e = *selector;
        if (cell::type(&e) == kTypeParen) {
            Status s = eval_block(&e);
            if (s != Status::normal) return s;
            *selector = stack::top[-1];
        } else if (cell::type(&e) == kTypeGetWord) {
            // Without a tracer nothing ran since the push read the path's cell: the word is
            // read there, so that its index is resolved once and kept, as the head's is.
            *selector = *read_value(tracing ? &e : cells_of(path->w2) + k);
        }
        stack::top = selector + 1;
        if (cell::type(selector) == kTypeUnset)
            error::fire(error::script::invalid_path, {path, selector});
        const bool last = k + 1 >= length_of(path->w2);
        auto fn = datatype::function<action::slot::eval_path>(cell::type(parent));
        if (!fn) {
            if (k > first + 1)
                error::fire(error::script::bad_path_type,
                            {selector, datatype::push(cell::type(parent)), path});
            error::fire(error::script::bad_path_type2,
                        {selector, datatype::push(cell::type(parent))});
        }
        Cell* answer = fn(parent, selector, mode == kPathSet && last ? new_value : nullptr,
                          {.path = const_cast<Cell*>(path),
                           .position = static_cast<int32_t>(k),
                           .get = mode == kPathGet,
                           .tail = last});
        if (mode == kPathSet && last) {
            write_back(&head, path, first, parent, k - first);
            stack::top = base;
            return Status::normal;
        }
        if (mode == kPathSet) {
            // Each level stays on the stack: a field set in a value held inside the cell
            // (a date, a pair...) is written back through the levels above it.
            const Cell value = *answer;
            stack::top = selector + 1;
            parent = stack::push(value);
            continue;
        }
        *parent = *answer;
        stack::top = parent + 1;
    }
    if (mode == kPathSet)
        stack::top = base;
    else
        trace(Event::exit, path, static_cast<int32_t>(length_of(path->w2)), stack::top - 1);
    return Status::normal;
}

// --- Integer fast paths -----------------------------------------------------------------------

// The operators whose integer case the interpreter computes itself: the actions add, subtract,
// multiply and remainder, and the comparison natives.
enum class FastOp : uint8_t {
    none,
    add,
    subtract,
    multiply,
    remainder,
    equal,
    not_equal,
    lesser,
    lesser_or_equal,
    greater,
    greater_or_equal,
};

[[gnu::always_inline]] inline FastOp fast_operator(const Cell& op) {
    if (cell::type(&op) == kTypeAction) {
        switch (op.w1) {
        case action::slot::add:
            return FastOp::add;
        case action::slot::subtract:
            return FastOp::subtract;
        case action::slot::multiply:
            return FastOp::multiply;
        case action::slot::remainder:
            return FastOp::remainder;
        default:
            return FastOp::none;
        }
    }
    if (cell::type(&op) != kTypeNative) return FastOp::none;
    switch (op.w1) {
    case natives::kEqualQ:
    case natives::kStrictEqualQ:
        return FastOp::equal;
    case natives::kNotEqualQ:
        return FastOp::not_equal;
    case natives::kLesserQ:
        return FastOp::lesser;
    case natives::kLesserOrEqualQ:
        return FastOp::lesser_or_equal;
    case natives::kGreaterQ:
        return FastOp::greater;
    case natives::kGreaterOrEqualQ:
        return FastOp::greater_or_equal;
    default:
        return FastOp::none;
    }
}

[[gnu::always_inline]] inline bool is_fast_number(const Cell* c) {
    const uint8_t t = cell::type(c);
    return t == kTypeInteger || t == kTypeFloat;
}

inline double number_of(const Cell* c) {
    if (cell::type(c) == kTypeInteger) return static_cast<int32_t>(c->w2);
    double d;
    std::memcpy(&d, &c->w2, sizeof d);
    return d;
}

// Adds, subtracts or multiplies two numbers of which one at least is a float!, as the
// actions do: the float! of the doubles' operation. False for a remainder (the action's rules
// for infinities and not-a-number) and the comparisons, whose tolerance the comparison
// natives keep.
[[gnu::noinline]] bool float_operation(FastOp op, Cell* left, const Cell* right) {
    const double a = number_of(left), b = number_of(right);
    double r = 0;
    switch (op) {
    case FastOp::add:
        r = a + b;
        break;
    case FastOp::subtract:
        r = a - b;
        break;
    case FastOp::multiply:
        r = a * b;
        break;
    default:
        return false;
    }
    *left = Cell{kTypeFloat, 0, 0, 0};
    std::memcpy(&left->w2, &r, sizeof r);
    return true;
}

// Computes `left op right` into `left` (integers or floats); false when the interpreter
// leaves the case to the operator itself: an integer result that leaves the integers (the
// action then makes the float), a remainder by zero (the action's error), a remainder or a
// comparison of floats.
[[gnu::always_inline]] inline bool number_operation(FastOp op, Cell* left, const Cell* right) {
    if (cell::type(left) != kTypeInteger || cell::type(right) != kTypeInteger) [[unlikely]]
        return float_operation(op, left, right);
    const auto a = static_cast<int32_t>(left->w2);
    const auto b = static_cast<int32_t>(right->w2);
    int32_t r = 0;
    bool truth = false;
    switch (op) {
    case FastOp::add:
        if (__builtin_add_overflow(a, b, &r)) return false;
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(r), 0};
        return true;
    case FastOp::subtract:
        if (__builtin_sub_overflow(a, b, &r)) return false;
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(r), 0};
        return true;
    case FastOp::multiply:
        if (__builtin_mul_overflow(a, b, &r)) return false;
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(r), 0};
        return true;
    case FastOp::remainder:
        if (b == 0 || b == -1) return false; // the error, or the overflow of the lowest by -1
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(a % b), 0};
        return true;
    case FastOp::equal:
        truth = a == b;
        break;
    case FastOp::not_equal:
        truth = a != b;
        break;
    case FastOp::lesser:
        truth = a < b;
        break;
    case FastOp::lesser_or_equal:
        truth = a <= b;
        break;
    case FastOp::greater:
        truth = a > b;
        break;
    case FastOp::greater_or_equal:
        truth = a >= b;
        break;
    case FastOp::none:
        return false;
    }
    *left = Cell{kTypeLogic, truth ? 1u : 0u, 0, 0};
    return true;
}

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
// (plain_value), integer or float operands joined by the operators of the infix fast path
// where the operation stays in its type, and a set-word storing either straight into its
// slot (store_direct) or into an object's field that no change handler hears
// (context::set_word_quiet). Nothing can observe whether a frame was pushed around them, so they
// run without one, while no tracer is at work, no halt is asked, and the frame and cells
// that the block would take fit (the full evaluation would raise there before any
// expression). Their stores are made as they would be; the first expression of any other
// form (or whose operation leaves the fast path) starts the framed evaluation at its index.

// The value of the expression at `i` without a set-word, into `out`, with `i` moved past
// it; false (with `i` and `out` to be dropped) when it is not of those forms.
[[gnu::always_inline]] inline bool quick_value(Span span, uint32_t& i, Cell& out) {
    const Cell* v = plain_operand(span.cells + i);
    if (!v) return false;
    out = *v;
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
        if (!r || !is_fast_number(r) || !number_operation(fast, &out, r)) return false;
        i += 2;
    }
    return true;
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
    current_end = length_of(code->w2);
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
inline Status eval_quick_body(const Cell* block, const Cell* fn) {
    uint32_t i = block->w1;
    Cell value;
    if (quick_run(block, i, value)) [[likely]] {
        stack::push(value);
        return Status::normal;
    }
    if (fn && i == block->w1) return eval_body(fn, block);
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

// --- Pure evaluation
//
// A function whose body computes from its arguments and the values of words alone (values,
// words, parens, the fast infix operators, either, if and return, calls of other such
// functions, set-words of its own locals) can be run without frames: nothing it does can be
// observed, and nothing can observe it, for it runs no other code, allocates nothing and
// writes nothing outside its own cells. Such a body is read once into a tree that runs on
// cells held apart from the data stack. Whatever the tree meets that it cannot do without the
// interpreter (an operation off the fast path, a value of a type it did not foresee, an error,
// a halt request, a depth near the stack's limits, a changed block) abandons the attempt; as
// nothing was written, the interpreter then evaluates the body from its start, as it would
// have without the attempt, and meets there what the tree met.

struct PureBlock;

struct PureOp;
struct PureFunction;

struct PureExpr {
    enum Kind : uint8_t { value, local, word, paren, call, either, if_, return_, set_local };
    Kind kind = value;
    bool plain = false; // a value, local or word with no operator after it
    bool arith = false; // a value, local or word, then operators with such right operands
    // The most frames and data-stack cells that the interpreter's evaluation of the expression
    // holds at once, besides those of the functions it calls (counted as each call is entered:
    // their frame, the body's and the body's own): on the fast paths, which alone a tree
    // completes.
    uint32_t frames = 0;
    uint32_t cells = 1;
    uint32_t index = 0;                      // a local's index in the frame
    Cell cell{};                             // the value; the word (a global, a call, a native)
    std::vector<PureExpr> args;              // a call's arguments; a set-word's value
    std::unique_ptr<PureBlock> block, other; // a paren's block; the branches
    std::vector<PureOp> ops;                 // the infix chain
    // A native's value as read (its more block names it) and its arguments' typesets.
    Cell native{};
    Cell types[3]{};
    // What the word's value was found to be in the attempt `attempt` (nothing an attempt runs
    // can change a word's value): a call's function, a word's value cell.
    mutable uint32_t attempt = 0;
    mutable PureFunction* callee = nullptr;
    mutable const Cell* slot = nullptr;
};

struct PureOp {
    FastOp op;
    Cell word;  // the operator's word
    Cell value; // its value as read
    PureExpr right;
    mutable uint32_t attempt = 0; // the attempt in which the word's value was found the same
};

struct PureBlock {
    uint32_t node = 0, head = 0;
    uint32_t frames = 0, cells = 0; // the most that one of its expressions holds
    std::vector<Cell> code;         // the cells from the head on, as read
    std::vector<PureExpr> exprs;
};

// A function's tree: its body's, with every block in it, and its frame's size.
struct PureFunction {
    PureBlock body;
    std::vector<const PureBlock*> blocks;           // the body and the blocks in it, to check
    std::vector<std::unique_ptr<PureBlock>> parens; // those whose one expression was taken out
    std::vector<Cell> types;                        // the arguments' typesets
    uint32_t context = 0;                           // the function's locals context
    uint32_t slots = 0;                             // arguments, then the other cells of its frame
    uint32_t arguments = 0;
    uint32_t checked = 0; // the attempt in which the blocks were last checked
    uint32_t abandoned = 0;
    int32_t epoch = 0; // the collection count when read: a collection renumbers nodes
};

constexpr uint32_t kPureDepth = 16;   // blocks one in another in a tree
constexpr uint32_t kPureCells = 256;  // a longer block is the interpreter's
constexpr uint32_t kPureAbandons = 3; // abandoned attempts after which a function is not tried

// Reading a body into its tree. Never collects, raises nothing: a form the tree does not take
// makes the function one that is not tried.
class PureReader {
public:
    explicit PureReader(PureFunction& f) : f_(f) {}
    bool block(const Cell* block, PureBlock& b, uint32_t depth);
    // Whether a function or native met has a signature not readied yet: its types are read
    // at its first call, which the tree must not do first. The body may be read later.
    bool later = false;

private:
    bool ready(const Cell* v) {
        if (any_function::signature(v).header == signature::kReadyHeader) return true;
        later = true;
        return false;
    }
    bool expr(Span span, uint32_t& i, bool prefix_only, PureExpr& e, uint32_t depth);
    bool native(const Cell* v, Span span, uint32_t& i, PureExpr& e, uint32_t depth);
    PureFunction& f_;
};

bool PureReader::block(const Cell* block, PureBlock& b, uint32_t depth) {
    if (depth >= kPureDepth) return false;
    const Span span = span_of(block);
    const uint32_t head = block->w1;
    if (head > span.length || span.length - head > kPureCells) return false;
    b.node = block->w2;
    b.head = head;
    // A block is checked before the blocks in it (which its cells keep).
    f_.blocks.push_back(&b);
    for (uint32_t i = head; i < span.length;) {
        PureExpr& e = b.exprs.emplace_back();
        if (!expr(span, i, false, e, depth)) return false;
        b.frames = std::max(b.frames, e.frames);
        b.cells = std::max(b.cells, e.cells);
    }
    b.code.assign(span.cells + head, span.cells + span.length);
    return true;
}

// either, if and return, with either's and if's branches written as blocks in the call.
bool PureReader::native(const Cell* v, Span span, uint32_t& i, PureExpr& e, uint32_t depth) {
    uint32_t argc = 0;
    switch (v->w1) {
    case natives::kEither:
        e.kind = PureExpr::either;
        argc = 3;
        break;
    case natives::kIf:
        e.kind = PureExpr::if_;
        argc = 2;
        break;
    case natives::kReturn:
        e.kind = PureExpr::return_;
        argc = 1;
        break;
    default:
        return false;
    }
    if (!ready(v)) return false;
    const CallInfo& info = call_info(v);
    if (!info.simple || info.refinements != 0 || info.required != argc) return false;
    e.native = *v;
    for (uint32_t n = 0; n < argc; ++n) e.types[n] = info.signature[2 * n];
    for (uint32_t n = 0; n < argc; ++n) {
        if (i >= span.length) return false;
        PureExpr& a = e.args.emplace_back();
        if (n == 0 || e.kind == PureExpr::return_) {
            if (!expr(span, i, false, a, depth)) return false;
            continue;
        }
        // A branch: a block, which no operator may follow.
        const Cell* at = span.cells + i;
        if (cell::type(at) != kTypeBlock) return false;
        if (!typeset::contains(e.types + n, kTypeBlock)) return false;
        a.cell = *at;
        ++i;
        if (i < span.length && cell::type(span.cells + i) == kTypeWord) {
            const Cell* next = peek_value(span.cells + i);
            if (!next || cell::type(next) == kTypeOp) return false;
        }
        std::unique_ptr<PureBlock>& branch = n == 1 ? e.block : e.other;
        branch = std::make_unique<PureBlock>();
        if (!block(at, *branch, depth + 1)) return false;
    }
    return true;
}

bool PureReader::expr(Span span, uint32_t& i, bool prefix_only, PureExpr& e, uint32_t depth) {
    Cell* at = span.cells + i;
    const uint8_t t = cell::type(at);
    if (self_evaluating(t)) {
        e.kind = PureExpr::value;
        e.cell = *at;
        ++i;
    } else if (t == kTypeWord || t == kTypeSetWord) {
        // The word's index resolved (as its first evaluation would), so that the cells kept
        // are those the evaluation meets; every word of a block read whole is met here.
        resolve_index(at);
        if (at->w1 == 0 || at->w3 == word::kUnresolved) return false;
        e.cell = *at;
        e.index = at->w3;
        ++i;
        if (at->w1 == f_.context) {
            if (t == kTypeSetWord) {
                if (i >= span.length) return false;
                e.kind = PureExpr::set_local;
                if (!expr(span, i, false, e.args.emplace_back(), depth)) return false;
            } else {
                // Read as a value: one to be called abandons the attempt where it is met.
                e.kind = PureExpr::local;
            }
        } else {
            // Another function's locals may lie in a frame that the tree does not keep.
            if (t == kTypeSetWord || context::on_stack(at->w1)) return false;
            const Cell* v = peek_value(at);
            if (!v) return false;
            const uint8_t vt = cell::type(v);
            if (pushed_as_is(vt)) {
                e.kind = PureExpr::word;
            } else if (vt == kTypeNative) {
                if (!native(v, span, i, e, depth)) return false;
            } else if (vt == kTypeFunction) {
                if (!ready(v)) return false;
                const CallInfo& info = call_info(v);
                if (!info.simple || info.refinements != 0) return false;
                const uint32_t argc = info.required;
                e.kind = PureExpr::call;
                e.args.reserve(argc);
                for (uint32_t n = 0; n < argc; ++n)
                    if (i >= span.length || !expr(span, i, false, e.args.emplace_back(), depth))
                        return false;
            } else {
                return false;
            }
        }
    } else if (t == kTypeParen) {
        e.kind = PureExpr::paren;
        e.block = std::make_unique<PureBlock>();
        if (!block(at, *e.block, depth + 1)) return false;
        e.frames = 1 + e.block->frames;
        e.cells = 2 + e.block->cells;
        ++i;
        if (e.block->exprs.size() == 1) {
            // A paren of one expression: the expression takes its place (evaluation goes
            // strictly from left to right, so the operators after the paren follow those in
            // it), its frame and cells still counted; the paren's block stays to be checked.
            const uint32_t frames = e.frames, cells = e.cells;
            std::unique_ptr<PureBlock> paren = std::move(e.block);
            e = std::move(paren->exprs.front());
            paren->exprs.clear();
            f_.parens.push_back(std::move(paren));
            e.frames = frames;
            e.cells = cells;
        }
    } else {
        return false;
    }
    if (!prefix_only && e.kind != PureExpr::set_local) {
        while (i < span.length) {
            Cell* next = span.cells + i;
            if (cell::type(next) != kTypeWord) break;
            const Cell* value = peek_value(next);
            if (!value || cell::type(value) != kTypeOp) break;
            Cell op = *value;
            op.header = (op.header >> 16) & 0xFF; // the function the op was made from
            const FastOp fast = fast_operator(op);
            if (fast == FastOp::none || i + 1 >= span.length) return false;
            PureOp& o = e.ops.emplace_back();
            o.op = fast;
            o.word = *next;
            o.value = *value;
            ++i;
            if (!expr(span, i, true, o.right, depth)) return false;
        }
    }
    const bool head =
        e.kind == PureExpr::value || e.kind == PureExpr::local || e.kind == PureExpr::word;
    e.plain = head && e.ops.empty();
    e.arith = head && std::all_of(e.ops.begin(), e.ops.end(),
                                  [](const PureOp& o) { return o.right.plain; });
    // The head: a call's arguments wait in the frame counted when the call is entered, each
    // one's evaluation above those before it; either's and if's native frame holds the
    // native and its arguments, the condition evaluated above it, then the branch's frame
    // (its result and code cells) and what the branch holds; return's likewise; a set-word
    // waits under its value. (A paren's were counted as it was read.)
    auto most = [](const std::vector<PureExpr>& es, uint32_t PureExpr::*field) {
        uint32_t m = 0;
        for (const PureExpr& x : es) m = std::max(m, x.*field);
        return m;
    };
    switch (t == kTypeParen ? PureExpr::paren : e.kind) {
    case PureExpr::call:
        e.frames = most(e.args, &PureExpr::frames);
        e.cells = std::max(1u, most(e.args, &PureExpr::cells));
        break;
    case PureExpr::either:
    case PureExpr::if_: {
        const uint32_t branch_frames = std::max(e.block->frames, e.other ? e.other->frames : 0);
        const uint32_t branch_cells = std::max(e.block->cells, e.other ? e.other->cells : 0);
        e.frames = 1 + std::max(e.args[0].frames, 1 + branch_frames);
        e.cells =
            1 + static_cast<uint32_t>(e.args.size()) + std::max(e.args[0].cells, 2 + branch_cells);
        break;
    }
    case PureExpr::return_:
        e.frames = 1 + e.args[0].frames;
        e.cells = 1 + e.args[0].cells;
        break;
    case PureExpr::set_local:
        e.frames = e.args[0].frames;
        e.cells = 1 + e.args[0].cells;
        break;
    default:
        break;
    }
    // An operator whose right operand takes a step waits with its name above its left
    // operand (one read in place takes no cell).
    for (const PureOp& o : e.ops)
        if (!o.right.plain) {
            e.frames = std::max(e.frames, o.right.frames);
            e.cells = std::max(e.cells, 3 + o.right.cells);
        }
    return true;
}

// --- Running a tree

// `counted`: the function's own doing, not a halt request or a first call to come.
struct PureAbandon {
    bool counted;
};

[[noreturn, gnu::noinline]] void abandon(bool counted = true) {
    throw PureAbandon{counted};
}

// One attempt: the frames and data-stack cells left before the stacks' limits, less those
// that the interpreter's evaluation of the calls that run now would take (at least as many
// as it would: each call counts what its body may hold at once); the cells that hold the
// frames of the functions called, above the data stack's top.
struct PureRun {
    int32_t frames = 0;
    int32_t cells = 0;
    Cell* scratch = nullptr;
};
PureRun pure_run;
uint32_t pure_attempts = 0; // attempts made, for PureFunction::checked

constexpr int32_t kPureMargin = 16;

// What the evaluation of a call would take: `frames` frames and `cells` cells more.
inline void pure_enter(int32_t frames, int32_t cells) {
    pure_run.frames -= frames;
    pure_run.cells -= cells;
    if ((pure_run.frames | pure_run.cells) < 0) [[unlikely]]
        abandon();
}
inline void pure_leave(int32_t frames, int32_t cells) {
    pure_run.frames += frames;
    pure_run.cells += cells;
}

// A word's value as the interpreter reads it in code (its index resolved when read).
[[gnu::always_inline]] inline const Cell* pure_word(const Cell& word) {
    const Cell* v = resolved_slot(&word);
    if (!v) [[unlikely]]
        abandon();
    return v;
}

PureFunction* pure_function(const Cell* fn, bool& later);
bool pure_expr(const PureExpr& e, Cell* frame, Cell& out);
inline bool pure_block(const PureBlock& b, Cell* frame, Cell& out);

// The value cell of a word read as a value (one pushed as it is), found once in an attempt.
[[gnu::always_inline]] inline const Cell* pure_global(const PureExpr& e) {
    if (e.attempt == pure_attempts) [[likely]]
        return e.slot;
    const Cell* v = pure_word(e.cell);
    if (!pushed_as_is(cell::type(v))) abandon();
    e.slot = v;
    e.attempt = pure_attempts;
    return v;
}

// A value, local or word (a plain expression's head) into `out`.
[[gnu::always_inline]] inline void pure_head(const PureExpr& e, const Cell* frame, Cell& out) {
    switch (e.kind) {
    case PureExpr::value:
        out = e.cell;
        return;
    case PureExpr::local:
        out = frame[e.index];
        if (!pushed_as_is(cell::type(&out))) [[unlikely]]
            abandon();
        return;
    default:
        out = *pure_global(e);
        return;
    }
}

// An operator of the tree applied to `out` and the right operand's value `right`; the
// operator's word has the value it had when read (its function and the op).
[[gnu::always_inline]] inline void pure_operate(const PureOp& o, Cell& out, const Cell& right) {
    if (o.attempt != pure_attempts) [[unlikely]] {
        const Cell* v = pure_word(o.word);
        if (v->header != o.value.header || v->w1 != o.value.w1) abandon();
        o.attempt = pure_attempts;
    }
    if (!is_fast_number(&out) || !is_fast_number(&right) || !number_operation(o.op, &out, &right))
        [[unlikely]]
        abandon();
}

// pure_expr, with a value, local or word and the operators after it whose right operands
// are such taken in place.
[[gnu::always_inline]] inline bool pure_eval(const PureExpr& e, Cell* frame, Cell& out) {
    if (e.arith) [[likely]] {
        pure_head(e, frame, out);
        for (const PureOp& o : e.ops) {
            Cell right;
            pure_head(o.right, frame, right);
            pure_operate(o, out, right);
        }
        return false;
    }
    return pure_expr(e, frame, out);
}

[[gnu::always_inline]] inline bool pure_block(const PureBlock& b, Cell* frame, Cell& out) {
    out = Cell{kTypeUnset, 0, 0, 0};
    for (const PureExpr& e : b.exprs)
        if (pure_eval(e, frame, out)) return true;
    return false;
}

// A native of the tree's (either, if, return) read from its word, as the tree read it (the
// same native, with the same spec).
inline void pure_native(const PureExpr& e) {
    if (e.attempt == pure_attempts) [[likely]]
        return;
    const Cell* v = pure_word(e.cell);
    if (v->header != e.native.header || v->w1 != e.native.w1 || v->w3 != e.native.w3) abandon();
    e.attempt = pure_attempts;
}

// A call of a function through the tree: its arguments, their types, its frame's other cells,
// its body.
[[gnu::noinline]] void pure_call(const PureExpr& e, Cell* frame, Cell& out, bool& returned) {
    PureFunction* callee = e.callee;
    if (e.attempt != pure_attempts) [[unlikely]] {
        const Cell* v = pure_word(e.cell);
        if (cell::type(v) != kTypeFunction ||
            (v->header & (function::kTraceFlag | function::kNoTraceFlag)))
            abandon();
        bool later = false;
        callee = pure_function(v, later);
        if (!callee) abandon(!later);
        if (callee->arguments != e.args.size()) abandon();
        e.callee = callee;
        e.attempt = pure_attempts;
    }
    // A halt request is the interpreter's to take (and a poll its to make).
    if (halt_requested.load(std::memory_order_relaxed)) [[unlikely]]
        abandon(false);
    const uint32_t slots = callee->slots;
    // The call's frame (the function's cell and the frame's cells) and the body's (its result
    // and code cells), then what the body holds at most.
    const auto frames = static_cast<int32_t>(2 + callee->body.frames);
    const auto cells = static_cast<int32_t>(1 + slots + 2 + callee->body.cells);
    pure_enter(frames, cells);
    Cell* const callee_frame = pure_run.scratch;
    pure_run.scratch += slots;
    const uint32_t arguments = callee->arguments;
    for (uint32_t n = 0; n < arguments; ++n) {
        if (pure_eval(e.args[n], frame, callee_frame[n])) [[unlikely]] {
            out = callee_frame[n];
            returned = true;
            pure_run.scratch -= slots;
            pure_leave(frames, cells);
            return;
        }
        if (!typeset::contains(&callee->types[n], cell::type(callee_frame + n))) [[unlikely]]
            abandon();
    }
    for (uint32_t n = arguments; n < slots; ++n) callee_frame[n] = Cell{kTypeNone, 0, 0, 0};
    pure_block(callee->body, callee_frame, out);
    pure_run.scratch -= slots;
    pure_leave(frames, cells);
}

// Evaluates `e` into `out`; true when a return was met (`out` is the function's value).
bool pure_expr(const PureExpr& e, Cell* frame, Cell& out) {
    switch (e.kind) {
    case PureExpr::value:
    case PureExpr::local:
    case PureExpr::word:
        pure_head(e, frame, out);
        break;
    case PureExpr::paren:
        if (pure_block(*e.block, frame, out)) return true;
        break;
    case PureExpr::set_local:
        if (pure_eval(e.args[0], frame, out)) return true;
        if (cell::type(&out) == kTypeUnset) abandon();
        frame[e.index] = out;
        break;
    case PureExpr::call: {
        bool returned = false;
        pure_call(e, frame, out, returned);
        if (returned) return true;
        break;
    }
    case PureExpr::either:
    case PureExpr::if_: {
        pure_native(e);
        Cell condition;
        if (pure_eval(e.args[0], frame, condition)) {
            out = condition;
            return true;
        }
        if (!typeset::contains(e.types, cell::type(&condition))) abandon();
        // either's condition must have a value (the interpreter raises there).
        if (e.kind == PureExpr::either && cell::type(&condition) == kTypeUnset) abandon();
        // logic::value_true, in place: none and false are false.
        const uint8_t ct = cell::type(&condition);
        const bool truth = ct == kTypeLogic ? condition.w1 == 1 : ct != kTypeNone;
        const PureBlock* branch = truth                        ? e.block.get()
                                  : e.kind == PureExpr::either ? e.other.get()
                                                               : nullptr;
        if (!branch) {
            out = Cell{kTypeNone, 0, 0, 0};
            break;
        }
        if (pure_block(*branch, frame, out)) return true;
        break;
    }
    case PureExpr::return_:
        pure_native(e);
        pure_eval(e.args[0], frame, out);
        if (!typeset::contains(e.types, cell::type(&out))) abandon();
        return true;
    }
    for (const PureOp& o : e.ops) {
        Cell right;
        if (pure_eval(o.right, frame, right)) [[unlikely]] {
            out = right;
            return true;
        }
        pure_operate(o, out, right);
    }
    return false;
}

// Whether a block's cells are those its tree was read from. Never collects.
bool pure_unchanged(const PureBlock& b) {
    const Cell block{kTypeBlock, b.head, b.node, 0};
    const Span span = span_of(&block);
    // An empty block has no cells to compare (and its copy no address to compare them at).
    return b.head <= span.length && span.length - b.head == b.code.size() &&
           (b.code.empty() ||
            std::memcmp(span.cells + b.head, b.code.data(), b.code.size() * sizeof(Cell)) == 0);
}

// The trees of functions, by the function (its more block and context, as CallInfo). A tree
// stays while an attempt that may run it goes on.
struct PureEntry {
    uint32_t more = 0, context = 0;
    uint32_t used = 0; // the attempt that last used the tree
    std::unique_ptr<PureFunction> tree;
};
constexpr uint32_t kPureEntries = 512;
PureEntry pure_entries[kPureEntries];

// The functions not taken, remembered apart from the trees, so that a program of many
// functions that are not taken does not read their bodies at every call; until the next
// collection (which renumbers the nodes that name them).
struct PureRefusal {
    uint32_t more = 0, context = 0;
    int32_t epoch = -1;
    uint32_t retry = 0; // a body to be read again later: the calls before the next reading
};
constexpr uint32_t kPureRefusals = 4096;
PureRefusal pure_refusals[kPureRefusals];

constexpr uint32_t kPureRetry = 16;

std::unique_ptr<PureFunction> read_pure(const Cell* fn, bool& later) {
    if (any_function::signature(fn).header != signature::kReadyHeader) {
        later = true;
        return nullptr;
    }
    const CallInfo& info = call_info(fn);
    if (!info.simple || info.refinements != 0 || cell::type(&info.body) != kTypeBlock ||
        info.required + info.rest > 64)
        return nullptr;
    auto f = std::make_unique<PureFunction>();
    f->epoch = collections();
    f->context = fn->w1;
    f->arguments = info.required;
    f->slots = info.required + info.rest;
    for (uint32_t n = 0; n < info.required; ++n) f->types.push_back(info.signature[2 * n]);
    const Cell body = info.body;
    PureReader reader(*f);
    if (!reader.block(&body, f->body, 0)) {
        later = reader.later;
        return nullptr;
    }
    return f;
}

// The tree of a function (a function! value), its blocks checked in this attempt; null for a
// function not taken. Never collects.
PureFunction* pure_function(const Cell* fn, bool& later) {
    const uint32_t hash = fn->w3 ^ (fn->w3 >> 8) ^ (fn->w1 * 0x9E3779B1u);
    PureEntry& e = pure_entries[hash % kPureEntries];
    const bool held = e.tree && e.more == fn->w3 && e.context == fn->w1;
    if (held) {
        PureFunction* f = e.tree.get();
        if (f->checked == pure_attempts) [[likely]]
            return f;
        // The blocks are looked at only while they are those the function holds: its body
        // first, then each block in the one before it.
        const Cell body = any_function::body(fn);
        if (f->epoch == collections() && body.w2 == f->body.node && body.w1 == f->body.head &&
            std::all_of(f->blocks.begin(), f->blocks.end(),
                        [](const PureBlock* b) { return pure_unchanged(*b); })) {
            f->checked = pure_attempts;
            e.used = pure_attempts;
            return f;
        }
    }
    PureRefusal& r = pure_refusals[(hash >> 9) % kPureRefusals];
    if (!held && r.more == fn->w3 && r.context == fn->w1 && r.epoch == collections()) {
        if (r.retry == 0) return nullptr;
        later = true;
        if (--r.retry != 0) return nullptr;
    }
    // A tree this attempt may be running stays: the function may be read at another call.
    if (e.tree && e.used == pure_attempts) {
        later = true;
        return nullptr;
    }
    later = false;
    std::unique_ptr<PureFunction> tree;
    try {
        tree = read_pure(fn, later);
    } catch (const std::bad_alloc&) {
        tree = nullptr;
    }
    if (!tree) {
        r = {fn->w3, fn->w1, collections(), later ? kPureRetry : 0};
        if (held) e.tree = nullptr;
        return nullptr;
    }
    e = {fn->w3, fn->w1, pure_attempts, std::move(tree)};
    e.tree->checked = pure_attempts;
    return e.tree.get();
}

Status eval_body(const Cell* fn, const Cell* body) {
    if (plain_eval || halt_requested.load(std::memory_order_relaxed)) [[unlikely]]
        return eval_block(body);
    // Each attempt has its own number; a tree's marks of earlier attempts must never match a
    // later one, so the trees go when the count comes round.
    if (++pure_attempts == 0) [[unlikely]] {
        for (PureEntry& e : pure_entries) e = {};
        for (PureRefusal& r : pure_refusals) r = {};
        pure_attempts = 1;
    }
    bool later = false;
    PureFunction* f = pure_function(fn, later);
    if (!f || f->abandoned >= kPureAbandons) return eval_block(body);
    const auto frames_left = static_cast<int32_t>(std::min<intptr_t>(
        stack::frame_limit - stack::frame_top, static_cast<intptr_t>(kMaxDepth) - depth));
    // The body's frame is still to be pushed, then what the body holds.
    const auto frames = frames_left - kPureMargin - static_cast<int32_t>(1 + f->body.frames);
    const auto cells = static_cast<int32_t>(stack::end - stack::top) - kPureMargin -
                       static_cast<int32_t>(f->slots + 2 + f->body.cells);
    if (frames < 0 || cells < 0) return eval_block(body);
    // The frame's cells are copied above the top: the attempt writes only its own cells.
    Cell* const copy = std::max(stack::top, stack::arguments + f->slots);
    if (stack::end - copy < static_cast<intptr_t>(f->slots) + kPureMargin) return eval_block(body);
    pure_run = PureRun{frames, cells, copy + f->slots};
    std::copy_n(stack::arguments, f->slots, copy);
    try {
        Cell out;
        pure_block(f->body, copy, out);
        stack::push(out);
        return Status::normal;
    } catch (const PureAbandon& abandoned) {
        if (abandoned.counted) ++f->abandoned;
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
    if (i >= length_of(block->w2)) {
        stack::push(Cell{kTypeUnset, 0, 0, 0});
        return Status::normal;
    }
    PositionGuard position;
    current_code = block;
    current_index = i;
    current_end = length_of(block->w2);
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

Status set_path(const Cell* path, const Cell* value) {
    Cell* p = stack::push(*path);
    stack::push(*value);
    uint32_t unused = 0;
    Status s = eval_path(nullptr, unused, p, kPathSet);
    stack::top = p;
    return s;
}

Status get_path(const Cell* path) {
    Cell* p = stack::push(*path);
    uint32_t unused = 0;
    Status s = eval_path(nullptr, unused, p, kPathGet);
    if (s == Status::normal) {
        *p = stack::top[-1];
        stack::top = p + 1;
    }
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
    for (PureEntry& e : pure_entries) e = {};
    for (PureRefusal& r : pure_refusals) r = {};
    current_code = nullptr;
    exit_value = Cell{kTypeUnset, 0, 0, 0};
    collector::add_marker(mark_interp);
    init_tracer();
    init_raise();
    init_signatures();
}

} // namespace interp
