// Reading code and the values of words, for the evaluation steps (interpreter.cpp), paths and
// the pure evaluation: a code block's cells up to the tail its evaluation took, a word's value
// cell through the index cached in the word, the addresses kept between collections that make
// that read cheap, and which values evaluate to themselves. Nothing here collects.
//
// The helpers are static: each evaluator file that reads words has its own copy, which the
// compiler weighs as one of that file's functions when it inlines (the evaluation steps are
// measurably slower when it treats them as shared).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "datatypes/context.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter.h"
#include "runtime-core/collector.h"
#include "runtime-core/memory.h"

namespace interp {

using memory::cells_of;

// The cells of a block's buffer: memory::length_of for a buffer known to hold cells, without
// reading its unit (a block evaluation takes its tail with it).
[[gnu::always_inline]] static inline uint32_t cell_count(uint32_t node) {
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

static inline int32_t collections() {
    return collector::state.series_cycles;
}

// The cells of a code block and their count: for the innermost block evaluation's code cell,
// up to the tail taken when it started (current_end). Valid until the next allocation or the
// next user code (which may change the block).
struct Span {
    Cell* cells;
    uint32_t length;
};
[[gnu::always_inline]] static inline Span span_of(const Cell* code) {
    memory::Buffer* b = memory::buffer(code->w2);
    const uint32_t length = (b->tail - b->head) / static_cast<uint32_t>(sizeof(Cell));
    return {b->cells(), code == current_code ? std::min(length, current_end) : length};
}
static inline Cell* code_at(const Cell* code, uint32_t i) {
    return memory::buffer(code->w2)->cells() + i;
}

// The value cell of a word whose index in its context is resolved, when the context cell `c`
// is the word's: contexts only grow, so the usual case reads the cell directly; null when
// the context has no values now. A resolved index is always within its context's words
// (contexts never shrink), so a function's word reads its call's frame without counting them.
[[gnu::always_inline]] static inline Cell* slot_in(const Cell* c, const Cell* word) {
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
extern GlobalValues global_values;

Cell* global_slot_again(uint32_t index);

// The value cell at `index` of the global context, or null past its values.
[[gnu::always_inline]] static inline Cell* global_slot(uint32_t index) {
    if (global_values.relocations == memory::record.relocations && index < global_values.count)
        [[likely]]
        return global_values.cells + index;
    return global_slot_again(index);
}

[[gnu::always_inline]] static inline Cell* resolved_slot(const Cell* word) {
    if (word->w1 == context::global) return global_slot(word->w3);
    return slot_in(memory::buffer(word->w1)->cells(), word);
}

// Stores a set-word's value straight into its slot when the word's index is known and its
// context is not an object's (whose fields are marked as set, and whose owner may hear of
// the change); false leaves the store to context::set_word, which also raises the errors.
[[gnu::always_inline]] static inline bool store_direct(const Cell* word, const Cell& value) {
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
[[gnu::always_inline]] static inline void resolve_index(Cell* word) {
    if (word->w3 == word::kUnresolved && word->w1 != 0) [[unlikely]]
        if (const int32_t index = context::find_word(word->w1, word->w2, true); index >= 0)
            word->w3 = static_cast<uint32_t>(index);
}

// The value of a word at an expression's edge, or null when the word has none to offer
// (unbound, unresolved outside its context, no values now). Never raises, never collects.
[[gnu::always_inline]] static inline Cell* peek_value(Cell* word) {
    resolve_index(word);
    if (word->w1 == 0 || word->w3 == word::kUnresolved) return nullptr;
    return resolved_slot(word);
}

// word_value's cases beyond a resolved word with a value: the index looked up and cached,
// or the error raised.
Cell* unresolved_value(Cell* word);

// The value of a word: its index is resolved and cached in the cell on first use. An
// unbound word raises script/not-in-context, a word without a value script/no-value.
static inline Cell* word_value(Cell* word) {
    if (word->w1 != 0 && word->w3 != word::kUnresolved) [[likely]] {
        if (Cell* v = resolved_slot(word)) [[likely]]
            return v;
    }
    return unresolved_value(word);
}

// The value of a word read without a call (a get-word, a path's head or get-word selector):
// as word_value, except that a word its context does not hold reads as unset, like a word
// that is there without a value. Never collects.
static inline const Cell* read_value(Cell* word) {
    static const Cell unset{kTypeUnset, 0, 0, 0};
    if (Cell* v = peek_value(word)) return v;
    if (word->w1 != 0 && word->w3 == word::kUnresolved && word->w2 != words::symbol.self)
        return &unset;
    return context::get_word(word);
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

[[gnu::always_inline]] static inline bool self_evaluating(uint8_t t) {
    return kValueKinds[t] & 1;
}
[[gnu::always_inline]] static inline bool pushed_as_is(uint8_t t) {
    return kValueKinds[t] & 2;
}

// The value that the cell `at` of code evaluates to without a step of its own: a value that
// evaluates to itself, or a word whose index is known and whose value is pushed as it is;
// null for anything else. Never collects.
[[gnu::always_inline]] static inline const Cell* plain_value(Cell* at) {
    const uint8_t t = cell::type(at);
    if (self_evaluating(t)) return at;
    if (t != kTypeWord || at->w1 == 0 || at->w3 == word::kUnresolved) return nullptr;
    const Cell* v = resolved_slot(at);
    return v && pushed_as_is(cell::type(v)) ? v : nullptr;
}

// plain_value, or a get-word whose index is known (which gives its word's value, whatever
// it is): the value of code's own cell. (Not for a spec that is yet to be bound, as
// plain_value is: a get-word there would read another context's word.) Never collects.
[[gnu::always_inline]] static inline const Cell* plain_read(Cell* at) {
    if (const Cell* v = plain_value(at)) return v;
    if (cell::type(at) != kTypeGetWord || at->w1 == 0 || at->w3 == word::kUnresolved)
        return nullptr;
    return resolved_slot(at);
}

} // namespace interp
