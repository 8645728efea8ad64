/*
 * Unit tests for a script runtime's logic datatype. They cover its truth rule, its conversions
 * from other types, comparison, complement, the and/or/xor actions on the stack, random values
 * drawn through a swappable source, and its constructors. Most stack tests clear the stack, push
 * arguments, run the operation, then read the answer from stack::arguments, the frame's result
 * slot. The LogicRandom fixture installs FakeRandom in SetUp and removes it in TearDown, so its
 * random tests see a fixed sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "datatypes/integer.h"
#include "runtime-core/error-ids.h"
#include "runtime-fixture.h"

namespace {

class Logic : public RuntimeTest {
protected:
    // Copies the raw bytes of d into the cell starting at w2, so -0.0 and NaN keep their exact bit
    // patterns without a pointer cast.
    static Cell float_value(uint8_t type, double d) {
        Cell c{type, 0, 0, 0};
        std::memcpy(&c.w2, &d, sizeof d);
        return c;
    }
    // Sets word 1 directly, so a test can build values such as 2 that no constructor produces.
    static Cell logic_value(uint32_t word1) { return Cell{kTypeLogic, word1, 0, 0}; }
};

// The table shows that only none and logic values whose word 1 is not 1 count as false; unset,
// integer zero and an empty-typed block all count as true.
TEST_F(Logic, TruthRule) {
    struct Case {
        Cell value;
        bool truth;
    } cases[] = {
        {logic_value(1), true},
        {logic_value(0), false},
        {logic_value(2), false}, // only word 1 = 1 is true
        {value(kTypeNone), false},
        {value(kTypeUnset), true},
        {value(kTypeInteger, 0, 0), true},
        {value(kTypeBlock), true},
    };
    for (Case& c : cases) {
        EXPECT_EQ(logic::value_true(&c.value), c.truth) << int(cell::type(&c.value));
        // The same rule through the stack: the last pushed value, else the result slot.
        stack::clear();
        *stack::push_cell() = c.value;
        EXPECT_EQ(logic::top_true(), c.truth);
        EXPECT_EQ(logic::top_false(), !c.truth);
        EXPECT_EQ(logic::result_true(), c.truth);
        // last_true raises no_return on an unset value (see UnsetChecks), so that case is skipped
        // here.
        if (cell::type(&c.value) != kTypeUnset) {
            EXPECT_EQ(logic::last_true(), c.truth);
        }
    }
}

// The first push becomes the result slot, and none and true follow as frame values. top_true reads
// the last one (true) while result_true reads the slot (false).
TEST_F(Logic, TopTrueReadsTheLastPushedValueOrTheResultSlot) {
    stack::clear();
    logic::push(false); // the frame's result slot
    none::push();
    logic::push(true);
    EXPECT_TRUE(logic::top_true());
    EXPECT_FALSE(logic::result_true());
    stack::reset(); // nothing pushed in the frame: the result slot counts
    EXPECT_FALSE(logic::top_true());
}

TEST_F(Logic, UnsetChecks) {
    Cell unset = value(kTypeUnset);
    Cell word = value(kTypeWord, 0, 7, 0);
    // With the flag false, unset counts as true. With it true, no_value is raised with the word as
    // its only argument, and w2 = 7 shows that word was passed through unchanged.
    EXPECT_TRUE(logic::value_true(&unset, false, &word));
    EXPECT_TRUE(raises(error::script::no_value, [&] { logic::value_true(&unset, true, &word); }));
    EXPECT_EQ(error::last_raised.argc, 1u);
    EXPECT_EQ(error::last_raised.args[0].w2, 7u);

    stack::clear();
    unset::push();
    // The same unset on the stack raises no_return through last_true, yet result_true answers true
    // for it.
    EXPECT_TRUE(raises(error::script::no_return, [] { logic::last_true(); }));
    EXPECT_TRUE(logic::result_true());
}

// make and to differ only on numbers: make treats any zero (0, 0.0, -0.0, 0%) as false, while to
// treats every number as true. None and false give false both ways. For example, -5 is stored as
// 0xFFFFFFFB, which is nonzero, so make gives true.
TEST_F(Logic, MakeAndTo) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Cell spec;
        bool make, to;
    } cases[] = {
        {"0", value(kTypeInteger, 0, 0), false, true},
        {"-5", value(kTypeInteger, 0, 0xFFFFFFFB), true, true},
        {"0.0", float_value(kTypeFloat, 0.0), false, true},
        {"-0.0", float_value(kTypeFloat, -0.0), false, true},
        {"1.5", float_value(kTypeFloat, 1.5), true, true},
        {"NaN", float_value(kTypeFloat, nan), true, true},
        {"0%", float_value(kTypePercent, 0.0), false, true},
        {"none", value(kTypeNone), false, false},
        {"unset", value(kTypeUnset), true, true},
        {"\"false\"", value(kTypeString), true, true},
        {"[]", value(kTypeBlock), true, true},
        {"false", logic_value(0), false, false},
        {"true", logic_value(1), true, true},
    };
    for (Case& c : cases) {
        Cell proto = value(kTypeDatatype, kTypeLogic);
        Cell* made = logic::make(&proto, &c.spec, kTypeLogic);
        EXPECT_EQ(cell::type(made), kTypeLogic) << c.what;
        EXPECT_EQ(logic::get(made), c.make) << c.what;
        Cell* converted = logic::to(&proto, &c.spec, kTypeLogic);
        EXPECT_EQ(logic::get(converted), c.to) << c.what;
    }
    // Conversions answer by address: the spec itself or a shared value.
    Cell spec = logic_value(0);
    Cell proto{};
    // A spec that is already logic comes back as the same address, with no copy.
    EXPECT_EQ(logic::to(&proto, &spec, kTypeLogic), &spec);
    Cell n = value(kTypeNone);
    EXPECT_EQ(logic::to(&proto, &n, kTypeLogic), &logic::false_value);
    EXPECT_EQ(logic::make(&proto, &n, kTypeLogic), &logic::false_value);
    Cell zero = value(kTypeInteger);
    EXPECT_EQ(logic::to(&proto, &zero, kTypeLogic), &logic::true_value);
    // make from a number writes into the prototype cell.
    EXPECT_EQ(logic::make(&proto, &zero, kTypeLogic), &proto);
}

// Ops 0, 1, 2, 7, 8, 9 and 12 answer 0 for equal values, 1 when only the first is true, -1 when
// only the second is, and -2 against a non-logic value. The other ops answer -2 even for two logic
// values.
TEST_F(Logic, Compare) {
    Cell t = logic_value(1), t2 = logic_value(1), f = logic_value(0);
    Cell one = value(kTypeInteger, 0, 1);
    for (int32_t op : {0, 1, 2, 7, 8, 9, 12}) {
        EXPECT_EQ(logic::compare(&t, &t2, op), 0) << op;
        EXPECT_EQ(logic::compare(&t, &f, op), 1) << op;
        EXPECT_EQ(logic::compare(&f, &t, op), -1) << op;
        EXPECT_EQ(logic::compare(&t, &one, op), -2) << op; // true = 1 is false
    }
    for (int32_t op : {3, 4, 5, 6, 10, 11}) EXPECT_EQ(logic::compare(&t, &f, op), -2) << op;
}

TEST_F(Logic, ComplementFlipsInPlace) {
    Cell t = logic_value(1);
    EXPECT_EQ(logic::complement(&t), &t);
    EXPECT_FALSE(logic::get(&t));
    logic::complement(&t);
    EXPECT_TRUE(logic::get(&t));
}

// Each action takes the two pushed values and leaves its result as a logic value in the first
// argument cell.
TEST_F(Logic, BitwiseActions) {
    struct Case {
        void (*action)();
        bool a, b, result;
    } cases[] = {
        {logic::and_, true, true, true},   {logic::and_, true, false, false},
        {logic::or_, false, false, false}, {logic::or_, false, true, true},
        {logic::xor_, true, true, false},  {logic::xor_, true, false, true},
    };
    for (const Case& c : cases) {
        stack::clear();
        logic::push(c.a);
        logic::push(c.b);
        c.action();
        EXPECT_EQ(stack::arguments->header, uint32_t{kTypeLogic});
        EXPECT_EQ(stack::arguments->w1, c.result ? 1u : 0u) << c.a << c.b;
    }
}

// An integer second argument raises expect_arg with three arguments, the second being the integer
// datatype, and the first argument is left as it was.
TEST_F(Logic, BitwiseWithANonLogicSecondArgument) {
    for (void (*action)() : {logic::and_, logic::or_, logic::xor_}) {
        stack::clear();
        logic::push(true);
        *stack::push_cell() = value(kTypeInteger, 0, 1);
        EXPECT_TRUE(raises(error::script::expect_arg, action));
        ASSERT_EQ(error::last_raised.argc, 3u);
        EXPECT_EQ(error::last_raised.args[1].header, uint32_t{kTypeDatatype});
        EXPECT_EQ(error::last_raised.args[1].w1, uint32_t{kTypeInteger});
        EXPECT_TRUE(logic::get(stack::arguments)); // the first argument is untouched
    }
}

// A generator that answers a fixed sequence.
struct FakeRandom {
    static inline std::vector<uint32_t> numbers;
    static inline size_t at = 0;
    static inline uint32_t seeded = 0;
    static inline int secure_calls = 0;
    // numbers must not be empty, since at is taken modulo its size; past the end the sequence
    // wraps around.
    static uint32_t next() { return numbers[at++ % numbers.size()]; }
    static uint32_t secure_next() {
        ++secure_calls;
        return next();
    }
    static void seed(uint32_t s) { seeded = s; }
    // secure_calls lets a test tell whether secure_next or next served a draw.
    static constexpr logic::RandomSource source{next, secure_next, seed};
};

class LogicRandom : public Logic {
protected:
    // The static counters outlive each test, so they are reset here. numbers is not reset, so each
    // test sets its own.
    void SetUp() override {
        Logic::SetUp();
        FakeRandom::at = 0;
        FakeRandom::secure_calls = 0;
        logic::set_random_source(&FakeRandom::source);
    }
    // Removing the source keeps later tests in the same process from drawing from the fake.
    void TearDown() override {
        logic::set_random_source(nullptr);
        Logic::TearDown();
    }
};

// Only the low 31 bits are compared against 0x3FFFFFFF. For example, 0x80000000 masks to 0 and
// gives false, while 0xC0000000 masks to 0x40000000 and gives true. random writes into v and
// returns v.
TEST_F(LogicRandom, ThresholdOnThe31BitNumber) {
    // Above 0x3FFFFFFF gives true; bit 31 is not part of the number.
    FakeRandom::numbers = {0x3FFFFFFF, 0x40000000, 0x80000000, 0xC0000000, 0, 0x7FFFFFFF};
    const bool expected[] = {false, true, false, true, false, true};
    for (bool e : expected) {
        Cell v = logic_value(1);
        EXPECT_EQ(logic::random(&v, {}), &v);
        EXPECT_EQ(logic::get(&v), e);
    }
    Cell v = logic_value(0);
    // The secure option must route the draw through secure_next exactly once.
    logic::random(&v, {.secure = true});
    EXPECT_EQ(FakeRandom::secure_calls, 1);
}

TEST_F(LogicRandom, SeedMakesTheValueUnset) {
    Cell v = logic_value(1);
    // The seed option hands the generator 1 for this true cell and leaves the cell unset rather
    // than logic.
    logic::random(&v, {.seed = true});
    EXPECT_EQ(FakeRandom::seeded, 1u);
    EXPECT_EQ(v.header, uint32_t{kTypeUnset});
}

TEST_F(Logic, RandomWithoutAGenerator) {
    // Another test of the same process may have installed the runtime's generator.
    const logic::RandomSource* installed = logic::random_source();
    logic::set_random_source(nullptr);
    Cell v = logic_value(1);
    EXPECT_TRUE(raises(error::internal::not_done, [&] { logic::random(&v, {}); }));
    logic::set_random_source(installed);
}

TEST_F(Logic, Constructors) {
    // The header equality below shows make_at drops the new-line flag as well as the none type.
    Cell flagged{kTypeNone | cell::kNewLine, 5, 6, 7};
    logic::make_at(&flagged, true);
    EXPECT_EQ(flagged.header, uint32_t{kTypeLogic});
    EXPECT_EQ(flagged.w1, 1u);
    stack::clear();
    unset::push();
    // set_result overwrites the unset result slot and returns its address.
    EXPECT_EQ(logic::set_result(false), stack::arguments);
    EXPECT_EQ(stack::arguments->header, uint32_t{kTypeLogic});
    EXPECT_EQ(stack::arguments->w1, 0u);

    // GcRoot keeps the one-cell allocation reachable while the block grows.
    GcRoot block(memory::alloc_cells(1));
    Cell b = block_of(block.node());
    logic::add_to_block(&b, true);
    b.w2 = block.node();
    logic::add_to_block(&b, false); // grows the block
    memory::Buffer* buf = memory::buffer(block.node());
    ASSERT_EQ(buf->length(), 2u);
    EXPECT_EQ(buf->cells()[0].w1, 1u);
    EXPECT_EQ(buf->cells()[1].w1, 0u);
    EXPECT_EQ(logic::true_value.w1, 1u);
    EXPECT_EQ(logic::false_value.w1, 0u);
}

} // namespace

// A constructor writes every payload word: same? and hashing read whole cells, so leftovers
// of an earlier value in the cell would make equal values differ.
TEST_F(Logic, ConstructorsClearLeftoverPayloadWords) {
    // The two cells start with different leftovers in every word. Only a constructor that writes
    // all payload words makes them byte-identical afterwards.
    Cell a{kTypeString, 7, 8, 9};
    Cell b{kTypeBlock, 1, 2, 3};
    logic::make_at(&a, true);
    logic::make_at(&b, true);
    EXPECT_EQ(a.w2, 0u);
    EXPECT_EQ(a.w3, 0u);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // Integers keep their value in w2, so make_at must clear w1 and w3.
    integer::make_at(&a, 5);
    integer::make_at(&b, 5);
    EXPECT_EQ(a.w1, 0u);
    EXPECT_EQ(a.w3, 0u);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}
