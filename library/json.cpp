#include "library/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/float.h"
#include "datatypes/form-mold.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "library/text-out.h"
#include "loading/lexer.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/dtoa.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace json {

namespace {

using interp::Status;

int32_t hex_digit(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 'a' + 10);
    return -1;
}

// The four hexadecimal digits at i, or -1 when there are not four of them.
int32_t hex4(const Text& t, uint32_t i) {
    if (t.length - i < 4) return -1;
    int32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const int32_t d = hex_digit(t.at(i + k));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

uint32_t Text::at(uint32_t i) const {
    return string::get_char(units + i * unit, unit);
}

uint32_t read_char(const Text& t, uint32_t i, uint32_t& cp) {
    const uint32_t c1 = t.at(i++);
    if (c1 != '\\') {
        cp = c1;
        return i;
    }
    if (i == t.length) return 0;
    switch (const uint32_t c2 = t.at(i++)) {
    case '"':
    case '\\':
    case '/':
        cp = c2;
        return i;
    case 'b':
        cp = 8;
        return i;
    case 'f':
        cp = 12;
        return i;
    case 'n':
        cp = 10;
        return i;
    case 'r':
        cp = 13;
        return i;
    case 't':
        cp = 9;
        return i;
    case 'u': {
        const int32_t high = hex4(t, i);
        if (high < 0) return 0;
        i += 4;
        cp = static_cast<uint32_t>(high);
        if (high < 0xD800 || high > 0xDBFF) return i;
        // A high surrogate must be followed by the escape of a low one: the pair is one
        // character.
        if (t.length - i < 6 || t.at(i) != '\\' || t.at(i + 1) != 'u') return 0;
        const int32_t low = hex4(t, i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        cp = 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) +
             (static_cast<uint32_t>(low) - 0xDC00);
        return i + 6;
    }
    default:
        return 0;
    }
}

bool plain_name_symbol(const Text& t, uint32_t& symbol) {
    const auto letter = [](uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool plain = t.length > 0 && t.length <= 256;
    for (uint32_t i = 0; plain && i < t.length; ++i) {
        const uint32_t c = t.at(i);
        plain = letter(c) || c == '_' || (i > 0 && ((c >= '0' && c <= '9') || c == '-'));
    }
    if (!plain) return false;
    char name[256];
    for (uint32_t i = 0; i < t.length; ++i) name[i] = static_cast<char>(t.at(i));
    symbol = symbol::find_or_make(name, t.length);
    return true;
}

namespace {

bool has_backslash(const Text& t) {
    for (uint32_t i = 0; i < t.length; ++i)
        if (t.at(i) == '\\') return true;
    return false;
}

Text text_of(Cell* s) {
    memory::Buffer* b = memory::buffer(s->w2);
    const uint32_t length = string::length(s);
    return {string::index_pointer(s), b->unit(), length};
}

// unescape str: the escape sequences of the text from the index are replaced by the
// characters they stand for, in the string's own storage, which is widened first when a
// decoded character needs wider units. A bad escape raises script/invalid-data with the
// string. May collect (the widening).
Status unescape(const int32_t*) {
    Cell* s = stack::arguments;
    Text t = text_of(s);
    // Most strings hold no escape at all: they stay as they are.
    if (t.unit == 1 ? std::memchr(t.units, '\\', t.length) == nullptr : !has_backslash(t))
        return Status::normal;
    // First pass: check every escape and find the widest character to be written.
    uint32_t widest = 0;
    for (uint32_t i = 0; i < t.length;) {
        uint32_t cp = 0;
        i = read_char(t, i, cp);
        if (i == 0) error::fire(error::script::invalid_data, {s});
        if (cp > widest) widest = cp;
    }
    memory::Buffer* b = memory::buffer(s->w2);
    const uint32_t wanted = widest > 0xFFFF ? 4 : widest > 0xFF ? 2 : 1;
    if (wanted > b->unit()) {
        string::widen_to(b, b->unit(), wanted);
        t = text_of(s);
    }
    // Second pass: the decoded text is never longer than the text read, so it is written
    // over it from the start.
    b = memory::buffer(s->w2);
    uint8_t* out = const_cast<uint8_t*>(t.units);
    uint32_t written = 0;
    for (uint32_t i = 0; i < t.length; ++written) {
        uint32_t cp = 0;
        i = read_char(t, i, cp);
        uint8_t* at = out + written * t.unit;
        if (t.unit == 1) {
            at[0] = static_cast<uint8_t>(cp);
        } else if (t.unit == 2) {
            at[0] = static_cast<uint8_t>(cp);
            at[1] = static_cast<uint8_t>(cp >> 8);
        } else {
            for (uint32_t k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(cp >> (8 * k));
        }
    }
    b->tail = static_cast<uint32_t>(out + written * t.unit - b->at_head()) + b->head;
    return Status::normal;
}

// The characters written as they are: the codec's normal-chars.
using Normal = text_out::Charset;

// Writes a text as a JSON string: a double quote, the normal characters as they are, the
// others as their short escape (\" \\ \b \f \n \r \t) when they have one, else as \u and four
// upper-case hex digits (two such escapes, of the surrogate pair, above U+FFFF), then a double
// quote. The units are read before anything is allocated.
template <class U>
void write_json_units(text_out::Text& out, const U* t, uint32_t length, const Normal& normal) {
    out.ascii('"');
    const auto hex = [&out](uint32_t code) {
        static const char kDigits[] = "0123456789ABCDEF";
        const char escape[6] = {'\\',
                                'u',
                                kDigits[(code >> 12) & 15],
                                kDigits[(code >> 8) & 15],
                                kDigits[(code >> 4) & 15],
                                kDigits[code & 15]};
        out.ascii(escape, 6);
    };
    for (uint32_t i = 0; i < length;) {
        // A run of normal characters goes in at once.
        uint32_t run = i;
        while (run < length && normal.has(t[run])) ++run;
        if (run > i) {
            out.units(reinterpret_cast<const uint8_t*>(t + i), run - i, sizeof(U));
            i = run;
            continue;
        }
        const uint32_t c = t[i++];
        char short_escape = 0;
        switch (c) {
        case '"':
        case '\\':
            short_escape = static_cast<char>(c);
            break;
        case 8:
            short_escape = 'b';
            break;
        case 12:
            short_escape = 'f';
            break;
        case 10:
            short_escape = 'n';
            break;
        case 13:
            short_escape = 'r';
            break;
        case 9:
            short_escape = 't';
            break;
        default:
            break;
        }
        if (short_escape) {
            const char escape[2] = {'\\', short_escape};
            out.ascii(escape, 2);
        } else if (c <= 0xFFFF) {
            hex(c);
        } else {
            hex(0xD800 + ((c - 0x10000) >> 10));
            hex(0xDC00 + ((c - 0x10000) & 1023));
        }
    }
    out.ascii('"');
}

void write_json_text(text_out::Text& out, const Text& t, const Normal& normal) {
    switch (t.unit) {
    case 1:
        return write_json_units(out, t.units, t.length, normal);
    case 2:
        return write_json_units(out, reinterpret_cast<const uint16_t*>(t.units), t.length, normal);
    default:
        return write_json_units(out, reinterpret_cast<const uint32_t*>(t.units), t.length, normal);
    }
}

// A string's text from its index.
Text text_from_index(const Cell* s) {
    memory::Buffer* b = memory::buffer(s->w2);
    const uint32_t n = b->length();
    const auto index = static_cast<int32_t>(s->w1);
    const uint32_t from = index < 0 ? 0 : std::min(static_cast<uint32_t>(index), n);
    return {b->at_head() + size_t{from} * b->unit(), b->unit(), n - from};
}

// Writes a string, none, logic, integer, float or percent value as JSON text and answers true;
// answers false for any other value, writing nothing. A string is written by write_json_text
// from its index; a percent as the float it stands for (50% as 0.5); a float with all its
// digits, so that it reads back as the same number, and the non-finite ones, which JSON has no
// text for, as null. Never collects.
bool write_scalar_value(text_out::Text& out, const Cell* value, const Normal& normal) {
    switch (cell::type(value)) {
    case kTypeString:
        write_json_text(out, text_from_index(value), normal);
        return true;
    case kTypeNone:
        out.ascii("null", 4);
        return true;
    case kTypeLogic:
        if (logic::value_true(value))
            out.ascii("true", 4);
        else
            out.ascii("false", 5);
        return true;
    case kTypeInteger: {
        const char* digits = integer::to_decimal(integer::get(value));
        out.ascii(digits, static_cast<uint32_t>(std::strlen(digits)));
        return true;
    }
    case kTypePercent:
    case kTypeFloat: {
        const double d = float_::get(value);
        if (std::isnan(d - d)) {
            out.ascii("null", 4);
        } else {
            char digits[number_text::kFloatTextSize];
            const int n = number_text::form_float(d, 0, true, digits);
            out.ascii(digits, static_cast<uint32_t>(n));
        }
        return true;
    }
    default:
        return false;
    }
}

// write-scalar output value normal: write_scalar_value as a routine, answering whether it
// wrote. May collect (the append).
Status write_scalar(const int32_t*) {
    text_out::Text out;
    const bool wrote = write_scalar_value(out, stack::arguments + 1, Normal(stack::arguments + 2));
    out.append_to(stack::arguments);
    logic::make_at(stack::arguments, wrote);
    return Status::normal;
}

// The deepest nesting, and the most cells, that one nested value written by Items is made of:
// a deeper or larger value (or one that contains itself) is left to the caller, which writes
// its parts one by one.
constexpr int kNestedDepth = 64;
constexpr uint32_t kNestedCells = 1u << 16;

// Writes the items of a block, or the members of an object, each after a separator, while
// they are scalars or blocks and maps of them (within the depth and the cells above), into a
// text that then goes to the output at once. Pretty output (an indent string) puts each item
// on a line of its own, as deep as its level.
class Items {
public:
    // The cells are the routine's arguments: the indent (string! or none!) and the level
    // (integer!).
    Items(const Cell* normal, const Cell* indent, const Cell* level)
        : normal_(normal), indent_(indent),
          level_(integer::get(level) > 0 ? static_cast<uint32_t>(integer::get(level)) : 0),
          pretty_(cell::type(indent) == kTypeString) {}

    text_out::Text out;

    // Writes a member name as a JSON string: a string as it is, a word formed, any other key
    // molded. The key is copied first. May collect.
    void name(Cell key) {
        const uint8_t type = cell::type(&key);
        if (type == kTypeString) {
            write_json_text(out, text_from_index(&key), normal_);
            return;
        }
        Cell* base = stack::top;
        Cell* text = nullptr;
        if (type == kTypeWord || type == kTypeSetWord) {
            text = word::push_symbol_string(&key);
        } else {
            Cell* held = stack::push(key);
            text = string::make_at(stack::push_cell(), 16);
            if (traits::is_any_word(type))
                actions::form(held, text, nullptr, form_mold::kNoLimit);
            else
                actions::mold(held, text, action::MoldOptions{}, form_mold::kNoLimit, 0);
        }
        write_json_text(out, text_from_index(text), normal_);
        stack::top = base;
    }

    // Writes the value when it is a scalar or a block or map of such values, as an item at the
    // writer's level, and answers true; answers false, writing nothing, for any other. May
    // collect (the names).
    bool nested(const Cell& value) {
        const uint32_t mark = out.length();
        uint32_t budget = kNestedCells;
        if (write(value, kNestedDepth, level_, budget)) return true;
        out.truncate(mark);
        return false;
    }

    // The text of a string from its index, as it is.
    void text(const Cell* s) {
        const Text t = text_from_index(s);
        out.units(t.units, t.length, t.unit);
    }

    // A line break and the indentation of `level` levels (pretty output only).
    void new_line(uint32_t level) {
        out.ascii('\n');
        for (uint32_t i = 0; i < level; ++i) text(indent_);
    }

private:
    Normal normal_;
    const Cell* indent_;
    uint32_t level_;
    bool pretty_;

    // Writes the value: a collection is held on the data stack while its items are written
    // (a name may collect, and the node is read again after it).
    bool write(const Cell& value, int depth, uint32_t level, uint32_t& budget) {
        if (write_scalar_value(out, &value, normal_)) return true;
        const uint8_t type = cell::type(&value);
        if (type != kTypeBlock && type != kTypeMap) return false;
        Cell* held = stack::push(value);
        const bool wrote = write_collection(held, depth, level, budget);
        stack::top = held;
        return wrote;
    }

    bool write_collection(const Cell* value, int depth, uint32_t level, uint32_t& budget) {
        const bool map = cell::type(value) == kTypeMap;
        const uint32_t n = memory::length_of(value->w2);
        const uint32_t first = map ? 1 : series::clamped_index(value);
        const uint32_t cells = n > first ? n - first : 0;
        if (depth == 0 || cells > budget) return false;
        budget -= cells;
        if (map ? map::live_count(value) == 0 : first >= n) {
            out.ascii(map ? "{}" : "[]", 2);
            return true;
        }
        const uint32_t step = map ? 2 : 1;
        out.ascii(map ? '{' : '[');
        if (pretty_) new_line(level + 1);
        bool later = false;
        for (uint32_t i = map ? 0 : first; i < memory::length_of(value->w2); i += step) {
            if (map && memory::cells_of(value->w2)[i + 1].header == 0) continue;
            if (later) {
                out.ascii(',');
                if (pretty_) new_line(level + 1);
            }
            later = true;
            if (map) {
                name(memory::cells_of(value->w2)[i]);
                if (pretty_)
                    out.ascii(": ", 2);
                else
                    out.ascii(':');
            }
            const Cell item = memory::cells_of(value->w2)[map ? i + 1 : i];
            if (!write(item, depth - 1, level + 1, budget)) return false;
        }
        if (pretty_) new_line(level);
        out.ascii(map ? '}' : ']');
        return true;
    }
};

// Writes from the position in `items` each value while Items::nested takes it: `sep` before
// it (for members not before the block's first key), for members (`values` given) the name at
// the position and `name_sep`, then the value (for members the one at the same place in
// values). Leaves in output the position of the first value it does not take (what comes
// before that value written), or none at the tail. May collect.
void write_run(Cell* output, Cell* items, const Cell* values, const Cell* sep, const Cell* name_sep,
               const Cell* normal, const Cell* indent, const Cell* level) {
    Items writer(normal, indent, level);
    Cell stop{kTypeNone, 0, 0, 0};
    for (;;) {
        // The blocks are read again after every name, which may have collected.
        const uint32_t at = series::clamped_index(items);
        if (at >= memory::length_of(items->w2)) break;
        if (!values || at > 0) writer.text(sep);
        Cell item = memory::cells_of(items->w2)[at];
        bool has_value = true;
        if (values) {
            writer.name(item);
            writer.text(name_sep);
            has_value = at < memory::length_of(values->w2);
            if (has_value) item = memory::cells_of(values->w2)[at];
        }
        if (!has_value || !writer.nested(item)) {
            stop = *items;
            stop.w1 = at;
            break;
        }
        items->w1 = at + 1;
    }
    // The position is held where the collector sees it: appending the text may collect, and
    // a collection may give the block's node another number.
    GcRoot held(stop);
    writer.out.append_to(output);
    *output = held.cell();
}

// write-members output keys values sep name-sep normal indent level: writes the members of an
// object from the position in its keys (write_run); answers the position in keys of the first
// member whose value it does not take (its name written), or none at the tail. May collect.
Status write_members(const int32_t*) {
    Cell* a = stack::arguments;
    write_run(a, a + 1, a + 2, a + 3, a + 4, a + 5, a + 6, a + 7);
    return Status::normal;
}

// write-items output position sep normal indent level: writes the values of the block from
// the position, each after sep (write_run); answers the position of the first value it does
// not take (its separator written), or none at the tail. May collect.
Status write_items(const int32_t*) {
    Cell* a = stack::arguments;
    write_run(a, a + 1, nullptr, a + 2, nullptr, a + 3, a + 4, a + 5);
    return Status::normal;
}

// Makes the string cell the word a member name reads as when the name is plainly one
// (plain_name_symbol); answers false, leaving the cell, for any other name, which the caller
// then tells about the long way. May collect (a new symbol).
bool name_word(Cell* s) {
    uint32_t symbol = 0;
    if (!plain_name_symbol(text_of(s), symbol)) return false;
    *s = Cell{kTypeWord, context::global, symbol, word::kUnresolved};
    return true;
}

// Puts the value (a block as one value) into the block at the position, which moves past
// it. May collect.
void put_at(Cell* position, Cell* value) {
    // The usual case: the position is the tail of a block no object owns (nobody hears the
    // change), so the value goes straight after its last cell.
    memory::Buffer* b = memory::buffer(position->w2);
    if (position->w1 == b->length() && !(b->flags & memory::kFlagOwned)) {
        GcRoot held(*value);
        *memory::alloc_tail_cell(b) = held.cell();
        ++position->w1;
        return;
    }
    action::InsertOptions options;
    options.only = true;
    block::insert(position, value, options);
}

// emit-name position str: when the member name is plainly a word (see name_word), puts that
// word into the block at the position and answers the position after it; answers none for
// any other name, putting nothing. May collect (a new symbol, the insert).
Status emit_name(const int32_t*) {
    Cell* word = stack::push(stack::arguments[1]);
    if (!name_word(word)) {
        none::make_at(stack::arguments);
    } else {
        put_at(stack::arguments, word);
    }
    stack::top = word;
    return Status::normal;
}

// emit-number position str: puts the value the text of a JSON number (as the grammar matched
// it) reads as into the block at the position, answering the position after it. The value is
// the one transcode would give: an integer! when it fits, else a float!; a text the lexer
// refuses raises its syntax error. A sign and digits alone are read in place by the lexer's
// integer reader; any other text, or one beyond 32 bits, is scanned by the lexer. May collect.
Status emit_number(const int32_t*) {
    Cell* s = stack::arguments + 1;
    const Text t = text_of(s);
    int32_t error = 0;
    const int32_t value = integer::text_to_integer(t.units, t.length, t.unit, error);
    if (error == 0) {
        integer::make_at(s, value);
    } else {
        Cell* result = stack::push(Cell{kTypeNone, 0, 0, 0});
        lexer::ScanMode mode;
        mode.one = true;
        lexer::load_string(result, s, -1, mode, nullptr, nullptr, nullptr);
        *s = *result;
        stack::top = result;
    }
    put_at(stack::arguments, s);
    return Status::normal;
}

// emit position value: puts the value into the block at the position, and answers the
// position after it. May collect.
Status emit(const int32_t*) {
    put_at(stack::arguments, stack::arguments + 1);
    return Status::normal;
}

// push stack position: opens a collection: the position is kept on the stack (a block of
// positions), a new empty block is put into the block at the position, and the new block is
// the answer (the values of the collection go into it). May collect.
Status open_collection(const int32_t*) {
    Cell* stack_block = stack::arguments;
    Cell* position = stack::arguments + 1;
    block::append_copy(stack_block, position);
    Cell* inner = block::make_at(stack::push_cell(), 8);
    put_at(position, inner);
    *stack::arguments = *inner;
    stack::top = inner;
    return Status::normal;
}

// Takes the last position off the stack of a load into `out`; it must stand at a value of
// its block (a stack built by push).
void take_position(Cell* stack_block, Cell* out) {
    const uint32_t n = memory::length_of(stack_block->w2);
    const Cell* last = n > 0 ? memory::cells_of(stack_block->w2) + n - 1 : nullptr;
    if (!last || cell::type(last) != kTypeBlock || last->w1 >= memory::length_of(last->w2))
        error::fire(error::script::invalid_data, {stack_block});
    *out = *last;
    block::remove_last(stack_block);
}

// pop stack: closes an array: answers the position after its block, taken off the stack.
Status close_array(const int32_t*) {
    Cell* position = stack::push_cell();
    take_position(stack::arguments, position);
    ++position->w1;
    *stack::arguments = *position;
    stack::top = position;
    return Status::normal;
}

// pop-map stack: closes an object: the block of names and values at the position taken off
// the stack becomes a map, and the position after it is the answer. Member names are
// case-sensitive, as JSON has them: names that differ only in case are two keys of the map
// (put/case keeps them so too), and of a name that repeats exactly the last member stays, at
// its place (as make map! keeps a repeated key). May collect.
Status close_object(const int32_t*) {
    Cell* position = stack::push_cell();
    take_position(stack::arguments, position);
    Cell* members = stack::push(memory::cells_of(position->w2)[position->w1]);
    Cell* made = map::from_pairs(members, true);
    memory::cells_of(position->w2)[position->w1] = *made;
    ++position->w1;
    *stack::arguments = *position;
    stack::top = position;
    return Status::normal;
}

const routines::Routine kTable[] = {
    {"json-unescape",
     "[\"Replaces the escape sequences of JSON text by their characters, in place\" str "
     "[string!] return: [string!]]",
     unescape},
    {"json-write-scalar",
     "[\"Writes a string, number, logic value or none as JSON text, answering whether it did\" "
     "output [string!] value [any-type!] normal [bitset!] return: [logic!]]",
     write_scalar},
    {"json-write-members",
     "[\"Writes an object's members as JSON text up to the first whose value is neither a "
     "scalar nor a block or map of such values, answering the position of its name or none\" "
     "output [string!] keys [block!] values [block!] sep [string!] name-sep [string!] "
     "normal [bitset!] indent [string! none!] level [integer!] return: [block! none!]]",
     write_members},
    {"json-write-items",
     "[\"Writes the values of a block as JSON text, each after a separator, up to the first "
     "that is neither a scalar nor a block or map of such values, answering its position or "
     "none\" output [string!] position [block!] sep [string!] normal [bitset!] "
     "indent [string! none!] level [integer!] return: [block! none!]]",
     write_items},
    {"json-emit-name",
     "[\"Puts the word a plain member name reads as into a block at its position, answering "
     "the position after it, or none for another name\" position [block!] str [string!] "
     "return: [block! none!]]",
     emit_name},
    {"json-emit-number",
     "[\"Puts the number the text of a JSON number reads as into a block at its position, "
     "answering the position after it\" position [block!] str [string!] return: [block!]]",
     emit_number},
    {"json-open",
     "[\"Keeps a position on a stack and puts a new block there, answering the new block\" "
     "stack [block!] position [block!] return: [block!]]",
     open_collection},
    {"json-close",
     "[\"Takes a position off a stack, answering the position after it\" stack [block!] "
     "return: [block!]]",
     close_array},
    {"json-close-map",
     "[\"Takes a position off a stack and makes the block there a map, answering the position "
     "after it\" stack [block!] return: [block!]]",
     close_object},
    {"json-emit",
     "[\"Puts a value into a block at its position, answering the position after it\" "
     "position [block!] value [any-type!] return: [block!]]",
     emit},
    {"json-decode",
     "[\"Reads JSON text as the grammar of the json context does, answering a block of the "
     "value; or none for text that is not JSON, with the context's mark, last-lf and line-ct "
     "where the grammar leaves them; or false where the grammar raises an error\" "
     "input [string!] state [object!] return: [block! none! logic!]]",
     decode},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

} // namespace json
