// string! trim and the set operations on text.
//
// trim only ever moves characters of the text down within its own buffer, so it never
// allocates; the set operations gather the characters they keep first and write the new
// text once.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/words.h"
#include "runtime-core/case.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

using memory::Buffer;

namespace string {

namespace {

// Blanks inside a line: whitespace without the line breaks and the other controls.
bool is_line_blank(uint32_t c) {
    // Below 0x80 only space and tab count; from 0x80 up the answer is whatever is_whitespace
    // gives.
    return c == ' ' || c == '\t' || (c >= 0x80 && is_whitespace(c));
}

// The text of a series from its index, read and written in place at its unit size.
class Units {
public:
    // The buffer, head pointer, unit, clamped index and length are read once here. Positions
    // passed to get, put and move count units from the buffer head, not from the index, so loops
    // start at index() and stop at length().
    explicit Units(const Cell* series)
        : b_(memory::buffer(series->w2)), unit_(b_->unit()), head_(b_->at_head()),
          index_(series::clamped_index(series)), length_(b_->length()) {}
    uint32_t index() const { return index_; }
    uint32_t length() const { return length_; }
    uint32_t get(uint32_t i) const {
        return get_char(head_ + static_cast<size_t>(i) * unit_, unit_);
    }
    // Moves the character at `from` to `to` (never above it, so the width fits).
    void move(uint32_t from, uint32_t to) {
        std::memmove(head_ + static_cast<size_t>(to) * unit_,
                     head_ + static_cast<size_t>(from) * unit_, unit_);
    }
    // Writes c truncated to the unit width: on a one-byte text only the low byte of a code point
    // is kept. Callers here write only ' ' and '\n'.
    void put(uint32_t i, uint32_t c) {
        uint8_t* at = head_ + static_cast<size_t>(i) * unit_;
        if (unit_ == 1) {
            *at = static_cast<uint8_t>(c);
        } else if (unit_ == 2) {
            const auto v = static_cast<uint16_t>(c);
            std::memcpy(at, &v, 2);
        } else {
            std::memcpy(at, &c, 4);
        }
    }
    void move_run(uint32_t from, uint32_t to, uint32_t count) {
        std::memmove(head_ + static_cast<size_t>(to) * unit_,
                     head_ + static_cast<size_t>(from) * unit_, static_cast<size_t>(count) * unit_);
    }
    // n counts units from the head, while tail is a byte offset. For example, with unit 2, head 0
    // and n 5, tail becomes 10.
    void set_length(uint32_t n) { b_->tail = b_->head + n * unit_; }

private:
    Buffer* b_;
    uint32_t unit_;
    uint8_t* head_;
    uint32_t index_;
    uint32_t length_;
};

// The characters trim/with takes away: small code points in a bit table, the others listed.
class CharSet {
public:
    // Code points below 256 set bit c & 63 of word c >> 6, so 'A' (65) sets bit 1 of word 1.
    // Larger ones are appended to a list, duplicates included, and contains scans that list
    // linearly.
    void add(uint32_t c) {
        if (c < 256)
            low_[c >> 6] |= uint64_t{1} << (c & 63);
        else
            high_.push_back(c);
    }
    bool contains(uint32_t c) const {
        if (c < 256) return (low_[c >> 6] >> (c & 63)) & 1;
        return std::find(high_.begin(), high_.end(), c) != high_.end();
    }

private:
    uint64_t low_[4] = {};
    std::vector<uint32_t> high_;
};

// The keys of the set operations: code points, with a bit table for the first plane.
class KeySet {
public:
    // 1024 words of 64 bits give one bit to each code point below 0x10000. Larger code points go
    // into the hash set.
    KeySet() : plane_(1024) {}
    bool contains(uint32_t c) const {
        if (c < 0x10000) return (plane_[c >> 6] >> (c & 63)) & 1;
        return others_.count(c) != 0;
    }
    void insert(uint32_t c) {
        if (c < 0x10000)
            plane_[c >> 6] |= uint64_t{1} << (c & 63);
        else
            others_.insert(c);
    }

private:
    std::vector<uint64_t> plane_;
    std::unordered_set<uint32_t> others_;
};

} // namespace

// 0 is not whitespace, while every value from 1 to 0x20 is, controls included. 0x21 to 0x84 are
// not, and above that only the listed Unicode spaces and separators count.
bool is_whitespace(uint32_t c) {
    if (c >= 1 && c <= 0x20) return true;
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Without `with`, tab, line feed, carriage return and space are removed. A char! or integer! adds
// its w2 as one code point, and a series adds every unit from its index. The kept characters are
// then packed down from the text's index. Because kept never passes i, no unread character is
// overwritten.
void trim_chars(Cell* series, const Cell* with) {
    CharSet set;
    if (!with) {
        for (uint32_t c : {9u, 10u, 13u, 32u}) set.add(c);
    } else {
        switch (cell::type(with)) {
        case kTypeChar:
        case kTypeInteger:
            set.add(with->w2);
            break;
        case kTypeString:
        case kTypeFile:
        case kTypeUrl:
        case kTypeTag:
        case kTypeEmail:
        case kTypeRef:
        case kTypeBinary: {
            const Units chars(with);
            // A `with` that is empty at its index removes nothing, and the text is left untouched.
            if (chars.index() >= chars.length()) return;
            for (uint32_t i = chars.index(); i < chars.length(); ++i) set.add(chars.get(i));
            break;
        }
        default:
            error::fire(error::script::invalid_arg, {with});
        }
    }
    Units text(series);
    uint32_t kept = text.index();
    for (uint32_t i = text.index(); i < text.length(); ++i)
        if (!set.contains(text.get(i))) text.move(i, kept++);
    text.set_length(kept);
}

// Every whitespace run becomes one space, and leading and trailing runs are dropped. The start
// state drops leading runs, in_text writes one space at the first whitespace, and after_space
// drops the rest of the run. For example, "  a \n b " becomes "a b".
void trim_lines(Cell* series) {
    Units text(series);
    enum { start, in_text, after_space } state = start;
    uint32_t kept = text.index();
    for (uint32_t i = text.index(); i < text.length(); ++i) {
        const uint32_t c = text.get(i);
        if (!is_whitespace(c)) {
            text.move(i, kept++);
            state = in_text;
        } else if (state == in_text) {
            // kept is below i here, so this slot has already been read.
            text.put(kept++, ' ');
            state = after_space;
        }
    }
    // A trailing run has left one space behind, and this removes it.
    if (state == after_space) --kept;
    text.set_length(kept);
}

// With only head, just leading whitespace goes; with only tail, just trailing. With both, both
// ends are trimmed. With neither, both ends are trimmed and every line is cleaned too.
void trim_whitespace(Cell* series, bool head, bool tail) {
    Units text(series);
    uint32_t start = text.index();
    uint32_t end = text.length();
    if (!tail || head)
        while (start < end && is_whitespace(text.get(start))) ++start;
    bool line_feed = false;
    if (!head || tail) {
        while (end > start && is_whitespace(text.get(end - 1))) {
            // Remembers whether the trailing run held a line feed, so the per-line mode can put
            // one back at the end. For example, "a \n" becomes "a\n".
            line_feed |= text.get(end - 1) == '\n';
            --end;
        }
    }
    uint32_t kept = text.index();
    if (head || tail) {
        // move_run uses memmove, so the overlapping shift down is fine.
        text.move_run(start, kept, end - start);
        kept += end - start;
    } else {
        // Every line loses its indentation and the blanks before its line feed.
        bool line_start = false;
        for (uint32_t i = start; i < end; ++i) {
            const uint32_t c = text.get(i);
            if (c == '\n') {
                while (kept > text.index() && is_line_blank(text.get(kept - 1))) --kept;
                line_start = true;
            } else if (line_start && is_line_blank(c)) {
                continue;
            } else {
                line_start = false;
            }
            text.move(i, kept++);
        }
        if (line_feed) text.put(kept++, '\n');
    }
    text.set_length(kept);
}

// /auto without /all or /with fires not_done. /all or /with takes precedence over /lines, which
// takes precedence over head/tail trimming. An owner is told before the trim, and again after only
// if the first notice reported one.
Cell* trim(Cell* series, const action::TrimOptions& options) {
    Cell* const with = options.with;
    if (options.auto_ && !options.all && !with) error::fire(error::internal::not_done);
    const auto index = static_cast<int32_t>(series::clamped_index(series));
    const bool owned = series::notify(series, ownership::Action::trim, nullptr, index, 0);
    if (options.all || with)
        trim_chars(series, with);
    else if (options.lines)
        trim_lines(series);
    else
        trim_whitespace(series, options.head, options.tail);
    if (owned) series::notify(series, ownership::Action::trimmed, nullptr, index, 0);
    return series;
}

// skip must be an integer of at least 1, and it gives the record length in characters. Both
// argument cells get their index clamped into w1. Keys are upper-cased unless case_ is set.
Cell* set_operation(bool case_, const Cell* skip, int32_t operation) {
    uint32_t step = 1;
    if (skip) {
        if (cell::type(skip) != kTypeInteger || static_cast<int32_t>(skip->w2) < 1)
            series::invalid_refine(refinements::refinement.skip, skip);
        step = skip->w2;
    }
    Cell* first = stack::arguments;
    Cell* second = stack::arguments + 1;
    const bool two = operation != block::kUnique;
    first->w1 = series::clamped_index(first);
    if (two) second->w1 = series::clamped_index(second);
    const auto key = [case_](uint32_t c) { return case_ ? c : case_::to_upper(c); };

    // Records are told apart by their first character: the keys already kept, and for
    // intersect, exclude and difference those of the other text's records.
    std::vector<uint32_t> out;
    KeySet kept;
    // Union and difference walk first and then second. Unique, intersect and exclude walk only the
    // first text.
    const int passes = operation == block::kUnion || operation == block::kDifference ? 2 : 1;
    const bool filter = operation == block::kIntersect || operation == block::kExclude ||
                        operation == block::kDifference;
    for (int pass = 0; pass < passes; ++pass) {
        const Units set(pass == 0 ? first : second);
        KeySet others;
        if (filter) {
            const Units other(pass == 0 ? second : first);
            for (uint32_t i = other.index(); i < other.length(); i += step)
                others.insert(key(other.get(i)));
        }
        for (uint32_t i = set.index(); i < set.length(); i += step) {
            const uint32_t k = key(set.get(i));
            // Intersect skips records whose key is absent from the other text. Exclude and
            // difference skip those whose key is present. kept then lets each key through once.
            if (filter && others.contains(k) != (operation == block::kIntersect)) continue;
            if (kept.contains(k)) continue;
            kept.insert(k);
            // The min keeps a short last record. For example, with length 5 and step 2, the record
            // at i=4 copies one character.
            for (uint32_t j = i; j < std::min<uint64_t>(uint64_t{i} + step, set.length()); ++j)
                out.push_back(set.get(j));
        }
    }
    // The result is built in a pushed stack cell. The first argument's slot then takes its buffer
    // at index 0, and the stack is popped.
    Cell* result = make_at(stack::push_cell(), static_cast<uint32_t>(out.size()));
    append_chars(result, out.data(), static_cast<uint32_t>(out.size()));
    *first = Cell{cell::type(first), 0, result->w2, 0};
    stack::pop(1);
    return first;
}

} // namespace string
