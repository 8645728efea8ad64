/*
 * Holds the data stack's bounds and its operations that are not inline: the marker for the live
 * cells, the reserve handling of overflow, and the clamped pop.
 */
#include "runtime-core/data-stack.h"

#include <algorithm>

#include "runtime-core/collector.h"
#include "runtime-core/core-services.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

namespace stack {

Cell* bottom = nullptr;
Cell* top = nullptr;
Cell* end = nullptr;
Cell* arguments = nullptr;

namespace {

// The block itself is marked through the root block; its live cells are those below the top.
void mark_cells() {
    if (bottom) collector::mark_block(bottom, top);
}

} // namespace

void overflow() {
    // On the first overflow, end reaches into the reserve so the error can be made there. If end
    // is already extended, the error's own making filled the reserve, so the top five cells are
    // dropped instead.
    if (end == bottom + kDataCells)
        end = bottom + kDataCells + root::kDataStackReserve;
    else
        top = std::max(bottom, top - 5);
    if (const auto reset = core_services::current().stack_overflow) reset();
    error::fire(error::internal::stack_overflow);
}

void init() {
    memory::Buffer* b = memory::buffer(root::data_stack.w2);
    bottom = top = arguments = b->cells();
    end = bottom + kDataCells;
    collector::add_marker(mark_cells);
}

void clear() {
    top = arguments = bottom;
    end = bottom + kDataCells;
}

void pop(uint32_t n) {
    // An n at or above the depth empties the stack, so pop(7) with four cells leaves top at
    // bottom.
    top = (n >= static_cast<uint32_t>(top - bottom)) ? bottom : top - n;
}

Cell* top_value() {
    return top > bottom ? top - 1 : bottom;
}

} // namespace stack
