/*
 * Checks the integer! datatype's actions, conversions, text and hex parsing, decimal writing,
 * rounding, random drawing, constructors and slot registration. Most tests are case tables: each
 * row runs an action through the fixture's run() on a left and a right cell, and the result is
 * turned into short text by describe() for comparison. Error rows use raises() and then read
 * error::last_raised to check which datatypes or words the error names. Random drawing runs
 * against a fake generator that records each request. One test starts the whole runtime in a child
 * process and reports only through its exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/init.h"
#include "datatypes/dispatch.h"
#include "datatypes/words.h"
#include "number-fixture.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/throw.h"
#include "word-tables.h"

namespace {

// kMin has no positive counterpart in int32_t, so negating it, taking its absolute value or
// dividing it by -1 cannot give an integer result, and several cases below rest on that.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// Non-finite doubles used to check that conversions reject them and that comparisons with NaN are
// false.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fixture comes from NumberTest, which supplies run(), raises(), int_value(), float_value()
// and the text and binary specs used below; this class only adds describe().
class Integer : public NumberTest {
protected:
    // The result of a frame action as text: "i:N" for an integer, "f:X" for a float (X with
    // 17 significant digits), "t:N" for another type.
    static std::string describe(const Cell& c) {
        // 64 bytes hold the longest text produced here, a sign, 17 significant digits and an
        // exponent after a two-character prefix.
        char text[64];
        switch (cell::type(&c)) {
        case kTypeInteger:
            // w2 holds the integer payload as an unsigned word, so it is cast back to signed
            // before printing.
            std::snprintf(text, sizeof text, "i:%d", static_cast<int32_t>(c.w2));
            break;
        case kTypeFloat:
        case kTypePercent:
        case kTypeTime:
            // Percent and time cells print with 'p' and 't' prefixes; %.17g gives enough digits to
            // round-trip a double, which is why 1/3 shows as 0.33333333333333331.
            std::snprintf(text, sizeof text, "%c:%.17g",
                          cell::type(&c) == kTypeFloat     ? 'f'
                          : cell::type(&c) == kTypePercent ? 'p'
                                                           : 't',
                          float_of(c));
            break;
        // Any other datatype prints its numeric type id, so an unexpected result type shows in the
        // failure message.
        default:
            std::snprintf(text, sizeof text, "type %d", cell::type(&c));
        }
        return text;
    }
};

// Results that do not fit in 32 bits come back as float!: kMax + 1 gives 2147483648.0. Results
// that do fit stay integer!, even at the edges: -1 - kMin is 2147483647 and -65536 * 32768 is
// exactly kMin. Division stays integer only when it is exact (6 / 2 is 3, 7 / 2 is 3.5). The sign
// of a remainder follows the dividend, as with C++ %: -7 rem 2 is -1 and 7 rem -2 is 1.
TEST_F(Integer, ArithmeticAndOverflowToFloat) {
    struct Case {
        // An action takes no arguments; the fixture's run() places a and b where the action reads
        // them and returns the cell it leaves.
        void (*action)();
        Cell a, b;
        const char* expected;
    } cases[] = {
        {integer::add, int_value(3), int_value(4), "i:7"},
        {integer::add, int_value(kMax), int_value(1), "f:2147483648"},
        {integer::add, int_value(kMin), int_value(-1), "f:-2147483649"},
        {integer::subtract, int_value(kMin), int_value(1), "f:-2147483649"},
        {integer::subtract, int_value(0), int_value(kMin), "f:2147483648"},
        {integer::subtract, int_value(-1), int_value(kMin), "i:2147483647"},
        {integer::multiply, int_value(65536), int_value(65536), "f:4294967296"},
        {integer::multiply, int_value(-65536), int_value(32768), "i:-2147483648"},
        {integer::multiply, int_value(kMin), int_value(-1), "f:2147483648"},
        {integer::divide, int_value(7), int_value(2), "f:3.5"},
        {integer::divide, int_value(6), int_value(2), "i:3"},
        {integer::divide, int_value(-7), int_value(2), "f:-3.5"},
        {integer::divide, int_value(kMin), int_value(1), "i:-2147483648"},
        {integer::divide, int_value(1), int_value(3), "f:0.33333333333333331"},
        {integer::remainder, int_value(-7), int_value(2), "i:-1"},
        {integer::remainder, int_value(7), int_value(-2), "i:1"},
        {integer::remainder, int_value(-7), int_value(-2), "i:-1"},
        {integer::remainder, int_value(kMin), int_value(2), "i:0"},
        {integer::and_, int_value(12), int_value(10), "i:8"},
        {integer::or_, int_value(12), int_value(10), "i:14"},
        {integer::xor_, int_value(12), int_value(10), "i:6"},
        {integer::xor_, int_value(-1), int_value(kMax), "i:-2147483648"},
        // A char! on the right counts as its code point; the result stays integer!.
        {integer::add, int_value(1), Cell{kTypeChar, 0, 'a', 0}, "i:98"},
        // Float-like operands go through float!'s arithmetic.
        {integer::add, int_value(1), float_value(0.5), "f:1.5"},
        {integer::add, int_value(1), float_value(0.1, kTypePercent), "f:1.1000000000000001"},
        {integer::add, int_value(60), float_value(1.5, kTypeTime), "t:61.5"},
        {integer::divide, int_value(1), float_value(0.0), "f:inf"},
    };
    // On failure the message shows both operands in describe()'s form.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(run(c.action, c.a, c.b)), c.expected)
            << describe(c.a) << " with " << describe(c.b);
    }
}

// The result cell is built over the left operand, so its flag bits survive whether the type stays
// integer (kMax - 1) or changes to float on overflow (kMax + 1).
TEST_F(Integer, ResultKeepsTheHeaderFlagsOfTheLeftCell) {
    Cell left = int_value(kMax);
    // The header holds the type in its low bits with flag bits such as kNewLine or'd in.
    left.header |= cell::kNewLine;
    Cell r = run(integer::add, left, int_value(-1));
    EXPECT_EQ(r.header, kTypeInteger | cell::kNewLine);
    r = run(integer::add, left, int_value(1));
    EXPECT_EQ(r.header, kTypeFloat | cell::kNewLine);
}

// Zero divisors raise zero-divide for divide and remainder. kMin with -1 raises overflow for
// remainder as well, although the mathematical remainder is 0. Wrong right-hand types split three
// ways: none! and money! give invalid-type, a float with a bitwise action gives cannot-use, and
// pair, point, tuple and date give not-related.
TEST_F(Integer, ArithmeticErrors) {
    struct Case {
        void (*action)();
        Cell b;
        int32_t a;
        error::Code code;
    } cases[] = {
        {integer::divide, int_value(0), 1, error::math::zero_divide},
        {integer::remainder, int_value(0), 1, error::math::zero_divide},
        {integer::divide, int_value(-1), kMin, error::math::overflow},
        {integer::remainder, int_value(-1), kMin, error::math::overflow},
        {integer::add, Cell{kTypeNone, 0, 0, 0}, 1, error::script::invalid_type},
        {integer::and_, float_value(1.5), 1, error::script::cannot_use},
        {integer::divide, Cell{kTypePair, 0, 1, 2}, 1, error::script::not_related},
        {integer::divide, Cell{kTypePoint2D, 0, 0, 0}, 1, error::script::not_related},
        {integer::subtract, Cell{kTypeTuple, 0, 0, 0}, 1, error::script::not_related},
        {integer::multiply, Cell{kTypeDate, 0, 0, 0}, 1, error::script::not_related},
        {integer::divide, Cell{kTypeMoney, 0, 0, 0}, 1, error::script::invalid_type},
        {integer::or_, Cell{kTypeMoney, 0, 0, 0}, 1, error::script::invalid_type},
    };
    // The right operand's type is printed as a number to say which row failed.
    for (const Case& c : cases) {
        EXPECT_TRUE(raises(c.code, [&] { run(c.action, int_value(c.a), c.b); }))
            << c.a << " with type " << int(cell::type(&c.b));
    }
    // invalid-type names the datatype of the right operand; not-related names integer!.
    raises(error::script::invalid_type, [&] {
        run(integer::add, int_value(1), Cell{kTypeNone, 0, 0, 0});
    });
    // last_raised is read straight after the raise it describes; args[0].w1 holds the type id of
    // the right operand.
    EXPECT_EQ(error::last_raised.args[0].w1, uint32_t{kTypeNone});
    raises(error::script::not_related, [&] {
        run(integer::divide, int_value(1), Cell{kTypePair, 0, 1, 2});
    });
    EXPECT_EQ(error::last_raised.args[1].w1, uint32_t{kTypeInteger});
}

// With no result cell, do_math returns the quotient truncated toward zero (7 / 2 is 3, -7 / 2 is
// -3) rather than switching to float. With a cell, an exact quotient such as 6 / -3 is also
// written into that cell as an integer! value.
TEST_F(Integer, DoMathWithoutAResultCellTruncates) {
    EXPECT_EQ(integer::do_math(7, 2, integer::kDivide, nullptr), 3);
    EXPECT_EQ(integer::do_math(-7, 2, integer::kDivide, nullptr), -3);
    Cell c = int_value(0);
    EXPECT_EQ(integer::do_math(6, -3, integer::kDivide, &c), -2);
    EXPECT_EQ(static_cast<int32_t>(c.w2), -2);
    EXPECT_EQ(c.header, uint32_t{kTypeInteger});
}

// Powers overflow to float like the other arithmetic: 2 ** 31 becomes 2147483648.0, while (-2) **
// 31 is exactly kMin and stays integer. (-1) ** kMax stays -1. x ** 0 is 1, including 0 ** 0.
// Negative exponents give floats (2 ** -1 is 0.5, 0 ** -1 is infinity), and a float exponent goes
// through float! (9 ** 0.5 is 3.0).
TEST_F(Integer, Power) {
    struct Case {
        Cell base, exponent;
        const char* expected;
    } cases[] = {
        {int_value(2), int_value(10), "i:1024"},
        {int_value(2), int_value(30), "i:1073741824"},
        {int_value(2), int_value(31), "f:2147483648"},
        {int_value(-2), int_value(31), "i:-2147483648"}, // the squared base is not needed
        {int_value(-2), int_value(32), "f:4294967296"},
        {int_value(10), int_value(10), "f:10000000000"},
        {int_value(-1), int_value(kMax), "i:-1"},
        {int_value(3), int_value(0), "i:1"},
        {int_value(0), int_value(0), "i:1"},
        {int_value(2), int_value(-1), "f:0.5"},
        {int_value(0), int_value(-1), "f:inf"},
        {int_value(9), float_value(0.5), "f:3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(run(integer::power, c.base, c.exponent)), c.expected)
            << describe(c.base) << " ** " << describe(c.exponent);
        // Even in the overflow rows, no thrown code is left behind once the action has returned.
        EXPECT_EQ(runtime::thrown_code(), 0u);
    }
    // A percent exponent is refused; the error's second argument names percent!.
    EXPECT_TRUE(raises(error::script::expect_arg,
                       [&] { run(integer::power, int_value(2), float_value(1, kTypePercent)); }));
    EXPECT_EQ(error::last_raised.args[1].w1, uint32_t{kTypePercent});
}

// power_loop abandons with its own throw when the product leaves 32 bits: 3 ** 21 is 10460353203.
// catch_level at kLevelAll returns that code, and reset_thrown_code clears it before the next
// calls. 3 ** 19 is 1162261467, which still fits, and the odd exponent keeps the negative sign for
// -3.
TEST_F(Integer, PowerLoopAbandonsWithItsThrow) {
    uint32_t code = runtime::catch_level(runtime::kLevelAll, [] { integer::power_loop(3, 21); });
    EXPECT_EQ(code, runtime::kThrowPowerOverflow);
    runtime::reset_thrown_code();
    EXPECT_EQ(integer::power_loop(3, 19), 1162261467);
    EXPECT_EQ(integer::power_loop(-3, 19), -1162261467);
}

TEST_F(Integer, Round) {
    // At most one refinement is set in each row; kNone leaves all of them false, which rounds half
    // away from zero.
    enum Mode { kNone, kEven, kDown, kHalfDown, kFloor, kCeiling, kHalfCeiling };
    struct Case {
        int32_t n;
        // A negative scale acts as its absolute value (7 to -5 gives 5), and a zero scale leaves
        // the value unchanged.
        int32_t scale; // 1 when absent
        Mode mode;
        int32_t expected;
    } cases[] = {
        {15, 10, kNone, 20},        {15, 10, kHalfDown, 10},
        {15, 10, kEven, 20},        {25, 10, kEven, 20},
        {35, 10, kEven, 40},        {-15, 10, kNone, -20},
        {-15, 10, kFloor, -20},     {-15, 10, kCeiling, -10},
        {-15, 10, kDown, -10},      {-15, 10, kHalfCeiling, -10},
        {15, 10, kHalfCeiling, 20}, {14, 10, kNone, 10},
        {16, 10, kNone, 20},        {-16, 10, kNone, -20},
        {-14, 10, kNone, -10},      {11, 10, kCeiling, 20},
        {19, 10, kFloor, 10},       {-11, 10, kFloor, -20},
        {-19, 10, kCeiling, -10},   {19, 10, kDown, 10},
        {-14, 10, kHalfDown, -10},  {kMax, 10, kFloor, 2147483640},
        {7, -5, kNone, 5},          {7, 0, kNone, 7},
        {kMin, 10, kNone, kMin},    {20, 10, kCeiling, 20},
        {7, 1, kNone, 7},
    };
    for (const Case& c : cases) {
        Cell v = int_value(c.n);
        Cell s = int_value(c.scale);
        // round works in place and returns the same cell. For 15 to 10: no refinement gives 20,
        // half_down gives 10, and even gives 20, where 25 gives 20 and 35 gives 40. For -15: floor
        // gives -20, ceiling and down give -10, and half_ceiling also gives -10 because the tie
        // goes toward positive.
        Cell* r = integer::round(&v, {.scale = &s,
                                      .even = c.mode == kEven,
                                      .down = c.mode == kDown,
                                      .half_down = c.mode == kHalfDown,
                                      .floor = c.mode == kFloor,
                                      .ceiling = c.mode == kCeiling,
                                      .half_ceiling = c.mode == kHalfCeiling});
        EXPECT_EQ(r, &v);
        EXPECT_EQ(describe(v), "i:" + std::to_string(c.expected))
            << c.n << " to " << c.scale << " mode " << c.mode;
    }
    // With no options at all there is no scale, and the value is left as it was.
    Cell v = int_value(9);
    integer::round(&v, {});
    EXPECT_EQ(describe(v), "i:9");
}

TEST_F(Integer, RoundOverflowAndOtherScales) {
    // A static cell is reset on each call and rounded in place, and the lambda returns a copy of
    // it, so each test sees the result after the call ends.
    auto round_to = [](int32_t n, Cell scale, bool floor = false) {
        static Cell v;
        v = int_value(n);
        integer::round(&v, {.scale = &scale, .floor = floor});
        return v;
    };
    // kMax rounded to 10 would be 2147483650 and -2147483647 would be -2147483650; both are
    // outside int32_t and raise overflow. A kMin scale also overflows, since its absolute value
    // does not fit.
    EXPECT_TRUE(raises(error::math::overflow, [&] { round_to(kMax, int_value(10)); }));
    EXPECT_TRUE(raises(error::math::overflow, [&] { round_to(-2147483647, int_value(10)); }));
    EXPECT_TRUE(raises(error::math::overflow, [&] { round_to(5, int_value(kMin)); }));
    EXPECT_TRUE(raises(error::script::not_related, [&] {
        round_to(5, Cell{kTypeMoney, 0, 0, 0});
    }));
    // not-related names the scale's datatype in its second argument.
    EXPECT_EQ(error::last_raised.args[1].w1, uint32_t{kTypeMoney});
    // A float scale rounds as float!, and the result takes the scale's type.
    EXPECT_EQ(describe(round_to(7, float_value(2.5))), "f:7.5");
    // 7 to 2.5 gives 7.5 (three steps of 2.5), 7 to 0.5 gives 7.0, and floor 7 to 2.0 gives 6.0;
    // each is a float because the scale was a float.
    EXPECT_EQ(describe(round_to(7, float_value(0.5))), "f:7");
    EXPECT_EQ(describe(round_to(7, float_value(2.0), true)), "f:6");
}

TEST_F(Integer, Compare) {
    const Cell one = int_value(1), two = int_value(2);
    // For two integers the answer is a three-way sign, the same for every operator number from 0
    // to 12.
    for (int32_t op = 0; op <= 12; ++op) {
        Cell a = one, b = two;
        EXPECT_EQ(integer::compare(&a, &b, op), -1) << op;
        EXPECT_EQ(integer::compare(&b, &a, op), 1) << op;
        EXPECT_EQ(integer::compare(&a, &a, op), 0) << op;
    }
    Cell min = int_value(kMin), max = int_value(kMax);
    // The comparison is signed: kMin is less than kMax, which an unsigned comparison of the raw
    // words would not give.
    EXPECT_EQ(integer::compare(&min, &max, action::op::lesser), -1); // signed

    // char!: equal by value, never strict-equal, found or the same.
    Cell a = int_value(97), ch{kTypeChar, 0, 97, 0};
    // A char! with the same code point is equal, but strict-equal, find and same give 1, meaning
    // not the same.
    EXPECT_EQ(integer::compare(&a, &ch, action::op::equal), 0);
    EXPECT_EQ(integer::compare(&a, &ch, action::op::strict_equal), 1);
    EXPECT_EQ(integer::compare(&a, &ch, action::op::find), 1);
    EXPECT_EQ(integer::compare(&a, &ch, action::op::same), 1);

    // float-like values compare as floats.
    Cell f1 = float_value(1.0), f15 = float_value(1.5), nan = float_value(kNaN);
    Cell i = one;
    // Integer 1 and float 1.0 are equal by value but differ under strict-equal and same.
    EXPECT_EQ(integer::compare(&i, &f1, action::op::equal), 0);
    EXPECT_EQ(integer::compare(&i, &f1, action::op::strict_equal), 1);
    EXPECT_EQ(integer::compare(&i, &f1, action::op::same), 1);
    EXPECT_EQ(integer::compare(&i, &f15, action::op::lesser), -1);
    Cell big = int_value(kMax), bigf = float_value(2147483647.5);
    // kMax is less than 2147483647.5, so the integer is widened to a float and not the float
    // truncated to an integer.
    EXPECT_EQ(integer::compare(&big, &bigf, action::op::lesser), -1);
    // The comparison works on a converted copy; the integer cell keeps its type.
    EXPECT_EQ(i.header, uint32_t{kTypeInteger}); // the integer is left as it was
    // Any ordering or equality involving NaN is false through the generic actions::compare.
    EXPECT_FALSE(actions::compare(&i, &nan, action::op::lesser));
    EXPECT_FALSE(actions::compare(&i, &nan, action::op::greater_or_equal));
    EXPECT_FALSE(actions::compare(&i, &nan, action::op::equal));
    Cell pct = float_value(1.0, kTypePercent);
    EXPECT_EQ(integer::compare(&i, &pct, action::op::equal), 0);

    Cell none{kTypeNone, 0, 0, 0};
    // For a type it cannot compare, integer::compare returns kNotComparable. The generic compare
    // turns this into false for equal but raises invalid-compare for an ordering.
    EXPECT_EQ(integer::compare(&i, &none, action::op::equal), action::kNotComparable);
    EXPECT_FALSE(actions::compare(&i, &none, action::op::equal));
    EXPECT_TRUE(raises(error::script::invalid_compare,
                       [&] { actions::compare(&i, &none, action::op::lesser); }));
}

TEST_F(Integer, UnaryActions) {
    struct Case {
        void (*action)();
        int32_t n;
        int32_t expected;
    } cases[] = {
        {integer::absolute, -5, 5}, {integer::absolute, 5, 5},      {integer::absolute, kMax, kMax},
        {integer::negate, 5, -5},   {integer::negate, -kMax, kMax}, {integer::negate, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(run(c.action, int_value(c.n), int_value(0))),
                  "i:" + std::to_string(c.expected));
    }
    for (void (*action)() : {integer::absolute, integer::negate}) {
        EXPECT_TRUE(
            raises(error::math::overflow, [&] { run(action, int_value(kMin), int_value(0)); }));
    }
    // complement flips all bits in place, so ~kMin is kMax. In C++, n % 2 is -1 for odd negatives,
    // so odd is tested as not zero; -6 and kMin count as even.
    for (int32_t n : {0, 5, -6, kMin, kMax}) {
        Cell v = int_value(n);
        EXPECT_EQ(integer::complement(&v), &v);
        EXPECT_EQ(static_cast<int32_t>(v.w2), ~n);
        Cell w = int_value(n);
        EXPECT_EQ(integer::even_q(&w), n % 2 == 0) << n;
        EXPECT_EQ(integer::odd_q(&w), n % 2 != 0) << n;
    }
}

TEST_F(Integer, FormAndMold) {
    struct Case {
        int32_t n;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1234567890, "1234567890"},
        {kMax, "2147483647"},
        {kMin, "-2147483648"},
        {-1000000, "-1000000"},
    };
    for (const Case& c : cases) {
        const auto length = static_cast<int32_t>(std::strlen(c.text));
        // formed and molded give the same text; the second value starts from 1000 and drops by one
        // for each character written.
        EXPECT_EQ(formed(int_value(c.n)), std::make_pair(std::string(c.text), 1000 - length));
        EXPECT_EQ(molded(int_value(c.n)), std::make_pair(std::string(c.text), 1000 - length));
        EXPECT_STREQ(integer::to_decimal(c.n), c.text);
    }
}

// The digits written in place: every length from 1 to 10 digits at both its ends, either
// sign, against the standard library's text.
TEST_F(Integer, DecimalDigitsAtEveryLength) {
    // The extremes, plus kMin + 1, the first value whose negation fits.
    std::vector<int32_t> values{0, kMax, kMin, kMin + 1};
    // p runs over 10, 100 up to 1000000000 in 64 bits, so p * 10 cannot overflow before the loop
    // ends. Each power gives p - 1, p and p + 1 and their negatives, covering each change in digit
    // count from both sides.
    for (int64_t p = 10; p <= kMax; p *= 10)
        for (int64_t n : {p - 1, p, p + 1}) {
            values.push_back(static_cast<int32_t>(n));
            values.push_back(static_cast<int32_t>(-n));
        }
    for (int32_t n : values) {
        const std::string expected = std::to_string(n);
        // The '#' fill shows whether write_decimal writes past its digits; it returns the count
        // and writes no terminator. kDecimalMax must leave room for the 11 characters of
        // "-2147483648".
        char out[integer::kDecimalMax + 1];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(integer::decimal_length(n), expected.size()) << n;
        EXPECT_EQ(integer::write_decimal(out, n), expected.size()) << n;
        EXPECT_EQ(std::string(out, expected.size()), expected);
        EXPECT_EQ(out[expected.size()], '#') << n; // nothing written past the digits
        EXPECT_STREQ(integer::to_decimal(n), expected.c_str());
    }
}

// Each spec becomes a cell, and both to and make must give the same integer from it. Floats are
// truncated toward zero (3.9 gives 3, -3.9 gives -3), and a percent uses its fraction (150% is
// 1.5, which gives 1). Text may have a leading sign and apostrophes between digits, may start at
// an index and may use wider characters. Binary reads up to four bytes big-endian from its index:
// #{0102} gives 258, five bytes use only the first four, and an index past the tail gives 0.
TEST_F(Integer, ToAndMake) {
    struct Case {
        const char* what;
        Spec spec;
        int32_t expected;
    } cases[] = {
        {"char", Cell{kTypeChar, 0, 0x10FFFF, 0}, 0x10FFFF},
        {"3.9", float_value(3.9), 3},
        {"-3.9", float_value(-3.9), -3},
        {"2147483647.0", float_value(2147483647.0), kMax},
        {"-2147483648.0", float_value(-2147483648.0), kMin},
        {"150%", float_value(1.5, kTypePercent), 1},
        {"0:00:01.5", float_value(1.5, kTypeTime), 2},
        {"0:00:01.4", float_value(1.4, kTypeTime), 1},
        {"-0:00:01.7", float_value(-1.7, kTypeTime), -1},
        {"\"123\"", text_spec(U"123"), 123},
        {"\"-2147483648\"", text_spec(U"-2147483648"), kMin},
        {"\"+42\"", text_spec(U"+42"), 42},
        {"\"1'000'000\"", text_spec(U"1'000'000"), 1000000},
        {"\"xx42\" at 3", text_spec(U"xx42", 1, kTypeString, 2), 42},
        {"wide \"42\"", text_spec(U"42", 2), 42},
        {"4-byte \"-7\"", text_spec(U"-7", 4), -7},
        {"%12", text_spec(U"12", 1, kTypeFile), 12},
        {"url", text_spec(U"34", 1, kTypeUrl), 34},
        {"#{0102}", binary_spec({1, 2}), 258},
        {"#{}", binary_spec({}), 0},
        {"#{80000000}", binary_spec({0x80, 0, 0, 0}), kMin},
        {"#{0102030405}", binary_spec({1, 2, 3, 4, 5}), 0x01020304},
        {"#{0102030405} at 2", binary_spec({1, 2, 3, 4, 5}, 1), 0x02030405},
        {"#{01} past its tail", binary_spec({1}, 5), 0},
    };
    for (const Case& c : cases) {
        for (auto f : {integer::to, integer::make}) {
            Cell spec = c.spec.make();
            Cell proto{kTypeDatatype, kTypeInteger, 0, 0};
            Cell* r = f(&proto, &spec, kTypeInteger);
            EXPECT_EQ(cell::type(r), kTypeInteger) << c.what;
            EXPECT_EQ(integer::get(r), c.expected) << c.what;
        }
    }
    // An integer converts to itself: the spec is the result.
    Cell spec = int_value(5), proto{};
    // When the spec is already an integer, to returns the spec cell itself, without building a new
    // one.
    EXPECT_EQ(integer::to(&proto, &spec, kTypeInteger), &spec);
    // make takes logic! values, to does not.
    Cell t = Cell{kTypeLogic, 1, 0, 0}, f = Cell{kTypeLogic, 0, 0, 0};
    EXPECT_EQ(integer::get(integer::make(&proto, &t, kTypeInteger)), 1);
    EXPECT_EQ(integer::get(integer::make(&proto, &f, kTypeInteger)), 0);
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] { integer::to(&proto, &t, kTypeInteger); }));
}

// Floats outside int32_t or not finite give type-limit. 2147483647.5 is refused too, although
// truncating it would give kMax. Text that overflows, is empty, is a lone sign, has a letter, a
// space, a decimal point, a leading apostrophe or a non-ASCII digit, or starts past its tail,
// gives bad-to-arg. So do none! and block! specs.
TEST_F(Integer, ToAndMakeFailures) {
    struct Case {
        const char* what;
        Spec spec;
        error::Code code;
    } cases[] = {
        {"2147483648.0", float_value(2147483648.0), error::script::type_limit},
        {"2147483647.5", float_value(2147483647.5), error::script::type_limit},
        {"-2147483649.0", float_value(-2147483649.0), error::script::type_limit},
        {"NaN", float_value(kNaN), error::script::type_limit},
        {"-inf", float_value(-kInf), error::script::type_limit},
        {"1e300 seconds", float_value(1e300, kTypeTime), error::script::type_limit},
        {"\"2147483648\"", text_spec(U"2147483648"), error::script::bad_to_arg},
        {"\"-2147483649\"", text_spec(U"-2147483649"), error::script::bad_to_arg},
        {"\"\"", text_spec(U""), error::script::bad_to_arg},
        {"\"-\"", text_spec(U"-"), error::script::bad_to_arg},
        {"\"12a\"", text_spec(U"12a"), error::script::bad_to_arg},
        {"\" 1\"", text_spec(U" 1"), error::script::bad_to_arg},
        {"\"1.5\"", text_spec(U"1.5"), error::script::bad_to_arg},
        {"\"'1\"", text_spec(U"'1"), error::script::bad_to_arg},
        {"wide \"1\u0660\"", text_spec(U"1\u0660", 2), error::script::bad_to_arg},
        {"\"12\" past its tail", text_spec(U"12", 1, kTypeString, 3), error::script::bad_to_arg},
        {"none", Cell{kTypeNone, 0, 0, 0}, error::script::bad_to_arg},
        {"block", Cell{kTypeBlock, 0, 0, 0}, error::script::bad_to_arg},
    };
    for (const Case& c : cases) {
        Cell spec = c.spec.make();
        Cell proto{kTypeDatatype, kTypeInteger, 0, 0};
        EXPECT_TRUE(raises(c.code, [&] { integer::to(&proto, &spec, kTypeInteger); })) << c.what;
    }
    // bad-to-arg names integer! and the spec; type-limit names integer!.
    Cell spec = text_value(U"x"), proto{};
    raises(error::script::bad_to_arg, [&] { integer::to(&proto, &spec, kTypeInteger); });
    // bad-to-arg carries exactly two arguments: integer! and the spec, whose w2 is matched here.
    ASSERT_EQ(error::last_raised.argc, 2u);
    EXPECT_EQ(error::last_raised.args[0].w1, uint32_t{kTypeInteger});
    EXPECT_EQ(error::last_raised.args[1].w2, spec.w2);
}

// The error code is 0 on success, -1 for malformed text and -2 for a value past 32 bits. An
// apostrophe between digits is skipped ("1'2" is 12), but a lone "+", a doubled sign or an
// exponent is malformed.
TEST_F(Integer, TextToIntegerCodes) {
    struct Case {
        const char* text;
        int32_t value, error;
    } cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"007", 7, 0},
        {"2147483647", kMax, 0},
        {"-2147483648", kMin, 0},
        {"2147483648", 0, -2},
        {"99999999999999999999999999", 0, -2},
        {"1'2", 12, 0},
        {"", 0, -1},
        {"+", 0, -1},
        {"--1", 0, -1},
        {"1e3", 0, -1},
    };
    for (const Case& c : cases) {
        // error starts at 99, so each row shows that text_to_integer writes it on every outcome.
        int32_t error = 99;
        const int32_t v =
            integer::text_to_integer(reinterpret_cast<const uint8_t*>(c.text),
                                     static_cast<uint32_t>(std::strlen(c.text)), 1, error);
        EXPECT_EQ(error, c.error) << c.text;
        // The value is compared only on success; on error its return value is not checked.
        if (error == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Issue text is read as up to eight hex digits in either case, and the 32-bit pattern is kept as
// it is: "ffffffff" gives -1. Nine digits, a non-hex character, empty text, a sign or a trailing
// space raise invalid-data. That error names the issue cell, whose w2 of 42 is checked.
TEST_F(Integer, FromIssueText) {
    Cell issue{kTypeIssue, 0, 42, 0};
    auto hex = [&](const char* text) {
        return integer::from_issue_text(reinterpret_cast<const uint8_t*>(text),
                                        static_cast<uint32_t>(std::strlen(text)), &issue);
    };
    EXPECT_EQ(hex("FF"), 255);
    EXPECT_EQ(hex("ff"), 255);
    EXPECT_EQ(hex("7FFFFFFF"), kMax);
    EXPECT_EQ(hex("ffffffff"), -1);
    EXPECT_EQ(hex("0"), 0);
    for (const char* bad : {"123456789", "G1", "", "-1", "1 "}) {
        EXPECT_TRUE(raises(error::script::invalid_data, [&] { hex(bad); })) << bad;
        EXPECT_EQ(error::last_raised.args[0].w2, 42u);
    }
}

// With the symbol table and the runtime's word tables.
class IntegerWithWords : public Integer {
protected:
    // The base fixture is set up before the word tables start, and the tables stop before the base
    // is torn down, in reverse order.
    void SetUp() override {
        Integer::SetUp();
        word_tables::start();
    }
    void TearDown() override {
        word_tables::stop();
        Integer::TearDown();
    }
};

// not-related names the operation by the runtime's word for it, and integer!.
TEST_F(IntegerWithWords, NotRelatedNamesTheOperation) {
    // The error's first argument is a word! cell whose symbol is the operation's name, matched
    // through symbol::make. For a date, multiply is also named "subtract", and float! actions name
    // their operation the same way.
    struct Case {
        void (*action)();
        Cell b;
        const char* operation;
    } cases[] = {
        {integer::divide, Cell{kTypePair, 0, 1, 2}, "divide"},
        {integer::divide, Cell{kTypePoint3D, 0, 0, 0}, "divide"},
        {integer::subtract, Cell{kTypeTuple, 0, 0, 0}, "subtract"},
        {integer::divide, Cell{kTypeTuple, 0, 0, 0}, "divide"},
        {integer::subtract, Cell{kTypeDate, 0, 0, 0}, "subtract"},
        {integer::multiply, Cell{kTypeDate, 0, 0, 0}, "subtract"}, // as named for every date
        {float_::subtract, Cell{kTypePair, 0, 1, 1}, "subtract"},
        {float_::divide, Cell{kTypePoint2D, 0, 0, 0}, "divide"},
    };
    for (const Case& c : cases) {
        // float! actions get a float on the left, and integer! actions get an integer.
        const Cell a = c.action == float_::subtract || c.action == float_::divide ? float_value(1.0)
                                                                                  : int_value(1);
        EXPECT_TRUE(raises(error::script::not_related, [&] { run(c.action, a, c.b); }))
            << c.operation;
        const Cell named = error::last_raised.args[0];
        EXPECT_EQ(cell::type(&named), kTypeWord) << c.operation;
        EXPECT_EQ(named.w2, symbol::make(c.operation)) << c.operation;
    }
}

// A generator that answers a fixed number and records what it was asked.
struct FakeRandom {
    // The static members outlive each test: answer is what rand returns, asked records each
    // (secure, n) request, and seeded keeps the last seed.
    static inline int32_t answer = 0;
    static inline std::vector<std::pair<bool, int32_t>> asked;
    static inline uint32_t seeded = 0;
    static int32_t rand(bool secure, int32_t n) {
        asked.emplace_back(secure, n);
        return answer;
    }
    static void seed(uint32_t s) { seeded = s; }
    // Pairs the fake draw and seed functions as the source that set_random_source installs.
    static constexpr integer::RandomSource source{rand, seed};
};

TEST_F(Integer, RandomDrawsFromTheGenerator) {
    // asked is static, so it is cleared to hold only this test's requests.
    FakeRandom::asked.clear();
    integer::set_random_source(&FakeRandom::source);
    FakeRandom::answer = 4;
    Cell v = int_value(6);
    // For 6 the generator is asked for (false, 6), and the cell takes the answer in place.
    EXPECT_EQ(integer::random(&v, {}), &v);
    EXPECT_EQ(describe(v), "i:4");
    Cell ch{kTypeChar, 0, 'z', 0}; // char! inherits random: the type stays
    FakeRandom::answer = 'c';
    // A char! cell asks with its code point, and the secure flag is passed through; the result
    // keeps the char! type.
    integer::random(&ch, {.secure = true});
    EXPECT_EQ(ch.header, uint32_t{kTypeChar});
    EXPECT_EQ(ch.w2, uint32_t{'c'});
    Cell zero = int_value(0);
    // Zero is left at 0 without asking the generator, so only two requests are recorded.
    integer::random(&zero, {});
    EXPECT_EQ(describe(zero), "i:0");
    const std::vector<std::pair<bool, int32_t>> expected{{false, 6}, {true, 'z'}};
    EXPECT_EQ(FakeRandom::asked, expected); // 0 asks nothing

    Cell s = int_value(-77);
    // The seed option hands the value to the generator as its 32-bit pattern, and the cell becomes
    // unset!.
    integer::random(&s, {.seed = true});
    EXPECT_EQ(FakeRandom::seeded, static_cast<uint32_t>(-77));
    EXPECT_EQ(s.header, uint32_t{kTypeUnset});
    integer::set_random_source(nullptr);
    // With no source installed, random raises not-done.
    EXPECT_TRUE(raises(error::internal::not_done, [&] { integer::random(&v, {}); }));
}

TEST_F(Integer, Constructors) {
    Cell flagged{kTypeNone | cell::kNewLine, 5, 6, 7};
    // make_at replaces the type bits and the value but keeps the header's flags.
    integer::make_at(&flagged, -3);
    EXPECT_EQ(flagged.header, kTypeInteger | cell::kNewLine); // flags kept
    EXPECT_EQ(integer::get(&flagged), -3);

    stack::clear();
    // After stack::clear, push writes at the first argument slot and returns it; get_result and
    // result_or_zero read that slot.
    Cell* p = integer::push(11);
    EXPECT_EQ(p, stack::arguments);
    EXPECT_EQ(describe(*p), "i:11");
    EXPECT_EQ(integer::get_result(), 11);
    EXPECT_EQ(integer::result_or_zero(), 11);
    *stack::arguments = float_value(2.0);
    // result_or_zero gives 0 when the slot holds something other than an integer.
    EXPECT_EQ(integer::result_or_zero(), 0);
    integer::set_result(-9);
    EXPECT_EQ(describe(*stack::arguments), "i:-9");

    // GcRoot keeps the block's node alive while add_to_block allocates. The block starts with room
    // for one cell, so the second append has to grow it.
    GcRoot block(memory::alloc_cells(1));
    Cell b = block_of(block.node());
    integer::add_to_block(&b, 1);
    // w2 is pointed at the node again before the second append.
    b.w2 = block.node();
    integer::add_to_block(&b, 2); // grows the block
    memory::Buffer* buf = memory::buffer(block.node());
    ASSERT_EQ(buf->length(), 2u);
    EXPECT_EQ(describe(buf->cells()[0]), "i:1");
    EXPECT_EQ(describe(buf->cells()[1]), "i:2");
}

TEST_F(Integer, Helpers) {
    EXPECT_EQ(integer::sign(-5), -1);
    EXPECT_EQ(integer::sign(0), 0);
    EXPECT_EQ(integer::sign(kMin), -1);
    EXPECT_EQ(integer::sign(kMax), 1);
    // abs_checked returns the magnitude when it fits, and raises overflow only for kMin.
    EXPECT_EQ(integer::abs_checked(-kMax), kMax);
    EXPECT_TRUE(raises(error::math::overflow, [] { integer::abs_checked(kMin); }));
    struct Case {
        double d;
        bool clamp;
    } cases[] = {
        {2147483647.0, false}, {2147483647.5, true}, {-2147483648.0, false}, {-2147483648.5, true},
        {kNaN, true},          {kInf, true},         {-kInf, true},          {0.0, false},
    };
    // clamp_from_float is true when a float lies outside int32_t or is not finite; the exact
    // bounds 2147483647.0 and -2147483648.0 are false, while half a unit beyond them is true.
    for (const Case& c : cases) {
        Cell f = float_value(c.d);
        EXPECT_EQ(integer::clamp_from_float(&f), c.clamp) << c.d;
    }
}

TEST_F(Integer, RegisteredSlots) {
    namespace slot = action::slot;
    // The 21 action slots that integer! fills itself.
    const std::vector<action::Slot> own{
        slot::make,       slot::random, slot::to,       slot::form,     slot::mold,   slot::compare,
        slot::absolute,   slot::add,    slot::divide,   slot::multiply, slot::negate, slot::power,
        slot::remainder,  slot::round,  slot::subtract, slot::even_q,   slot::odd_q,  slot::and_,
        slot::complement, slot::or_,    slot::xor_};
    // Every slot from 1 to kSlotCount is checked both ways: own slots must have an entry and all
    // other slots must not.
    for (uint32_t s = 1; s <= action::kSlotCount; ++s) {
        const bool expected =
            std::find(own.begin(), own.end(), static_cast<action::Slot>(s)) != own.end();
        EXPECT_EQ(datatype::entry(kTypeInteger, static_cast<action::Slot>(s)) != nullptr, expected)
            << s;
    }
    EXPECT_STREQ(datatype::name_record(kTypeInteger).name, "integer!");
}

// In a child process: the runtime initialisation registers integer! and float! in their
// places.
TEST(IntegerStartUpDeathTest, RuntimeInitRegistersIntegerAndFloat) {
    // EXPECT_EXIT runs this in a child process, so runtime::init there leaves the test process
    // untouched; the verdict is the exit status.
    auto check = [] {
        runtime::init();
        // After start-up, the type table must reach float!, and the add slot of each type must
        // hold that type's own add function.
        bool ok = datatype::highest_type_id >= kTypeFloat &&
                  datatype::function<action::slot::add>(kTypeInteger) == integer::add &&
                  datatype::function<action::slot::add>(kTypeFloat) == float_::add;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

} // namespace
