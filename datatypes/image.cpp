/*
 * Implements image!, a series of 32-bit pixel words (opacity in the top byte, then red, green and
 * blue) held in a memory-manager buffer whose node is word 2, with the width in the low and the
 * height in the high 16 bits of word 3 and the index in word 1. The constructors size and fill the
 * buffer; to_binary and set_pixels convert whole images to and from binary, tuple or integer
 * values in rgb, alpha or argb mode, and the path words rgb, alpha and argb reach them. Positional
 * actions resolve integer and pair positions through offset_of, while change and copy work on
 * rectangles clipped to the image. Writes wrap their pixel changes in series::notify calls before
 * and after. Tuples and binaries carry transparency (255 − opacity), never opacity.
 */
#include "datatypes/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/action.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/catalog.h"
#include "datatypes/compound.h"
#include "datatypes/datatype.h"
#include "datatypes/form-mold.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/externals.h"
#include "runtime-core/memory.h"
#include "runtime-core/stdio.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace image {

using memory::Buffer;
using ownership::Action;

namespace {

// The GUI's capture of faces, where the build has one.
FaceCapture face_capture = nullptr;

// Mask of the opacity byte: it keeps a pixel's opacity or makes a colour fully opaque.
constexpr uint32_t kOpaque = 0xFF000000u;

Buffer* buffer_of(const Cell* image) {
    return memory::buffer(image->w2);
}
uint32_t count_of(const Cell* image) {
    return width(image) * height(image);
}
// The index, clamped to 0 and the pixel count.
uint32_t index_of(const Cell* image) {
    const auto i = static_cast<int32_t>(image->w1);
    // Word 1 is read as signed: a negative index becomes 0, one past the end becomes the count (a
    // 4x2 image at index 10 answers 8).
    return i <= 0 ? 0 : std::min(static_cast<uint32_t>(i), count_of(image));
}

// A pixel word from a tuple: colour from the first three bytes, opacity 255 − the fourth
// (opaque for a 3-byte tuple).
uint32_t word_of_tuple(const Cell* t) {
    const uint8_t* b = tuple::bytes(t);
    const uint32_t opacity = tuple::length(t) > 3 ? 255u - b[3] : 255u;
    return opacity << 24 | static_cast<uint32_t>(b[0]) << 16 | b[1] << 8 | b[2];
}
Cell* tuple_of_word(Cell* result, uint32_t p) {
    // Always a four-byte tuple, so an opaque pixel picks as r.g.b.0.
    const uint8_t bytes[4] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                              static_cast<uint8_t>(p), static_cast<uint8_t>(255 - (p >> 24))};
    return tuple::make_at(result, bytes, 4);
}

// --- Positions ------------------------------------------------------------------------------

// The offset that an index argument names (an integer! n, or a pair! x×y pixel, 1-based for
// base 1 and 0-based for base 0), counted from `from`, clamped to 0 and the pixel count;
// `outside` tells whether it names no pixel. Another type raises script/invalid-arg.
uint32_t offset_of(const Cell* image, uint32_t from, const Cell* at, int32_t base, bool& outside) {
    // Worked in 64 bits so that w * h and the offsets below cannot overflow.
    const int64_t w = width(image), h = height(image), total = w * h;
    int64_t n;
    outside = false;
    if (cell::type(at) == kTypeInteger) {
        n = static_cast<int32_t>(at->w2);
    } else if (cell::type(at) == kTypePair) {
        const int64_t x = static_cast<int32_t>(at->w2), y = static_cast<int32_t>(at->w3);
        outside = base == 1 ? x < 1 || x > w || y < 1 || y > h : x < 0 || x >= w || y < 0 || y >= h;
        // Row-major: with base 1 in a width-4 image the pair 2x3 gives n = 2 + 4 × 2 = 10, and
        // from 0 the target is 9, the pixel (1, 2) counted from zero.
        n = base == 1 && y > 0 ? x + w * (y - 1) : x + w * y;
    } else {
        compound::invalid_arg(at);
    }
    int64_t target = static_cast<int64_t>(from) + n - base;
    // With base 1 a count of 0 or below is not shifted by one, so at -1 from index 5 lands on 4 (5
    // − 1 − 1 + 1).
    if (base == 1 && n <= 0) ++target;
    // A count of 0 never names a pixel, so pick with 0 answers none.
    if (n == 0 || target < 0 || target >= total) outside = true;
    // The clamp lets the answer equal the pixel count, the tail position.
    return static_cast<uint32_t>(std::clamp<int64_t>(target, 0, total));
}

// --- Rectangles -----------------------------------------------------------------------------

struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
};

// The part of a rectangle inside a size.
Rect clip(Rect r, int64_t w, int64_t h) {
    // For example x = -2, w = 5 inside width 4 becomes x = 0, w = 3.
    const int64_t x0 = std::clamp<int64_t>(r.x, 0, w), y0 = std::clamp<int64_t>(r.y, 0, h);
    const int64_t x1 = std::clamp<int64_t>(r.x + r.w, 0, w),
                  y1 = std::clamp<int64_t>(r.y + r.h, 0, h);
    return {x0, y0, std::max<int64_t>(0, x1 - x0), std::max<int64_t>(0, y1 - y0)};
}

// A new image with a copy of a rectangle (inside the source), pushed. May collect.
Cell* push_rect(const Cell* source, Rect r) {
    // An empty rectangle becomes a 0x0 image at the origin, so the loop copies nothing.
    if (r.w <= 0 || r.h <= 0) r = Rect{};
    // push_new may collect, so the source is held and its width and pixels are read only after the
    // allocation.
    GcRoot held(*source);
    Cell* result = push_new(r.w, r.h);
    const uint32_t sw = width(&held.cell());
    const uint32_t* from = pixels(&held.cell());
    uint32_t* to = pixels(result);
    for (int64_t y = 0; y < r.h; ++y)
        std::memcpy(to + y * r.w, from + (r.y + y) * sw + r.x, static_cast<size_t>(r.w) * 4);
    return result;
}

// The pixel (x, y) of the image's index.
void position_of(const Cell* image, int64_t& x, int64_t& y) {
    const uint32_t w = width(image), i = index_of(image);
    // A zero width gives (0, 0) rather than dividing by zero; an index at the tail gives y equal
    // to the height.
    x = w ? i % w : 0;
    y = w ? i / w : 0;
}

// --- Mold -----------------------------------------------------------------------------------

void append_hex(const Cell* string, uint8_t byte) {
    string::concatenate_cstring(string, string::byte_to_hex(byte));
}

void newline(const Cell* string, int32_t level, int32_t& limit) {
    string::concatenate_cstring(string, "\n");
    // The newline takes one from the limit before indenting to the level.
    limit = mold::indent(string, level, limit - 1);
}

} // namespace

// --- Cells ----------------------------------------------------------------------------------

uint32_t width(const Cell* image) {
    return image->w3 & 0xFFFF;
}
uint32_t height(const Cell* image) {
    return image->w3 >> 16;
}
uint32_t* pixels(const Cell* image) {
    return reinterpret_cast<uint32_t*>(buffer_of(image)->at_head());
}

Cell* make_at(Cell* cell, int64_t w, int64_t h, uint32_t fill) {
    // Negative sides become 0, giving an empty image.
    w = std::max<int64_t>(w, 0);
    h = std::max<int64_t>(h, 0);
    // An oversized side raises out-of-range with the size as a pair, each side capped at INT32_MAX
    // for the message.
    if (w > kMaxSide || h > kMaxSide) {
        Cell size;
        pair::make_at(&size, static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                      static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
        compound::out_of_range(stack::push(size));
    }
    const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (count > kMaxPixels) error::fire(error::internal::no_memory);
    // The cell holds unset while the buffer is allocated (which may collect), so it shows no old
    // value meanwhile.
    cell->header = kTypeUnset;
    const uint32_t node = memory::alloc_units(static_cast<uint32_t>(count), 4);
    Buffer* b = memory::buffer(node);
    // The tail is set so that the buffer's length is exactly the pixel data, four bytes per pixel.
    b->tail = b->head + static_cast<uint32_t>(count) * 4;
    auto* p = reinterpret_cast<uint32_t*>(b->at_head());
    std::fill(p, p + count, fill);
    *cell = Cell{kTypeImage, 0, node, static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)};
    return cell;
}

Cell* push_new(int64_t w, int64_t h, uint32_t fill) {
    return make_at(stack::push_cell(), w, h, fill);
}

Cell* push_from_pixels(const uint32_t* words, uint32_t w, uint32_t h) {
    Cell* result = push_new(w, h);
    // `words` must hold w × h pixels; they are copied in after the allocation.
    std::memcpy(pixels(result), words, static_cast<size_t>(w) * h * 4);
    return result;
}

Cell* to_binary(const Cell* image, int32_t mode) {
    const uint32_t n = count_of(image);
    // Bytes per pixel: 1 for alpha, 3 for rgb, 4 for argb.
    const uint32_t per = mode == kAlpha ? 1 : mode == kRgb ? 3 : 4;
    GcRoot held(*image);
    // At least one byte is allocated even for an empty image; the tail set below makes its length
    // 0.
    Cell* result = binary::make_at(stack::push_cell(), std::max<uint32_t>(n * per, 1));
    const uint32_t* p = pixels(&held.cell());
    uint8_t* to = binary::zs_head(result);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t w = p[k];
        if (mode == kAlpha) {
            *to++ = static_cast<uint8_t>(255 - (w >> 24));
        } else if (mode == kRgb) {
            *to++ = static_cast<uint8_t>(w >> 16);
            *to++ = static_cast<uint8_t>(w >> 8);
            *to++ = static_cast<uint8_t>(w);
        } else {
            // argb copies each pixel word byte for byte as it lies in memory.
            std::memcpy(to, &w, 4);
            to += 4;
        }
    }
    Buffer* b = memory::buffer(result->w2);
    b->tail = b->head + n * per;
    return result;
}

void set_pixels(const Cell* image, const Cell* value, int32_t mode) {
    const uint8_t t = cell::type(value);
    if (t != kTypeBinary && t != kTypeTuple && t != kTypeInteger) compound::invalid_arg(value);
    // The answer says whether an owner was told; only then does it get the changed call at the
    // end.
    const bool owned =
        series::notify(image, Action::change, value, 0, static_cast<int32_t>(count_of(image)));
    uint32_t* p = pixels(image);
    const uint32_t n = count_of(image);
    if (t == kTypeBinary) {
        const uint8_t* from = binary::zs_head(value);
        const uint32_t length = binary::zs_length(value);
        if (mode == kArgb) {
            // Copies whichever is shorter, the binary or the pixels.
            std::memcpy(p, from, std::min<uint64_t>(uint64_t{4} * n, length));
        } else if (mode == kRgb) {
            // Only whole triples are used and each pixel keeps its opacity: seven bytes set two
            // pixels.
            const uint32_t m = std::min(n, length / 3);
            for (uint32_t k = 0; k < m; ++k)
                p[k] =
                    (p[k] & kOpaque) | from[3 * k] << 16 | from[3 * k + 1] << 8 | from[3 * k + 2];
        } else {
            const uint32_t m = std::min(n, length);
            for (uint32_t k = 0; k < m; ++k)
                p[k] = (p[k] & 0xFFFFFF) | static_cast<uint32_t>(255 - from[k]) << 24;
        }
    } else {
        uint32_t word;
        if (t == kTypeTuple) {
            word = word_of_tuple(value);
        } else {
            // An integer as a colour is its low 24 bits; as alpha its low byte.
            const auto i = static_cast<uint32_t>(value->w2);
            // In alpha mode 255 is full transparency (opacity 0); in colour mode 0x123456 becomes
            // the opaque word 0xFF123456.
            word = mode == kAlpha ? (255u - (i & 0xFF)) << 24 : kOpaque | (i & 0xFFFFFF);
        }
        for (uint32_t k = 0; k < n; ++k) {
            // Modes other than argb leave part of each pixel alone: rgb keeps the opacity and
            // alpha keeps the colour, taking only the tuple's or integer's opacity.
            if (mode == kArgb)
                p[k] = word;
            else if (mode == kRgb)
                p[k] = (p[k] & kOpaque) | (word & 0xFFFFFF);
            else
                p[k] = (p[k] & 0xFFFFFF) | (word & kOpaque);
        }
    }
    if (owned) series::notify(image, Action::changed, value, 0, static_cast<int32_t>(n));
}

void set_face_capture(FaceCapture capture) {
    face_capture = capture;
}

// --- Actions --------------------------------------------------------------------------------

namespace {

Cell* pick(Cell* image, int32_t index, Cell* index_value);
Cell* poke(Cell* image, int32_t index, Cell* value, Cell* index_value);

Cell* to(Cell*, Cell* spec, int32_t) {
    // An image converts to a full copy from its head, whatever its index.
    if (cell::type(spec) == kTypeImage)
        return push_rect(spec, Rect{0, 0, width(spec), height(spec)});
    // Faces are captured by the GUI where the build has one; other values are refused.
    if (cell::type(spec) == kTypeObject && face_capture)
        if (Cell* captured = face_capture(spec)) return captured;
    // Any value neither an image nor a captured face raises a bad to-arg error.
    compound::bad_to_arg(kTypeImage, spec);
}

// make image! [size rgb-or-colour alpha]: rgb bytes are taken in whole triples (white once
// they run out), alpha bytes as 255 − opacity (opaque once they run out).
Cell* make_from_block(Cell* spec) {
    Buffer* b = memory::buffer(spec->w2);
    // The position is clamped to the tail; make only calls this for a block with a value at its
    // position.
    const uint32_t at = std::min(spec->w1, b->length());
    const uint32_t n = b->length() - at;
    const Cell size = b->cells()[at];
    if (cell::type(&size) != kTypePair) {
        Cell* expected = datatype::push(kTypePair);
        Cell* got = datatype::push(cell::type(&size));
        error::fire(error::script::expect_val, {expected, got});
    }
    // A missing colour or alpha counts as none.
    Cell colour = n > 1 ? b->cells()[at + 1] : Cell{kTypeNone, 0, 0, 0};
    Cell alpha = n > 2 ? b->cells()[at + 2] : Cell{kTypeNone, 0, 0, 0};
    const uint8_t ct = cell::type(&colour);
    if (ct != kTypeNone && ct != kTypeBinary && ct != kTypeTuple)
        compound::invalid_arg(stack::push(colour));
    if (cell::type(&alpha) != kTypeNone && cell::type(&alpha) != kTypeBinary)
        compound::invalid_arg(stack::push(alpha));
    // Held because push_new may collect.
    GcRoot hold_colour(colour), hold_alpha(alpha);
    Cell* result = push_new(static_cast<int32_t>(size.w2), static_cast<int32_t>(size.w3));
    const uint32_t count = count_of(result);
    uint32_t* p = pixels(result);
    const Cell& c = hold_colour.cell();
    if (ct == kTypeTuple) {
        std::fill(p, p + count, word_of_tuple(&c));
    } else if (ct == kTypeBinary) {
        const uint8_t* rgb = binary::zs_head(&c);
        const uint32_t m = std::min(count, binary::zs_length(&c) / 3);
        for (uint32_t k = 0; k < m; ++k)
            p[k] = kOpaque | rgb[3 * k] << 16 | rgb[3 * k + 1] << 8 | rgb[3 * k + 2];
    }
    const Cell& a = hold_alpha.cell();
    if (cell::type(&a) == kTypeBinary) {
        const uint8_t* bytes = binary::zs_head(&a);
        const uint32_t m = std::min(count, binary::zs_length(&a));
        for (uint32_t k = 0; k < m; ++k)
            p[k] = (p[k] & 0xFFFFFF) | static_cast<uint32_t>(255 - bytes[k]) << 24;
    }
    return result;
}

Cell* make(Cell* prototype, Cell* spec, int32_t type) {
    const uint8_t st = cell::type(spec);
    // An empty block (at its position) copies a prototype image whole; without an image prototype
    // it is refused.
    if (st == kTypeBlock && memory::buffer(spec->w2)->length() <= spec->w1) {
        if (cell::type(prototype) != kTypeImage) compound::invalid_arg(spec);
        return push_rect(prototype, Rect{0, 0, width(prototype), height(prototype)});
    }
    // A pair spec makes an image of that size with the default fill.
    if (st == kTypePair)
        return push_new(static_cast<int32_t>(spec->w2), static_cast<int32_t>(spec->w3));
    if (st == kTypeBlock) return make_from_block(spec);
    return to(prototype, spec, type);
}

// Writes the size and then the pixel colours from the index as a binary, followed by a second
// binary of transparency bytes when any written pixel is not fully opaque. The limit is the room
// left; each append subtracts its length, and writing stops once it runs out.
int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t indent) {
    const uint32_t w = width(value), h = height(value);
    if (!options.only) {
        string::concatenate_cstring(string, "make image! [");
        limit -= 13;
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    string::concatenate_cstring(string, size.c_str());
    limit -= static_cast<int32_t>(size.size());
    // An image with no pixels molds as its size and an empty binary.
    if (w * h == 0) {
        string::concatenate_cstring(string, " #{}");
        limit -= 4;
    } else {
        // The pixels from the index, read again after every append (which may collect).
        GcRoot held(*value);
        const uint32_t from = index_of(value), n = w * h - from;
        // Line breaks are only made when not flat and for at least eight pixels.
        const bool lines = !options.flat && n >= 8;
        string::concatenate_cstring(string, " #{");
        limit -= 3;
        if (lines) newline(string, indent + 1, limit);
        bool translucent = false;
        uint32_t k = 0;
        // k ends as the number of pixels written, which also bounds the transparency binary.
        for (; k < n && limit > 0; ++k) {
            const uint32_t p = pixels(&held.cell())[from + k];
            translucent |= (p >> 24) != 255;
            append_hex(string, static_cast<uint8_t>(p >> 16));
            append_hex(string, static_cast<uint8_t>(p >> 8));
            append_hex(string, static_cast<uint8_t>(p));
            limit -= 6;
            // A break follows every tenth pixel, the one after the last pixel at the outer indent:
            // for 20 pixels the breaks come after pixels 10 and 20, and none is added below.
            if (lines && (k + 1) % 10 == 0)
                newline(string, k + 1 == n ? indent : indent + 1, limit);
        }
        if (lines && n % 10 != 0) newline(string, indent, limit);
        string::concatenate_cstring(string, "}");
        limit -= 1;
        if (translucent && limit > 0) {
            string::concatenate_cstring(string, " #{\n");
            limit -= 4;
            // The transparency bytes cover the same pixels as the colour binary.
            for (uint32_t j = 0; j < k && limit > 0; ++j) {
                const uint32_t p = pixels(&held.cell())[from + j];
                append_hex(string, static_cast<uint8_t>(255 - (p >> 24)));
                limit -= 2;
                if (!options.flat && (j + 1) % 10 == 0 && j + 1 < k)
                    newline(string, indent + 1, limit);
            }
            string::concatenate_cstring(string, "\n}");
            limit -= 2;
        }
    }
    if (!options.only) {
        string::concatenate_cstring(string, "]");
        limit -= 1;
    }
    return limit;
}

int32_t form(Cell* value, Cell* string, Cell* part, int32_t limit) {
    // form is mold with only the part set in the options.
    return mold(value, string, {.part = part}, limit, 0);
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    if (cell::type(other) != kTypeImage) return action::kNotComparable;
    // The same buffer at the same index.
    const bool same = value->w2 == other->w2 && value->w1 == other->w1;
    switch (op) {
    case action::op::same:
        // `same` answers -1 for different images, never an order.
        return same ? 0 : -1;
    case action::op::equal:
    case action::op::not_equal:
    case action::op::strict_equal:
    case action::op::sort:
    case action::op::case_sort:
    case action::op::find: {
        if (same) return 0;
        const uint32_t a = count_of(value), b = count_of(other);
        // Images of different pixel counts order by count; equal counts compare all pixels from
        // the head byte by byte, ignoring the indexes.
        if (a != b) return a < b ? -1 : 1;
        const int c = std::memcmp(pixels(value), pixels(other), size_t{4} * a);
        return (c > 0) - (c < 0);
    }
    default:
        return action::kNotComparable;
    }
}

// The words of an image's path: its pixels' colours, their opacity, both, and its size.
constexpr catalog::Accessor kAccessors[] = {&words::Symbols::rgb, &words::Symbols::alpha,
                                            &words::Symbols::argb, &words::Symbols::size};

Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options) {
    const uint8_t et = cell::type(element);
    if (et == kTypeInteger || et == kTypePair) {
        // pick writes its result over the image cell it is given, so it gets a copy pushed on the
        // data stack.
        if (value) return poke(parent, 0, value, element);
        return pick(stack::push(*parent), 0, element);
    }
    const int32_t field =
        traits::is_bindable_word(et) ? catalog::accessor_index(kAccessors, element) : 0;
    if (field >= 1 && field <= 3) {
        const int32_t mode = field == 1 ? kRgb : field == 2 ? kAlpha : kArgb;
        if (!value) return to_binary(parent, mode);
        set_pixels(parent, value, mode);
        return value;
    }
    // size can only be read; setting it falls through to the path error.
    if (field == 4 && !value)
        return pair::push(static_cast<int32_t>(width(parent)),
                          static_cast<int32_t>(height(parent)));
    compound::invalid_path(options.path, element);
}

void at() {
    Cell* image = stack::arguments;
    bool outside;
    // 1-based from the current index: at 2 on index 3 moves to 4; a position outside the image is
    // clamped, never raised.
    image->w1 = offset_of(image, index_of(image), image + 1, 1, outside);
}

void skip() {
    Cell* image = stack::arguments;
    bool outside;
    // 0-based: skip 2 on index 3 moves to 5.
    image->w1 = offset_of(image, index_of(image), image + 1, 0, outside);
}

void next() {
    Cell* image = stack::arguments;
    // A negative index counts as the head; at the tail next stays put.
    if (static_cast<int32_t>(image->w1) < 0) image->w1 = 0;
    if (image->w1 < count_of(image)) ++image->w1;
}

void tail() {
    stack::arguments->w1 = count_of(stack::arguments);
}

void tail_q() {
    // A negative index is never the tail.
    const auto i = static_cast<int32_t>(stack::arguments->w1);
    logic::make_at(stack::arguments,
                   i >= 0 && static_cast<uint32_t>(i) >= count_of(stack::arguments));
}

int32_t length_q(Cell* image) {
    return static_cast<int32_t>(count_of(image));
}

// The pixel a pick or poke names: an integer counts from the index, a pair is absolute.
uint32_t pixel_at(const Cell* image, int32_t index, const Cell* index_value, bool& outside) {
    Cell scratch;
    const Cell* at = compound::selector(index, index_value, scratch);
    // A pair counts from pixel 0, so 1x1 is the top-left pixel whatever the index.
    const uint32_t from = cell::type(at) == kTypePair ? 0 : index_of(image);
    return offset_of(image, from, at, 1, outside);
}

Cell* pick(Cell* image, int32_t index, Cell* index_value) {
    bool outside;
    const uint32_t k = pixel_at(image, index, index_value, outside);
    // The result replaces the image cell: none for a position outside, otherwise the pixel's
    // tuple.
    if (outside) return none::make_at(image);
    return tuple_of_word(image, pixels(image)[k]);
}

// Writes one pixel, telling the owner before and after.
void poke_pixel(const Cell* image, uint32_t k, const Cell* value) {
    const bool owned = series::notify(image, Action::poke, value, static_cast<int32_t>(k), 1);
    // offset_of can answer the pixel count itself, so that position is not written.
    if (k < count_of(image)) pixels(image)[k] = word_of_tuple(value);
    if (owned) series::notify(image, Action::poked, value, static_cast<int32_t>(k), 1);
}

Cell* poke(Cell* image, int32_t index, Cell* value, Cell* index_value) {
    bool outside;
    Cell scratch;
    const Cell* at = compound::selector(index, index_value, scratch);
    const uint32_t k = pixel_at(image, index, index_value, outside);
    // The error names the selector, not the offset.
    if (outside) compound::out_of_range(at);
    if (cell::type(value) != kTypeTuple) compound::invalid_arg(value);
    poke_pixel(image, k, value);
    return value;
}

Cell* change(Cell* image, Cell* value, const action::ChangeOptions& options) {
    // /part and /dup are refused.
    if (options.part != -1 || options.dup != 1) compound::not_done();
    const uint8_t vt = cell::type(value);
    if (vt != kTypeTuple && vt != kTypeImage) compound::invalid_type(value);
    const uint32_t start = index_of(image);
    // At the tail nothing changes and the index stays.
    if (start >= count_of(image)) return image;
    if (vt == kTypeTuple) {
        poke_pixel(image, start, value);
        // A tuple writes one pixel and moves the index past it.
        image->w1 = start + 1;
        return image;
    }
    const bool owned = series::notify(image, Action::change, value, static_cast<int32_t>(start), 1);
    int64_t x, y;
    position_of(image, x, y);
    const int64_t w = width(image), h = height(image);
    // The value is pasted with its top-left pixel at the index's pixel, clipped to the image.
    const Rect r = clip(Rect{x, y, width(value), height(value)}, w, h);
    uint32_t* to = pixels(image);
    const uint32_t* from = pixels(value);
    const uint32_t vw = width(value);
    // An image pasted into itself is read from a copy: its rows may overlap their targets.
    std::vector<uint32_t> own;
    if (value->w2 == image->w2) {
        own.assign(from, from + count_of(value));
        from = own.data();
    }
    for (int64_t row = 0; row < r.h; ++row)
        std::memcpy(to + (r.y + row) * w + r.x, from + row * vw, static_cast<size_t>(r.w) * 4);
    // The index ends just after the last pasted row's last pixel: a 2x2 paste at (1, 1) in width 4
    // leaves 2 × 4 + 3 = 11.
    if (r.h > 0) image->w1 = static_cast<uint32_t>((r.y + r.h - 1) * w + std::min(r.x + r.w, w));
    if (owned) series::notify(image, Action::changed, value, static_cast<int32_t>(start), 1);
    return image;
}

Cell* copy(Cell* image, Cell* result, const action::CopyOptions& options) {
    Cell* const part = options.part;
    const int64_t w = width(image), h = height(image);
    int64_t x, y;
    position_of(image, x, y);
    // By default the rectangle runs from the index's pixel to the right and bottom edges, not
    // along the rest of the series: in a 4x3 image index 5 is (1, 1) and gives a 3x2 copy.
    Rect r{x, y, w - x, h - y};
    // An index at the tail copies nothing.
    if (index_of(image) >= w * h) r = Rect{};
    if (part) {
        const uint8_t pt = cell::type(part);
        if (pt == kTypePair) {
            const int64_t px = static_cast<int32_t>(part->w2), py = static_cast<int32_t>(part->w3);
            // Negative sides extend up and left: /part -2x-1 at (3, 2) copies 2x1 from (1, 1).
            r = Rect{px >= 0 ? x : x + px, py >= 0 ? y : y + py, px >= 0 ? px : -px,
                     py >= 0 ? py : -py};
        } else if (pt == kTypeImage && part->w2 == image->w2) {
            int64_t ox, oy;
            position_of(part, ox, oy);
            // An image on the same buffer names the rectangle between the two pixels, with the far
            // corner excluded.
            r = Rect{std::min(x, ox), std::min(y, oy), std::abs(ox - x), std::abs(oy - y)};
        } else if (pt == kTypeInteger) {
            compound::not_done();
        } else {
            series::invalid_refine(refinements::refinement.part, part);
        }
        // Only a /part rectangle needs clipping; the default one already lies inside.
        r = clip(r, w, h);
    }
    // The pushed image is copied out and popped, so the data stack ends as it began and the result
    // slot holds the copy.
    const Cell made = *push_rect(image, r);
    stack::pop(1);
    *result = made;
    return result;
}

} // namespace

// --- Registration ---------------------------------------------------------------------------

void register_actions() {
    // The pixels are a series buffer of the memory manager, marked through word 2; the kind
    // is there for the platform bitmaps that the GUI makes of images.
    collector::set_type_marker(kTypeImage, collector::mark_series_cell);
    externals::register_kind("image", nullptr);
    namespace s = action::slot;
    action::Row row;
    row.set<s::make>(make)
        .set<s::to>(to)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::eval_path>(eval_path)
        .set<s::compare>(compare)
        .set<s::at>(at)
        .set<s::change>(change)
        .set<s::copy>(copy)
        .set<s::length_q>(length_q)
        .set<s::next>(next)
        .set<s::pick>(pick)
        .set<s::poke>(poke)
        .set<s::skip>(skip)
        .set<s::tail>(tail)
        .set<s::tail_q>(tail_q)
        .inherit({s::back, s::head, s::head_q, s::index_q, s::modify});
    // Registered as a series, from which the inherited actions come.
    datatype::register_({kTypeImage, kTypeSeries, "image!", row.entries()});
    // Lets paths look up kAccessors, whose positions 1 to 4 eval_path's field numbers follow.
    catalog::set_accessors(kTypeImage, kAccessors);
}

} // namespace image
