/*
 * Unit tests for pair! built on the CompoundTest fixture. Each test builds cells with helpers such
 * as pair_value, runs an action through run, made, a type's slot or a direct pair:: call, then
 * checks the result's type and text or the error code raised. The arithmetic table swaps
 * integer!'s actions for the pair row's own slots whenever the left value is a pair. Some checks
 * read state left behind by the call under test, such as error::last_raised and seeded. The loader
 * used for text specs is installed for one test only and replaced with a null entry at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compound-fixture.h"
#include "datatypes/compound.h"
#include "runtime-core/error-ids.h"

namespace {

class Pair : public CompoundTest {};

// Integer results stay pairs: 7x-7 divided by 2 gives 3x-3, so division truncates toward zero.
// Adding the float 2.9 to 1x2 also stays a pair, truncated to 3x4. Multiplying or dividing by a
// float, adding a point, or overflowing int32 (2147483647 + 1) gives a point instead.
TEST_F(Pair, ArithmeticStaysInIntegersOrMovesToPoints) {
    struct Case {
        void (*action)();
        Cell a, b;
        const char* result;
        // Expected type code of the result, checked separately from the text.
        uint8_t type;
    } cases[] = {
        {integer::add, pair_value(10, 20), int_value(5), "15x25", kTypePair},
        {integer::multiply, pair_value(10, 20), int_value(2), "20x40", kTypePair},
        {integer::subtract, pair_value(10, 20), pair_value(1, 2), "9x18", kTypePair},
        {integer::divide, pair_value(7, -7), int_value(2), "3x-3", kTypePair},
        {integer::remainder, pair_value(7, 8), int_value(3), "1x2", kTypePair},
        {integer::and_, pair_value(6, 5), int_value(3), "2x1", kTypePair},
        {integer::add, pair_value(1, 2), float_value(2.9), "3x4", kTypePair},
        {integer::multiply, pair_value(10, 20), float_value(1.5), "(15, 30)", kTypePoint2D},
        {integer::divide, pair_value(10, 20), float_value(4.0), "(2.5, 5)", kTypePoint2D},
        {integer::add, pair_value(2147483647, 0), pair_value(1, 0), "(2.147484e9, 0)",
         kTypePoint2D},
        {integer::add, pair_value(1, 2), point_value(0.5f, 0.5f), "(1.5, 2.5)", kTypePoint2D},
        // A number on the left: add and multiply swap, subtract negates the pair first.
        {integer::add, int_value(1), pair_value(1, 2), "2x3", kTypePair},
        {integer::subtract, int_value(10), pair_value(1, 2), "9x8", kTypePair},
        {float_::multiply, float_value(2.0), pair_value(1, 2), "(2, 4)", kTypePoint2D},
    };
    for (const Case& c : cases) {
        // A copy, because the case is const and the action may be swapped below.
        void (*action)() = c.action;
        // The pair's own row does what integer!'s does with the pair on the left.
        if (cell::type(&c.a) == kTypePair) {
            namespace s = action::slot;
            // Function pointers are compared, so only these six integer! actions are redirected.
            // With a number on the left, integer!'s own action runs unchanged.
            if (action == integer::add) action = slot<s::add>(kTypePair);
            if (action == integer::subtract) action = slot<s::subtract>(kTypePair);
            if (action == integer::multiply) action = slot<s::multiply>(kTypePair);
            if (action == integer::divide) action = slot<s::divide>(kTypePair);
            if (action == integer::remainder) action = slot<s::remainder>(kTypePair);
            if (action == integer::and_) action = slot<s::and_>(kTypePair);
        }
        // The result comes back by value, so later runs cannot disturb it.
        const Cell r = run(action, c.a, c.b);
        // The expected text is streamed so a failure shows which case broke.
        EXPECT_EQ(cell::type(&r), c.type) << c.result;
        EXPECT_EQ(text(r), c.result);
    }
}

// A NaN or infinite float, or a finite float as large as 1e300, is refused with invalid_arg. A
// three-element tuple or a three-coordinate point is refused with invalid_type. A number on the
// left of divide or subtract gives not_related. The absolute of INT32_MIN overflows, because
// +2147483648 does not fit in int32.
TEST_F(Pair, ArithmeticErrors) {
    namespace s = action::slot;
    // Quiet NaN, so building the case itself raises nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        void (*action)();
        Cell a, b;
        error::Code code;
    } cases[] = {
        {slot<s::divide>(kTypePair), pair_value(1, 2), int_value(0), error::math::zero_divide},
        {slot<s::multiply>(kTypePair), pair_value(1, 2), float_value(nan),
         error::script::invalid_arg},
        {slot<s::multiply>(kTypePair), pair_value(1, 2), float_value(INFINITY),
         error::script::invalid_arg},
        {slot<s::divide>(kTypePair), pair_value(1, 2), float_value(nan),
         error::script::invalid_arg},
        {slot<s::add>(kTypePair), pair_value(1, 2), float_value(1e300), error::script::invalid_arg},
        {slot<s::add>(kTypePair), pair_value(1, 2), tuple_value({1, 2, 3}),
         error::script::invalid_type},
        {slot<s::add>(kTypePair), pair_value(1, 2), point_value(1, 2, 3),
         error::script::invalid_type},
        {integer::divide, int_value(1), pair_value(1, 2), error::script::not_related},
        {float_::subtract, float_value(1), pair_value(1, 2), error::script::not_related},
        {slot<s::absolute>(kTypePair), pair_value(INT32_MIN, 0), Cell{}, error::math::overflow},
    };
    // raises runs the lambda and checks the code it raised; the message prints the left value and
    // the right value's type code.
    for (const Case& c : cases)
        EXPECT_TRUE(raises(c.code, [&] { run(c.action, c.a, c.b); }))
            << text(c.a) << " " << int(cell::type(&c.b));
}

// A single number fills both halves, so 5 becomes 5x5. Floats truncate toward zero: -2.7 becomes
// -2x-2 and 1.9x-1.9 becomes 1x-1. A block gives its first two values, so 7 8 9 becomes 7x8. A
// block with fewer than two usable values is malconstruct.
TEST_F(Pair, MakeAndTo) {
    EXPECT_EQ(text(made(kTypePair, pair_value(3, 4))), "3x4");
    EXPECT_EQ(text(made(kTypePair, int_value(5))), "5x5");
    EXPECT_EQ(text(made(kTypePair, float_value(-2.7))), "-2x-2");
    EXPECT_EQ(text(made(kTypePair, point_value(1.9f, -1.9f))), "1x-1");
    EXPECT_EQ(text(made(kTypePair, block({float_value(1.9), float_value(2.9)}))), "1x2");
    EXPECT_EQ(text(made(kTypePair, block({int_value(7), int_value(8), int_value(9)}))), "7x8");
    EXPECT_TRUE(
        raises(error::syntax::malconstruct, [&] { made(kTypePair, block({int_value(1)})); }));
    EXPECT_TRUE(raises(error::syntax::malconstruct, [&] {
        made(kTypePair, block({int_value(1), Cell{kTypeNone, 0, 0, 0}}));
    }));
    EXPECT_TRUE(
        raises(error::script::invalid_arg, [&] { made(kTypePair, point_value(INFINITY, 0)); }));
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] {
        made(kTypePair, Cell{kTypeNone, 0, 0, 0});
    }));
    // The failed conversion names the target type as its first error argument.
    EXPECT_EQ(error::last_raised.args[0].w1, uint32_t{kTypePair});
}

// Until a loader is installed, a text spec raises not_done. With the loader below, the loaded
// value must already be of the target type. "1.2.3" loads as a tuple, so it converts to tuple! but
// not to pair!. "3x4" loads as a pair, so converting it to a point is bad_to_arg.
TEST_F(Pair, TextSpecsGoThroughTheLexer) {
    auto text_spec = [](const char* source = "3x4") {
        // A 16-unit string pushed on the data stack; the returned pointer is into the stack.
        Cell* s = string::make_at(stack::push_cell(), 16);
        string::concatenate_cstring(s, source);
        return s;
    };
    EXPECT_TRUE(raises(error::internal::not_done, [&] { made(kTypePair, *text_spec()); }));
    // A stand-in loader: "3x4" is the pair 3x4, anything else loads as a tuple.
    test_services::install_entry(
        &datatype_services::Services::load_one_value, [](const Cell* text, Cell* result) {
            // const_cast because starts_with_cstring takes a non-const cell.
            if (string::starts_with_cstring(const_cast<Cell*>(text), "3x4"))
                pair::make_at(result, 3, 4);
            else
                tuple::make_at(result, reinterpret_cast<const uint8_t*>("\1\2\3"), 3);
            return true;
        });
    EXPECT_EQ(text(made(kTypePair, *text_spec())), "3x4");
    EXPECT_EQ(text(made(kTypeTuple, *text_spec("1.2.3"))), "1.2.3");
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] { made(kTypePair, *text_spec("1.2.3")); }));
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] { made(kTypePoint2D, *text_spec()); }));
    test_services::install_entry(&datatype_services::Services::load_one_value, nullptr);
}

// Ordering is by x first: 1x2 is less than 2x0 even though its y is larger. A pair equals a point
// with the same coordinates. A comparison with an integer answers kNotComparable instead of
// raising.
TEST_F(Pair, CompareOrdersByXThenY) {
    Cell a = pair_value(1, 2), b = pair_value(2, 0), c = pair_value(1, 2), p = point_value(1, 2);
    EXPECT_TRUE(actions::compare(&a, &b, action::op::lesser));
    EXPECT_FALSE(actions::compare(&b, &a, action::op::lesser));
    EXPECT_TRUE(actions::compare(&a, &c, action::op::strict_equal));
    EXPECT_TRUE(actions::compare(&a, &p, action::op::equal));
    Cell one = int_value(1);
    EXPECT_EQ(pair::compare(&a, &one, action::op::equal), action::kNotComparable);
}

// The word y or the 1-based index 1 selects a half. Passing a value sets that half in place, so
// 10x20 becomes 5x20. Any other word, index 3, a pair selector or a float value is refused.
TEST_F(Pair, PathsAndPick) {
    Cell x = global_word("x"), y = global_word("y"), w = global_word("w");
    Cell p = pair_value(10, 20);
    auto path = slot<action::slot::eval_path>(kTypePair);
    Cell one = int_value(1);
    EXPECT_EQ(integer::get(path(&p, &y, nullptr, {.get = true})), 20);
    EXPECT_EQ(integer::get(path(&p, &one, nullptr, {.get = true})), 10);
    Cell five = int_value(5);
    path(&p, &x, &five, {});
    EXPECT_EQ(text(p), "5x20");

    Cell three = int_value(3), other = pair_value(1, 1), f = float_value(1.0);
    EXPECT_TRUE(raises(error::script::invalid_path, [&] { path(&p, &w, nullptr, {.get = true}); }));
    EXPECT_TRUE(
        raises(error::script::invalid_path, [&] { path(&p, &three, nullptr, {.get = true}); }));
    EXPECT_TRUE(
        raises(error::script::cannot_use, [&] { path(&p, &other, nullptr, {.get = true}); }));
    EXPECT_TRUE(raises(error::script::invalid_type, [&] { path(&p, &x, &f, {}); }));

    Cell q = pair_value(3, 4);
    // Index 0 together with the word y gives the y half, 4.
    EXPECT_EQ(integer::get(pair::pick(&q, 0, &y)), 4);
    // q is rebuilt so each pick starts from a fresh 3x4.
    q = pair_value(3, 4);
    EXPECT_EQ(integer::get(pair::pick(&q, 1, nullptr)), 3);
    EXPECT_TRUE(raises(error::script::out_of_range, [&] {
        Cell r = pair_value(3, 4);
        pair::pick(&r, -1, nullptr);
    }));
}

// A pair scale rounds each half to its own multiple. 14 goes to 10, a multiple of 10. 26 sits
// midway between 24 and 28 and goes to 28. A float scale of 2.5 takes 14 to 15 and 26 to 25.
TEST_F(Pair, OtherActions) {
    namespace s = action::slot;
    Cell p = pair_value(1, 2);
    EXPECT_EQ(text(*pair::reverse(&p, nullptr, nullptr)), "2x1");
    EXPECT_EQ(text(run1(slot<s::negate>(kTypePair), pair_value(3, -4))), "-3x4");
    EXPECT_EQ(text(run1(slot<s::absolute>(kTypePair), pair_value(-3, -4))), "3x4");

    Cell r = pair_value(14, 26), scale = pair_value(10, 4);
    EXPECT_EQ(text(*pair::round(&r, {.scale = &scale})), "10x28");
    r = pair_value(14, 26);
    Cell f = float_value(2.5);
    EXPECT_EQ(text(*pair::round(&r, {.scale = &f})), "15x25");
    Cell money{kTypeMoney, 0, 0, 0};
    EXPECT_TRUE(raises(error::script::not_related, [&] { pair::round(&r, {.scale = &money}); }));

    Cell seeded_pair = pair_value(6, 3);
    // With seed, the halves are combined into the random seed (6 ^ 3) and the cell is left unset
    // rather than holding a result.
    pair::random(&seeded_pair, {.seed = true});
    EXPECT_EQ(seeded, 6u ^ 3u);
    EXPECT_EQ(cell::type(&seeded_pair), kTypeUnset);
    Cell drawn = pair_value(0, 9);
    EXPECT_EQ(text(*pair::random(&drawn, {})), "0x9"); // zero stays zero
}

// formed returns the same text with and without the all flag. used reports the character count
// written. Large values switch to exponent form, so 1e20 prints as 1e22%.
TEST_F(Pair, PercentPrintsAPercentage) {
    struct Case {
        double fraction;
        const char* text;
    } cases[] = {{0.5, "50%"}, {0.001, "0.1%"}, {1.0, "100%"}, {-0.25, "-25%"}, {1e20, "1e22%"}};
    for (const Case& c : cases) {
        Cell v;
        percent::make_at(&v, c.fraction);
        int32_t used = 0;
        EXPECT_EQ(formed(v, false, &used), c.text);
        EXPECT_EQ(used, static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_EQ(formed(v, true), c.text);
    }
    // Arithmetic is float!'s: a percent on the left stays a percent.
    Cell ten;
    percent::make_at(&ten, 0.1);
    EXPECT_EQ(cell::type(&ten), kTypePercent);
    // Runs percent!'s add slot with a percent on the left and an integer on the right.
    const Cell r = run(slot<action::slot::add>(kTypePercent), ten, int_value(1));
    EXPECT_EQ(cell::type(&r), kTypePercent);
}

} // namespace
