#include "library/csv.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/dispatch.h"
#include "datatypes/form-mold.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime-core/data-stack.h"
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

// write-line output data delimiter quote-char quotable: appends to output the values of the
// block from its index, each formed and escaped, joined by the delimiter, then a line feed.
// A value's text has each quote character doubled, and is enclosed in quote characters when
// it held one or any character of quotable. A line of one empty value is written as two
// quote characters, so that it does not read as a blank line. Answers output. May collect
// (forming a value that is not a string, and the append).
Status write_line(const int32_t*) {
    Cell* output = stack::arguments;
    Cell* data = stack::arguments + 1;
    Cell* delimiter = stack::arguments + 2;
    const uint32_t quote = (stack::arguments + 3)->w2;
    Cell* quotable = stack::arguments + 4;
    Cell* base = stack::top;

    std::vector<uint32_t> between, line, text;
    line.reserve(256);
    text.reserve(64);
    if (cell::type(delimiter) == kTypeChar)
        between.push_back(delimiter->w2);
    else
        read_text(delimiter, between);

    Cell* formed = nullptr; // a scratch string for the values that are not strings
    const uint32_t count = memory::length_of(data->w2);
    for (uint32_t i = series::clamped_index(data); i < count; ++i) {
        if (i > series::clamped_index(data))
            line.insert(line.end(), between.begin(), between.end());
        text.clear();
        // The value is read after any allocation and held on the stack while it is formed:
        // a collection may move and renumber what a plain copy would keep.
        if (!formed && cell::type(memory::cells_of(data->w2) + i) != kTypeString)
            formed = string::make_at(stack::push_cell(), 16);
        const Cell* value = memory::cells_of(data->w2) + i;
        if (cell::type(value) == kTypeString) {
            read_text(value, text);
        } else {
            Cell* held = stack::push(*value);
            string::reset(formed);
            actions::form(held, formed, nullptr, form_mold::kNoLimit);
            stack::top = held;
            read_text(formed, text);
        }
        bool quoted = false;
        memory::Buffer* bits = memory::buffer(quotable->w2);
        for (uint32_t c : text)
            if (c == quote || bitset::has(bits, c)) {
                quoted = true;
                break;
            }
        if (quoted) line.push_back(quote);
        for (uint32_t c : text) {
            if (c == quote) line.push_back(quote);
            line.push_back(c);
        }
        if (quoted) line.push_back(quote);
    }
    if (line.empty() && count > series::clamped_index(data)) line.assign(2, quote);
    line.push_back('\n');
    string::append_chars(output, line.data(), static_cast<uint32_t>(line.size()));
    stack::top = base;
    return Status::normal;
}

// unquote field quote-char: each quote character of the field's text from its index is
// removed and the character after it kept as it is, so that a doubled quote character
// becomes one; in the string's own storage. Answers the field. Never collects.
Status unquote(const int32_t*) {
    Cell* field = stack::arguments;
    const uint32_t quote = (stack::arguments + 1)->w2;
    memory::Buffer* b = memory::buffer(field->w2);
    const uint32_t unit = b->unit();
    uint8_t* at = string::index_pointer(field);
    const uint32_t n = string::length(field);
    uint32_t written = 0;
    for (uint32_t i = 0; i < n; ++i, ++written) {
        uint32_t c = string::get_char(at + i * unit, unit);
        if (c == quote) {
            if (++i == n) break;
            c = string::get_char(at + i * unit, unit);
        }
        if (written != i) std::memcpy(at + written * unit, at + i * unit, unit);
    }
    b->tail -= (n - written) * unit;
    return Status::normal;
}

const routines::Routine kTable[] = {
    {"csv-write-line",
     "[\"Appends a block of values to a string as one CSV line\" output [string!] data [block!] "
     "delimiter [char! string!] quote-char [char!] quotable [bitset!] return: [string!]]",
     write_line},
    {"csv-unquote",
     "[\"Makes each doubled quote character of a field one, in place\" field [string!] "
     "quote-char [char!] return: [string!]]",
     unquote},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

} // namespace csv
