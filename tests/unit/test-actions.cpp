/*
 * Checks how the generic actions treat values that carry no content beyond their type code: none,
 * unset, datatype and logic cells. Equality ops answer plainly and ordering ops raise
 * invalid_compare. compare_values gives a three-way sign for logic values, and a missing action
 * slot raises expect_arg naming the datatype.
 */
#include <gtest/gtest.h>

#include "datatypes/dispatch.h"
#include "runtime-core/error-ids.h"
#include "runtime-fixture.h"

namespace {

using Actions = RuntimeTest;

// Wraps datatype::make_at so each case gets a fresh datatype! cell for a type code.
Cell type_value(uint32_t type) {
    Cell c;
    datatype::make_at(&c, type);
    return c;
}

} // namespace

// none and unset differ although both carry nothing. Two datatype cells for integer! are equal,
// and integer! against string! stays unequal even under strict_equal.
TEST_F(Actions, CompareByCode) {
    Cell none1 = none::value, none2 = none::value, unset1 = unset::value;
    Cell integer_type = type_value(kTypeInteger), string_type = type_value(kTypeString);
    Cell integer_type2 = type_value(kTypeInteger);
    struct Case {
        Cell *a, *b;
        int32_t op;
        bool result;
    } cases[] = {
        {&none1, &none2, action::op::equal, true},
        {&none1, &none2, action::op::not_equal, false},
        {&none1, &unset1, action::op::equal, false},
        {&unset1, &none1, action::op::not_equal, true},
        {&integer_type, &integer_type2, action::op::equal, true},
        {&integer_type, &string_type, action::op::strict_equal, false},
        {&integer_type, &none1, action::op::equal, false},
    };
    // The message prints both types and the op so a failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(actions::compare(c.a, c.b, c.op), c.result)
            << cell::type(c.a) << " " << cell::type(c.b) << " op " << c.op;
}

// Equality works for these types but order does not: lesser and greater_or_equal raise
// invalid_compare and do not answer false.
TEST_F(Actions, OrderingWhatCannotBeOrderedRaises) {
    Cell a = none::value, b = none::value;
    EXPECT_TRUE(raises(error::script::invalid_compare,
                       [&] { actions::compare(&a, &b, action::op::lesser); }));
    Cell t1 = type_value(kTypeInteger), t2 = type_value(kTypeInteger);
    EXPECT_TRUE(raises(error::script::invalid_compare,
                       [&] { actions::compare(&t1, &t2, action::op::greater_or_equal); }));
}

// The sign does not depend on the op passed: true ranks above false, so true against false is 1,
// the reverse -1 and a value against itself 0.
TEST_F(Actions, LogicValuesCompareByTruth) {
    Cell t = logic::true_value, f = logic::false_value;
    EXPECT_EQ(actions::compare_values(&t, &f, action::op::equal), 1);
    EXPECT_EQ(actions::compare_values(&f, &t, action::op::equal), -1);
    EXPECT_EQ(actions::compare_values(&t, &t, action::op::equal), 0);
}

TEST_F(Actions, UnsupportedActionRaisesExpectArg) {
    Cell t = type_value(kTypeInteger);
    EXPECT_TRUE(raises(error::script::expect_arg, [&] { actions::call<action::slot::clear>(&t); }));
    // The error's second argument is a datatype! value naming datatype!, the type of t that lacks
    // clear, not integer!, the type t stands for.
    EXPECT_EQ(cell::type(&error::last_raised.args[1]), kTypeDatatype);
    EXPECT_EQ(error::last_raised.args[1].w1, static_cast<uint32_t>(kTypeDatatype));
}
