/*
 * Helpers shared by the action implementations: raising script/expect-arg for a value whose type
 * lacks an action, reading index arguments as integers, and comparing two values through their
 * type's compare slot. The compare helpers take a signed result from the slot and turn it into a
 * boolean for the given op; form and mold only forward to the value's own slot.
 */
#include "datatypes/dispatch.h"

#include "datatypes/error.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace actions {

namespace {

// The word of the first argument in the spec of the action the interpreter is calling (its
// value sits just below the frame), or none.
Cell first_argument_word() {
    // With no call in progress, or no cell below the arguments, there is no calling function to
    // read, so the error names none as the argument.
    if (error::call_depth() == 0 || stack::arguments <= stack::bottom) return none::value;
    const Cell* fn = stack::arguments - 1;
    if (cell::type(fn) != kTypeAction && cell::type(fn) != kTypeNative) return none::value;
    memory::Buffer* spec = memory::find_buffer(fn->w2);
    // Only a spec stored as cells can be scanned; anything else gives none.
    if (!spec || spec->unit() != sizeof(Cell)) return none::value;
    for (uint32_t k = 0; k < spec->length(); ++k) {
        Cell c = spec->cells()[k];
        const uint8_t t = cell::type(&c);
        // Arguments come before the first refinement, so the scan stops there and a refinement's
        // own arguments are never named.
        if (t == kTypeRefinement) break;
        if (traits::is_arg_word(t)) {
            // Retyped to word! so the error shows the argument's plain name whatever kind of
            // argument word the spec uses.
            cell::set_type(&c, kTypeWord);
            return c;
        }
    }
    return none::value;
}

} // namespace

// Raises script/expect-arg with the running call's name, the datatype of `value` and the first
// argument's word, each pushed on the data stack.
void not_supported(const Cell* value) {
    const Cell argument = first_argument_word();
    Cell* name = stack::push_cell();
    error::call_name(name);
    Cell* type = datatype::push(cell::type(value));
    Cell* word = stack::push(argument);
    error::fire(error::script::expect_arg, {name, type, word});
}

int32_t get_index_arg(const Cell* value) {
    switch (cell::type(value)) {
    case kTypeInteger:
    case kTypeChar:
        return static_cast<int32_t>(value->w2);
    case kTypeLogic:
        // A logic index picks position 1 for true and 2 for false; other index types give 0.
        return logic::get(value) ? 1 : 2;
    default:
        return 0;
    }
}

int32_t compare_values(Cell* value1, Cell* value2, int32_t op) {
    // Two logic! values compare directly: true against false gives 1, false against true -1, equal
    // values 0.
    if (cell::type(value1) == kTypeLogic && cell::type(value2) == kTypeLogic)
        return static_cast<int32_t>(logic::get(value1)) - static_cast<int32_t>(logic::get(value2));
    return call<action::slot::compare>(value1, value2, op);
}

bool compare(Cell* value1, Cell* value2, int32_t op) {
    int32_t result = call<action::slot::compare>(value1, value2, op);
    // An incomparable pair is an error only for the ordering ops; equal and not-equal fall through
    // and test the returned code as it is.
    if (result == action::kNotComparable && op >= action::op::lesser &&
        op <= action::op::greater_or_equal)
        error::fire(error::script::invalid_compare, {value1, value2});
    switch (op) {
    case action::op::not_equal:
        return result != 0;
    case action::op::lesser:
        return result < 0;
    case action::op::lesser_or_equal:
        // These two test the same signed result as <= 0 and > 0.
        return result < 1;
    case action::op::greater:
        return result >= 1;
    case action::op::greater_or_equal:
        return result >= 0;
    default:
        return result == 0;
    }
}

int32_t form(Cell* value, Cell* string, Cell* part, int32_t limit) {
    return call<action::slot::form>(value, string, part, limit);
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t indent) {
    return call<action::slot::mold>(value, string, options, limit, indent);
}

} // namespace actions
