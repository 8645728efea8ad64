// The catalogue of the system as language data. `system/catalog/errors`, the error
// catalogue, is an object of ten category objects built at start-up from the table of
// error-ids.h. Each category object has the
// fields `code` (its base code), `type` (its title) and one field per id holding the id's
// message template (a string, a block of strings and argument words, or none).
//
// Scripts may read the catalogue and add ids to a category; error! make and form look it up
// through `system` every time, so such additions count.
//
// `system/catalog/accessors` lists, for each datatype whose values take words in paths
// (date/year, pair/x), its datatype word and a block of those words: the table that the
// type's path access itself reads, handed over at its registration.
#pragma once
#include <cstdint>
#include <span>

#include "datatypes/words.h"
#include "runtime-core/cell.h"

namespace error {
struct Code;
}

namespace catalog {

// Makes the catalogue object, pushed on the data stack. Needs the global context and the
// object! and string! types. May collect.
Cell* make_errors();

// The catalogue object now in system/catalog/errors, or null when that is not an object.
const Cell* errors();
// The category object at a position of the catalogue, or null.
const Cell* category(uint32_t position);
// The category's field position of the word's symbol (canonical comparison), or -1; the same
// in the catalogue for a category word.
int32_t id_position(const Cell* category, const Cell* word);
int32_t category_position(const Cell* word);

// The table's own names (runtime-core/error-ids.h): a category's word by position and an id's
// word by code, null beyond the table.
const char* category_name(uint32_t category);
const char* id_name(error::Code code);

// A word of a type's path access, as a member of the runtime's common symbols.
using Accessor = uint32_t words::Symbols::*;
// Registers a type's accessor words, in the order of its path access (the table lives as
// long as the program). A type registered once the catalogue exists (event!) gets its entry
// in system/catalog/accessors at once. May collect.
void set_accessors(uint32_t type, std::span<const Accessor> words);
// The 1-based position in the table of the word's symbol (canonical comparison), 0 when the
// table lacks it. Never collects.
int32_t accessor_index(std::span<const Accessor> words, const Cell* word);
// Makes the block of system/catalog/accessors from the types registered so far, pushed on the
// data stack. May collect.
Cell* make_accessors();

} // namespace catalog
