/*
 * Tests vector! over the CompoundTest fixture: making vectors from a count or from a spec block of
 * type, bit width, optional length and values, the errors a bad spec raises, reading elements back
 * at their width, arithmetic with a scalar or another vector, comparison, and insert, append and
 * change with their effect on the index. Every vector comes from made, which pushes a vector!
 * datatype prototype and calls vector::make with the spec rooted. Specs are built through SPEC
 * lambdas so each is allocated only when its case runs.
 */
#include <gtest/gtest.h>

#include "compound-fixture.h"
#include "datatypes/binary.h"
#include "datatypes/char.h"
#include "datatypes/vector.h"
#include "runtime-core/error-ids.h"

namespace {

// A spec made when its case runs, not when the table is: a collection frees what nothing
// holds.
#define SPEC(...) [] { return __VA_ARGS__; }

class Vector : public CompoundTest {
protected:
    // After the base setup, each test registers the actions of char!, binary! and vector!, which
    // the specs, values and molds below rely on.
    void SetUp() override {
        CompoundTest::SetUp();
        char_::register_actions();
        binary::register_actions();
        vector::register_actions();
    }
    static Cell word(const char* text) { return unbound(kTypeWord, sym(text)); }
    // The spec is rooted while the prototype is pushed and make runs, so a collection during make
    // cannot free it; the returned cell is what vector::make gives back.
    static Cell* made(const Cell& spec) {
        GcRoot held(spec);
        Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeVector, 0, 0});
        return vector::make(prototype, &held.cell(), kTypeVector);
    }
    // Builds a percent! cell from a fraction, so 0.1 molds as 10%.
    static Cell pct(double fraction) {
        Cell c;
        return *percent::make_at(&c, fraction);
    }
};

TEST_F(Vector, MakeAndMold) {
    struct Case {
        Cell (*spec)();
        const char* mold;
    } cases[] = {
        {SPEC(int_value(3)), "make vector! [0 0 0]"},
        {SPEC(int_value(0)), "make vector! [integer! 32 []]"},
        {SPEC(block({word("integer!"), int_value(8),
                     block({int_value(1), int_value(2), int_value(300)})})),
         "make vector! [integer! 8 [1 2 44]]"},
        {SPEC(block({word("integer!"), int_value(16), block({int_value(1), int_value(-2)})})),
         "make vector! [integer! 16 [1 -2]]"},
        {SPEC(block({word("percent!"), int_value(32), block({pct(0.1)})})), "make vector! [10%]"},
        {SPEC(block({word("percent!"), block({pct(0.5)})})), "make vector! [50%]"},
        {SPEC(block({word("float!"), int_value(32), block({float_value(1.5), float_value(2)})})),
         "make vector! [float! 32 [1.5 2.0]]"},
        {SPEC(block({word("float!"), int_value(64), int_value(2)})), "make vector! [0.0 0.0]"},
        {SPEC(block({word("integer!"), int_value(32), int_value(3), block({int_value(7)})})),
         "make vector! [7 0 0]"},
        {SPEC(block({word("char!"), int_value(8), block({Cell{kTypeChar, 0, 'a', 0}})})),
         "make vector! [char! 8 [#\"a\"]]"},
        {SPEC(block({float_value(0.25), float_value(1)})), "make vector! [0.25 1.0]"},
        {SPEC(block({})), "make vector! [integer! 32 []]"},
    };
    // In these cases a vector with values of 32-bit integers, 64-bit floats or percents molds as
    // its values alone, while other widths, char! and any empty vector show type and width. 300 in
    // 8 bits keeps 300 - 256 = 44, a length of 3 with one value fills the rest with 0, and a block
    // of floats alone makes a float vector.
    for (const Case& c : cases) EXPECT_EQ(formed(*made(c.spec()), true), c.mold);
    // Without mold, a vector made from a block of chars forms as its characters separated by
    // spaces.
    EXPECT_EQ(formed(*made(block({Cell{kTypeChar, 0, 'h', 0}, Cell{kTypeChar, 0, 'i', 0}}))),
              "h i");
}

TEST_F(Vector, MakeErrors) {
    struct Case {
        Cell (*spec)();
        error::Code code;
    } cases[] = {
        {SPEC(block({word("integer!")})), error::script::bad_make_arg},
        {SPEC(block({word("string!"), int_value(8)})), error::script::bad_make_arg},
        {SPEC(block({word("integer!"), int_value(64)})), error::script::bad_make_arg},
        {SPEC(block({word("float!"), int_value(16)})), error::script::bad_make_arg},
        {SPEC(block({word("integer!"), block({})})), error::script::invalid_spec_field},
        {SPEC(block({word("integer!"), int_value(8), word("x")})),
         error::script::invalid_spec_field},
        {SPEC(block({word("integer!"), int_value(8), block({float_value(1.5)})})),
         error::script::invalid_arg},
        {SPEC(block({Cell{kTypeNone, 0, 0, 0}})), error::script::invalid_type},
        {SPEC(pair_value(1, 1)), error::internal::not_done},
    };
    // In order: integer! with no width is bad_make_arg; string! is no element type; integer! 64
    // and float! 16 are not accepted widths; a block where the width belongs, or a word after the
    // width, is invalid_spec_field; a float in an integer vector is invalid_arg; none as the type
    // is invalid_type; a pair spec raises not_done. The failing spec is printed beside the case.
    for (const Case& c : cases) {
        GcRoot spec(c.spec());
        EXPECT_TRUE(raises(c.code, [&] { made(spec.cell()); })) << formed(spec.cell());
    }
    // 0x40000000 elements of 8 bytes come to 2^33 bytes, and the request raises no_memory.
    EXPECT_TRUE(raises(error::internal::no_memory,
                       [] { vector::make_at(stack::push_cell(), 0x40000000, kTypeFloat, 8); }));
}

TEST_F(Vector, ElementsReadBackByWidth) {
    Cell* v = made(block({word("integer!"), int_value(8), block({int_value(200), int_value(-1)})}));
    Cell e;
    // Index 1 reads the first element: 200 stored in a signed 8-bit slot reads back as 200 - 256 =
    // -56.
    vector::get_value(memory::buffer(v->w2)->at_head(), 1, kTypeInteger, &e);
    EXPECT_EQ(integer::get(&e), -56);
    // Series actions reach 64-bit elements through the element services.
    Cell* f = made(block({float_value(1.5), float_value(2.5)}));
    Cell* picked = stack::push(*f);
    // Pick writes the second element over the pushed copy, so the copy now holds 2.5.
    series::pick(picked, 2, nullptr);
    EXPECT_EQ(formed(*picked, true), "2.5");
    Cell three = float_value(3);
    // Poke at 1 replaces the first element, turning 1.5 into 3.0.
    series::poke(f, 1, &three, nullptr);
    EXPECT_EQ(formed(*f, true), "make vector! [3.0 2.5]");
    Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeBlock, 0, 0});
    // Converting to a block gives one float! value per element.
    EXPECT_EQ(formed(*block::to(prototype, f, kTypeBlock), true), "[3.0 2.5]");
}

TEST_F(Vector, ScalarArithmeticWrapsInPlace) {
    namespace s = action::slot;
    struct Case {
        void (*action)();
        Cell (*spec)();
        Cell scalar;
        const char* result;
    } cases[] = {
        {vector::add, SPEC(block({int_value(2147483647), int_value(1)})), int_value(1),
         "make vector! [-2147483648 2]"},
        {vector::multiply, SPEC(block({word("integer!"), int_value(8), block({int_value(100)})})),
         int_value(3), "make vector! [integer! 8 [44]]"},
        {vector::multiply, SPEC(block({int_value(5)})), int_value(1), "make vector! [5]"},
        {vector::subtract, SPEC(block({int_value(5)})), float_value(2.9), "make vector! [3]"},
        {vector::xor_, SPEC(block({int_value(6)})), int_value(3), "make vector! [5]"},
        {vector::add, SPEC(block({float_value(1)})), float_value(0.5), "make vector! [1.5]"},
        {vector::divide, SPEC(block({float_value(1)})), int_value(0), "make vector! [1.#INF]"},
        {vector::multiply, SPEC(block({pct(0.1)})), int_value(2), "make vector! [20%]"},
    };
    // Arithmetic wraps at the element width: 2147483647 + 1 in 32 bits is -2147483648, and 100 * 3
    // = 300 in 8 bits is 44. A float scalar on an integer vector is cut to an integer first, so 5
    // - 2.9 is 5 - 2 = 3; 6 xor 3 is 5; a float vector divided by zero gives infinity; 10% * 2 is
    // 20%.
    for (const Case& c : cases) {
        Cell v = *made(c.spec());
        EXPECT_EQ(formed(run(c.action, v, c.scalar), true), c.result);
    }
    // A number on the left reaches the same routine.
    Cell v = *made(block({int_value(1), int_value(2)}));
    EXPECT_EQ(formed(run(integer::add, int_value(10), v), true), "make vector! [11 12]");
    Cell w = *made(block({float_value(1)}));
    EXPECT_EQ(formed(run(float_::multiply, float_value(4), w), true), "make vector! [4.0]");
    // Integer division by zero raises zero_divide, unlike the float case above, and a pair scalar
    // raises not_done.
    EXPECT_TRUE(raises(error::math::zero_divide,
                       [&] { run(vector::divide, *made(block({int_value(1)})), int_value(0)); }));
    EXPECT_TRUE(raises(error::internal::not_done,
                       [&] { run(vector::add, *made(block({int_value(1)})), pair_value(1, 1)); }));
}

TEST_F(Vector, VectorWithVector) {
    // Each operand is rooted: making the next one may move the nodes of those made before.
    GcRoot a(*made(block({int_value(1), int_value(2), int_value(3)})));
    GcRoot b(
        *made(block({int_value(10), int_value(20), int_value(30), int_value(40), int_value(50)})));
    // The result has the left operand's three elements, each added to the matching one of b; b's
    // last two are not used.
    EXPECT_EQ(formed(run(vector::add, a.cell(), b.cell()), true), "make vector! [11 22 33]");
    GcRoot narrow(*made(block({word("integer!"), int_value(8), block({int_value(100)})})));
    GcRoot wide(*made(block({word("integer!"), int_value(16), block({int_value(100)})})));
    // The sum takes the wider element width, so 100 + 100 = 200 is kept in 16 bits instead of
    // wrapping to 8.
    EXPECT_EQ(formed(run(vector::add, narrow.cell(), wide.cell()), true),
              "make vector! [integer! 16 [200]]");
    GcRoot f(*made(block({float_value(1)})));
    // An integer vector and a float vector cannot be combined, whichever routine is called.
    EXPECT_TRUE(
        raises(error::script::not_same_type, [&] { run(vector::add, a.cell(), f.cell()); }));
}

TEST_F(Vector, Compare) {
    Cell* a = made(block({int_value(1), int_value(2)}));
    Cell* b = made(block({int_value(1), int_value(3)}));
    Cell* c = made(block({int_value(1), int_value(2), int_value(0)}));
    // Elements are compared in order: [1 2] is less than [1 3], and [1 2] against [1 2 0] is
    // unequal and lesser, so a matching shorter vector sorts first. Two vectors made apart with
    // equal values are equal but not the same.
    EXPECT_TRUE(actions::compare(a, b, action::op::lesser));
    EXPECT_FALSE(actions::compare(a, c, action::op::equal));
    EXPECT_TRUE(actions::compare(a, c, action::op::lesser));
    Cell* d = made(block({int_value(1), int_value(2)}));
    EXPECT_TRUE(actions::compare(a, d, action::op::equal));
    EXPECT_FALSE(actions::compare(a, d, action::op::same));
    Cell* f = made(block({float_value(1)}));
    EXPECT_TRUE(
        raises(error::script::not_same_type, [&] { vector::compare(a, f, action::op::equal); }));
    Cell one = int_value(1);
    // An operand that is not a vector gives kNotComparable rather than raising an error.
    EXPECT_EQ(vector::compare(a, &one, action::op::equal), action::kNotComparable);
}

TEST_F(Vector, AppendInsertChange) {
    Cell* v = made(block({int_value(1), int_value(2)}));
    // w1 is the vector's index: 1 puts the insertion point after the first element.
    v->w1 = 1;
    Cell nine = int_value(9);
    vector::insert(v, &nine, {.append = true});
    EXPECT_EQ(v->w1, 1u); // append keeps the index
    GcRoot more(block({int_value(7), int_value(8), int_value(6)}));
    // part 2 takes 7 and 8 from the block and dup 2 inserts them twice at index 1, so the index
    // moves to 1 + 4 = 5.
    vector::insert(v, &more.cell(), {.part = 2, .dup = 2});
    EXPECT_EQ(v->w1, 5u); // insert moves past the new elements
    v->w1 = 0;
    EXPECT_EQ(formed(*v, true), "make vector! [1 7 8 7 8 2 9]");
    v->w1 = 5;
    Cell zero = int_value(0);
    // At index 5 the two elements 2 and 9 are replaced by the single 0, so the vector shrinks from
    // 7 elements to 6.
    vector::change(v, &zero, {.part = 2});
    v->w1 = 0;
    EXPECT_EQ(formed(*v, true), "make vector! [1 7 8 7 8 0]");
    Cell f = float_value(1);
    // A float cannot be appended to an integer vector, and a dup count of 0x7FFFFFFF raises
    // no_memory.
    EXPECT_TRUE(
        raises(error::script::invalid_arg, [&] { vector::insert(v, &f, {.append = true}); }));
    EXPECT_TRUE(raises(error::internal::no_memory,
                       [&] { vector::insert(v, &nine, {.dup = 0x7FFFFFFF, .append = true}); }));
    v->w1 = static_cast<uint32_t>(-3); // a negative index reads as the head
    // The length is counted from the head here: 6.
    EXPECT_EQ(vector::zs_length(v), 6u);
    GcRoot two(block({int_value(4), int_value(5)}));
    vector::insert(v, &two.cell(), {.part = 0x7FFFFFFF, .append = true}); // a part beyond the block
    EXPECT_EQ(formed(*v, true), "make vector! [1 7 8 7 8 0 4 5]");
    v->w1 = 0;
    // With the index at 0 the tail is set there, emptying the vector, so the appended 42 is its
    // only element.
    vector::set_tail_at_index(v);
    vector::zs_append_int32(v, 42);
    EXPECT_EQ(formed(*v, true), "make vector! [42]");
    Cell* empty = made(int_value(-5)); // a count below 1 makes an empty vector
    EXPECT_EQ(vector::zs_length(empty), 0u);
}

} // namespace
