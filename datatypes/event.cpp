/*
 * Implements event! values: a cell holds a type code, a field-block node or a backend record
 * number, and a flag word, and every field read goes through read_field. Type, flags and the
 * button and modifier fields come straight from the cell. Face, window, offset, picked and key
 * come from a made event's block and flag word, or from the installed native reader for backend
 * events. make parses a set-word spec into that layout, and eval_path and pick map words or
 * indexes to field numbers. Every function that compares symbols calls init_symbols first.
 */
#include "datatypes/event.h"

#include "datatypes/block.h"
#include "datatypes/catalog.h"
#include "datatypes/char.h"
#include "datatypes/compound.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

namespace event {

namespace {

// Indexed by type code minus one, so code 1 is down and code 35 is scroll; type_symbols holds
// their canonical symbols in the same order.
constexpr const char* kTypeNames[kTypeCount] = {
    "down",   "up",      "mid-down",  "mid-up",   "alt-down", "alt-up",  "aux-down",
    "aux-up", "click",   "dbl-click", "wheel",    "over",     "key",     "key-down",
    "key-up", "ime",     "focus",     "unfocus",  "enter",    "zoom",    "pan",
    "rotate", "two-tap", "press-tap", "select",   "change",   "menu",    "close",
    "move",   "resize",  "moving",    "resizing", "time",     "drawing", "scroll",
};
// The fields, which are also the words of an event's path.
using S = words::Symbols;
// Entry i is field i + 1 of the Field enum, which is why field_index returns the matching position
// plus one.
constexpr catalog::Accessor kFields[kFieldCount] = {
    &S::type,       &S::face,       &S::window, &S::offset,  &S::key,
    &S::picked,     &S::flags,      &S::away_q, &S::down_q,  &S::mid_down_q,
    &S::alt_down_q, &S::aux_down_q, &S::ctrl_q, &S::shift_q, &S::orientation,
};

// The flag words that `make` accepts, and the order in which `flags` lists the bits.
struct FlagWord {
    const char* name;
    uint32_t bit;
};
// Accepted by make only: command sets a bit here but has no entry in kListedFlags, so the flags
// field never shows it.
constexpr FlagWord kMakeFlags[] = {
    {"control", kFlagControl},  {"shift", kFlagShift},      {"alt", kFlagAlt},
    {"command", kFlagCommand},  {"away", kFlagAway},        {"down", kFlagDown},
    {"mid-down", kFlagMidDown}, {"alt-down", kFlagAltDown}, {"aux-down", kFlagAuxDown},
};
// The order of words in a flags block: an event with kFlagShift and kFlagDown set reads back as
// [down shift].
constexpr FlagWord kListedFlags[] = {
    {"away", kFlagAway},        {"down", kFlagDown},        {"mid-down", kFlagMidDown},
    {"alt-down", kFlagAltDown}, {"aux-down", kFlagAuxDown}, {"control", kFlagControl},
    {"shift", kFlagShift},      {"alt", kFlagAlt},
};

// Canonical symbols of the names above, made at registration.
uint32_t type_symbols[kTypeCount];
uint32_t field_symbols[kFieldCount];
uint32_t make_flag_symbols[std::size(kMakeFlags)];
uint32_t listed_flag_symbols[std::size(kListedFlags)];

// Installed by the GUI; while null, a native event's computed fields read as none.
NativeReader native_reader = nullptr;
bool symbols_made = false;

// The field block [face window offset picked] of a made event.
enum BlockField : uint32_t { kBlockFace, kBlockWindow, kBlockOffset, kBlockPicked, kBlockCells };

// Bit 16 separates script-made events, whose word 2 is a block node, from native ones, whose word
// 2 is a record number.
bool made(const Cell* event) {
    return (event->w3 & kMade) != 0;
}

bool is_word(const Cell* value) {
    const uint8_t t = cell::type(value);
    return t == kTypeWord || t == kTypeLitWord || t == kTypeGetWord || t == kTypeSetWord;
}

uint32_t canonical(const Cell* word) {
    return symbol::resolve(word->w2);
}

// The value of a word or get-word bound to a context, or the value itself when it is not
// such a word or its word has no value there. Never collects.
const Cell* resolved(const Cell* value) {
    const uint8_t t = cell::type(value);
    // Only a word or get-word with a context in word 1 is looked up; a lit-word such as 'click is
    // returned unchanged.
    if ((t != kTypeWord && t != kTypeGetWord) || value->w1 == 0) return value;
    int32_t index = static_cast<int32_t>(value->w3);
    // An unresolved index is looked up by name in the context; a negative answer keeps the word
    // itself.
    if (value->w3 == word::kUnresolved) index = context::find_word(value->w1, value->w2, true);
    if (index < 0) return value;
    const Cell* v = context::slot(value->w1, index);
    // An unset slot also falls back to the word, so `type: down` with down unset still reads as
    // the word down.
    if (!v || cell::type(v) == kTypeUnset) return value;
    return v;
}

// The type code of a word value; a word that names no type raises script/not-event-type.
uint32_t code_of_word(const Cell* word) {
    // Codes start at 1, so 0 is free to mean that no type has that name.
    const uint32_t code = type_code(canonical(word));
    if (code == 0) error::fire(error::script::not_event_type, {word});
    return code;
}

// A cell of a made event's field block, or null when it has none.
const Cell* block_cell(const Cell* event, BlockField field) {
    // Also null for a made event whose spec gave no block field; callers then fall back to
    // defaults.
    if (!made(event) || event->w2 == 0) return nullptr;
    return memory::buffer(event->w2)->cells() + field;
}

void write_word(uint32_t symbol_id, Cell* result) {
    // word::make_at may collect: build the word on the stack, then copy it to the result.
    Cell* w = word::push_new(symbol_id);
    *result = *w;
    stack::top = w;
}

// The flag words of the set bits, in their listing order, as a new block in `result`.
void write_flags(uint32_t flags, Cell* result) {
    // Each flag word is pushed, appended and dropped in turn while the block stays on the stack,
    // so the block is reachable during every allocation.
    Cell* list = block::push_new(8);
    for (size_t i = 0; i < std::size(kListedFlags); ++i) {
        if ((flags & kListedFlags[i].bit) == 0) continue;
        Cell* w = word::push_new(listed_flag_symbols[i]);
        block::append_copy(list, w);
        stack::top = w;
    }
    *result = *list;
    stack::top = list;
}

void write_made_field(const Cell* event, int32_t field, Cell* result) {
    switch (field) {
    case kFieldFace:
    case kFieldWindow:
    case kFieldOffset:
    case kFieldPicked: {
        const BlockField at = field == kFieldFace     ? kBlockFace
                              : field == kFieldWindow ? kBlockWindow
                              : field == kFieldOffset ? kBlockOffset
                                                      : kBlockPicked;
        if (const Cell* c = block_cell(event, at)) {
            *result = *c;
        } else if (field == kFieldOffset) {
            pair::make_at(result, 0, 0);
        } else if (field == kFieldPicked) {
            integer::make_at(result, 0);
        } else {
            none::make_at(result);
        }
        return;
    }
    case kFieldKey: {
        // A made event keeps its key as a code point in the low 16 bits of the flag word; 0 means
        // no key, so `key: #"a"` reads back as #"a" and an event without one reads none.
        const uint32_t cp = event->w3 & 0xFFFF;
        if (cp == 0) {
            none::make_at(result);
        } else {
            Cell* c = char_::push(cp);
            *result = *c;
            stack::pop(1);
        }
        return;
    }
    default:
        none::make_at(result);
    }
}

void mark_cell(Cell& cell) {
    // Only made events hold a node in word 2; a native event's word 2 is a record number and is
    // never marked.
    if ((cell.w3 & kMade) != 0 && cell.w2 != 0) collector::mark_node_cells(cell.w2);
}

} // namespace

const char* type_name(uint32_t code) {
    // Code 0, the type of an event made without one, also gives null.
    return code >= 1 && code <= kTypeCount ? kTypeNames[code - 1] : nullptr;
}

uint32_t type_code(uint32_t symbol_id) {
    init_symbols();
    const uint32_t s = symbol::resolve(symbol_id);
    for (uint32_t i = 0; i < kTypeCount; ++i)
        if (type_symbols[i] == s) return i + 1;
    return 0;
}

int32_t field_index(uint32_t symbol_id) {
    init_symbols();
    const uint32_t s = symbol::resolve(symbol_id);
    for (int32_t i = 0; i < kFieldCount; ++i)
        if (field_symbols[i] == s) return i + 1;
    return 0;
}

Cell* make_native(Cell* cell, uint32_t code, uint32_t record, uint32_t flags) {
    *cell = Cell{kTypeEvent, code, record, flags & ~kMade};
    return cell;
}

void set_native_reader(NativeReader reader) {
    native_reader = reader;
}

void read_field(const Cell* event, int32_t field, Cell* result) {
    init_symbols();
    const uint32_t flags = event->w3;
    switch (field) {
    // type_name's null check also guards the index into type_symbols, since word 1 may be 0.
    case kFieldType: {
        // An event made without a type, or a code out of range, has no type word.
        if (const char* name = type_name(event->w1); name != nullptr)
            write_word(type_symbols[event->w1 - 1], result);
        else
            none::make_at(result);
        return;
    }
    case kFieldFlags:
        write_flags(flags, result);
        return;
    case kFieldAway:
        logic::make_at(result, (flags & kFlagAway) != 0);
        return;
    case kFieldDown:
        logic::make_at(result, (flags & kFlagDown) != 0);
        return;
    case kFieldMidDown:
        logic::make_at(result, (flags & kFlagMidDown) != 0);
        return;
    case kFieldAltDown:
        logic::make_at(result, (flags & kFlagAltDown) != 0);
        return;
    case kFieldAuxDown:
        logic::make_at(result, (flags & kFlagAuxDown) != 0);
        return;
    case kFieldCtrl:
        logic::make_at(result, (flags & kFlagControl) != 0);
        return;
    case kFieldShift:
        logic::make_at(result, (flags & kFlagShift) != 0);
        return;
    default:
        break;
    }
    if (made(event)) {
        write_made_field(event, field, result);
    } else if (native_reader) {
        // The reader gets a copy because result may be the event's own cell and the reader may
        // collect or run user code while writing it.
        const Cell copy = *event;
        native_reader(&copy, field, result);
    } else {
        none::make_at(result);
    }
}

Cell* make(Cell* prototype, Cell* spec, int32_t) {
    init_symbols();
    // kMade is set from the start; key and flag bits are ORed into it as the spec is read.
    uint32_t code = 0, flags = kMade;
    Cell fields[kBlockCells];
    pair::make_at(&fields[kBlockOffset], 0, 0);
    integer::make_at(&fields[kBlockPicked], 0);
    none::make_at(&fields[kBlockFace]);
    none::make_at(&fields[kBlockWindow]);
    bool any_field = false;
    if (cell::type(spec) == kTypeBlock) {
        const int32_t n = block::length_from_index(spec);
        const uint32_t head = series::clamped_index(spec);
        // The spec is read in set-word and value pairs from its current index; a trailing odd
        // element is ignored, and pairs whose key is not a set-word are skipped.
        for (int32_t k = 0; k + 1 < n; k += 2) {
            // Reading the spec allocates nothing: its cells stay where they are.
            const Cell* key = block::cell_at(spec, head + static_cast<uint32_t>(k));
            // Values are resolved first, so `face: my-face` stores the object that my-face refers
            // to.
            const Cell* value = resolved(block::cell_at(spec, head + static_cast<uint32_t>(k) + 1));
            if (cell::type(key) != kTypeSetWord) continue;
            const uint32_t name = canonical(key);
            const uint8_t t = cell::type(value);
            // Each field symbol sits at its field number minus one; a type value that is not a
            // word or lit-word leaves the code as it was.
            if (name == field_symbols[kFieldType - 1]) {
                if (t == kTypeWord || t == kTypeLitWord) code = code_of_word(value);
            } else if (name == field_symbols[kFieldKey - 1]) {
                if (t == kTypeChar) flags |= value->w2 & 0xFFFF;
            } else if (name == field_symbols[kFieldFlags - 1]) {
                if (t != kTypeBlock) continue;
                const int32_t m = block::length_from_index(value);
                const uint32_t from = series::clamped_index(value);
                for (int32_t j = 0; j < m; ++j) {
                    const Cell* w = block::cell_at(value, from + static_cast<uint32_t>(j));
                    if (!is_word(w)) continue;
                    // Words not in kMakeFlags are ignored; [shift down] sets kFlagShift and
                    // kFlagDown.
                    for (size_t f = 0; f < std::size(kMakeFlags); ++f)
                        if (make_flag_symbols[f] == canonical(w)) flags |= kMakeFlags[f].bit;
                }
            } else if (name == field_symbols[kFieldFace - 1] ||
                       name == field_symbols[kFieldWindow - 1]) {
                if (t != kTypeObject) continue;
                // A value of the wrong type skips the pair; a later pair for the same field
                // replaces an earlier one.
                fields[name == field_symbols[kFieldFace - 1] ? kBlockFace : kBlockWindow] = *value;
                any_field = true;
            } else if (name == field_symbols[kFieldOffset - 1]) {
                if (t != kTypePair && t != kTypePoint2D) continue;
                fields[kBlockOffset] = *value;
                any_field = true;
            } else if (name == field_symbols[kFieldPicked - 1]) {
                if (t != kTypeInteger) continue;
                fields[kBlockPicked] = *value;
                any_field = true;
            }
        }
    }
    // With no block field given, the event keeps node 0 and reads the same defaults through
    // write_made_field.
    uint32_t node = 0;
    if (any_field) {
        // The values go on the data stack before the block is made, so that a collection
        // while it is made finds them.
        Cell* first = stack::push(fields[0]);
        for (uint32_t i = 1; i < kBlockCells; ++i) stack::push(fields[i]);
        Cell* list = block::push_new(kBlockCells);
        for (uint32_t i = 0; i < kBlockCells; ++i) block::append_copy(list, first + i);
        node = list->w2;
        stack::top = first;
    }
    *prototype = Cell{kTypeEvent, code, node, flags};
    return prototype;
}

int32_t form(Cell*, Cell* string, Cell*, int32_t limit) {
    string::concatenate_cstring(string, "event");
    // "event" is five characters, so five are taken from the limit.
    return limit - 5;
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t) {
    return form(value, string, options.part, limit);
}

int32_t compare(Cell*, Cell* other, int32_t op) {
    // Any event equals any other under the listed operations, whatever its fields; other
    // operations and non-event operands are not comparable.
    if (cell::type(other) != kTypeEvent) return action::kNotComparable;
    switch (op) {
    case 0:
    case 1:
    case 2:
    case 7:
    case 8:
    case 9:
    case 12:
        return 0;
    default:
        return action::kNotComparable;
    }
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options) {
    const Cell* path = options.path ? options.path : &none::value;
    const int32_t field = cell::type(element) == kTypeWord ? field_index(element->w2) : 0;
    if (value) {
        if (field != kFieldType) error::fire(error::script::bad_path_set, {path, element});
        if (cell::type(value) != kTypeWord && cell::type(value) != kTypeLitWord)
            error::fire(error::script::bad_path_set, {path, value});
        // Setting type replaces only the code; the node or record number and the flags stay.
        parent->w1 = code_of_word(value);
        // The owner is told of the change so that the value holding this event sees the new code.
        compound::tell_owner(options.grand_parent, parent, options.position);
        return value;
    }
    if (field == 0) compound::invalid_path(options.path, element);
    Cell* result = stack::push_cell();
    read_field(parent, field, result);
    return result;
}

Cell* pick(Cell* series, int32_t index, Cell* index_value) {
    Cell position;
    const Cell* selector = compound::selector(index, index_value, position);
    int32_t field = 0;
    if (is_word(selector)) {
        field = field_index(selector->w2);
        if (field == 0) error::fire(error::script::cannot_use, {selector, series});
    } else if (cell::type(selector) == kTypeInteger) {
        field = integer::get(selector);
        // Integers index fields directly: 7 picks flags, and 16 is out of range.
        if (field < 1 || field > kFieldCount) compound::out_of_range(selector);
    } else {
        compound::out_of_range(selector);
    }
    // The result replaces the event in its cell: read from a copy.
    const Cell event = *series;
    // read_field writes into the cell the event occupies, so it reads from a local copy.
    read_field(&event, field, series);
    return series;
}

void init_symbols() {
    // After the first run this returns at once, so calling it from every entry costs only the
    // check.
    if (symbols_made) return;
    for (uint32_t i = 0; i < kTypeCount; ++i)
        type_symbols[i] = symbol::resolve(symbol::make(kTypeNames[i]));
    for (int32_t i = 0; i < kFieldCount; ++i)
        field_symbols[i] = symbol::resolve(words::symbol.*kFields[i]);
    for (size_t i = 0; i < std::size(kMakeFlags); ++i)
        make_flag_symbols[i] = symbol::resolve(symbol::make(kMakeFlags[i].name));
    for (size_t i = 0; i < std::size(kListedFlags); ++i)
        listed_flag_symbols[i] = symbol::resolve(symbol::make(kListedFlags[i].name));
    symbols_made = true;
}

void register_actions() {
    namespace s = action::slot;
    action::Row row;
    row.set<s::make>(make)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::eval_path>(eval_path)
        .set<s::compare>(compare)
        .set<s::pick>(pick);
    // The marker keeps a made event's field block alive through collections.
    collector::set_type_marker(kTypeEvent, mark_cell);
    datatype::register_({kTypeEvent, 0, "event!", row.entries()});
    catalog::set_accessors(kTypeEvent, kFields);
}

} // namespace event
