#include "library/converters.h"

#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "library/series-routines.h"
#include "runtime-core/data-stack.h"

namespace converters {

namespace {

// `to` starts from a copy of the datatype's value, which its conversion may make the result.
Cell prototype_of(uint32_t target) {
    Cell prototype{};
    datatype::make_at(&prototype, target);
    return prototype;
}

// The value that `to` is given, when the entry takes it: the frame's first cell becomes
// what `to` gives (made by the same conversion function), and true is answered.
bool convert(uint32_t target, bool takes) {
    if (!takes || series_routines::reference_only()) return false;
    Cell prototype = prototype_of(target);
    Cell* value = stack::arguments;
    *value = *datatype::function<action::slot::to>(target)(&prototype, value,
                                                           static_cast<int32_t>(target));
    return true;
}

// `to integer! value` for an integer!, a char! and a string that holds an integer: the cases
// that give a value without an error.
bool to_integer() {
    const Cell* value = stack::arguments;
    const uint8_t type = cell::type(value);
    if (type == kTypeInteger || type == kTypeChar) return convert(kTypeInteger, true);
    // A string's digits are read once: the conversion makes its integer as here.
    if (!series::is_any_string(type) || series_routines::reference_only()) return false;
    uint32_t length = 0, unit = 0;
    const uint8_t* text = series::units_from_index(value, length, unit);
    int32_t error = 0;
    const int32_t n = integer::text_to_integer(text, length, unit, error);
    if (error != 0) return false;
    Cell prototype = prototype_of(kTypeInteger);
    *stack::arguments = *integer::make_at(&prototype, n);
    return true;
}

// `to char! value` for an integer! or a char! that is a code point.
bool to_char() {
    const Cell* value = stack::arguments;
    const uint8_t type = cell::type(value);
    bool takes = false;
    if (type == kTypeInteger || type == kTypeChar) {
        const int32_t n = integer::get(value);
        takes = n >= 0 && static_cast<uint32_t>(n) <= char_::kMaxCodePoint;
    }
    return convert(kTypeChar, takes);
}

struct Converter {
    const char* name;
    compiled::Entry entry;
};

const Converter kConverters[] = {
    {"to-integer", to_integer},
    {"to-char", to_char},
};

} // namespace

void give_entries() {
    for (const Converter& c : kConverters) {
        Cell* word = stack::push_cell();
        word::make_at(symbol::make(c.name), word);
        const Cell* fn = context::get_word(word);
        if (cell::type(fn) == kTypeFunction) compiled::set_entry(fn, c.entry);
        stack::top = word;
    }
}

} // namespace converters
