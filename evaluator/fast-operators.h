// The infix operators whose integer and float cases the evaluator computes itself, without
// a call: the actions add, subtract, multiply and remainder, and the comparison natives.
// Used by the infix step and the quick blocks (interpreter.cpp) and the pure evaluation.
// Its helpers are static, as word-values.h says why.
#pragma once
#include <cstdint>
#include <cstring>

#include "evaluator/actions.h"
#include "evaluator/natives.h"
#include "runtime-core/cell.h"

namespace interp {

// The operators whose integer case the interpreter computes itself: the actions add, subtract,
// multiply and remainder, and the comparison natives.
enum class FastOp : uint8_t {
    none,
    add,
    subtract,
    multiply,
    remainder,
    equal,
    not_equal,
    lesser,
    lesser_or_equal,
    greater,
    greater_or_equal,
};

[[gnu::always_inline]] static inline FastOp fast_operator(const Cell& op) {
    if (cell::type(&op) == kTypeAction) {
        switch (op.w1) {
        case action::slot::add:
            return FastOp::add;
        case action::slot::subtract:
            return FastOp::subtract;
        case action::slot::multiply:
            return FastOp::multiply;
        case action::slot::remainder:
            return FastOp::remainder;
        default:
            return FastOp::none;
        }
    }
    if (cell::type(&op) != kTypeNative) return FastOp::none;
    switch (op.w1) {
    case natives::kEqualQ:
    case natives::kStrictEqualQ:
        return FastOp::equal;
    case natives::kNotEqualQ:
        return FastOp::not_equal;
    case natives::kLesserQ:
        return FastOp::lesser;
    case natives::kLesserOrEqualQ:
        return FastOp::lesser_or_equal;
    case natives::kGreaterQ:
        return FastOp::greater;
    case natives::kGreaterOrEqualQ:
        return FastOp::greater_or_equal;
    default:
        return FastOp::none;
    }
}

[[gnu::always_inline]] static inline bool is_fast_number(const Cell* c) {
    const uint8_t t = cell::type(c);
    return t == kTypeInteger || t == kTypeFloat;
}

// Adds, subtracts or multiplies two numbers of which one at least is a float!, as the
// actions do: the float! of the doubles' operation. False for a remainder (the action's rules
// for infinities and not-a-number) and the comparisons, whose tolerance the comparison
// natives keep.
bool float_operation(FastOp op, Cell* left, const Cell* right);

// Computes `left op right` into `left` (integers or floats); false when the interpreter
// leaves the case to the operator itself: an integer result that leaves the integers (the
// action then makes the float), a remainder by zero (the action's error), a remainder or a
// comparison of floats.
[[gnu::always_inline]] static inline bool number_operation(FastOp op, Cell* left,
                                                           const Cell* right) {
    if (cell::type(left) != kTypeInteger || cell::type(right) != kTypeInteger) [[unlikely]]
        return float_operation(op, left, right);
    const auto a = static_cast<int32_t>(left->w2);
    const auto b = static_cast<int32_t>(right->w2);
    int32_t r = 0;
    bool truth = false;
    switch (op) {
    case FastOp::add:
        if (__builtin_add_overflow(a, b, &r)) return false;
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(r), 0};
        return true;
    case FastOp::subtract:
        if (__builtin_sub_overflow(a, b, &r)) return false;
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(r), 0};
        return true;
    case FastOp::multiply:
        if (__builtin_mul_overflow(a, b, &r)) return false;
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(r), 0};
        return true;
    case FastOp::remainder:
        if (b == 0 || b == -1) return false; // the error, or the overflow of the lowest by -1
        *left = Cell{kTypeInteger, 0, static_cast<uint32_t>(a % b), 0};
        return true;
    case FastOp::equal:
        truth = a == b;
        break;
    case FastOp::not_equal:
        truth = a != b;
        break;
    case FastOp::lesser:
        truth = a < b;
        break;
    case FastOp::lesser_or_equal:
        truth = a <= b;
        break;
    case FastOp::greater:
        truth = a > b;
        break;
    case FastOp::greater_or_equal:
        truth = a >= b;
        break;
    case FastOp::none:
        return false;
    }
    *left = Cell{kTypeLogic, truth ? 1u : 0u, 0, 0};
    return true;
}

} // namespace interp
