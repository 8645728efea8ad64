// Text that the codecs' writers (to-json, to-csv) build in C++ memory and append to a string!
// at once: a write of many values costs no series call a character or a value, and a
// collection in between moves nothing of it.
//
// The text keeps one unit a character: one byte while every character is at most FF, two
// while at most FFFF, four beyond; it widens as a whole when a wider character comes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/bitset.h"
#include "runtime-core/cell.h"
#include "runtime-core/memory.h"

namespace text_out {

// A bitset! (a cell that stays where it is, such as an argument) as a writer tests characters
// against it: the bits of the first 256 characters are copied into a table of its own.
class Charset {
public:
    explicit Charset(const Cell* bitset) : bitset_(bitset) {
        memory::Buffer* bits = memory::buffer(bitset->w2);
        const uint32_t stored = std::min<uint32_t>(bits->tail - bits->head, sizeof low_);
        std::memset(low_, (bits->flags & bitset::kFlagComplement) ? 0xFF : 0, sizeof low_);
        std::memcpy(low_, bits->at_head(), stored);
    }
    bool has(uint32_t c) const {
        return c < 256 ? (low_[c >> 3] & (0x80u >> (c & 7))) != 0
                       : bitset::has(memory::buffer(bitset_->w2), c);
    }

private:
    const Cell* bitset_;
    uint8_t low_[32];
};

class Text {
public:
    // A text takes over the storage the last one left, so that a writer called again and
    // again (to-json of a large value is one call, to-csv one a line) does not grow a new
    // one each time.
    Text();
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Characters written so far.
    uint32_t length() const { return static_cast<uint32_t>(size_ / unit_); }
    // Drops the characters after the first `length` ones.
    void truncate(uint32_t length) { size_ = size_t{length} * unit_; }
    void clear() {
        size_ = 0;
        unit_ = 1;
        top_ = 0;
    }

    // Characters 0-7F.
    void ascii(char c) {
        if (unit_ != 1) return put_wide(static_cast<uint8_t>(c));
        room(1)[0] = static_cast<uint8_t>(c);
        ++size_;
    }
    void ascii(const char* text, uint32_t count) {
        if (unit_ != 1) {
            for (uint32_t i = 0; i < count; ++i) put_wide(static_cast<uint8_t>(text[i]));
            return;
        }
        uint8_t* at = room(count);
        for (uint32_t i = 0; i < count; ++i) at[i] = static_cast<uint8_t>(text[i]);
        size_ += count;
    }
    void put(uint32_t cp) {
        if (unit_ != 1 || cp > 0xFF) return put_wide(cp);
        if (cp > top_) top_ = cp;
        room(1)[0] = static_cast<uint8_t>(cp);
        ++size_;
    }
    // `count` characters of a text in units of `unit` bytes (1, 2 or 4), which may lie in a
    // series buffer.
    void units(const uint8_t* at, uint32_t count, uint32_t unit) {
        if (unit != 1 || unit_ != 1) return wide_units(at, count, unit);
        uint8_t* to = room(count);
        uint8_t top = 0;
        for (uint32_t i = 0; i < count; ++i) {
            to[i] = at[i];
            top |= at[i];
        }
        // Only whether a character is above 7F matters while all are at most FF.
        if (top > top_) top_ = top;
        size_ += count;
    }

    // Appends the text at the tail of the string (a cell that stays where it is), which widens
    // as appending widens it (to two bytes above 7F, four above FFFF) and, when it has no room,
    // grows at least twofold and to an eighth more than the text needs, so that many appends,
    // or a large one and small ones, grow it a few times. The text is left as it was. May
    // collect.
    void append_to(const Cell* string) const;

private:
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
    uint32_t unit_ = 1;
    uint32_t top_ = 0; // at least the largest character written; above 7F only if one is

    // Room for `count` more units at the end: their address.
    uint8_t* room(size_t count) {
        const size_t wanted = size_ + count * unit_;
        if (wanted > bytes_.size()) bytes_.resize(std::max(wanted, 2 * bytes_.size()));
        return bytes_.data() + size_;
    }
    void put_wide(uint32_t cp);
    void wide_units(const uint8_t* at, uint32_t count, uint32_t unit);
    void widen(uint32_t unit);
};

} // namespace text_out
