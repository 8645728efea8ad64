/*
 * Helpers shared by the compound value types: error raisers that push the datatype on the data
 * stack when the error needs it, a mapping from math op codes to words, selector and symbol checks
 * for pick and poke, text-spec loading through the services' loader onto the data stack, and owner
 * notification after a path sets a part in place.
 */
#include "datatypes/compound.h"

#include "datatypes/datatype-services.h"
#include "datatypes/datatype.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/words.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace compound {

namespace {} // namespace

void invalid_type(const Cell* value) {
    // The type code becomes a datatype! cell on the data stack so that it can be passed as an
    // error argument.
    Cell* t = datatype::push(cell::type(value));
    error::fire(error::script::invalid_type, {t});
}

void invalid_arg(const Cell* value) {
    error::fire(error::script::invalid_arg, {value});
}

void out_of_range(const Cell* value) {
    error::fire(error::script::out_of_range, {value});
}

void bad_to_arg(uint8_t type, const Cell* spec) {
    Cell* t = datatype::push(type);
    error::fire(error::script::bad_to_arg, {t, spec});
}

void malconstruct(uint8_t type, const Cell* spec) {
    Cell* t = datatype::push(type);
    error::fire(error::syntax::malconstruct, {t, spec});
}

void not_related(const Cell* word, uint8_t type) {
    Cell* t = datatype::push(type);
    error::fire(error::script::not_related, {word ? word : &none::value, t});
}

void invalid_path(const Cell* path, const Cell* element) {
    error::fire(error::script::invalid_path, {path ? path : &none::value, element});
}

void not_done() {
    error::fire(error::internal::not_done);
}

// For example, op 2 (multiply) answers null, and not_related then reports none as the word.
const Cell* operation_word(int32_t op) {
    if (op == 1) return words::word.subtract;
    if (op == 3) return words::word.divide;
    return nullptr;
}

bool names(const Cell* word, uint32_t symbol) {
    return series::canonical(word->w2) == series::canonical(symbol);
}

// The answer may point into `scratch`, so the caller must keep `scratch` alive while it uses it.
// For example, index 3 with no index value gives integer! 3.
const Cell* selector(int32_t index, const Cell* index_value, Cell& scratch) {
    if (index_value) return index_value;
    scratch = Cell{kTypeInteger, 0, static_cast<uint32_t>(index), 0};
    return &scratch;
}

// The result cell is pushed and set to none before the loader runs, so the loader fills a cell
// that is already on the stack.
Cell* load_value(uint8_t type, const Cell* spec) {
    const auto text_loader = datatype_services::current().load_one_value;
    if (!text_loader) not_done();
    Cell* result = stack::push_cell();
    result->header = kTypeNone;
    if (!text_loader(spec, result)) bad_to_arg(type, spec);
    return result;
}

Cell* load_as(uint8_t type, const Cell* spec) {
    Cell* result = load_value(type, spec);
    if (cell::type(result) != type) bad_to_arg(type, spec);
    return result;
}

// Sends poke and then poked, each for one cell at `position`.
void tell_owner(const Cell* holder, const Cell* value, int32_t position) {
    if (!holder || !series::is_series(cell::type(holder))) return;
    series::notify(holder, ownership::Action::poke, value, position, 1);
    series::notify(holder, ownership::Action::poked, value, position, 1);
}

} // namespace compound
