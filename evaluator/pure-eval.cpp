#include "evaluator/pure-eval.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "evaluator/call-info.h"
#include "evaluator/fast-operators.h"
#include "evaluator/paths.h"
#include "evaluator/word-values.h"

namespace interp {

namespace {

struct PureBlock;

struct PureOp;
struct PureFunction;

struct PureSelector {
    int32_t n = 0;
    bool local = false; // n is the index of the local that holds the integer
};

struct PureExpr {
    enum Kind : uint8_t {
        value,
        local,
        word,
        paren,
        call,
        either,
        if_,
        return_,
        set_local,
        type_test, // a routine that tests its argument's datatype (`index`)
        pick,      // a path of block picks from a local (`index`) or a global word
    };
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
    // A pick's head is a local (else a global word), and its selectors: integers, or the
    // integer values of locals.
    bool local_head = false;
    std::vector<PureSelector> selectors;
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
constexpr uint32_t kPurePath = 8;     // a longer path is the interpreter's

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
    bool word(Span span, uint32_t& i, Cell* at, PureExpr& e, uint32_t depth);
    bool paren(uint32_t& i, Cell* at, PureExpr& e, uint32_t depth);
    bool operators(Span span, uint32_t& i, PureExpr& e, uint32_t depth);
    bool path(uint32_t& i, Cell* at, PureExpr& e);
    bool type_test(const Cell* v, Span span, uint32_t& i, PureExpr& e, uint32_t depth);
    static void measure(PureExpr& e, bool was_paren);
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

// A word or set-word at `at` (the index past it in `i`): a local read or set, a global's
// value, or a call of either, if, return or another such function with its arguments.
bool PureReader::word(Span span, uint32_t& i, Cell* at, PureExpr& e, uint32_t depth) {
    const uint8_t t = cell::type(at);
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
            return expr(span, i, false, e.args.emplace_back(), depth);
        }
        // Read as a value: one to be called abandons the attempt where it is met.
        e.kind = PureExpr::local;
        return true;
    }
    // Another function's locals may lie in a frame that the tree does not keep.
    if (t == kTypeSetWord || context::on_stack(at->w1)) return false;
    const Cell* v = peek_value(at);
    if (!v) return false;
    const uint8_t vt = cell::type(v);
    if (pushed_as_is(vt)) {
        e.kind = PureExpr::word;
        return true;
    }
    if (vt == kTypeNative) return native(v, span, i, e, depth);
    if (vt == kTypeRoutine) return type_test(v, span, i, e, depth);
    if (vt != kTypeFunction || !ready(v)) return false;
    const CallInfo& info = call_info(v);
    if (!info.simple || info.refinements != 0) return false;
    const uint32_t argc = info.required;
    e.kind = PureExpr::call;
    e.args.reserve(argc);
    for (uint32_t n = 0; n < argc; ++n)
        if (i >= span.length || !expr(span, i, false, e.args.emplace_back(), depth)) return false;
    return true;
}

// A paren at `at` (the index past it in `i`). A paren of one expression is that expression
// in its place (evaluation goes strictly from left to right, so the operators after the paren
// follow those in it), its frame and cells still counted; its block stays to be checked.
bool PureReader::paren(uint32_t& i, Cell* at, PureExpr& e, uint32_t depth) {
    e.kind = PureExpr::paren;
    e.block = std::make_unique<PureBlock>();
    if (!block(at, *e.block, depth + 1)) return false;
    e.frames = 1 + e.block->frames;
    e.cells = 2 + e.block->cells;
    ++i;
    if (e.block->exprs.size() == 1) {
        const uint32_t frames = e.frames, cells = e.cells;
        std::unique_ptr<PureBlock> paren = std::move(e.block);
        e = std::move(paren->exprs.front());
        paren->exprs.clear();
        f_.parens.push_back(std::move(paren));
        e.frames = frames;
        e.cells = cells;
    }
    return true;
}

// A routine that tests its one argument's datatype (none? block? ...), with the argument.
bool PureReader::type_test(const Cell* v, Span span, uint32_t& i, PureExpr& e, uint32_t depth) {
    const int32_t type = routines::tested_type(routine::table_index(v));
    if (type < 0 || !ready(v)) return false;
    const CallInfo& info = call_info(v);
    if (!info.simple || info.refinements != 0 || info.required != 1 || i >= span.length)
        return false;
    e.kind = PureExpr::type_test;
    e.native = *v;
    e.index = static_cast<uint32_t>(type);
    return expr(span, i, false, e.args.emplace_back(), depth);
}

// A path at `at` of block picks (`t/1`, `m/:i/2`): its head a local or a global word, its
// selectors integers or get-words of locals. The path's elements are checked at each attempt
// as a block's cells are.
bool PureReader::path(uint32_t& i, Cell* at, PureExpr& e) {
    const Span span = span_of(at);
    const uint32_t head = at->w1;
    if (head >= span.length || span.length - head < 2 || span.length - head > kPurePath)
        return false;
    Cell* word = span.cells + head;
    if (cell::type(word) != kTypeWord) return false;
    resolve_index(word);
    if (word->w1 == 0 || word->w3 == word::kUnresolved) return false;
    e.local_head = word->w1 == f_.context;
    // Another function's locals may lie in a frame that the tree does not keep.
    if (!e.local_head && context::on_stack(word->w1)) return false;
    for (uint32_t k = head + 1; k < span.length; ++k) {
        Cell* selector = span.cells + k;
        PureSelector& s = e.selectors.emplace_back();
        if (cell::type(selector) == kTypeInteger) {
            s.n = static_cast<int32_t>(selector->w2);
            continue;
        }
        if (cell::type(selector) != kTypeGetWord) return false;
        resolve_index(selector);
        if (selector->w1 != f_.context || selector->w3 == word::kUnresolved) return false;
        s.local = true;
        s.n = static_cast<int32_t>(selector->w3);
    }
    e.kind = PureExpr::pick;
    e.cell = *word;
    e.index = word->w3;
    // The walk holds the path, the value so far and a selector.
    e.cells = 3;
    auto elements = std::make_unique<PureBlock>();
    elements->node = at->w2;
    elements->head = head;
    elements->code.assign(span.cells + head, span.cells + span.length);
    f_.blocks.push_back(elements.get());
    f_.parens.push_back(std::move(elements));
    ++i;
    return true;
}

// The fast infix operators after the expression's head, each with its right operand.
bool PureReader::operators(Span span, uint32_t& i, PureExpr& e, uint32_t depth) {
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
    return true;
}

// The most frames and cells that the interpreter's evaluation of `e` holds at once (a paren's
// were counted as it was read): a call's arguments wait in the frame counted when the call
// is entered, each one's evaluation above those before it; either's and if's native frame
// holds the native and its arguments, the condition evaluated above it, then the branch's
// frame (its result and code cells) and what the branch holds; return's likewise; a set-word
// waits under its value; an operator whose right operand takes a step waits with its name
// above its left operand (one read in place takes no cell).
void PureReader::measure(PureExpr& e, bool was_paren) {
    auto most = [](const std::vector<PureExpr>& es, uint32_t PureExpr::*field) {
        uint32_t m = 0;
        for (const PureExpr& x : es) m = std::max(m, x.*field);
        return m;
    };
    switch (was_paren ? PureExpr::paren : e.kind) {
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
    case PureExpr::type_test:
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
    for (const PureOp& o : e.ops)
        if (!o.right.plain) {
            e.frames = std::max(e.frames, o.right.frames);
            e.cells = std::max(e.cells, 3 + o.right.cells);
        }
}

bool PureReader::expr(Span span, uint32_t& i, bool prefix_only, PureExpr& e, uint32_t depth) {
    Cell* at = span.cells + i;
    const uint8_t t = cell::type(at);
    if (self_evaluating(t)) {
        e.kind = PureExpr::value;
        e.cell = *at;
        ++i;
    } else if (t == kTypeWord || t == kTypeSetWord) {
        if (!word(span, i, at, e, depth)) return false;
    } else if (t == kTypeParen) {
        if (!paren(i, at, e, depth)) return false;
    } else if (t == kTypePath) {
        if (!path(i, at, e)) return false;
    } else {
        return false;
    }
    if (!prefix_only && e.kind != PureExpr::set_local && !operators(span, i, e, depth))
        return false;
    const bool head =
        e.kind == PureExpr::value || e.kind == PureExpr::local || e.kind == PureExpr::word;
    e.plain = head && e.ops.empty();
    e.arith = head && std::all_of(e.ops.begin(), e.ops.end(),
                                  [](const PureOp& o) { return o.right.plain; });
    measure(e, t == kTypeParen);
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

// A pick's value: the element of a block! (none past either end), as the walk picks it; a
// head or step that is not a block!, a selector that is not an integer, an element to call or
// unset leaves it to the interpreter.
[[gnu::noinline]] void pure_pick(const PureExpr& e, const Cell* frame, Cell& out) {
    const Cell* v = e.local_head ? frame + e.index : pure_word(e.cell);
    for (const PureSelector& s : e.selectors) {
        if (cell::type(v) != kTypeBlock) abandon();
        int32_t n = s.n;
        if (s.local) {
            const Cell& c = frame[s.n];
            if (cell::type(&c) != kTypeInteger) abandon();
            n = static_cast<int32_t>(c.w2);
        }
        v = block_element(v, n);
    }
    if (cell::type(v) == kTypeUnset || is_callable(cell::type(v))) abandon();
    out = *v;
}

// A native or routine of the tree, checked, and its first argument into `value`; true when a
// return was met in the argument (`out` is then the function's value).
[[gnu::always_inline]] inline bool pure_first_argument(const PureExpr& e, Cell* frame, Cell& value,
                                                       Cell& out) {
    pure_native(e);
    if (!pure_eval(e.args[0], frame, value)) return false;
    out = value;
    return true;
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
        Cell condition;
        if (pure_first_argument(e, frame, condition, out)) return true;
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
    case PureExpr::type_test: {
        Cell value;
        if (pure_first_argument(e, frame, value, out)) return true;
        out = Cell{kTypeLogic, cell::type(&value) == e.index ? 1u : 0u, 0, 0};
        break;
    }
    case PureExpr::pick:
        pure_pick(e, frame, out);
        break;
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

} // namespace

bool run_pure(const Cell* fn, intptr_t depth_left, bool& refused) {
    // Each attempt has its own number; a tree's marks of earlier attempts must never match a
    // later one, so the trees go when the count comes round.
    if (++pure_attempts == 0) [[unlikely]] {
        for (PureEntry& e : pure_entries) e = {};
        for (PureRefusal& r : pure_refusals) r = {};
        pure_attempts = 1;
    }
    bool later = false;
    PureFunction* f = pure_function(fn, later);
    if (!f || f->abandoned >= kPureAbandons) {
        refused = !later;
        return false;
    }
    const auto frames_left =
        static_cast<int32_t>(std::min<intptr_t>(stack::frame_limit - stack::frame_top, depth_left));
    // The body's frame is still to be pushed, then what the body holds.
    const auto frames = frames_left - kPureMargin - static_cast<int32_t>(1 + f->body.frames);
    const auto cells = static_cast<int32_t>(stack::end - stack::top) - kPureMargin -
                       static_cast<int32_t>(f->slots + 2 + f->body.cells);
    if (frames < 0 || cells < 0) return false;
    // The frame's cells are copied above the top: the attempt writes only its own cells.
    Cell* const copy = std::max(stack::top, stack::arguments + f->slots);
    if (stack::end - copy < static_cast<intptr_t>(f->slots) + kPureMargin) return false;
    pure_run = PureRun{frames, cells, copy + f->slots};
    std::copy_n(stack::arguments, f->slots, copy);
    try {
        Cell out;
        pure_block(f->body, copy, out);
        stack::push(out);
        return true;
    } catch (const PureAbandon& abandoned) {
        if (abandoned.counted) ++f->abandoned;
    }
    return false;
}

void reset_pure() {
    for (PureEntry& e : pure_entries) e = {};
    for (PureRefusal& r : pure_refusals) r = {};
}

} // namespace interp
