/*
 * Computes the float! case of the fast add, subtract and multiply: both operands are read as
 * doubles and the left cell is overwritten with the float! result.
 */
#include "evaluator/fast-operators.h"

namespace interp {

namespace {

inline double number_of(const Cell* c) {
    // An integer!'s value is the signed 32-bit reading of w2; a float!'s double is stored in the
    // bytes starting at w2.
    if (cell::type(c) == kTypeInteger) return static_cast<int32_t>(c->w2);
    double d;
    std::memcpy(&d, &c->w2, sizeof d);
    return d;
}

} // namespace

[[gnu::noinline]] bool float_operation(FastOp op, Cell* left, const Cell* right) {
    const double a = number_of(left), b = number_of(right);
    double r = 0;
    switch (op) {
    case FastOp::add:
        r = a + b;
        break;
    case FastOp::subtract:
        r = a - b;
        break;
    case FastOp::multiply:
        r = a * b;
        break;
    // Remainder and the comparisons answer false before anything is written, so `left` keeps its
    // operand for the operator's own call.
    default:
        return false;
    }
    *left = Cell{kTypeFloat, 0, 0, 0};
    std::memcpy(&left->w2, &r, sizeof r);
    return true;
}

} // namespace interp
