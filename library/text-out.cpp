#include "library/text-out.h"

#include <algorithm>

#include "datatypes/string.h"
#include "runtime-core/memory.h"

namespace text_out {

namespace {

uint32_t unit_for(uint32_t cp) {
    return cp <= 0xFF ? 1 : cp <= 0xFFFF ? 2 : 4;
}

// Copies `count` characters from units of `from_unit` bytes to units of `to_unit` bytes.
template <class From, class To> void copy_units(uint8_t* to, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        From c;
        std::memcpy(&c, from + size_t{i} * sizeof(From), sizeof(From));
        const auto d = static_cast<To>(c);
        std::memcpy(to + size_t{i} * sizeof(To), &d, sizeof(To));
    }
}

// Copies `count` characters from units of `from_unit` bytes to units of `to_unit` bytes (a
// narrower unit only for characters that fit it).
void convert(uint8_t* to, uint32_t to_unit, const uint8_t* from, uint32_t from_unit,
             uint32_t count) {
    switch (from_unit * 8 + to_unit) {
    case 1 * 8 + 2:
        return copy_units<uint8_t, uint16_t>(to, from, count);
    case 1 * 8 + 4:
        return copy_units<uint8_t, uint32_t>(to, from, count);
    case 2 * 8 + 1:
        return copy_units<uint16_t, uint8_t>(to, from, count);
    case 2 * 8 + 4:
        return copy_units<uint16_t, uint32_t>(to, from, count);
    case 4 * 8 + 1:
        return copy_units<uint32_t, uint8_t>(to, from, count);
    case 4 * 8 + 2:
        return copy_units<uint32_t, uint16_t>(to, from, count);
    default:
        std::memcpy(to, from, size_t{count} * to_unit);
    }
}

// The largest of `count` characters in units of `unit` bytes.
template <class U> uint32_t largest(const uint8_t* at, uint32_t count) {
    U top = 0;
    for (uint32_t i = 0; i < count; ++i) {
        U c;
        std::memcpy(&c, at + size_t{i} * sizeof(U), sizeof(U));
        top = c > top ? c : top;
    }
    return top;
}

} // namespace

namespace {

// The storage the last text left, kept unless it grew beyond kKeptBytes.
std::vector<uint8_t> spare;
constexpr size_t kKeptBytes = size_t{32} << 20;

} // namespace

Text::Text() {
    bytes_.swap(spare);
    if (bytes_.size() < 256) bytes_.resize(256);
}

Text::~Text() {
    if (bytes_.size() <= kKeptBytes && bytes_.size() > spare.size()) bytes_.swap(spare);
}

void Text::widen(uint32_t unit) {
    const uint32_t n = length();
    std::vector<uint8_t> wider(std::max<size_t>(size_t{n} * unit * 2, 256));
    convert(wider.data(), unit, bytes_.data(), unit_, n);
    bytes_.swap(wider);
    size_ = size_t{n} * unit;
    unit_ = unit;
}

void Text::put_wide(uint32_t cp) {
    if (cp > top_) top_ = cp;
    if (unit_for(cp) > unit_) widen(unit_for(cp));
    string::set_char(room(1), unit_, cp);
    size_ += unit_;
}

void Text::wide_units(const uint8_t* at, uint32_t count, uint32_t unit) {
    if (count == 0) return;
    const uint32_t top = unit == 1   ? largest<uint8_t>(at, count)
                         : unit == 2 ? largest<uint16_t>(at, count)
                                     : largest<uint32_t>(at, count);
    if (top > top_) top_ = top;
    if (unit_for(top) > unit_) widen(unit_for(top));
    convert(room(count), unit_, at, unit, count);
    size_ += size_t{count} * unit_;
}

void Text::append_to(const Cell* string) const {
    const uint32_t n = length();
    if (n == 0) return;
    const uint32_t wanted = top_ <= 0x7F ? 1 : top_ <= 0xFFFF ? 2 : 4;
    memory::Buffer* b = memory::buffer(string->w2);
    if (wanted > b->unit()) b = string::widen_to(b, b->unit(), wanted);
    const uint32_t unit = b->unit();
    const uint64_t end = b->tail + uint64_t{n} * unit;
    if (end > 0x7FFFFFF0) memory::raise(memory::Fault::no_memory);
    if (end > b->size) {
        // Room to spare too: the caller often appends a little more (a closing bracket).
        const uint64_t size =
            std::max<uint64_t>(2 * uint64_t{b->size}, (end + end / 8 + 15) & ~uint64_t{15});
        b = memory::expand_series_to(b,
                                     static_cast<uint32_t>(std::min<uint64_t>(size, 0x7FFFFFF0)));
    }
    convert(b->at_tail(), unit, bytes_.data(), unit_, n);
    b->tail += n * unit;
}

} // namespace text_out
