// The entries of library functions with code of their own (evaluator.h): a function!'s more
// block keeps, in its cell 2, an integer! that is the entry's place in this table plus one.
#include <array>

#include "evaluator/evaluator.h"
#include "runtime-core/cell.h"
#include "runtime-core/memory.h"
#include "runtime-core/runtime.h"

namespace compiled {

namespace {

std::array<Entry, 255> entries{};
uint32_t count = 0;

Cell* code_cell(const Cell* fn) {
    return memory::buffer(fn->w3)->cells() + 2;
}

} // namespace

void set_entry(const Cell* fn, Entry entry) {
    ZAN_ASSERT(cell::type(fn) == kTypeFunction && fn->w3 != 0);
    uint32_t k = 0;
    while (k < count && entries[k] != entry) ++k;
    if (k == count) {
        ZAN_ASSERT(count < entries.size());
        entries[count++] = entry;
    }
    *code_cell(fn) = Cell{kTypeInteger, 0, k + 1, 0};
}

Entry entry_of(const Cell* fn) {
    if (cell::type(fn) != kTypeFunction || fn->w3 == 0) return nullptr;
    const Cell* code = code_cell(fn);
    if (cell::type(code) != kTypeInteger || code->w2 == 0 || code->w2 > count) return nullptr;
    return entries[code->w2 - 1];
}

} // namespace compiled
