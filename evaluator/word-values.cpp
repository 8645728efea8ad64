/*
 * Defines the cached global-context values and the out-of-line slow paths that the header's inline
 * word readers call when their fast case fails.
 */
#include "evaluator/word-values.h"

namespace interp {

GlobalValues global_values;

[[gnu::noinline]] Cell* global_slot_again(uint32_t index) {
    memory::Buffer* b = memory::buffer(cells_of(context::global)->w2);
    // Refreshes the cache with the current relocation count, so global_slot's fast check holds
    // until the next relocation.
    global_values = {memory::record.relocations, b->length(), b->cells()};
    return index < global_values.count ? global_values.cells + index : nullptr;
}

[[gnu::noinline]] Cell* unresolved_value(Cell* word) {
    if (Cell* v = peek_value(word)) return v;
    return context::get_word(word);
}

} // namespace interp
