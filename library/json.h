// The JSON codec's routines. The grammar of library/json.zan reads JSON text with a few
// routines (json.cpp): unescape, which rewrites the escape sequences of a string's text in
// place, and those that put the values it reads into their blocks and maps; the encoder
// writes values through others. Start-up binds each to a json-... word, from which the codec's
// context takes it before unsetting that word.
//
// load-json reads text with the decoder routine (json-load.cpp), which gives what the grammar
// gives: the same values, the same refusals at the same place; where the grammar would raise
// an error, load-json runs the grammar, which raises it. The grammar stays the reference that
// tests run the decoder against.
#pragma once
#include <cstdint>
#include <span>

#include "evaluator/evaluator.h"
#include "runtime-core/cell.h"

namespace json {

// The rows of the routine table.
std::span<const routines::Routine> table();

// --- What the grammar's routines and the decoder share ---------------------------------------

// Characters from an address, one per unit of `unit` bytes (1, 2 or 4). The address lies in a
// series buffer: valid until the next allocation.
struct Text {
    const uint8_t* units;
    uint32_t unit, length;

    uint32_t at(uint32_t i) const;
};

// Reads the character at i of a JSON string's text, an escape sequence when it starts with a
// backslash (\" \\ \/ \b \f \n \r \t, \u and four hex digits; a high surrogate's escape must be
// followed by the escape of a low one, the pair being one character), into `cp`; answers the
// position after it, or 0 when the escape is bad (no character ends at 0).
uint32_t read_char(const Text& t, uint32_t i, uint32_t& cp);

// The symbol of a member name that is plainly a word: an ASCII letter or underscore, then ASCII
// letters, digits, hyphens and underscores, at most 256 of them (such a text always reads as
// that one word). Answers false, making nothing, for any other name. May collect (a new
// symbol): `t` is not valid afterwards.
bool plain_name_symbol(const Text& t, uint32_t& symbol);

// decode input state: the decoder routine (json-load.cpp).
interp::Status decode(const int32_t* refs);

} // namespace json
