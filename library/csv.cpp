#include "library/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/dispatch.h"
#include "datatypes/form-mold.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "library/text-out.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

namespace csv {

namespace {

using interp::Status;

// Appends the characters of a string from its index to `out`. Never collects.
void read_text(const Cell* string_cell, std::vector<uint32_t>& out) {
    Cell copy = *string_cell;
    Cell* s = &copy;
    const uint32_t unit = memory::buffer(s->w2)->unit();
    const uint8_t* at = string::index_pointer(s);
    for (uint32_t i = 0, n = string::length(s); i < n; ++i)
        out.push_back(string::get_char(at + i * unit, unit));
}

// The units of a text from an index on; valid until the next allocation.
struct Units {
    const uint8_t* at;
    uint32_t unit, length;

    // The scans read every character: a one-byte unit is read in line.
    uint32_t operator[](uint32_t i) const {
        return unit == 1 ? at[i] : string::get_char(at + i * unit, unit);
    }
};

Units units_of(const Cell* text) {
    Units u{};
    u.at = series::units_from_index(text, u.length, u.unit);
    return u;
}

// A delimiter's characters, read from a char! or a string!.
struct Delimiter {
    std::vector<uint32_t> chars;

    explicit Delimiter(const Cell* value) {
        if (cell::type(value) == kTypeChar)
            chars.push_back(value->w2);
        else
            read_text(value, chars);
    }
    uint32_t size() const { return static_cast<uint32_t>(chars.size()); }
    // Whether the delimiter stands at i.
    bool at(const Units& t, uint32_t i) const {
        if (chars.size() == 1) return i < t.length && t[i] == chars[0];
        if (t.length - i < chars.size()) return false;
        for (uint32_t k = 0; k < chars.size(); ++k)
            if (t[i + k] != chars[k]) return false;
        return true;
    }
};

// Writes records as CSV lines into a text: each value formed and escaped, joined by the
// delimiter, then a line feed. A value's text has each quote character doubled, and is
// enclosed in quote characters when it held one or any character of the quotable set. A
// record of one empty value is written as two quote characters, so that it does not read as
// a blank line.
struct Writer {
    const Cell* delimiter; // a char! or string! on the data stack
    uint32_t quote;
    text_out::Charset quotable; // a bitset! on the data stack
    Cell* formed = nullptr;     // a scratch string for the values that are not strings
    text_out::Text line;        // what was written

    Writer(const Cell* delimiter_value, uint32_t quote_char, const Cell* quotable_set)
        : delimiter(delimiter_value), quote(quote_char), quotable(quotable_set) {}

    // Appends the line of the values of the block (a data-stack cell) from its index. May
    // collect (forming a value that is not a string).
    void record(const Cell* data) {
        const uint32_t first = series::clamped_index(data);
        const uint32_t count = memory::length_of(data->w2);
        const uint32_t start = line.length();
        for (uint32_t i = first; i < count; ++i) {
            if (i > first) {
                if (cell::type(delimiter) == kTypeChar) {
                    line.put(delimiter->w2);
                } else {
                    const Units d = units_of(delimiter);
                    line.units(d.at, d.length, d.unit);
                }
            }
            // The value is read after any allocation and held on the stack while it is
            // formed: a collection may move and renumber what a plain copy would keep.
            const Cell* value = memory::cells_of(data->w2) + i;
            if (cell::type(value) != kTypeString) {
                if (!formed) formed = string::make_at(stack::push_cell(), 16);
                Cell* held = stack::push(memory::cells_of(data->w2)[i]);
                string::reset(formed);
                actions::form(held, formed, nullptr, form_mold::kNoLimit);
                stack::top = held;
                value = formed;
            }
            escaped(units_of(value));
        }
        if (line.length() == start && count > first) {
            line.put(quote);
            line.put(quote);
        }
        line.ascii('\n');
    }

    // A value's text: as it is, or quoted with each quote character doubled.
    void escaped(const Units& t) {
        bool quoted = false;
        for (uint32_t i = 0; i < t.length && !quoted; ++i) {
            const uint32_t c = t[i];
            quoted = c == quote || quotable.has(c);
        }
        if (!quoted) return line.units(t.at, t.length, t.unit);
        line.put(quote);
        for (uint32_t i = 0; i < t.length;) {
            uint32_t run = i;
            while (run < t.length && t[run] != quote) ++run;
            // The run, with the quote character after it written twice.
            if (run < t.length) ++run;
            line.units(t.at + size_t{i} * t.unit, run - i, t.unit);
            if (t[run - 1] == quote) line.put(quote);
            i = run;
        }
        line.put(quote);
    }

    // Appends what was written to the string. May collect.
    void flush(const Cell* output) {
        line.append_to(output);
        line.clear();
    }
};

// write-line output data delimiter quote-char quotable: appends to output the line of the
// values of the block from its index (see Writer). Answers output. May collect.
Status write_line(const int32_t*) {
    Cell* base = stack::top;
    Writer writer(stack::arguments + 2, (stack::arguments + 3)->w2, stack::arguments + 4);
    writer.record(stack::arguments + 1);
    writer.flush(stack::arguments);
    stack::top = base;
    return Status::normal;
}

// write-lines output data length delimiter quote-char quotable: appends to output the line
// of each record of the data from its index (see Writer), up to the first that is not a
// block! of `length` values from its index; answers the data at that record (at its tail
// when every record was written), which the caller takes as the values it did not write.
// The lines are appended at once, so that the output grows once. May collect.
Status write_lines(const int32_t*) {
    Cell* output = stack::arguments;
    Cell* data = stack::arguments + 1;
    const auto length = static_cast<int64_t>(static_cast<int32_t>((stack::arguments + 2)->w2));
    Cell* base = stack::top;
    Writer writer(stack::arguments + 3, (stack::arguments + 4)->w2, stack::arguments + 5);
    Cell* record = stack::push_cell();
    uint32_t i = series::clamped_index(data);
    for (; i < memory::length_of(data->w2); ++i) {
        *record = memory::cells_of(data->w2)[i];
        if (cell::type(record) != kTypeBlock) break;
        const uint32_t n = memory::length_of(record->w2);
        if (static_cast<int64_t>(n - std::min(n, series::clamped_index(record))) != length) break;
        writer.record(record);
    }
    writer.flush(output);
    data->w1 = i;
    *stack::arguments = *data;
    stack::top = base;
    return Status::normal;
}

// Makes each doubled quote character of the string's text from its index one, in the
// string's own storage: each quote character is dropped and the character after it kept.
// Never collects.
void unquote_in_place(Cell* field, uint32_t quote) {
    memory::Buffer* b = memory::buffer(field->w2);
    const uint32_t unit = b->unit();
    uint8_t* at = string::index_pointer(field);
    const uint32_t n = string::length(field);
    uint32_t written = 0;
    for (uint32_t i = 0; i < n; ++i, ++written) {
        if (string::get_char(at + i * unit, unit) == quote && ++i == n) break;
        if (written != i) std::memcpy(at + written * unit, at + i * unit, unit);
    }
    b->tail -= (n - written) * unit;
}

// unquote field quote-char: the field with each doubled quote character made one (see
// unquote_in_place). Answers the field. Never collects.
Status unquote(const int32_t*) {
    unquote_in_place(stack::arguments, (stack::arguments + 1)->w2);
    return Status::normal;
}

// split-line line text delimiter quote-char: reads the fields of one line of the text from
// its index, as the codec's field rules read them, and appends each (a new string) to the
// line block; answers the text at the end of the line's fields: at its line end or the tail.
// A field that starts with a quote character and ends with an undoubled one just before a
// delimiter, a line end or the tail is quoted: its text between the quotes, each doubled
// quote character made one. Any other field runs to the next delimiter or line end as it
// stands. May collect (the strings and the appends).
Status split_line(const int32_t*) {
    Cell* line = stack::arguments;
    Cell* text = stack::arguments + 1;
    Cell* delimiter_cell = stack::arguments + 2;
    const uint32_t quote = (stack::arguments + 3)->w2;
    const Delimiter delimiter(delimiter_cell);
    if (delimiter.size() == 0) error::fire(error::script::invalid_arg, {delimiter_cell});

    const uint32_t start = series::clamped_index(text);
    Cell* field = stack::push(Cell{kTypeNone, 0, 0, 0});
    const auto line_end = [](uint32_t c) { return c == '\n' || c == '\r'; };
    uint32_t p = 0;
    for (;;) {
        // Unit addresses are taken anew for each field: the appends may move the text.
        const Units t = units_of(text);
        uint32_t from = p, to = p;
        bool quoted = false;
        if (p < t.length && t[p] == quote) {
            uint32_t j = p + 1;
            for (;;) {
                while (j < t.length && t[j] != quote) ++j;
                if (j + 1 < t.length && t[j + 1] == quote)
                    j += 2;
                else
                    break;
            }
            const uint32_t after = j + 1;
            quoted =
                j < t.length && (after == t.length || line_end(t[after]) || delimiter.at(t, after));
            if (quoted) {
                from = p + 1;
                to = j;
                p = after;
            }
        }
        if (!quoted) {
            while (p < t.length && !line_end(t[p]) && !delimiter.at(t, p)) ++p;
            to = p;
        }
        *field = Cell{kTypeString, 0, series::copy_part(text->w2, start + from, to - from), 0};
        if (quoted) unquote_in_place(field, quote);
        block::append_copy(line, field);
        const Units after = units_of(text);
        if (!delimiter.at(after, p)) break;
        p += delimiter.size();
    }
    text->w1 = start + p;
    *stack::arguments = *text;
    stack::top = field;
    return Status::normal;
}

const routines::Routine kTable[] = {
    {"csv-write-line",
     "[\"Appends a block of values to a string as one CSV line\" output [string!] data [block!] "
     "delimiter [char! string!] quote-char [char!] quotable [bitset!] return: [string!]]",
     write_line},
    {"csv-write-lines",
     "[\"Appends CSV lines for the records of a block up to the first that is not a block of "
     "the given length, answering the block at that record\" output [string!] data [block!] "
     "length [integer!] delimiter [char! string!] quote-char [char!] quotable [bitset!] "
     "return: [block!]]",
     write_lines},
    {"csv-unquote",
     "[\"Makes each doubled quote character of a field one, in place\" field [string!] "
     "quote-char [char!] return: [string!]]",
     unquote},
    {"csv-split-line",
     "[\"Appends the fields of a CSV line to a block, answering the text at the line's end\" "
     "line [block!] text [string!] delimiter [char! string!] quote-char [char!] "
     "return: [string!]]",
     split_line},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

} // namespace csv
