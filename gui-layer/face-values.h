// Reading faces and other language values from the GUI layer's C++: an object's field by its
// symbol, whether a value is a word of a symbol, a colour tuple, a string's UTF-16 text, and
// the symbol ids of a fixed list of field names made once per runtime.
//
// None of the readers collects, so the cells they answer stay valid while nothing allocates;
// the symbols they take are made beforehand (making a new symbol may collect).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "datatypes/object.h"
#include "runtime-core/cell.h"

namespace face_values {

// The value cell of an object's field, null when it has none or `object` is not an object:
// object::field by the field's symbol. Valid until the next allocation. Never collects.
using object::field;
// The same by the field's name. Never collects for a name whose symbol exists (making a new
// symbol may collect).
Cell* field_of(const Cell* object, const char* name);

// The value of a word in the context it is bound to (at its bound index, looked up while
// unresolved), null when it is unbound or has no value there. Never collects.
const Cell* word_value(const Cell* word);

// Whether a value is a word of any kind (word, lit-word, get-word, set-word) whose symbol is
// `symbol`'s without regard to case. Never collects.
bool word_is(const Cell* value, uint32_t symbol);

// A tuple's colour: R, G, B in bits 0-23 and, for four components or more, the transparency
// in bits 24-31 (three components are opaque). False for another value or a short tuple.
// Never collects.
bool color_of(const Cell* value, uint32_t& color);
// The other way: an opaque colour's R, G, B (bits 0-23) as a tuple of three components.
// Never collects.
Cell color_tuple(uint32_t rgb);

// The UTF-16 text of a string from its index (surrogate pairs above U+FFFF, line feeds kept).
// Never collects.
std::u16string utf16_of(const Cell* string);

// The symbol ids of a list of names, in its order. The first call in a runtime makes them
// (and may collect); later calls answer them without collecting. A new runtime, with a
// symbol table of its own, has them made again.
class Names {
public:
    explicit Names(std::span<const char* const> names) : names_(names) {}
    const uint32_t* ids();
    // Whether the ids are made and this runtime's (ids() then answers without collecting).
    // Never collects.
    bool current() const;

private:
    std::span<const char* const> names_;
    std::vector<uint32_t> ids_;
    uint32_t serial_ = 0; // the symbol table the ids were made in
};

} // namespace face_values
