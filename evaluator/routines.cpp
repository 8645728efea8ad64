// The routine table (evaluator.h): the families of rows that start-up gives, indexed in
// their order.
#include <cstring>
#include <span>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

namespace routines {

namespace {

std::span<const std::span<const Routine>> families;

interp::Status not_done(const int32_t*) {
    error::fire(error::internal::not_done);
}

// The row at an index, or null.
const Routine* row(uint32_t index) {
    for (const auto& family : families) {
        if (index < family.size()) return &family[index];
        index -= static_cast<uint32_t>(family.size());
    }
    return nullptr;
}

// Calls visit(row, k) for each row k in order until it answers true; answers the index it
// stopped at (the row count when none did).
template <class Visit> uint32_t each_row(Visit visit) {
    uint32_t k = 0;
    for (const auto& family : families)
        for (const Routine& r : family) {
            if (visit(r, k)) return k;
            ++k;
        }
    return k;
}

// The routine! value of row k (its spec loaded from the row's text), pushed. May collect.
Cell* push_value_at(const Routine& r, uint32_t k) {
    Cell* loaded = lexer::load_push(reinterpret_cast<const uint8_t*>(r.spec),
                                    static_cast<uint32_t>(std::strlen(r.spec)));
    const Cell spec = memory::buffer(loaded->w2)->cells()[loaded->w1];
    *loaded = spec;
    const Cell made = *routine::build(loaded, nullptr, k, -1, false);
    *loaded = made;
    stack::top = loaded + 1;
    return loaded;
}

// The routine! value of row k, set to the row's global word. May collect.
void make_named(const Routine& r, uint32_t k) {
    Cell* value = push_value_at(r, k);
    Cell* word = stack::push_cell();
    word::make_at(symbol::make(r.name), word);
    context::set_word(word, value);
    stack::top = value;
}

} // namespace

void set_families(std::span<const std::span<const Routine>> table) {
    families = table;
}

natives::Entry entry(uint32_t index) {
    const Routine* r = row(index);
    return r ? r->entry : not_done;
}

int32_t tested_type(uint32_t index) {
    const Routine* r = row(index);
    return r ? r->tests_type : -1;
}

uint32_t index_of(natives::Entry entry) {
    return each_row([entry](const Routine& r, uint32_t) { return r.entry == entry; });
}

Cell* push_value(const Routine& row) {
    return push_value_at(row, index_of(row.entry));
}

void init() {
    each_row([](const Routine& r, uint32_t k) {
        if (r.name) make_named(r, k); // else held by an object's field
        return false;
    });
}

} // namespace routines
