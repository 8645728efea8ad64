/*
 * Makes email! a string! subtype: its constructors write text tagged with the email type, mold
 * writes the same text as form, and the series actions listed at registration come from string!.
 * Its own path handling splits the address at the first "@" into a user and a host part, which a
 * path reads as a new string! or overwrites in place through string! change.
 */
#include "datatypes/email.h"

#include "datatypes/catalog.h"
#include "datatypes/datatype.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace email {

Cell* make_at(Cell* cell, const char* utf8, uint32_t length) {
    return string::text_at(cell, kTypeEmail, utf8, length);
}

Cell* push(const char* utf8, uint32_t length) {
    return string::text_push(kTypeEmail, utf8, length);
}

Cell* set_result(const char* utf8, uint32_t length) {
    return make_at(stack::arguments, utf8, length);
}

Cell* add_to_block(const Cell* block, const char* utf8, uint32_t length) {
    return string::text_add_to_block(block, kTypeEmail, utf8, length);
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t) {
    // Molded email has no delimiters: the text is written as form writes it, and the indent is
    // ignored.
    return string::form(value, string, options.part, limit);
}

// The words of an e-mail address's path: the parts before and after the "@".
constexpr catalog::Accessor kAccessors[] = {&words::Symbols::user, &words::Symbols::host};

Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options) {
    const uint8_t type = cell::type(element);
    if (type == kTypeInteger) return string::eval_path(parent, element, value, options);
    // An element that is neither an integer nor a word gets field 0 and so raises invalid-path.
    const int32_t field = type == kTypeWord ? catalog::accessor_index(kAccessors, element) : 0;
    const bool user = field == 1, host = field == 2;
    if (!user && !host)
        error::fire(error::script::invalid_path,
                    {options.path ? options.path : &none::value, element});
    const uint32_t length = string::length(parent);
    // Offsets count from the current position. Example: "abc@defg" at index 0 gives at = 3, so
    // user is 3 characters from w1, and host starts at w1 + 4 and runs 4. Without an "@" the whole
    // text is the user part.
    const int32_t at = string::find_char(parent, '@');
    const uint32_t m = at < 0 ? length : static_cast<uint32_t>(at);
    const uint32_t start = parent->w1 + (user ? 0 : (m < length ? m + 1 : length));
    // The host runs from its start to the tail, so it is empty when there is no "@".
    const uint32_t count = user ? m : parent->w1 + length - start;
    // Reading copies the part into a new string!, not an email!.
    if (!value) {
        const uint32_t node = series::copy_part(parent->w2, start, count);
        return stack::push(Cell{kTypeString, 0, node, 0});
    }
    // The part is replaced through string! change on a position of its own.
    Cell* target = stack::push(Cell{parent->header, start, parent->w2, 0});
    // Retyped so change works with string! rules on the email's own node; `part` limits the
    // replaced span to the old user or host text.
    cell::set_type(target, kTypeString);
    string::change(target, value, {.part = static_cast<int32_t>(count)});
    stack::pop(1);
    return value;
}

void register_actions() {
    namespace s = action::slot;
    action::Row row;
    row.set<s::mold>(mold).set<s::eval_path>(eval_path).inherit(
        {s::make,     s::reflect, s::to,   s::form, s::compare, s::append, s::at,      s::back,
         s::change,   s::clear,   s::copy, s::find, s::head,    s::head_q, s::index_q, s::insert,
         s::length_q, s::move,    s::next, s::pick, s::poke,    s::put,    s::remove,  s::reverse,
         s::select,   s::skip,    s::swap, s::tail, s::tail_q,  s::take,   s::modify});
    // string! is the parent the inherited slots come from; the accessors let the path words user
    // and host resolve to fields 1 and 2.
    datatype::register_({kTypeEmail, kTypeString, "email!", row.entries()});
    catalog::set_accessors(kTypeEmail, kAccessors);
}

} // namespace email
