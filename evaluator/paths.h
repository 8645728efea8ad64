// Paths in code: `a/b/c` called, read (get-path) or set (set-path), walked selector by
// selector through each value's datatype, and the paths of object fields and block picks that
// the evaluation steps read in place.
// Its helpers are static, as word-values.h says why.
#pragma once
#include <cstdint>

#include "datatypes/series.h"
#include "evaluator/interpreter.h"
#include "evaluator/word-values.h"
#include "runtime-core/cell.h"

namespace interp {

enum PathMode { kPathCall = 0, kPathGet = 1, kPathSet = 2 };

// `path` is a cell on the data stack. Pushes the value (call and get modes); in set mode the
// value to store is the cell on top, which the walk leaves as the result.
Status eval_path(const Cell* code, uint32_t& i, const Cell* path, PathMode mode);

// The value cell that a path names when each of its steps is an object's field named by a
// word or a block!'s element picked by an integer or a get-word whose value is one (`o/f`,
// `b/2`, `m/:i/:j`, `o/rows/:i`): the cell the walk would read (a pick past either end reads
// none). Null for any other path, or when a step meets another value (the walk then does what
// it does). A field's word keeps its binding: its index is found through a copy; a get-word's
// index is resolved in the path, as the walk resolves it. The cell is good until the next
// allocation or user code. Never raises, never collects.
const Cell* path_cell(const Cell* path);

// The element cell that `n` picks in a block!, as pick does (series::position_in), or a none
// cell for no position.
[[gnu::always_inline]] static inline const Cell* block_element(const Cell* block, int32_t n) {
    static constexpr Cell none{kTypeNone, 0, 0, 0};
    const int64_t p = series::position_in(block, n, cell_count(block->w2));
    return p >= 0 ? memory::buffer(block->w2)->cells() + p : &none;
}

// path_cell's value when it is neither unset nor one to call (the walk would then raise or
// call): the value the path gives, which nothing observes it take. Null otherwise.
static inline const Cell* quick_path(const Cell* path) {
    const Cell* v = path_cell(path);
    return v && cell::type(v) != kTypeUnset && !is_callable(cell::type(v)) ? v : nullptr;
}

} // namespace interp
