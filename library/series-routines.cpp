#include "library/series-routines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/dispatch.h"
#include "datatypes/form-mold.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime-core/case.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace series_routines {

namespace {

using interp::Status;
using memory::Buffer;
namespace s = action::slot;

// -1 unread, 0 natives on, 1 reference only.
int reference_state = -1;

using stack::arg;

bool truthy(const Cell* c) {
    const uint8_t t = cell::type(c);
    return !(t == kTypeNone || (t == kTypeLogic && c->w1 == 0));
}

// Evaluates the reference block in the routine's place and answers with its value; a
// return, exit, break or continue in it goes on as the routine's status. May collect and run
// user code.
Status by_reference(const Cell* block) {
    Cell* const top = stack::top;
    const Status status = interp::eval_block(block);
    if (status != Status::normal) return status;
    stack::set_last(stack::top[-1]);
    stack::top = top;
    return Status::normal;
}

// Whether the native paths may be taken: not when every case is to go to the reference,
// nor while a tracer watches, which is to see the evaluation of the Zan code.
bool native() {
    return !reference_only() && !interp::tracing;
}

// The owner of a series hears of each change in place: such a series is left to the
// reference, whose actions tell it.
bool owned(const Cell* series) {
    return (memory::buffer(series->w2)->flags & memory::kFlagOwned) != 0;
}

// The places of the matches in a text from `from` to `stop`, each found after the end of the
// one before; the searches the delimiters and patterns below share. Never collect.
// One byte `byte` in a text of one byte a character.
void find_bytes(const uint8_t* head, uint32_t from, uint32_t stop, uint32_t byte,
                std::vector<uint32_t>& places) {
    while (from < stop) {
        const void* hit = std::memchr(head + from, static_cast<int>(byte), stop - from);
        if (!hit) break;
        const auto at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - head);
        places.push_back(at);
        from = at + 1;
    }
}
// A character whose upper-case form is `upper`.
void find_folded(const uint8_t* head, uint32_t unit, uint32_t from, uint32_t stop, uint32_t upper,
                 std::vector<uint32_t>& places) {
    for (uint32_t at = from; at < stop; ++at)
        if (case_::to_upper(string::get_char(head + at * unit, unit)) == upper)
            places.push_back(at);
}
// A text of `size` units, by find's search.
void find_texts(const Cell* text, uint32_t from, uint32_t stop, const Cell* pattern, uint32_t size,
                bool case_sensitive, std::vector<uint32_t>& places) {
    for (;;) {
        const int64_t at = string::find_text(text, from, stop, pattern, case_sensitive);
        if (at < 0) break;
        places.push_back(static_cast<uint32_t>(at));
        from = static_cast<uint32_t>(at) + size;
    }
}

// --- the matches of split and replace --------------------------------------------------

// The matches in a text of a character (or a text of one), a longer text or a bitset, as
// parse finds them with `to` (with or without /case), each after the end of the one before: a
// character without /case by its upper-case form, found byte by byte where it has no case
// variants in a text of one byte a character, with /case exactly; a bitset by its bits,
// exactly; a longer text by find's search.
class TextMatcher {
public:
    // `pattern` is a char!, a bitset!, or a text (no tag!) of at least one character from
    // its index.
    TextMatcher(const Cell* pattern, const Cell* text, bool case_sensitive)
        : pattern_(pattern), case_(case_sensitive) {
        const uint8_t t = cell::type(pattern);
        if (t == kTypeBitset) {
            kind_ = Kind::bits;
            return;
        }
        if (t != kTypeChar) {
            const uint32_t from = series::clamped_index(pattern);
            size_ = string::length_from_head(pattern) - from;
            if (size_ > 1) {
                kind_ = Kind::text;
                return;
            }
            cp_ = string::char_at(pattern, from);
        } else {
            cp_ = pattern->w2;
        }
        upper_ = case_::to_upper(cp_);
        const bool narrow = memory::buffer(text->w2)->unit() == 1 && cp_ < 256;
        if (case_)
            kind_ = narrow ? Kind::byte : Kind::exact;
        else
            kind_ = narrow && upper_ == cp_ && case_::fold_wide(cp_, false) == cp_ ? Kind::byte
                                                                                   : Kind::folded;
    }

    // The units a match takes.
    uint32_t size() const { return size_; }
    // Whether the matches are one byte, found as it is in a text of one byte a character.
    bool bytewise() const { return kind_ == Kind::byte; }
    uint32_t byte() const { return cp_; }

    // The places of the matches in the text from `from` to its tail. Never collects.
    void find_all(const Cell* text, uint32_t from, std::vector<uint32_t>& places) const {
        Buffer* b = memory::buffer(text->w2);
        const uint32_t stop = b->length();
        const uint32_t unit = b->unit();
        const uint8_t* head = b->at_head();
        switch (kind_) {
        case Kind::byte:
            find_bytes(head, from, stop, cp_, places);
            break;
        case Kind::exact:
            for (uint32_t at = from; at < stop; ++at)
                if (string::get_char(head + at * unit, unit) == cp_) places.push_back(at);
            break;
        case Kind::folded:
            find_folded(head, unit, from, stop, upper_, places);
            break;
        case Kind::bits: {
            Buffer* bits = memory::buffer(pattern_->w2);
            for (uint32_t at = from; at < stop; ++at)
                if (bitset::has(bits, string::get_char(head + at * unit, unit)))
                    places.push_back(at);
            break;
        }
        case Kind::text:
            find_texts(text, from, stop, pattern_, size_, case_, places);
            break;
        }
    }

private:
    enum class Kind { byte, exact, folded, bits, text };
    const Cell* pattern_;
    bool case_;
    Kind kind_ = Kind::byte;
    uint32_t cp_ = 0;
    uint32_t upper_ = 0;
    uint32_t size_ = 1;
};

// --- split -------------------------------------------------------------------------------

// split* series dlm reference: the pieces of the text between the delimiters, as new texts of
// its type in a new block: n delimiters give n + 1 pieces. An empty delimiter (an error) is
// left to the reference. May collect.
Status split(const int32_t*) {
    Cell* series = arg(0);
    const Cell* dlm = arg(1);
    if (!native() || (cell::type(dlm) == kTypeString &&
                      string::length_from_head(dlm) <= series::clamped_index(dlm)))
        return by_reference(arg(2));
    const uint32_t start = series::clamped_index(series);
    std::vector<uint32_t> places;
    const TextMatcher delimiter(dlm, series, false);
    delimiter.find_all(series, start, places);

    Cell* const top = stack::top;
    Cell* pieces = block::make_at(stack::push_cell(), static_cast<int32_t>(places.size() + 1));
    const uint8_t type = cell::type(series);
    uint32_t from = start;
    places.push_back(memory::buffer(series->w2)->length());
    for (const uint32_t at : places) {
        const Cell piece{type, 0, series::copy_part(series->w2, from, at - from), 0};
        block::append_copy(pieces, &piece);
        from = at + delimiter.size();
    }
    stack::set_last(*pieces);
    stack::top = top;
    return Status::normal;
}

// --- replace -----------------------------------------------------------------------------

// Writes a code point as a unit of `unit` bytes.
void put_unit(uint8_t* at, uint32_t unit, uint32_t cp) {
    if (unit == 1) {
        *at = static_cast<uint8_t>(cp);
    } else if (unit == 2) {
        const auto v = static_cast<uint16_t>(cp);
        std::memcpy(at, &v, 2);
    } else {
        std::memcpy(at, &cp, 4);
    }
}

// Every byte `from` between `at` and `end` made `to`, eight bytes at a time: the bytes of a
// word that equal `from` are those that are zero in its exclusive or with eight `from`s,
// found exactly (a carry never crosses a byte: each byte's low seven bits are added apart).
void exchange_bytes(uint8_t* at, uint8_t* end, uint8_t from, uint8_t to) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t froms = kOnes * from, tos = kOnes * to;
    for (; end - at >= 8; at += 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        const uint64_t x = word ^ froms;
        const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7); // 0x80 in each zero byte
        if (!zero) continue;
        const uint64_t bytes = (zero >> 7) * 0xFF;
        word = (word & ~bytes) | (tos & bytes);
        std::memcpy(at, &word, 8);
    }
    for (; at < end; ++at)
        if (*at == from) *at = to;
}

// Every match of a text pattern in a text replaced by the piece (a text of the series' type
// holding the value as append writes it), from the text's index on: what the reference builds
// with parse and puts in place with `append clear series`. The text ends up as wide as its own
// units and the piece's need. May collect.
void replace_all_text(Cell* series, const Cell* pattern, const Cell* value, bool case_sensitive) {
    const uint32_t start = series::clamped_index(series);
    std::vector<uint32_t> places;
    const TextMatcher matches(pattern, series, case_sensitive);
    if (matches.bytewise()) {
        // Whether there is a match at all; where they are, once the piece is known.
        Buffer* b = memory::buffer(series->w2);
        const uint32_t stop = b->length();
        if (start >= stop ||
            !std::memchr(b->at_head() + start, static_cast<int>(matches.byte()), stop - start))
            return;
    } else {
        matches.find_all(series, start, places);
        if (places.empty()) return;
    }

    Cell* const top = stack::top;
    Cell* piece = stack::push(Cell{kTypeNone, 0, 0, 0});
    Cell* spec = series::integer_at(stack::push_cell(), 0);
    *piece = *datatype::function<s::make>(cell::type(series))(series, spec, cell::type(series));
    Cell* written = stack::push(*value);
    actions::call<s::append>(piece, written, {.append = true});

    Buffer* b = memory::buffer(series->w2);
    const uint32_t old_unit = b->unit();
    const uint32_t size = matches.size();
    const uint64_t length = b->length();
    // The piece's units at the width the text will have.
    Buffer* p = memory::buffer(piece->w2);
    const uint32_t unit = std::max(old_unit, p->unit());
    const uint32_t piece_length = p->length();
    std::vector<uint8_t> text(size_t{piece_length} * unit);
    for (uint32_t i = 0; i < piece_length; ++i)
        put_unit(text.data() + size_t{i} * unit, unit,
                 string::get_char(p->at_head() + size_t{i} * p->unit(), p->unit()));
    if (matches.bytewise()) {
        if (size == 1 && piece_length == 1 && unit == 1) {
            // One byte for another: the text's bytes are written again, the matches changed, in
            // one pass with no places kept.
            stack::top = top;
            uint8_t* head = b->at_head();
            exchange_bytes(head + start, head + length, static_cast<uint8_t>(matches.byte()),
                           text[0]);
            return;
        }
        matches.find_all(series, start, places);
    }
    const uint64_t count = places.size();
    const uint64_t new_length = length - size * count + piece_length * count;
    if (new_length * unit > 0x7FFFFFF0) error::fire(error::internal::no_memory);
    if (unit > old_unit) b = string::widen_to(b, old_unit, unit);
    if (b->head + new_length * unit > b->size)
        b = memory::expand_series_to(b, static_cast<uint32_t>(new_length * unit));
    stack::top = top;

    // In place: forward when the text does not grow (what is read lies at or after where it
    // is written), backward from the new tail when it does.
    uint8_t* head = b->at_head();
    const auto move_units = [&](uint64_t to, uint64_t from, uint64_t n) {
        if (n > 0 && to != from) std::memmove(head + to * unit, head + from * unit, n * unit);
    };
    const auto put_piece = [&](uint64_t at) {
        if (piece_length > 0) std::memcpy(head + at * unit, text.data(), text.size());
    };
    if (piece_length <= size) {
        uint64_t to = places.front(), from = places.front();
        for (const uint32_t at : places) {
            move_units(to, from, at - from);
            to += at - from;
            put_piece(to);
            to += piece_length;
            from = at + size;
        }
        move_units(to, from, length - from);
    } else {
        uint64_t to = new_length, end = length;
        for (auto it = places.rbegin(); it != places.rend(); ++it) {
            const uint64_t after = *it + size;
            to -= end - after;
            move_units(to, after, end - after);
            to -= piece_length;
            put_piece(to);
            end = *it;
        }
    }
    b->tail = b->head + static_cast<uint32_t>(new_length * unit);
}

// The replacements of find mode, one at a time as the reference makes them: from the
// series' index, each match (find, with /case as given) changed into the value, `size` units
// of it, the search going on after the change; only the first without /all. May collect.
void replace_each(Cell* series, Cell* pattern, Cell* value, uint32_t size, bool all,
                  bool case_sensitive) {
    Cell* const top = stack::top;
    Cell* pos = stack::push(*series);
    Cell* changed = stack::push(*value);
    for (;;) {
        Cell* hit = actions::call<s::find>(pos, pattern, {.case_ = case_sensitive});
        if (cell::type(hit) == kTypeNone) break;
        *pos = *hit;
        *changed = *value;
        *pos = *actions::call<s::change>(pos, changed, {.part = static_cast<int32_t>(size)});
        stack::top = changed + 1;
        if (!all) break;
    }
    stack::top = top;
}

// Every match replaced at once as the reference does it for a list: the spans between the
// matches and the value (spread as append spreads it) appended to a new series, which then
// takes the place of the series from its index on. May collect.
void replace_all_built(Cell* series, Cell* pattern, Cell* value, uint32_t size,
                       bool case_sensitive) {
    Cell* const top = stack::top;
    Cell* hit = stack::push(*actions::call<s::find>(series, pattern, {.case_ = case_sensitive}));
    if (cell::type(hit) == kTypeNone) {
        stack::top = top;
        return;
    }
    Cell* result = stack::push(Cell{kTypeNone, 0, 0, 0});
    Cell* spec =
        series::integer_at(stack::push_cell(), static_cast<int32_t>(series::total_units(series) -
                                                                    series::clamped_index(series)));
    *result = *datatype::function<s::make>(cell::type(series))(series, spec, cell::type(series));
    Cell* pos = stack::push(*series);
    Cell* scratch = stack::push(Cell{kTypeNone, 0, 0, 0});
    Cell* item = stack::push(Cell{kTypeNone, 0, 0, 0});
    Cell* const work = stack::top;
    for (;;) {
        const int32_t span = static_cast<int32_t>(series::clamped_index(hit)) -
                             static_cast<int32_t>(series::clamped_index(pos));
        *scratch = *result;
        *item = *pos;
        actions::call<s::append>(scratch, item, {.part = span, .append = true});
        *scratch = *result;
        *item = *value;
        actions::call<s::append>(scratch, item, {.append = true});
        *pos = *hit;
        pos->w1 = static_cast<uint32_t>(std::min<uint64_t>(
            uint64_t{series::clamped_index(hit)} + size, series::total_units(hit)));
        stack::top = work;
        Cell* next = actions::call<s::find>(pos, pattern, {.case_ = case_sensitive});
        *hit = *next;
        stack::top = work;
        if (cell::type(hit) == kTypeNone) break;
    }
    *scratch = *result;
    actions::call<s::append>(scratch, pos, {.append = true});
    *scratch = *series;
    actions::call<s::clear>(scratch);
    *item = *result;
    item->w1 = 0;
    actions::call<s::append>(scratch, item, {.append = true});
    stack::top = top;
}

// replace* series pattern value all deep case reference: find mode on a text, a binary or a
// list that nobody owns, with a value that is no function (see the reference in
// library/series.zan). Parse mode (a rule on a text, /deep on a list), a function value, a
// vector, and a binary with anything but text to put in, are left to the reference. May
// collect.
Status replace(const int32_t*) {
    Cell* series = arg(0);
    Cell* pattern = arg(1);
    Cell* value = arg(2);
    const bool all = truthy(arg(3));
    const bool deep = truthy(arg(4));
    const bool case_sensitive = truthy(arg(5));
    const uint8_t t = cell::type(series);
    const uint8_t pt = cell::type(pattern);
    const uint8_t vt = cell::type(value);
    const bool text = traits::is_any_string(t) || t == kTypeBinary;
    const bool rule = pt == kTypeBlock || pt == kTypeBitset;
    const auto text_value = [](uint8_t type) {
        return type == kTypeBinary || (traits::is_any_string(type) && type != kTypeTag);
    };
    if (!native() || owned(series) || t == kTypeVector || traits::is_any_function(vt) ||
        vt == kTypeUnset || pt == kTypeUnset || (text && rule) ||
        (deep && traits::is_any_list(t)) ||
        (t == kTypeBinary && (all || !text_value(vt) || !(text_value(pt) || pt == kTypeChar))))
        return by_reference(arg(6));

    Cell* const top = stack::top;
    if (traits::is_any_string(t) && (pt == kTypeTag || !traits::is_any_string(pt))) {
        // The pattern is looked for as its formed text.
        Cell* formed = string::make_at(stack::push(Cell{kTypeNone, 0, 0, 0}), 16);
        actions::form(pattern, formed, nullptr, form_mold::kNoLimit);
        pattern = formed;
    }
    uint32_t size = 1;
    if ((text && series::is_series(cell::type(pattern))) ||
        (traits::is_any_list(t) && traits::is_any_list(cell::type(pattern)))) {
        size = series::total_units(pattern) - series::clamped_index(pattern);
        if (size == 0) {
            stack::top = top;
            return Status::normal;
        }
    }
    if (all && t != kTypeTag && t != kTypeRef) {
        if (text)
            replace_all_text(series, pattern, value, case_sensitive);
        else
            replace_all_built(series, pattern, value, size, case_sensitive);
    } else {
        replace_each(series, pattern, value, size, all, case_sensitive);
    }
    stack::top = top;
    return Status::normal;
}

// --- extract -----------------------------------------------------------------------------

// The value at a unit of a series as pick gives it: a block's cell, a text's character, a
// binary's byte.
Cell unit_value(const Cell* series, uint32_t at) {
    Buffer* b = memory::buffer(series->w2);
    const uint8_t t = cell::type(series);
    if (traits::is_any_block(t)) return b->cells()[at];
    if (t == kTypeBinary) return Cell{kTypeInteger, 0, b->at_head()[at], 0};
    return Cell{kTypeChar, 0, string::get_char(b->at_head() + at * b->unit(), b->unit()), 0};
}

bool extractable(uint8_t t) {
    return traits::is_any_block(t) || traits::is_any_string(t) || t == kTypeBinary;
}

// An output given with /into that the values go into without raising and unheard: a series
// that is no vector or image, has no owner and does not share the series' buffer; a binary
// only for the bytes of a binary.
bool extractable_into(const Cell* series, const Cell* output) {
    const uint8_t t = cell::type(output);
    return series::is_series(t) && t != kTypeImage && t != kTypeVector &&
           output->w2 != series->w2 && !owned(output) &&
           (t != kTypeBinary || cell::type(series) == kTypeBinary);
}

// extract* series width index pos into output reference: every width-th value of the series
// from its index (from `at series pos` with /index), appended each as one value to the
// output: a new series of the series' type with room for them, or the one given with /into.
// Vectors and images, an output that shares the series' buffer or has an owner, are left to
// the reference. May collect.
Status extract(const int32_t*) {
    Cell* series = arg(0);
    const int64_t width = std::max<int64_t>(1, static_cast<int32_t>(arg(1)->w2));
    const bool into = truthy(arg(4));
    Cell* output = arg(5);
    if (!native() || !extractable(cell::type(series)) ||
        (into && !extractable_into(series, output)))
        return by_reference(arg(6));
    if (truthy(arg(2))) {
        const int64_t n = static_cast<int32_t>(arg(3)->w2);
        int64_t index = static_cast<int32_t>(series->w1) + n;
        if (n > 0) --index;
        series->w1 =
            static_cast<uint32_t>(std::clamp<int64_t>(index, 0, series::total_units(series)));
    }
    const uint32_t from = series::clamped_index(series);
    const uint32_t length = series::total_units(series) - from;
    const auto count = static_cast<uint32_t>((length + width - 1) / width);

    Cell* const top = stack::top;
    Cell* target = stack::push(Cell{kTypeNone, 0, 0, 0});
    if (into) {
        *target = *output;
    } else {
        // make of the series' type with room for length / width values, as `make series n`.
        Cell* spec = series::integer_at(stack::push_cell(), static_cast<int32_t>(length / width));
        *target =
            *datatype::function<s::make>(cell::type(series))(series, spec, cell::type(series));
    }
    if (traits::is_any_block(cell::type(target))) {
        // Cells go in as they are (a block's with their new-line markers).
        Buffer* out = memory::buffer(target->w2);
        const uint32_t at = out->length();
        const uint64_t bytes = (uint64_t{at} + count) * sizeof(Cell);
        if (bytes > 0x7FFFFFF0) error::fire(error::internal::no_memory);
        if (out->head + bytes > out->size)
            out = memory::expand_series_to(out, static_cast<uint32_t>(bytes));
        Cell* to = out->cells() + at;
        Buffer* in = memory::buffer(series->w2);
        const uint8_t t = cell::type(series);
        if (traits::is_any_block(t)) {
            const Cell* cells = in->cells() + from;
            for (uint32_t k = 0; k < count; ++k) to[k] = cells[k * width];
        } else if (t == kTypeBinary) {
            const uint8_t* bytes_in = in->at_head() + from;
            for (uint32_t k = 0; k < count; ++k)
                to[k] = Cell{kTypeInteger, 0, bytes_in[k * width], 0};
        } else {
            const uint32_t unit = in->unit();
            const uint8_t* chars = in->at_head() + from * unit;
            for (uint32_t k = 0; k < count; ++k)
                to[k] = Cell{kTypeChar, 0, string::get_char(chars + k * width * unit, unit), 0};
        }
        out->tail += count * static_cast<uint32_t>(sizeof(Cell));
        series::rehash(target, at, 0, count);
    } else {
        Cell* value = stack::push(Cell{kTypeNone, 0, 0, 0});
        Cell* scratch = stack::push(Cell{kTypeNone, 0, 0, 0});
        for (uint32_t k = 0; k < count; ++k) {
            *value = unit_value(series, from + k * width);
            *scratch = *target;
            actions::call<s::append>(scratch, value, {.only = true, .append = true});
        }
    }
    stack::set_last(into ? *output : *target);
    stack::top = top;
    return Status::normal;
}

// --- rejoin ------------------------------------------------------------------------------

// Values that evaluate to themselves, running no code: what reduce gives for a block of them
// is a block of the same values.
bool inert(uint8_t t) {
    switch (t) {
    case kTypeNone:
    case kTypeLogic:
    case kTypeInteger:
    case kTypeFloat:
    case kTypePercent:
    case kTypeMoney:
    case kTypeChar:
    case kTypePair:
    case kTypeTuple:
    case kTypeDate:
    case kTypeTime:
    case kTypeBinary:
        return true;
    default:
        return traits::is_any_string(t);
    }
}

// rejoin* block reference: for a block of values that evaluate to themselves, the first value
// copied (a series) or formed (anything else), with the others appended as append appends a
// block. A block that any code would reduce, or one whose first value is a block, is left to
// the reference. May collect.
Status rejoin(const int32_t*) {
    Cell* block = arg(0);
    if (!native()) return by_reference(arg(1));
    const uint32_t from = series::clamped_index(block);
    {
        Buffer* b = memory::buffer(block->w2);
        const Cell* cells = b->cells();
        for (uint32_t i = from, n = b->length(); i < n; ++i)
            if (!inert(cell::type(cells + i))) return by_reference(arg(1));
    }
    Cell* const top = stack::top;
    if (from >= series::total_units(block)) {
        // reduce of no values: a new empty block.
        block::make_at(stack::arguments, 1);
        return Status::normal;
    }
    // Appends to a binary may raise (a value no byte can hold): left to the reference.
    if (cell::type(memory::buffer(block->w2)->cells() + from) == kTypeBinary)
        return by_reference(arg(1));
    Cell* first = stack::push(memory::buffer(block->w2)->cells()[from]);
    Cell* result = stack::push(Cell{kTypeNone, 0, 0, 0});
    if (series::is_series(cell::type(first))) {
        *result = *actions::call<s::copy>(first, result, {});
    } else {
        string::make_at(result, 16);
        actions::form(first, result, nullptr, form_mold::kNoLimit);
    }
    Cell* rest = stack::push(*block);
    rest->w1 = from + 1;
    actions::call<s::append>(result, rest, {.append = true});
    stack::set_last(*result);
    stack::top = top;
    return Status::normal;
}

// --- collect/keep ------------------------------------------------------------------------

// keep* collected v only reference: v appended to a list or a text that nobody owns (as one
// value with /only, spread as append spreads it otherwise); answers v. Any other buffer (or
// a collected word set to something else) is left to the reference. May collect.
Status keep(const int32_t*) {
    Cell* collected = arg(0);
    const uint8_t t = cell::type(collected);
    if (!native() || !(traits::is_any_list(t) || traits::is_any_string(t)) || owned(collected))
        return by_reference(arg(3));
    Cell* const top = stack::top;
    Cell* target = stack::push(*collected);
    Cell* value = stack::push(*arg(1));
    actions::call<s::append>(target, value, {.only = truthy(arg(2)), .append = true});
    stack::set_last(*arg(1));
    stack::top = top;
    return Status::normal;
}

const routines::Routine kTable[] = {
    {"replace*",
     "[\"Internal Use Only\" series [any-block! any-string! binary! vector!] pattern [any-type!] "
     "value [any-type!] all [logic!] deep [logic!] case [logic!] reference [block!]]",
     replace},
    {"split*",
     "[\"Internal Use Only\" series [any-string!] dlm [string! char! bitset!] "
     "reference [block!]]",
     split},
    {"extract*",
     "[\"Internal Use Only\" series [series!] width [integer!] index [logic!] pos [any-type!] "
     "into [logic!] output [any-type!] reference [block!]]",
     extract},
    {"rejoin*", "[\"Internal Use Only\" block [block!] reference [block!]]", rejoin},
    {"keep*",
     "[\"Internal Use Only\" collected [any-type!] v [any-type!] only [logic!] reference [block!]]",
     keep},
};

} // namespace

bool reference_only() {
    if (reference_state < 0) {
        const char* v = std::getenv("ZAN_REFERENCE_LIBRARY");
        reference_state = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return reference_state == 1;
}

void set_reference_only(bool on) {
    reference_state = on ? 1 : 0;
}

std::span<const routines::Routine> table() {
    return kTable;
}

} // namespace series_routines
