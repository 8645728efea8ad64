/*
 * Implements point2D! and point3D! as immediate cells whose two or three components are IEEE
 * singles, stored bit for bit in words w1 to w3 and accessed through get and set with memcpy. The
 * point2D and point3D constructors fill a cell in place: one given by the caller, a new cell on
 * the data stack, the frame's first cell, or a copy appended to a block. The slot functions in
 * point serve both types and take the component count from the cell's type. Arithmetic rewrites
 * the frame's first cell in place, and path access and pick share one selector lookup over
 * integers and the words x, y and z. register_actions installs a single slot row for both types,
 * along with their accessor words.
 */
#include "datatypes/point.h"

#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/catalog.h"
#include "datatypes/compound.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unset.h"
#include "datatypes/words.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace point2D {

Cell* make_at(Cell* cell, float x, float y) {
    *cell = Cell{kTypePoint2D, 0, 0, 0};
    point::set(cell, 0, x);
    point::set(cell, 1, y);
    return cell;
}

Cell* push(float x, float y) {
    // Pushes a new cell onto the data stack and builds the point there.
    return make_at(stack::push_cell(), x, y);
}

Cell* box(float x, float y) {
    // Writes into stack::arguments, the running native's first frame cell, which is its result
    // slot.
    return make_at(stack::arguments, x, y);
}

Cell* add_to_block(const Cell* block, float x, float y) {
    // The point is built in a local cell and then copied to the block's tail by append_copy.
    Cell value;
    make_at(&value, x, y);
    return block::append_copy(block, &value);
}

} // namespace point2D

namespace point3D {

Cell* make_at(Cell* cell, float x, float y, float z) {
    *cell = Cell{kTypePoint3D, 0, 0, 0};
    point::set(cell, 0, x);
    point::set(cell, 1, y);
    point::set(cell, 2, z);
    return cell;
}

Cell* push(float x, float y, float z) {
    return make_at(stack::push_cell(), x, y, z);
}

Cell* box(float x, float y, float z) {
    return make_at(stack::arguments, x, y, z);
}

Cell* add_to_block(const Cell* block, float x, float y, float z) {
    Cell value;
    make_at(&value, x, y, z);
    return block::append_copy(block, &value);
}

} // namespace point3D

namespace point {

namespace {

uint32_t* word_of(Cell* point, uint32_t i) {
    // Index 0 maps to w1, 1 to w2, and any other index to w3.
    return i == 0 ? &point->w1 : i == 1 ? &point->w2 : &point->w3;
}

// A cell of `type` (51 or 52) with the components; the missing z is 0.
Cell* make_typed(Cell* cell, uint8_t type, float x, float y, float z) {
    // Only point3D! keeps z; every other type builds a point2D! and drops z.
    if (type == kTypePoint3D) return point3D::make_at(cell, x, y, z);
    return point2D::make_at(cell, x, y);
}

bool is_float_like(uint8_t type) {
    return type == kTypeFloat || type == kTypePercent;
}

// The words of a point's path: x and y, and z of a point3D!.
constexpr catalog::Accessor kAccessors[] = {&words::Symbols::x, &words::Symbols::y,
                                            &words::Symbols::z};
std::span<const catalog::Accessor> accessors(uint32_t dimensions) {
    // Takes the first two or three accessor words, so z is a selector only for point3D!.
    return std::span(kAccessors).first(dimensions);
}

// The component of the selector for path or pick: 1-based, 0 for an integer out of range,
// -1 for another word or another value.
int32_t selector_index(const Cell* point, const Cell* selector) {
    // Example: on a point2D!, 2 gives 2, 3 and 0 give 0, the word y gives 2, and z gives -1
    // because it is not among that type's accessors. Only a result above 0 from
    // catalog::accessor_index counts as a component.
    const uint32_t n = dimensions(point);
    switch (cell::type(selector)) {
    case kTypeInteger: {
        const int32_t i = integer::get(selector);
        return i >= 1 && static_cast<uint32_t>(i) <= n ? i : 0;
    }
    case kTypeWord: {
        const int32_t i = catalog::accessor_index(accessors(n), selector);
        return i > 0 ? i : -1;
    }
    default:
        return -1;
    }
}

uint32_t bits(float f) {
    // Copies the raw bits, so that values equal under == still differ here. +0.0 and -0.0 compare
    // equal as floats but have different bits.
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

uint32_t dimensions(const Cell* point) {
    // Any type other than point3D! counts as two components.
    return cell::type(point) == kTypePoint3D ? 3 : 2;
}

float get(const Cell* point, uint32_t i) {
    float f;
    // memcpy reads the word's bits as a float without a type-punning cast; any index other than 0
    // or 1 reads w3.
    std::memcpy(&f, i == 0 ? &point->w1 : i == 1 ? &point->w2 : &point->w3, sizeof f);
    return f;
}

void set(Cell* point, uint32_t i, float value) {
    std::memcpy(word_of(point, i), &value, sizeof value);
}

bool xy_of(const Cell* v, double& x, double& y) {
    // A null value counts as neither a pair nor a point.
    if (!v) return false;
    if (cell::type(v) == kTypePair) {
        x = pair::x(v);
        y = pair::y(v);
        return true;
    }
    if (cell::type(v) != kTypePoint2D) return false;
    x = get(v, 0);
    y = get(v, 1);
    return true;
}

Cell* do_math(int32_t op) {
    // left and right are the first two frame cells; the result overwrites left.
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    const uint32_t n = dimensions(left);
    const uint8_t rt = cell::type(right);
    double operand[3];
    bool single = false; // a float factor or divisor: multiplied or divided in single precision
    // The right operand is first spread into one double per component. A point of the same type
    // gives its components, and a pair only goes with a point2D!. An integer or float is copied to
    // all three slots. Any other operand, including a pair with a point3D!, raises invalid-type.
    if (rt == cell::type(left)) {
        for (uint32_t i = 0; i < n; ++i) operand[i] = get(right, i);
    } else if (rt == kTypePair && n == 2) {
        operand[0] = pair::x(right);
        operand[1] = pair::y(right);
    } else if (rt == kTypeInteger) {
        operand[0] = operand[1] = operand[2] = integer::get(right);
    } else if (is_float_like(rt)) {
        operand[0] = operand[1] = operand[2] = float_::get(right);
        // Only multiply and divide by a float or percent are done in float arithmetic; every other
        // case goes through float_::do_math_op in double and is rounded back to a single.
        single = op == float_::kMultiply || op == float_::kDivide;
    } else {
        compound::invalid_type(right);
    }
    for (uint32_t i = 0; i < n; ++i) {
        float r;
        // Example: multiplying (1, 2) by 0.5 multiplies 1.0f and 2.0f by 0.5f, giving (0.5, 1);
        // adding 1 to (1.5, 2) goes through do_math_op and gives (2.5, 3).
        if (single) {
            const float a = get(left, i), b = static_cast<float>(operand[i]);
            r = op == float_::kMultiply ? a * b : a / b;
        } else {
            r = static_cast<float>(float_::do_math_op(get(left, i), operand[i], op));
        }
        set(left, i, r);
    }
    return left;
}

int32_t path_index(const Cell* point, const Cell* selector) {
    // Both failures of selector_index, an out-of-range integer and an unknown selector, become 0.
    const int32_t i = selector_index(point, selector);
    return i > 0 ? i : 0;
}

Cell* make(Cell* prototype, Cell* spec, int32_t type) {
    // The requested type wins when it names a point type; otherwise the prototype's own type is
    // used.
    const uint8_t target = type == kTypePoint3D || type == kTypePoint2D ? static_cast<uint8_t>(type)
                                                                        : cell::type(prototype);
    const uint32_t n = target == kTypePoint3D ? 3 : 2;
    switch (cell::type(spec)) {
    // A number fills every component. For example, 3 gives (3, 3) or (3, 3, 3), and z is dropped
    // for a point2D!.
    case kTypeInteger: {
        const auto f = static_cast<float>(integer::get(spec));
        return make_typed(prototype, target, f, f, f);
    }
    case kTypeFloat: {
        const auto f = static_cast<float>(float_::get(spec));
        return make_typed(prototype, target, f, f, f);
    }
    // A point2D! spec widened to point3D! gets z of 0.
    case kTypePoint2D:
        return make_typed(prototype, target, get(spec, 0), get(spec, 1), 0);
    case kTypePoint3D:
        // A point3D! cannot be narrowed to point2D!; converting it to point3D! copies it
        // unchanged.
        if (n == 2) compound::bad_to_arg(target, spec);
        return *prototype = *spec, prototype;
    case kTypePair:
        return make_typed(prototype, target, static_cast<float>(pair::x(spec)),
                          static_cast<float>(pair::y(spec)), 0);
    case kTypeBlock: {
        // At least n values must follow the block's index; any beyond n are ignored. Each value
        // must be an integer! or float!, so make point3D! [1 2] and make point2D! [1 "a"] both
        // raise malconstruct.
        if (block::length_from_index(spec) < static_cast<int32_t>(n))
            compound::malconstruct(target, spec);
        float c[3] = {0, 0, 0};
        for (uint32_t i = 0; i < n; ++i) {
            const Cell* v = block::cell_at(spec, series::clamped_index(spec) + i);
            if (cell::type(v) == kTypeInteger)
                c[i] = static_cast<float>(integer::get(v));
            else if (cell::type(v) == kTypeFloat)
                c[i] = static_cast<float>(float_::get(v));
            else
                compound::malconstruct(target, spec);
        }
        return make_typed(prototype, target, c[0], c[1], c[2]);
    }
    case kTypeString: {
        // A string is loaded as the target type, and the loaded cell is copied over the prototype.
        const Cell loaded = *compound::load_as(target, spec);
        return *prototype = loaded, prototype;
    }
    default:
        compound::bad_to_arg(target, spec);
    }
}

Cell* random(Cell* value, const action::RandomOptions& options) {
    // With /seed, the three component words are combined by XOR into an integer seed, and the
    // point cell becomes unset.
    if (options.seed) {
        Cell s{kTypeInteger, 0, value->w1 ^ value->w2 ^ value->w3, 0};
        integer::random(&s, {.seed = true, .secure = options.secure});
        return unset::make_at(value);
    }
    for (uint32_t i = 0; i < dimensions(value); ++i) {
        const float c = get(value, i);
        // Each nonzero component is replaced by a random float from float_::random_float based on
        // it; a zero component stays zero.
        if (c != 0) set(value, i, static_cast<float>(float_::random_float(c, options.secure)));
    }
    return value;
}

int32_t form(Cell* value, Cell* string, Cell*, int32_t limit) {
    // The text is written as "(", the components formatted by float_::form_float in kPoint style
    // and separated by ", ", then ")". limit drops by the byte length of the whole text.
    std::string text = "(";
    for (uint32_t i = 0; i < dimensions(value); ++i) {
        if (i > 0) text += ", ";
        text += float_::form_float(get(value, i), float_::kPoint);
    }
    text += ')';
    string::concatenate_cstring(string, text.c_str());
    return limit - static_cast<int32_t>(text.size());
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t) {
    // A point molds exactly as it forms; the indent is not used.
    return form(value, string, options.part, limit);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options) {
    // A selector that is not a component of this type raises invalid-path with the whole path.
    const int32_t i = selector_index(parent, element);
    if (i <= 0) compound::invalid_path(options.path, element);
    // With no value given, this is a read: the component is pushed as a float!.
    if (!value) return float_::push(get(parent, static_cast<uint32_t>(i - 1)));
    double d;
    // A write takes only an integer! or float!, stores it as a single, and returns the written
    // value.
    if (cell::type(value) == kTypeInteger)
        d = integer::get(value);
    else if (cell::type(value) == kTypeFloat)
        d = float_::get(value);
    else
        compound::invalid_type(value);
    set(parent, static_cast<uint32_t>(i - 1), static_cast<float>(d));
    // The changed point is reported to tell_owner with the grand parent and the position, so that
    // the value holding the point can be updated.
    compound::tell_owner(options.grand_parent, parent, options.position);
    return value;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    Cell as_point;
    // A pair compared with a point2D! is turned into a point first, with its components narrowed
    // to floats.
    if (cell::type(other) == kTypePair && cell::type(value) == kTypePoint2D) {
        point2D::make_at(&as_point, static_cast<float>(pair::x(other)),
                         static_cast<float>(pair::y(other)));
        other = &as_point;
    }
    if (cell::type(other) != cell::type(value)) return action::kNotComparable;
    const uint32_t n = dimensions(value);
    switch (op) {
    // These ops answer 0 when every component is near-equal under float_::compare32 and 1 at the
    // first component that is not.
    case action::op::equal:
    case action::op::not_equal:
    case action::op::parse:
    case action::op::parse_case:
        for (uint32_t i = 0; i < n; ++i)
            if (!float_::compare32(get(value, i), get(other, i))) return 1;
        return 0;
    case action::op::strict_equal:
    case action::op::find:
        for (uint32_t i = 0; i < n; ++i)
            if (get(value, i) != get(other, i)) return 1;
        return 0;
    // Example: components 0.0 and -0.0 are equal under strict-equal but differ under same, because
    // their bits differ.
    case action::op::same:
        for (uint32_t i = 0; i < n; ++i)
            if (bits(get(value, i)) != bits(get(other, i))) return 1;
        return 0;
    default:
        // Orderings look at the first component that differs. Example: (1, 5) against (1, 3) gives
        // x difference 0, then y difference 2, so the answer is 1.
        for (uint32_t i = 0; i < n; ++i) {
            const float d = get(value, i) - get(other, i);
            if (d != 0) return d < 0 ? -1 : 1;
        }
        return 0;
    }
}

void absolute() {
    Cell* value = stack::arguments;
    // Each component is replaced by its absolute value, in place in the frame's first cell.
    for (uint32_t i = 0; i < dimensions(value); ++i) set(value, i, std::fabs(get(value, i)));
}

void negate() {
    Cell* value = stack::arguments;
    // Subtracting from 0.0f turns a zero component into +0.0 instead of -0.0.
    for (uint32_t i = 0; i < dimensions(value); ++i) set(value, i, 0.0f - get(value, i));
}

void add() {
    // Each arithmetic action passes its op code to do_math, which works on the current frame.
    point::do_math(float_::kAdd);
}

void divide() {
    point::do_math(float_::kDivide);
}

void multiply() {
    point::do_math(float_::kMultiply);
}

void remainder() {
    point::do_math(float_::kRemainder);
}

void subtract() {
    point::do_math(float_::kSubtract);
}

Cell* round(Cell* value, const action::RoundOptions& options) {
    // A money! scale raises the not-related error for money!.
    Cell* const scale = options.scale;
    if (scale && cell::type(scale) == kTypeMoney) float_::call_not_related(kTypeMoney);
    const uint32_t n = dimensions(value);
    // A point or pair scale rounds each axis by its own component; a point2D! scale of a
    // point3D! rounds z with a scale of 0.
    const uint8_t st = scale ? cell::type(scale) : 0;
    // Any other scale, such as a number, is passed unchanged through the copied options to every
    // component.
    const bool per_axis = st == kTypePoint2D || st == kTypePoint3D || (st == kTypePair && n == 2);
    for (uint32_t i = 0; i < n; ++i) {
        Cell c;
        // Each component is rounded as a float! through float_::round. The answer may be an
        // integer! or a float!, and either is stored back as a single.
        float_::make_at(&c, get(value, i));
        Cell s;
        action::RoundOptions axis = options;
        if (per_axis) {
            double d = 0;
            // Example: rounding a point with the pair scale (0.5, 2) rounds x with scale 0.5 and y
            // with scale 2.
            if (st == kTypePair)
                d = i == 0 ? pair::x(scale) : pair::y(scale);
            else if (i < dimensions(scale))
                d = get(scale, i);
            float_::make_at(&s, d);
            axis.scale = &s;
        }
        Cell* r = float_::round(&c, axis);
        const double d = cell::type(r) == kTypeInteger ? integer::get(r) : float_::get(r);
        set(value, i, static_cast<float>(d));
    }
    return value;
}

Cell* pick(Cell* series, int32_t index, Cell* index_value) {
    Cell position;
    // compound::selector picks the value to use from the numeric index and the optional index
    // value, with position as scratch space.
    const Cell* selector = compound::selector(index, index_value, position);
    const int32_t i = selector_index(series, selector);
    // An out-of-range integer, or a selector that is neither an integer nor a word, raises
    // out-of-range.
    if (i == 0 || (i < 0 && cell::type(selector) != kTypeWord)) compound::out_of_range(selector);
    // A word that is not x, y or z for this type raises cannot-use, naming the point's datatype.
    if (i < 0) {
        Cell* t = datatype::push(cell::type(series));
        error::fire(error::script::cannot_use, {selector, t});
    }
    // The float! result is written over the point cell itself.
    return float_::make_at(series, get(series, static_cast<uint32_t>(i - 1)));
}

Cell* reverse(Cell* series, Cell*, Cell*) {
    // Swaps the first and last components: x and y for a point2D!, x and z for a point3D!, with y
    // unchanged.
    const uint32_t last = dimensions(series) - 1;
    const float first = get(series, 0);
    set(series, 0, get(series, last));
    set(series, last, first);
    return series;
}

void register_actions() {
    namespace s = action::slot;
    action::Row row;
    // make also serves as to, so conversion takes the same paths.
    row.set<s::make>(make)
        .set<s::random>(random)
        .set<s::to>(make)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::eval_path>(eval_path)
        .set<s::compare>(compare)
        .set<s::absolute>(absolute)
        .set<s::add>(add)
        .set<s::divide>(divide)
        .set<s::multiply>(multiply)
        .set<s::negate>(negate)
        .set<s::remainder>(remainder)
        .set<s::round>(round)
        .set<s::subtract>(subtract)
        .set<s::pick>(pick)
        .set<s::reverse>(reverse);
    // Both types share one row, with no parent type.
    datatype::register_({kTypePoint2D, 0, "point2D!", row.entries()});
    datatype::register_({kTypePoint3D, 0, "point3D!", row.entries()});
    // Gives the catalog the accessor words each type accepts: x and y, plus z for point3D!.
    catalog::set_accessors(kTypePoint2D, accessors(2));
    catalog::set_accessors(kTypePoint3D, accessors(3));
}

} // namespace point
