/*
 * Implements vector!, a series of fixed-width numbers in a memory buffer whose unit is the element
 * width in bytes. The cell keeps the index in w1, the buffer node in w2 and the element type
 * (integer!, char!, float! or percent!) in w3. get_value and set_value convert between cells and
 * raw bytes: signed integers of 1, 2 or 4 bytes, or floats of 4 or 8, in machine byte order. make
 * builds vectors through filled, and append, insert and change splice in bytes from element_bytes.
 * Arithmetic with a scalar rewrites the argument in place, while two vectors give a new one. Other
 * series actions come from string!.
 */
#include "datatypes/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/compound.h"
#include "datatypes/datatype.h"
#include "datatypes/dispatch.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/form-mold.h"
#include "datatypes/integer.h"
#include "datatypes/percent.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

namespace vector {

using memory::Buffer;
using ownership::Action;

namespace {

bool is_float_kind(uint32_t type) {
    return type == kTypeFloat || type == kTypePercent;
}

// Widths are in bytes: 8 for float and percent, 4 for integer and char. A vector at this width
// molds as bare values without a type header.
uint32_t default_width(uint32_t type) {
    return is_float_kind(type) ? 8 : 4;
}

uint32_t element_count(const Cell* v) {
    return memory::buffer(v->w2)->length();
}

// The cell's index is clamped to the range 0 to the element count. An index of -2 reads as 0, and
// 7 on a 5-element vector reads as 5, so callers never reach past the tail.
uint32_t index_of(const Cell* v) {
    const auto index = static_cast<int32_t>(v->w1);
    return index < 0 ? 0 : std::min(static_cast<uint32_t>(index), element_count(v));
}

// Elements are addressed from the buffer head by position times the unit, not from the cell's
// index.
uint8_t* element(const Cell* v, uint32_t i) {
    Buffer* b = memory::buffer(v->w2);
    return b->at_head() + static_cast<size_t>(i) * b->unit();
}

// Sign-extends the stored bytes, so a width-1 byte 0xFF reads as -1. Any width other than 1 or 2
// reads four bytes.
int64_t integer_at(const uint8_t* at, uint32_t unit) {
    switch (unit) {
    case 1:
        return static_cast<int8_t>(*at);
    case 2: {
        int16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    }
}

// Width 4 is a float, widened to double; any other width reads an 8-byte double.
double float_at(const uint8_t* at, uint32_t unit) {
    if (unit == 4) {
        float f;
        std::memcpy(&f, at, 4);
        return f;
    }
    double d;
    std::memcpy(&d, at, 8);
    return d;
}

// The value truncated to the width, in the machine's byte order.
void store_integer(uint8_t* at, uint32_t unit, uint32_t v) {
    // Only the low bytes survive: 300 stored at width 1 becomes 44 (300 minus 256).
    if (unit == 4) {
        std::memcpy(at, &v, 4);
    } else if (unit == 2) {
        const auto h = static_cast<uint16_t>(v);
        std::memcpy(at, &h, 2);
    } else {
        *at = static_cast<uint8_t>(v);
    }
}

void store_float(uint8_t* at, uint32_t unit, double d) {
    // Width 4 narrows the double to float before storing, so precision beyond a float is dropped.
    if (unit == 4) {
        const auto f = static_cast<float>(d);
        std::memcpy(at, &f, 4);
    } else {
        std::memcpy(at, &d, 8);
    }
}

// An integer operation with 32-bit wrap-around instead of a float result.
uint32_t wrapping(uint32_t a, uint32_t b, int32_t op) {
    // Add, subtract and multiply wrap modulo 2^32 in unsigned arithmetic, so 0x7FFFFFFF + 1 gives
    // 0x80000000 instead of overflowing.
    switch (op) {
    case integer::kAdd:
        return a + b;
    case integer::kSubtract:
        return a - b;
    case integer::kMultiply:
        return a * b;
    case integer::kDivide:
    case integer::kRemainder:
        // The one quotient no 32-bit integer holds wraps around like the other results.
        if (a == 0x80000000u && b == 0xFFFFFFFFu) return op == integer::kDivide ? a : 0;
        [[fallthrough]];
    default:
        return static_cast<uint32_t>(
            integer::do_math(static_cast<int32_t>(a), static_cast<int32_t>(b), op, nullptr));
    }
}

// The raw element bytes of the values that append, insert and change add: one element, or the
// elements of a block (at most `part` of them).
std::string element_bytes(const Cell* v, const Cell* value, int32_t part) {
    const uint32_t type = v->w3;
    const uint32_t unit = memory::buffer(v->w2)->unit();
    std::string out;
    // Each added value must have exactly the vector's element type, so an integer! into a float!
    // vector raises invalid-arg. The value is encoded with set_value into a scratch of up to 8
    // bytes, the widest unit.
    auto add = [&](const Cell* e) {
        if (cell::type(e) != type) compound::invalid_arg(e);
        uint8_t raw[8];
        set_value(raw, e, unit);
        out.append(reinterpret_cast<const char*>(raw), unit);
    };
    // A value that is not a list counts as one element, even when part is given.
    if (!series::is_any_list(cell::type(value))) {
        add(value);
        return out;
    }
    int32_t count = block::length_from_index(value);
    // A part of -1, or one at least the block's length, takes every value from the block's index;
    // a part of 2 takes the first two.
    if (part >= 0 && part < count) count = part;
    for (int32_t i = 0; i < count; ++i)
        add(block::cell_at(value, series::clamped_index(value) + static_cast<uint32_t>(i)));
    return out;
}

// The elements `dup` times (none for a count below 1, as a block takes it).
std::string repeated(const std::string& one, int32_t dup) {
    const uint64_t count = dup < 1 ? 0 : static_cast<uint64_t>(dup);
    // The total is checked in 64 bits against the same byte cap make_at uses, before anything is
    // reserved. 3 bytes repeated 1,000,000,000 times exceeds it and raises no-memory.
    if (one.size() * count > 0x7FFFFF00) error::fire(error::internal::no_memory);
    std::string all;
    all.reserve(one.size() * count);
    for (uint64_t i = 0; i < count; ++i) all += one;
    return all;
}

const char* type_name(uint32_t type) {
    switch (type) {
    case kTypeChar:
        return "char!";
    case kTypeInteger:
        return "integer!";
    case kTypeFloat:
        return "float!";
    default:
        return "percent!";
    }
}

// The values of a vector from its index, separated by spaces; chars molded or as they are.
int32_t write_values(const Cell* v, Cell* string, bool mold, int32_t limit) {
    const uint32_t unit = memory::buffer(v->w2)->unit();
    const uint32_t n = element_count(v);
    // Writing stops once the limit reaches zero. Each space and each formed char costs one, and
    // each number costs the length of its text.
    for (uint32_t i = index_of(v); i < n && limit > 0; ++i) {
        if (i > index_of(v)) {
            string::concatenate_cstring(string, " ");
            --limit;
        }
        Cell e;
        get_value(element(v, i), unit, v->w3, &e);
        const char* text = nullptr;
        switch (v->w3) {
        case kTypeInteger:
            text = integer::to_decimal(integer::get(&e));
            break;
        case kTypeChar:
            if (mold) {
                // A molded char goes through the mold action on a stack copy, which is popped
                // afterwards; that action's returned limit replaces the running one.
                Cell* held = stack::push(e);
                limit = actions::mold(held, string, {}, limit, 0);
                stack::pop(1);
            } else {
                const uint32_t cp = e.w2;
                string::append_chars(string, &cp, 1);
                --limit;
            }
            continue;
        // Width-4 elements are formatted in the 32-bit vector style; width-8 ones are formatted
        // like an ordinary float!.
        case kTypeFloat:
            text =
                float_::form_float(float_::get(&e), unit == 4 ? float_::kVector32 : float_::kFloat);
            break;
        default:
            // Percents are stored as fractions and formatted scaled by 100, so a stored 0.5 is
            // written from 50.
            text = float_::form_float(float_::get(&e) * 100,
                                      unit == 4 ? float_::kPercentVector32 : float_::kPercent);
            break;
        }
        string::concatenate_cstring(string, text);
        limit -= static_cast<int32_t>(std::strlen(text));
    }
    return limit;
}

[[noreturn]] void bad_make(const Cell* spec) {
    // The datatype cell is pushed so that the error can name vector! along with the spec.
    Cell* t = datatype::push(kTypeVector);
    error::fire(error::script::bad_make_arg, {t, spec});
}

// Stores the values of a block into a new vector, filling up to `count` elements with zeros.
Cell* filled(uint8_t type, uint32_t width, uint32_t count, const Cell* values) {
    // The vector gets the larger of count and the number of values. Count 5 with 3 values gives
    // those 3 and then 2 zeros; count 2 with 3 values gives all 3.
    const int32_t n = values ? block::length_from_index(values) : 0;
    const uint32_t total = std::max(count, static_cast<uint32_t>(std::max(n, 0)));
    // The new vector stays on the data stack as the caller's result.
    Cell* result = make_at(stack::push_cell(), total, type, width);
    std::string bytes;
    // Values are encoded against the new vector, so each must match its element type.
    if (values && n > 0) bytes = element_bytes(result, values, -1);
    // Zeros pad out the rest; with count 0 and no values the splice adds nothing.
    bytes.resize(static_cast<size_t>(total) * width, '\0');
    binary::zs_splice(result, 0, 0, bytes);
    return result;
}

// and, or and xor work on the bits of integers: on float and percent elements they raise
// script/cannot-use naming the running action and the element type.
void check_op(int32_t op, uint32_t element_type) {
    // Operations numbered up to integer::kRemainder pass for every element type. Integer and char
    // vectors pass for all operations.
    if (!is_float_kind(element_type) || op <= integer::kRemainder) return;
    Cell* name = stack::push_cell();
    error::call_name(name);
    Cell* type = datatype::push(element_type);
    error::fire(error::script::cannot_use, {name, type});
}

// The frame's two operands: a vector with a scalar or a vector (either side).
void math_entry(int32_t op) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    // A scalar on the left is passed with scalar_left set so that non-commutative operations keep
    // their order: 10 - v gives 10 minus each element.
    if (cell::type(left) != kTypeVector) {
        do_math(op, right, left, true);
        return;
    }
    if (cell::type(right) != kTypeVector) {
        do_math(op, left, right, false);
        return;
    }
    // Two vectors must share an element type, but their widths may differ.
    if (left->w3 != right->w3) error::fire(error::script::not_same_type);
    check_op(op, left->w3);
    const uint32_t na = element_count(left) - index_of(left);
    const uint32_t nb = element_count(right) - index_of(right);
    // The result covers only the overlap from each index and takes the wider width. An 8-bit [1 2
    // 3] plus a 16-bit [10 20] gives a 16-bit [11 22].
    const uint32_t n = std::min(na, nb);
    const uint32_t ua = memory::buffer(left->w2)->unit(), ub = memory::buffer(right->w2)->unit();
    const uint32_t width = std::max(ua, ub);
    const uint32_t type = left->w3;
    // Both operands are held as GC roots across the allocation of the result and are read back
    // through the roots afterwards.
    GcRoot a(*left), b(*right);
    Cell* result = make_at(stack::push_cell(), n, static_cast<uint8_t>(type), width);
    binary::zs_splice(result, 0, 0, std::string(static_cast<size_t>(n) * width, '\0'));
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* x = element(&a.cell(), index_of(&a.cell()) + i);
        const uint8_t* y = element(&b.cell(), index_of(&b.cell()) + i);
        uint8_t* out = element(result, i);
        if (is_float_kind(type))
            store_float(out, width, float_::do_math_op(float_at(x, ua), float_at(y, ub), op));
        else
            store_integer(out, width,
                          wrapping(static_cast<uint32_t>(integer_at(x, ua)),
                                   static_cast<uint32_t>(integer_at(y, ub)), op));
    }
    // The result is copied out before the pop and then set as the action's result.
    const Cell made = *result;
    stack::pop(1);
    stack::set_last(made);
}

} // namespace

Cell* make_at(Cell* cell, uint32_t capacity, uint8_t element_type, uint32_t width) {
    // The byte size is checked in 64 bits against a cap just under 2^31. 600,000,000 elements of
    // width 4 exceed it and raise no-memory.
    if (static_cast<uint64_t>(capacity) * width > 0x7FFFFF00)
        error::fire(error::internal::no_memory);
    // The cell is set to unset first, so it does not keep its old value while the allocation runs.
    cell->header = kTypeUnset;
    // Room for capacity elements (at least one) is allocated, but the vector starts with no
    // elements; callers splice its bytes in.
    const uint32_t node = memory::alloc_units(capacity ? capacity : 1, width);
    *cell = Cell{kTypeVector, 0, node, element_type};
    return cell;
}

void get_value(const uint8_t* at, uint32_t unit, uint32_t element_type, Cell* result) {
    // Char and integer elements are both read sign-extended into w2; float and percent elements go
    // through their own makers.
    switch (element_type) {
    case kTypeChar:
        *result = Cell{kTypeChar, 0, static_cast<uint32_t>(integer_at(at, unit)), 0};
        return;
    case kTypeInteger:
        *result = Cell{kTypeInteger, 0, static_cast<uint32_t>(integer_at(at, unit)), 0};
        return;
    case kTypeFloat:
        float_::make_at(result, float_at(at, unit));
        return;
    default:
        percent::make_at(result, float_at(at, unit));
        return;
    }
}

void set_value(uint8_t* at, const Cell* value, uint32_t unit) {
    // The value's own type picks the encoding, not the vector's element type; element_bytes checks
    // that the two match before calling.
    switch (cell::type(value)) {
    case kTypeInteger:
    case kTypeChar:
        store_integer(at, unit, value->w2);
        return;
    case kTypeFloat:
    case kTypePercent:
        store_float(at, unit, float_::get(value));
        return;
    default:
        compound::invalid_type(value);
    }
}

Cell* to_block(const Cell* vector) {
    // The vector is held as a GC root while the block is built, and each element is read back
    // through the root.
    GcRoot v(*vector);
    const uint32_t start = index_of(vector);
    const uint32_t n = element_count(vector);
    // The block is sized for the elements from the index and is left on the data stack as the
    // result.
    Cell* result = block::push_new(static_cast<int32_t>(n - start));
    for (uint32_t i = start; i < element_count(&v.cell()); ++i) {
        Cell e;
        get_value(element(&v.cell(), i), memory::buffer(v.cell().w2)->unit(), v.cell().w3, &e);
        block::append_copy(result, &e);
    }
    return result;
}

uint32_t zs_length(const Cell* vector) {
    // Both counts are clamped by index_of, so the result is never negative: an index at or past
    // the tail gives 0.
    return element_count(vector) - index_of(vector);
}

void set_tail_at_index(const Cell* vector) {
    Buffer* b = memory::buffer(vector->w2);
    // Cuts the buffer at the cell's index. A width-2 vector at index 3 keeps 6 bytes and drops the
    // later elements.
    b->tail = b->head + index_of(vector) * b->unit();
}

void zs_append_int32(const Cell* vector, int32_t value) {
    // Writes the value's four bytes in machine order at the byte tail, whatever the vector's
    // width.
    std::string raw(4, '\0');
    std::memcpy(raw.data(), &value, 4);
    Buffer* b = memory::buffer(vector->w2);
    binary::zs_splice(vector, b->tail - b->head, 0, raw);
}

Cell* do_math(int32_t op, Cell* vector, const Cell* scalar, bool scalar_left) {
    const uint8_t st = cell::type(scalar);
    const bool float_vector = is_float_kind(vector->w3);
    check_op(op, vector->w3);
    double f = 0;
    uint32_t n = 0;
    // A float vector takes an integer, float or percent scalar as a double; any other scalar type
    // raises not-done.
    if (float_vector) {
        if (st == kTypeInteger)
            f = integer::get(scalar);
        else if (st == kTypeFloat || st == kTypePercent)
            f = float_::get(scalar);
        else
            compound::not_done();
    } else {
        if (st == kTypeInteger) {
            n = scalar->w2;
        } else if (st == kTypeFloat || st == kTypePercent) {
            const double d = float_::get(scalar);
            // An integer vector takes a float scalar only inside the int32 range, truncated toward
            // zero: 2.9 becomes 2 and -2.9 becomes -2. NaN fails the test and raises invalid-arg.
            if (!(d > -2147483649.0 && d < 2147483648.0)) compound::invalid_arg(scalar);
            n = static_cast<uint32_t>(static_cast<int32_t>(d));
        } else {
            compound::not_done();
        }
        // f mirrors n so that the identity check below also works for integer vectors.
        f = static_cast<int32_t>(n);
    }
    // The elements are rewritten in place in the argument's own buffer, and that vector is the
    // result.
    const Cell v = *vector;
    stack::set_last(v);
    // 0 + x, x + 0, x - 0, 1 * x, x * 1 and x / 1 leave every element as it is.
    const bool identity =
        ((op == integer::kAdd || (op == integer::kSubtract && !scalar_left)) && f == 0) ||
        ((op == integer::kMultiply || (op == integer::kDivide && !scalar_left)) && f == 1);
    if (identity) return stack::arguments;
    const uint32_t unit = memory::buffer(v.w2)->unit();
    for (uint32_t i = index_of(&v); i < element_count(&v); ++i) {
        uint8_t* at = element(&v, i);
        if (float_vector) {
            const double x = float_at(at, unit);
            store_float(at, unit,
                        scalar_left ? float_::do_math_op(f, x, op) : float_::do_math_op(x, f, op));
        } else {
            const auto x = static_cast<uint32_t>(integer_at(at, unit));
            // Integer elements go through 32-bit wrapping and are then truncated to the width. In
            // an 8-bit vector, 127 + 1 stores 0x80, which reads back as -128.
            store_integer(at, unit, scalar_left ? wrapping(n, x, op) : wrapping(x, n, op));
        }
    }
    return stack::arguments;
}

Cell* make(Cell*, Cell* spec, int32_t) {
    const uint8_t st = cell::type(spec);
    // A number gives a zero-filled 32-bit integer vector of that many elements; 0 or a negative
    // number gives an empty one.
    if (st == kTypeInteger || st == kTypeFloat) {
        const int32_t n = check::int_arg(spec);
        return filled(kTypeInteger, 4, n > 0 ? static_cast<uint32_t>(n) : 0, nullptr);
    }
    if (st != kTypeBlock) compound::not_done();
    const int32_t length = block::length_from_index(spec);
    const uint32_t start = series::clamped_index(spec);
    if (length <= 0) return filled(kTypeInteger, 4, 0, nullptr);
    const Cell* first = block::cell_at(spec, start);
    if (cell::type(first) != kTypeWord) {
        // A block of values: the type of the first one, at its default width.
        const uint8_t type = cell::type(first);
        if (type != kTypeInteger && type != kTypeChar && !is_float_kind(type))
            compound::invalid_type(first);
        return filled(type, default_width(type), 0, spec);
    }
    uint8_t type;
    // A leading word names the element type; any other word raises bad-make-arg.
    if (compound::names(first, words::symbol.integer_type))
        type = kTypeInteger;
    else if (compound::names(first, words::symbol.char_type))
        type = kTypeChar;
    else if (compound::names(first, words::symbol.float_type))
        type = kTypeFloat;
    else if (compound::names(first, words::symbol.percent_type))
        type = kTypePercent;
    else
        bad_make(spec);
    if (length < 2) bad_make(spec);
    int32_t i = 1;
    uint32_t width = 0;
    const Cell* c = block::cell_at(spec, start + 1);
    // Bits follow the type: integer and char take 8, 16 or 32, and float takes 32 or 64. Percent
    // accepts any integer here and always gets 8 bytes.
    if (cell::type(c) == kTypeInteger) {
        const int32_t bits = integer::get(c);
        if (type == kTypePercent)
            width = 8;
        else if (type == kTypeFloat && (bits == 32 || bits == 64))
            width = static_cast<uint32_t>(bits / 8);
        else if (!is_float_kind(type) && (bits == 8 || bits == 16 || bits == 32))
            width = static_cast<uint32_t>(bits / 8);
        else
            bad_make(spec);
        ++i;
    } else if (type == kTypePercent) {
        width = 8;
    } else {
        // An integer, char or float spec without bits raises invalid-spec-field.
        error::fire(error::script::invalid_spec_field, {spec});
    }
    uint32_t count = 0;
    // An optional integer after the bits sets the minimum element count: [integer! 16 3 [1 2]]
    // gives a 16-bit vector holding 1 2 0.
    if (i < length && cell::type(block::cell_at(spec, start + i)) == kTypeInteger) {
        const int32_t n = integer::get(block::cell_at(spec, start + i));
        if (n < 0) bad_make(spec);
        count = static_cast<uint32_t>(n);
        ++i;
    }
    const Cell* values = nullptr;
    if (i < length) {
        // The values, when present, must be a block!; anything else raises invalid-spec-field.
        values = block::cell_at(spec, start + i);
        if (cell::type(values) != kTypeBlock)
            error::fire(error::script::invalid_spec_field, {spec});
        ++i;
    }
    // The values block is held as a GC root across the allocation in filled.
    GcRoot held(values ? *values : Cell{kTypeNone, 0, 0, 0});
    return filled(type, width, count, values ? &held.cell() : nullptr);
}

int32_t form(Cell* value, Cell* string, Cell*, int32_t limit) {
    // Form writes bare values from the index, chars as their characters, with no wrapper.
    return write_values(value, string, false, limit);
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t) {
    // The wrapper make vector! [ is 14 characters, and they are taken from the limit.
    if (!options.only) {
        string::concatenate_cstring(string, "make vector! [");
        limit -= 14;
    }
    const uint32_t unit = memory::buffer(value->w2)->unit();
    // Only a non-empty vector at its type's default width molds as bare values, as make vector! [1
    // 2 3]. Others carry type and bits, as make vector! [integer! 16 [1 2 3]], so an empty one
    // molds as make vector! [integer! 32 []].
    const bool plain = zs_length(value) > 0 && unit == default_width(value->w3);
    if (plain) {
        limit = write_values(value, string, true, limit);
    } else {
        std::string head = type_name(value->w3);
        head += ' ';
        head += integer::to_decimal(static_cast<int32_t>(unit * 8));
        head += " [";
        string::concatenate_cstring(string, head.c_str());
        limit -= static_cast<int32_t>(head.size());
        limit = write_values(value, string, true, limit);
        string::concatenate_cstring(string, "]");
        --limit;
    }
    if (!options.only) {
        string::concatenate_cstring(string, "]");
        --limit;
    }
    return limit;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    // Any non-vector other is not comparable, and vectors of different element types raise
    // not-same-type.
    if (cell::type(other) != kTypeVector) return action::kNotComparable;
    if (value->w3 != other->w3) error::fire(error::script::not_same_type);
    const bool same_place = value->w2 == other->w2 && index_of(value) == index_of(other);
    // same holds only for the same buffer at the same index.
    if (op == action::op::same) return same_place ? 0 : 1;
    const bool equality = op == action::op::equal || op == action::op::not_equal ||
                          op == action::op::strict_equal || op == action::op::find;
    if (same_place && equality) return 0;
    const uint32_t na = zs_length(value), nb = zs_length(other);
    // Equality operations stop at a length difference. Orderings compare elements first and length
    // last, so [1 2] against [1 2 3] gives -1.
    if (equality && na != nb) return 1;
    const uint32_t ua = memory::buffer(value->w2)->unit(), ub = memory::buffer(other->w2)->unit();
    for (uint32_t i = 0; i < std::min(na, nb); ++i) {
        const uint8_t* x = element(value, index_of(value) + i);
        const uint8_t* y = element(other, index_of(other) + i);
        if (is_float_kind(value->w3)) {
            const double a = float_at(x, ua), b = float_at(y, ub);
            if (std::isnan(a) || std::isnan(b)) return 0;
            if (a != b) return a < b ? -1 : 1;
        } else {
            const int64_t a = integer_at(x, ua), b = integer_at(y, ub);
            if (a != b) return a < b ? -1 : 1;
        }
    }
    return (na > nb) - (na < nb);
}

// Each arithmetic and bitwise slot runs math_entry on the frame's two arguments with its operation
// code.
void add() {
    math_entry(integer::kAdd);
}
void subtract() {
    math_entry(integer::kSubtract);
}
void multiply() {
    math_entry(integer::kMultiply);
}
void divide() {
    math_entry(integer::kDivide);
}
void remainder() {
    math_entry(integer::kRemainder);
}
void and_() {
    math_entry(integer::kAnd);
}
void or_() {
    math_entry(integer::kOr);
}
void xor_() {
    math_entry(integer::kXor);
}

Cell* insert(Cell* series, Cell* value, const action::InsertOptions& options) {
    // One slot serves both append and insert. part limits the values taken from a block, and dup
    // repeats the whole run.
    const std::string bytes = repeated(element_bytes(series, value, options.part), options.dup);
    const uint32_t unit = memory::buffer(series->w2)->unit();
    const auto added = static_cast<int32_t>(bytes.size() / unit);
    // Observers are told first with the index and a count of 0, then with the insertion point and
    // the number of elements added.
    series::notify(series, options.append ? Action::append : Action::insert, value,
                   static_cast<int32_t>(index_of(series)), 0);
    const uint32_t at = options.append ? element_count(series) : index_of(series);
    binary::zs_splice(series, at * unit, 0, bytes);
    series::notify(series, options.append ? Action::appended : Action::inserted, value,
                   static_cast<int32_t>(at), added);
    // Insert leaves the index after the new elements, so index 1 with 2 added becomes 3; append
    // leaves the index unchanged.
    if (!options.append) series->w1 = at + static_cast<uint32_t>(added);
    return series;
}

Cell* change(Cell* series, Cell* value, const action::ChangeOptions& options) {
    const std::string bytes = repeated(element_bytes(series, value, -1), options.dup);
    const uint32_t unit = memory::buffer(series->w2)->unit();
    const auto added = static_cast<uint32_t>(bytes.size() / unit);
    // Without part, as many elements are replaced as are added; with part, that many are replaced,
    // clipped to those past the index. Four values at index 3 of a 5-element vector replace 2,
    // grow it to 7 and leave the index at 7.
    const uint32_t replaced = options.part >= 0 ? static_cast<uint32_t>(options.part) : added;
    series::notify(series, Action::change, value, static_cast<int32_t>(index_of(series)), 0);
    const uint32_t at = index_of(series);
    const uint64_t remove = std::min<uint64_t>(replaced, element_count(series) - at) * unit;
    binary::zs_splice(series, at * unit, static_cast<uint32_t>(remove), bytes);
    series::notify(series, Action::changed, value, static_cast<int32_t>(at),
                   static_cast<int32_t>(added));
    series->w1 = at + added;
    return series;
}

void register_actions() {
    // These hooks let shared series code read and write vector elements through get_value and
    // set_value.
    series::services.vector_get = get_value;
    series::services.vector_set = set_value;
    // The conversion copies the block that to_block pushed and then pops it, leaving the stack as
    // it was.
    block::set_conversion(kTypeVector, [](const Cell* value, Cell* result) {
        const Cell made = *to_block(value);
        stack::pop(1);
        *result = made;
    });
    namespace s = action::slot;
    action::Row row;
    row.set<s::make>(make)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::compare>(compare)
        .set<s::add>(add)
        .set<s::subtract>(subtract)
        .set<s::multiply>(multiply)
        .set<s::divide>(divide)
        .set<s::remainder>(remainder)
        .set<s::and_>(and_)
        .set<s::or_>(or_)
        .set<s::xor_>(xor_)
        .set<s::append>(insert)
        .set<s::insert>(insert)
        .set<s::change>(change)
        .inherit({s::random, s::reflect, s::eval_path, s::at,      s::back,     s::clear, s::copy,
                  s::find,   s::head,    s::head_q,    s::index_q, s::length_q, s::move,  s::next,
                  s::pick,   s::poke,    s::remove,    s::reverse, s::select,   s::sort,  s::skip,
                  s::tail,   s::tail_q,  s::take,      s::modify});
    // vector! is registered as a child of string!, which supplies the inherited series actions
    // listed above.
    datatype::register_({kTypeVector, kTypeString, "vector!", row.entries()});
}

} // namespace vector
