/*
 * Finds the value of system in the global context, then steps through each field of the path in
 * order; null before either exists.
 */
#include "datatypes/system-fields.h"

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/words.h"

namespace system_object {

Cell* field(std::initializer_list<uint32_t> path) {
    const uint32_t system = words::symbol.system;
    if (system == 0 || context::global == 0) return nullptr;
    Cell* at = context::value_cell(system, context::global);
    for (uint32_t sym : path) at = object::field(at, sym);
    return at;
}

} // namespace system_object
