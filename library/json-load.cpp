// The JSON decoder: what load-json reads text with. It reads the text as the grammar of the
// json context (library/json.zan) does, one value at a time from left to right, and gives the
// same values. Where the grammar fails, the decoder stops at the same place: the grammar
// never takes back what it read on its way to a failure (a failed alternative of a value
// never ends in a successful parse), so the place is where reading could go no further, and
// mark, last-lf and line-ct are what the grammar's rules had set by then: the line count and
// the place after each line feed that whitespace took, the place after each value and after
// each member name's colon.
//
// Where the grammar may raise an error, the decoder leaves the text to the grammar (load-json
// then runs it, which raises the error as it always did): a string whose escapes unescape
// refuses (a high surrogate not followed by the escape of a low one), and nesting deeper than
// kDeepest, on the way to the depth at which parse's rule stack runs out.
#include <algorithm>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "library/json.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "runtime-core/strtod.h"

namespace json {

namespace {

using interp::Status;

// The deepest nesting of arrays and objects the decoder reads itself. The grammar's parse
// engine holds about 26 cells of its rule stack for each level of a member's value after
// the first member (less for the others) and stops at 10,001 cells, past 380 levels; below
// 256 it never does.
constexpr uint32_t kDeepest = 256;

// The longest number text the lexer reads (a longer one is a syntax error, which the grammar
// takes as text that is not JSON).
constexpr uint32_t kLongestNumber = 312;

// How reading ends short of a value: at text that is not JSON, or where the grammar raises an
// error.
enum class Stop : uint8_t { refused, grammar };

// The values read so far of the arrays and objects being read, in a cell buffer that the
// collector follows; a finished collection takes its values off into a block or map of its own.
class Values {
public:
    Values() : node_(memory::alloc_cells(64)) {}

    uint32_t length() const { return memory::length_of(node_.node()); }
    // May collect.
    void push(const Cell& value) {
        memory::Buffer* b = memory::buffer(node_.node());
        if (!b->full()) {
            *reinterpret_cast<Cell*>(b->at_tail()) = value;
            b->tail += sizeof(Cell);
            return;
        }
        GcRoot held(value);
        *memory::alloc_tail_cell(b) = held.cell();
    }
    // Makes a block of the values from `start` on, which it replaces. May collect.
    void close_array(uint32_t start) {
        const uint32_t node = take_from(start);
        push(Cell{kTypeBlock, 0, node, 0});
    }
    // Makes a map of the names and values from `start` on, which it replaces. Names compare
    // with their case, as the grammar's pop-map has them: names that differ only in case are
    // two keys, and of a name that repeats exactly the last member stays, at its place.
    // May collect.
    void close_object(uint32_t start) {
        GcRoot pairs(take_from(start));
        Cell* made = stack::push_cell();
        made->header = kTypeNone;
        map::make_at(made, pairs.node(), 0, true);
        push(*made);
        stack::top = made;
    }
    // The values as a block (the decoder's result: the one value of the text). May collect.
    Cell block() { return Cell{kTypeBlock, 0, take_from(0), 0}; }

private:
    GcRoot node_;

    // A new cell buffer holding the values from `start` on, which are dropped. May collect.
    uint32_t take_from(uint32_t start) {
        const uint32_t n = length() - start;
        const uint32_t node = memory::alloc_cells(n > 0 ? n : 1);
        memory::Buffer* b = memory::buffer(node);
        memory::Buffer* from = memory::buffer(node_.node());
        std::memcpy(b->at_head(), from->cells() + start, size_t{n} * sizeof(Cell));
        b->tail = b->head + n * static_cast<uint32_t>(sizeof(Cell));
        from->tail = from->head + start * static_cast<uint32_t>(sizeof(Cell));
        return node;
    }
};

inline bool is_digit(uint32_t c) {
    return c - '0' < 10;
}

// The characters of the grammar's not-word-char set, which a member name read as a word may
// not hold (word-char is its complement; word-1st leaves out the digits and the apostrophe
// too).
bool not_word_char(uint32_t c) {
    switch (c) {
    case '/':
    case '\\':
    case '^':
    case ',':
    case '[':
    case ']':
    case '(':
    case ')':
    case '{':
    case '}':
    case '"':
    case '#':
    case '%':
    case '$':
    case '@':
    case ':':
    case ';':
    case '\n':
    case 0xA0:
    case ' ':
    case '\t':
    case '\r':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

// The reading of one text whose characters take units of type U from the head of the input's
// buffer. Positions are units from that head, as the grammar's positions in the input are.
template <class U> class Decoder {
public:
    Decoder(const Cell* input, uint32_t from, uint32_t end)
        : pos_(from), end_(end), mark_(from), last_lf_(from), input_(input) {}

    // Reads the text: its value, alone in the buffer of values. Throws Stop. May collect.
    void read() {
        value(0);
        if (pos_ != end_) throw Stop::refused;
    }

    Values values;
    uint32_t pos_, end_;
    uint32_t mark_, last_lf_;
    int32_t line_ = 1;

private:
    const Cell* input_;

    // The input's units: valid until the next allocation.
    const U* text() const {
        return reinterpret_cast<const U*>(memory::buffer(input_->w2)->at_head());
    }
    uint32_t peek() const { return pos_ < end_ ? text()[pos_] : 0xFFFFFFFF; }

    // ws*: spaces, tabs, carriage returns and line feeds; each line feed counts a line, and
    // last-lf and mark move after it.
    void skip_whitespace() {
        const U* t = text();
        uint32_t p = pos_;
        while (p < end_) {
            const uint32_t c = t[p];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p;
            } else if (c == '\n') {
                ++p;
                ++line_;
                last_lf_ = mark_ = p;
            } else {
                break;
            }
        }
        pos_ = p;
    }

    // Whether the text at the position is the ASCII word `w` (the literals are matched with
    // their case).
    bool at_word(const char* w, uint32_t n) const {
        if (end_ - pos_ < n) return false;
        const U* t = text() + pos_;
        for (uint32_t i = 0; i < n; ++i)
            if (t[i] != static_cast<U>(w[i])) return false;
        return true;
    }

    // json-value: a value, then mark, then whitespace.
    void value(uint32_t depth) {
        skip_whitespace();
        Cell v{};
        switch (peek()) {
        case 't':
            if (!at_word("true", 4)) throw Stop::refused;
            pos_ += 4;
            values.push(*logic::make_at(&v, true));
            break;
        case 'f':
            if (!at_word("false", 5)) throw Stop::refused;
            pos_ += 5;
            values.push(*logic::make_at(&v, false));
            break;
        case 'n':
            if (!at_word("null", 4)) throw Stop::refused;
            pos_ += 4;
            values.push(Cell{kTypeNone, 0, 0, 0});
            break;
        case '{':
            object(depth + 1);
            break;
        case '[':
            array(depth + 1);
            break;
        case '"': {
            const Span s = string_text();
            push_string(s);
            break;
        }
        default:
            number();
            break;
        }
        mark_ = pos_;
        skip_whitespace();
    }

    // json-array: "[", whitespace, values separated by commas (with whitespace around them),
    // "]".
    void array(uint32_t depth) {
        const uint32_t start = items(depth, ']', [&] { value(depth); });
        values.close_array(start);
    }

    // json-object: "{", whitespace, members (a name, whitespace, ":", a value) separated by
    // commas, "}".
    void object(uint32_t depth) {
        const uint32_t start = items(depth, '}', [&] {
            if (peek() != '"') throw Stop::refused;
            const Span name = string_text();
            skip_whitespace();
            if (peek() != ':') throw Stop::refused;
            ++pos_;
            mark_ = pos_;
            push_name(name);
            value(depth);
        });
        values.close_object(start);
    }

    // The opening character at the position, whitespace, then items (each read by `item`,
    // which leaves the whitespace after it read) separated by commas with whitespace after
    // them, up to the closing character. Answers where the collection's values start.
    template <class Item> uint32_t items(uint32_t depth, uint32_t close, Item item) {
        if (depth > kDeepest) throw Stop::grammar;
        ++pos_;
        skip_whitespace();
        const uint32_t start = values.length();
        if (peek() != close) {
            for (;;) {
                item();
                const uint32_t c = peek();
                if (c == close) break;
                if (c != ',') throw Stop::refused;
                ++pos_;
                skip_whitespace();
            }
        }
        ++pos_;
        return start;
    }

    // The text of a string between its quotes, what its characters need: the widest of them
    // and their count once the escapes are read.
    struct Span {
        uint32_t from, to;
        uint32_t widest, length;
        bool escapes;
    };

    // string-literal: a double quote, characters other than the double quote, the backslash
    // and the controls 0-31, or escapes (a backslash and one of "\/bfnrt, or u and four hex
    // digits), then a double quote; the position moves past it. Escapes that unescape refuses
    // are left to the grammar.
    Span string_text() {
        const U* t = text();
        Span s{pos_ + 1, 0, 0, 0, false};
        uint32_t p = s.from;
        uint32_t widest = 0;
        for (;;) {
            if (p == end_) throw Stop::refused;
            const uint32_t c = t[p];
            if (c == '"') break;
            if (c < 0x20) throw Stop::refused;
            if (c == '\\') {
                s.escapes = true;
                if (p + 1 == end_) throw Stop::refused;
                switch (t[p + 1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    p += 2;
                    continue;
                case 'u':
                    if (end_ - p < 6) throw Stop::refused;
                    for (uint32_t k = 2; k < 6; ++k) {
                        const uint32_t h = t[p + k];
                        if (!is_digit(h) && !((h | 0x20) >= 'a' && (h | 0x20) <= 'f'))
                            throw Stop::refused;
                    }
                    p += 6;
                    continue;
                default:
                    throw Stop::refused;
                }
            }
            if (c > widest) widest = c;
            ++p;
        }
        s.to = p;
        s.length = p - s.from;
        pos_ = p + 1;
        if (s.escapes) {
            // The characters the escapes stand for, as unescape reads them.
            const Text raw = raw_text(s);
            uint32_t n = 0;
            for (uint32_t i = 0; i < raw.length; ++n) {
                uint32_t cp = 0;
                i = read_char(raw, i, cp);
                if (i == 0) throw Stop::grammar;
                if (cp > widest) widest = cp;
            }
            s.length = n;
        }
        s.widest = widest;
        return s;
    }

    Text raw_text(const Span& s) const {
        return {reinterpret_cast<const uint8_t*>(text() + s.from), sizeof(U), s.to - s.from};
    }

    // A new string of the span's characters, its escapes read, pushed on the data stack.
    // May collect.
    Cell* make_string(const Span& s) {
        const uint32_t unit = s.widest > 0xFFFF ? 4 : s.widest > 0xFF ? 2 : 1;
        Cell* str = stack::push_cell();
        str->header = kTypeNone;
        const uint32_t node = memory::alloc_units(s.length > 0 ? s.length : 1, unit);
        memory::Buffer* b = memory::buffer(node);
        uint8_t* out = b->at_head();
        const U* t = text();
        if (!s.escapes && unit == sizeof(U)) {
            std::memcpy(out, t + s.from, size_t{s.length} * sizeof(U));
        } else if (!s.escapes) {
            for (uint32_t i = 0; i < s.length; ++i)
                string::set_char(out + size_t{i} * unit, unit, t[s.from + i]);
        } else {
            const Text raw = raw_text(s);
            uint32_t n = 0;
            for (uint32_t i = 0; i < raw.length; ++n) {
                uint32_t cp = 0;
                i = read_char(raw, i, cp);
                string::set_char(out + size_t{n} * unit, unit, cp);
            }
        }
        b->tail = b->head + s.length * unit;
        *str = Cell{kTypeString, 0, node, 0};
        return str;
    }

    // A string value. May collect.
    void push_string(const Span& s) {
        Cell* str = make_string(s);
        values.push(*str);
        stack::top = str;
    }

    // A member name: the word it reads as, else the string (property's emit of the name).
    // May collect.
    void push_name(const Span& s) {
        uint32_t symbol = 0;
        if (!s.escapes && plain_name_symbol(raw_text(s), symbol)) {
            values.push(Cell{kTypeWord, context::global, symbol, word::kUnresolved});
            return;
        }
        Cell* str = make_string(s);
        if (s.escapes) {
            const Text t{memory::buffer(str->w2)->at_head(), memory::buffer(str->w2)->unit(),
                         s.length};
            if (plain_name_symbol(t, symbol)) {
                values.push(Cell{kTypeWord, context::global, symbol, word::kUnresolved});
                stack::top = str;
                return;
            }
        }
        // Another name is a word when it has the form of one (word-1st, then word-chars) and
        // to word! takes it; else it stays a string.
        Cell* word = stack::push(Cell{kTypeNone, 0, 0, 0});
        if (word_form(str) && interp::try_call([&] { word::make(word, str, kTypeWord); }) &&
            cell::type(word) == kTypeWord) {
            values.push(*word);
        } else {
            values.push(*str);
        }
        stack::top = str;
    }

    // word-1st followed by any word-char.
    static bool word_form(const Cell* str) {
        memory::Buffer* b = memory::buffer(str->w2);
        const Text t{b->at_head(), b->unit(), b->length()};
        if (t.length == 0) return false;
        const uint32_t first = t.at(0);
        if (not_word_char(first) || is_digit(first) || first == '\'') return false;
        for (uint32_t i = 1; i < t.length; ++i)
            if (not_word_char(t.at(i))) return false;
        return true;
    }

    // numeric-literal: an optional minus, 0 or a digit 1-9 and digits, optionally "." and
    // digits, optionally e or E, a sign and digits; its value is the one the lexer reads for
    // its text: an integer! when it has neither fraction nor exponent and fits 32 bits, else
    // a float!. A text longer than the lexer reads is not JSON to the grammar.
    void number() {
        const U* t = text();
        const uint32_t from = pos_;
        uint32_t p = from;
        const auto at = [&](uint32_t i) -> uint32_t { return i < end_ ? t[i] : 0xFFFFFFFF; };
        bool negative = false;
        if (at(p) == '-') {
            negative = true;
            ++p;
        }
        if (!is_digit(at(p))) throw Stop::refused;
        int64_t magnitude = 0;
        const uint32_t digits = p;
        if (at(p) == '0') {
            ++p;
        } else {
            while (is_digit(at(p))) {
                if (p - digits < 10) magnitude = magnitude * 10 + (at(p) - '0');
                ++p;
            }
        }
        bool whole = true;
        if (at(p) == '.' && is_digit(at(p + 1))) {
            whole = false;
            p += 2;
            while (is_digit(at(p))) ++p;
        }
        if ((at(p) | 0x20) == 'e') {
            uint32_t q = p + 1;
            if (at(q) == '+' || at(q) == '-') ++q;
            if (is_digit(at(q))) {
                whole = false;
                while (is_digit(at(q))) ++q;
                p = q;
            }
        }
        const uint32_t length = p - from;
        Cell v{};
        if (whole && p - digits <= 10 &&
            magnitude <= (negative ? int64_t{2147483648} : int64_t{2147483647})) {
            integer::make_at(&v, static_cast<int32_t>(negative ? -magnitude : magnitude));
        } else {
            if (length > kLongestNumber) throw Stop::refused;
            uint8_t ascii[kLongestNumber];
            for (uint32_t i = 0; i < length; ++i) ascii[i] = static_cast<uint8_t>(t[from + i]);
            double d = 0;
            if (!number_text::parse_float(ascii, length, 0, d)) throw Stop::refused;
            float_::make_at(&v, d);
        }
        pos_ = p;
        values.push(v);
    }
};

// Sets a field of the decoder's context (the json context: mark, last-lf, line-ct). May
// collect (the symbol of the name, which exists).
void set_field(const Cell* state, const char* name, const Cell& value) {
    const uint32_t context = state->w1;
    const int32_t index = context::find_word(context, symbol::make(name), true);
    if (index < 0) return;
    if (Cell* slot = context::slot(context, index)) *slot = value;
}

template <class U> void read(Cell* input, const Cell* state, uint32_t from, uint32_t end) {
    Decoder<U> d(input, from, end);
    Stop stop = Stop::refused;
    bool stopped = false;
    try {
        d.read();
    } catch (Stop s) {
        stopped = true;
        stop = s;
    }
    if (stopped && stop == Stop::grammar) {
        logic::make_at(stack::arguments, false);
        return;
    }
    Cell position = *input;
    position.w1 = d.mark_;
    set_field(state, "mark", position);
    position.w1 = d.last_lf_;
    set_field(state, "last-lf", position);
    Cell line{};
    set_field(state, "line-ct", *integer::make_at(&line, d.line_));
    if (stopped) {
        none::make_at(stack::arguments);
        return;
    }
    *stack::arguments = d.values.block();
}

} // namespace

Status decode(const int32_t*) {
    Cell* input = stack::arguments;
    const Cell* state = stack::arguments + 1;
    memory::Buffer* b = memory::buffer(input->w2);
    const uint32_t end = b->length();
    const uint32_t from = std::min(series::clamped_index(input), end);
    // Positions count from the head, as the grammar's do.
    switch (b->unit()) {
    case 1:
        read<uint8_t>(input, state, from, end);
        break;
    case 2:
        read<uint16_t>(input, state, from, end);
        break;
    default:
        read<uint32_t>(input, state, from, end);
        break;
    }
    return Status::normal;
}

} // namespace json
