/*
 * Implements the readers face-values.h declares: word values found through their bound context,
 * case-blind word tests, colour tuples packed into integers and back, and strings copied out as
 * UTF-16. It also keeps the GUI symbol table and the Names lists, each tagged with the symbol
 * table's serial so a new runtime has them made again.
 */
#include "gui-layer/face-values.h"

#include "datatypes/context.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace face_values {

const Cell* word_value(const Cell* word) {
    if (!word || word->w1 == 0) return nullptr;
    auto index = static_cast<int32_t>(word->w3);
    // A negative bound index marks the word unresolved, so its slot is looked up by symbol in the
    // bound context.
    if (index < 0) index = context::find_word(word->w1, word->w2, true);
    return context::slot(word->w1, index);
}

bool word_is(const Cell* v, uint32_t symbol) {
    return v && traits::is_any_word(cell::type(v)) &&
           symbol::resolve(v->w2) == symbol::resolve(symbol);
}

bool color_of(const Cell* v, uint32_t& color) {
    if (!v || cell::type(v) != kTypeTuple || tuple::length(v) < 3) return false;
    const uint8_t* b = tuple::bytes(v);
    // Component 0 goes in the low byte: the tuple 255.128.0 packs as 0x0080FF, and a fourth
    // component lands in bits 24-31.
    color = b[0] | (b[1] << 8) | (b[2] << 16);
    if (tuple::length(v) >= 4) color |= static_cast<uint32_t>(b[3]) << 24;
    return true;
}

Cell color_tuple(uint32_t rgb) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(rgb & 0xFF),
                              static_cast<uint8_t>((rgb >> 8) & 0xFF),
                              static_cast<uint8_t>((rgb >> 16) & 0xFF)};
    Cell t;
    tuple::make_at(&t, bytes, 3);
    return t;
}

std::u16string utf16_of(const Cell* string) {
    std::u16string out;
    if (!string || !series::is_any_string(cell::type(string))) return out;
    uint32_t count = 0, unit = 0;
    const uint8_t* at = series::units_from_index(string, count, unit);
    out.reserve(count);
    char16_t pair[2];
    for (uint32_t i = 0; i < count; ++i) {
        // A character above U+FFFF fills both units of `pair` (n is 2); any other fills one.
        const uint32_t n = unicode::encode_utf16_char(string::get_char(at + i * unit, unit), pair);
        out.append(pair, n);
    }
    return out;
}

Symbols symbols;

namespace {
uint32_t symbols_serial = 0; // the symbol table `symbols` was made in; 0 before any
} // namespace

const Symbols& made_symbols() {
    // A serial of 0 means never made; a differing serial means another runtime's table, so every
    // id is remade.
    if (symbols_serial == 0 || symbols_serial != symbol::serial()) {
#define ZAN_GUI_SYMBOL_MAKE(name, text) symbols.name = symbol::make(text);
        ZAN_GUI_SYMBOLS(ZAN_GUI_SYMBOL_MAKE)
#undef ZAN_GUI_SYMBOL_MAKE
        symbols_serial = symbol::serial();
    }
    return symbols;
}

bool Names::current() const {
    // Empty ids mean ids() has never run, whatever the serial holds.
    return !ids_.empty() && serial_ == symbol::serial();
}

const uint32_t* Names::ids() {
    if (!current()) {
        ids_.clear();
        for (const char* name : names_) ids_.push_back(symbol::make(name));
        serial_ = symbol::serial();
    }
    return ids_.data();
}

} // namespace face_values
