/*
 * Keeps the cycle stack as a fixed array of node ids and a count of those in use. push, pop, pop_n
 * and reset only move that count. find scans the live entries, detect writes a marker when a
 * value's node is already among them, and mark hands every live entry to the collector.
 */
#include "datatypes/cycles.h"

#include <cstring>

#include "datatypes/string.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace cycles {

namespace {

uint32_t entries[kEntries];
uint32_t top = 0; // number of entries in use

} // namespace

void init() {
    top = 0;
    collector::add_marker(mark);
}

void push(uint32_t node) {
    entries[top++] = node;
    // The stack is emptied before the error fires, so the handler that catches it starts with an
    // empty stack; the 1,000th push raises.
    if (top == kEntries) {
        top = 0;
        error::fire(error::internal::too_deep);
    }
}

void pop() {
    if (top > 0) --top;
}

void pop_n(uint32_t n) {
    // Clamped so that dropping more than is held empties the stack instead of wrapping the
    // unsigned count.
    top = n >= top ? 0 : top - n;
}

void reset() {
    top = 0;
}

bool find(uint32_t node) {
    for (uint32_t i = 0; i < top; ++i)
        if (entries[i] == node) return true;
    return false;
}

uint32_t depth() {
    return top;
}

uint32_t node_of(const Cell* value) {
    return traits::data_node(value);
}

bool detect(const Cell* value, const Cell* string, int32_t* limit, bool mold) {
    uint32_t node = node_of(value);
    // Node 0 means the value is not a container, so it is never reported as a cycle.
    if (node == 0 || !find(node)) return false;
    const char* marker = "...";
    if (mold) {
        switch (cell::type(value)) {
        case kTypeBlock:
        case kTypeHash:
            marker = "[...]";
            break;
        case kTypeParen:
            marker = "(...)";
            break;
        case kTypeMap:
            marker = "#[...]";
            break;
        case kTypeObject:
            marker = "make object! [...]";
            break;
        default:
            break;
        }
    }
    string::concatenate_cstring(string, marker);
    *limit -= static_cast<int32_t>(std::strlen(marker));
    return true;
}

void mark() {
    for (uint32_t i = 0; i < top; ++i) collector::mark_series(entries[i]);
}

} // namespace cycles
