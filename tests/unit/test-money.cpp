/*
 * Tests the money datatype end to end: reading literals, molding and forming, arithmetic with
 * mixed operand types and the errors it raises, conversions to and from floats, integers, blocks
 * and strings, rounding modes, comparison, and path access. The Money fixture builds cells from
 * literals with money::from_text and prints them at full precision with an all-flag mold. Natives
 * are driven through the Types2Test helpers run, convert and raises. Tests that install a
 * money_digits or currency_list service entry reset it to nullptr at the end, so later tests see
 * the defaults.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime-core/error-ids.h"
#include "types2-fixture.h"

namespace {

class Money : public Types2Test {
protected:
    // A literal that fails to parse records a failure naming the text but still returns the zeroed
    // cell, so the caller's later checks fail instead of crashing.
    static Cell m(const char* text) {
        Cell c{};
        EXPECT_TRUE(money::from_text(text, &c)) << text;
        return c;
    }
    // The value is pushed first so it stays on the stack while a string is made in the next slot.
    // The all flag keeps five decimals ("$0.05" prints as "$0.05000"). The pop count of 2 must
    // match the two pushes.
    static std::string all(const Cell& value) {
        Cell* held = stack::push(value);
        Cell* s = string::make_at(stack::push_cell(), 16);
        money::mold(held, s, {.all = true}, 1000, 0);
        std::string out = utf8_of(*s);
        stack::pop(2);
        return out;
    }
    // An unbound word, used for currency words in blocks and in the installed currency list.
    Cell word_of(const char* name) { return unbound(kTypeWord, sym(name)); }
};

// The cases show that mold drops digit separators and cuts to two decimals without rounding
// ("$12.345678" gives "$12.34"). Form groups integer digits with ' marks. "-$0.001" keeps its
// minus sign even when two decimals show only zeros.
TEST_F(Money, TextForms) {
    struct Case {
        const char* literal;
        const char* mold;
        const char* form;
        const char* mold_all;
    } cases[] = {
        {"$0.05", "$0.05", "$0.05", "$0.05000"},
        {"-USD$1234567.5", "-USD$1234567.50", "-USD$1'234'567.50", "-USD$1234567.50000"},
        {"$0", "$0.00", "$0.00", "$0.00000"},
        {"$123", "$123.00", "$123.00", "$123.00000"},
        {"EUR$1'000", "EUR$1000.00", "EUR$1'000.00", "EUR$1000.00000"},
        {"$12.345678", "$12.34", "$12.34", "$12.34567"},
        {"-$0.001", "-$0.00", "-$0.00", "-$0.00100"},
        {"$99999999999999999.99999", "$99999999999999999.99", "$99'999'999'999'999'999.99",
         "$99999999999999999.99999"},
    };
    for (const Case& c : cases) {
        const Cell v = m(c.literal);
        EXPECT_EQ(mold_of(v), c.mold);
        EXPECT_EQ(form_of(v), c.form);
        EXPECT_EQ(all(v), c.mold_all);
    }
    // Static because the capture-less lambda given to install_entry can refer only to storage with
    // static duration; reassigning it steers the money_digits service between checks.
    static Cell digits;
    digits = int_value(0);
    test_services::install_entry(&datatype_services::Services::money_digits,
                                 []() -> const Cell* { return &digits; });
    // With 0 digits the decimal point is dropped as well.
    EXPECT_EQ(mold_of(m("$12.5")), "$12");
    digits = int_value(9);
    // Asking for 9 digits still prints only five, the most money holds.
    EXPECT_EQ(form_of(m("$12.5")), "$12.50000");
    // A none cell falls back to the default two decimals.
    digits = Cell{kTypeNone, 0, 0, 0};
    EXPECT_EQ(form_of(m("$12.5")), "$12.50");
    test_services::install_entry(&datatype_services::Services::money_digits, nullptr);
    Cell unused{};
    // An unknown code, a bare "$" with no digits, and a second decimal point are all rejected.
    EXPECT_FALSE(money::from_text("XXX$1", &unused));
    EXPECT_FALSE(money::from_text("$", &unused));
    EXPECT_FALSE(money::from_text("$1.2.3", &unused));
}

// The codes are the system's list once there is one: a code added to it reads and prints, and
// an entry that is no three-letter word names no currency.
TEST_F(Money, CurrenciesComeFromTheSystemList) {
    // Static for the same lambda reason as digits above.
    static Cell* list;
    list = block::push_new(4);
    // Only "USD" and "xyz" are three-letter words; "ABCD" and the integer appended next still
    // occupy slots.
    for (const char* name : {"USD", "xyz", "ABCD"}) {
        const Cell w = word_of(name);
        block::append_copy(list, &w);
    }
    const Cell one = int_value(1);
    block::append_copy(list, &one);
    test_services::install_entry(&datatype_services::Services::currency_list,
                                 []() -> const Cell* { return list; });
    // All four entries count, including those that name nothing. "xyz" is at 2, after "USD" at 1,
    // and lookup ignores letter case.
    EXPECT_EQ(money::currency_count(), 4);
    EXPECT_EQ(money::currency_index("xyz"), 2);
    EXPECT_EQ(money::currency_index("XYZ"), 2);
    EXPECT_EQ(money::currency_index("EUR"), -1);
    EXPECT_EQ(money::currency_code(2), "xyz");
    // Entries 3 and 4 name nothing, and 5 is past the end; all three give an empty code.
    EXPECT_EQ(money::currency_code(3), "");
    EXPECT_EQ(money::currency_code(4), "");
    EXPECT_EQ(money::currency_code(5), "");
    // The code prints in the list's own spelling, so "XYZ" is read but "xyz" is printed.
    EXPECT_EQ(mold_of(m("-XYZ$1234.5")), "-xyz$1234.50");
    Cell unused{};
    // EUR is valid in the built-in list but is absent from the installed one.
    EXPECT_FALSE(money::from_text("EUR$1", &unused));
    test_services::install_entry(&datatype_services::Services::currency_list,
                                 []() -> const Cell* { return nullptr; });
    // A service that returns nullptr falls back to the built-in list: 170 codes, with EUR at 47.
    EXPECT_EQ(money::currency_count(), 170);
    EXPECT_EQ(money::currency_index("EUR"), 47);
    test_services::install_entry(&datatype_services::Services::currency_list, nullptr);
}

// A currency on one side carries into the result in either operand order. Remainder keeps the
// dividend's sign: -$7 rem $2 is -$1.00. $0.00001 times 0.00001 falls below five decimals and
// gives $0.00. A percent of 0.5 acts as the factor 0.5. An integer or float on the left, through
// its own native, still yields money.
TEST_F(Money, Arithmetic) {
    struct Case {
        void (*action)();
        Cell a, b;
        const char* text;
    } cases[] = {
        {money::add, m("USD$1"), m("$1"), "USD$2.00"},
        {money::add, m("$1"), m("USD$1"), "USD$2.00"},
        {money::add, m("$1.5"), m("-$2.25"), "-$0.75"},
        {money::subtract, m("$1"), m("$3"), "-$2.00"},
        {money::subtract, m("-$1"), m("$3"), "-$4.00"},
        {money::divide, m("$10"), int_value(4), "$2.50"},
        {money::remainder, m("-$7"), m("$2"), "-$1.00"},
        {money::multiply, m("$0.00001"), float_value(0.00001), "$0.00"},
        {money::multiply, m("$1.5"), int_value(-3), "-$4.50"},
        {money::multiply, m("$2.5"), float_value(0.5, kTypePercent), "$1.25"},
        {integer::add, int_value(2), m("EUR$1"), "EUR$3.00"},
        {float_::subtract, float_value(2.5), m("$1"), "$1.50"},
        {integer::multiply, int_value(3), m("$1.1"), "$3.30"},
    };
    for (const Case& c : cases) {
        const Cell r = run(c.action, c.a, c.b);
        EXPECT_EQ(mold_of(r), c.text);
    }
    // Money divided by money loses the denomination and yields the float 2.5.
    const Cell ratio = run(money::divide, m("$10"), m("$4"));
    EXPECT_EQ(cell::type(&ratio), kTypeFloat);
    EXPECT_EQ(seconds_of(ratio), 2.5);
    // The quotient is cut at five decimals: $1 / 3 gives $0.33333.
    EXPECT_EQ(all(run(money::divide, m("$1"), int_value(3))), "$0.33333");
}

// The largest amount in TextForms has seventeen integer digits. $1 + $99999999999999999 passes
// that limit, and so does $10000000000 * 10000000, which equals 1e17. $1e16 / $0.00001 gives 1e21.
// Mismatched currencies raise wrong_denom, while money times money and a money divisor to integer
// remainder raise invalid_type.
TEST_F(Money, ArithmeticErrors) {
    struct Case {
        void (*action)();
        Cell a, b;
        error::Code code;
    } cases[] = {
        {money::add, m("$1"), m("$99999999999999999"), error::script::type_limit},
        {money::subtract, m("-$1"), m("$99999999999999999"), error::script::type_limit},
        {money::multiply, m("$99999999999"), int_value(99999999), error::script::type_limit},
        {money::multiply, m("$10000000000"), int_value(10000000), error::script::type_limit},
        {money::divide, m("$10000000000000000"), m("$0.00001"), error::script::type_limit},
        {money::multiply, m("$2"), m("$3"), error::script::invalid_type},
        {money::add, m("USD$1"), m("EUR$1"), error::script::wrong_denom},
        {money::add, m("$1"), Cell{kTypeNone, 0, 0, 0}, error::script::invalid_type},
        {money::divide, m("$1"), m("$0"), error::math::zero_divide},
        {money::remainder, m("$1"), int_value(0), error::math::zero_divide},
        {integer::remainder, int_value(1), m("$1"), error::script::invalid_type},
    };
    for (const Case& c : cases) {
        // mold_of(c.a) labels whichever case fails.
        EXPECT_TRUE(raises(c.code, [&] { run(c.action, c.a, c.b); })) << mold_of(c.a);
    }
    // Nothing partial is left behind.
    stack::clear();
    stack::push(m("$1"));
    stack::push(m("$99999999999999999"));
    raises(error::script::type_limit, [] { money::add(); });
    EXPECT_EQ(mold_of(stack::bottom[0]), "$1.00");
}

TEST_F(Money, Conversions) {
    struct Case {
        double value;
        const char* text;
    } floats[] = {{0.0, "$0.00000"},
                  {2.5, "$2.50000"},
                  {-0.25, "-$0.25000"},
                  {1e16, "$10000000000000000.00000"},
                  {0.03125, "$0.03125"},
                  {0.1, "$0.10000"},
                  {-123456.78, "-$123456.78000"},
                  {0.00001, "$0.00001"}};
    for (const Case& c : floats)
        EXPECT_EQ(all(convert(money::to, kTypeMoney, float_value(c.value))), c.text);
    // 1e16 converts, but ±1e17 exceeds the integer digits. 1e-6 and 0.123456 would need a sixth
    // decimal.
    for (double bad : {1e17, -1e17, 1e-6, 0.123456, std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(raises(error::script::bad_make_arg, [&] {
            convert(money::to, kTypeMoney, float_value(bad));
        })) << bad;
    Cell loose{};
    // With false as the last argument, extra digits are cut instead of raising: -0.123456789
    // becomes -$0.12345. 1.1 and 0.29, which are inexact in binary, still print exactly.
    EXPECT_EQ(all(*money::from_float(&loose, 1.1, false)), "$1.10000");
    EXPECT_EQ(all(*money::from_float(&loose, 0.00001, false)), "$0.00001");
    EXPECT_EQ(all(*money::from_float(&loose, 0.29, false)), "$0.29000");
    EXPECT_EQ(all(*money::from_float(&loose, -0.123456789, false)), "-$0.12345");

    // The most negative 32-bit integer survives the trip both ways.
    EXPECT_EQ(all(convert(money::to, kTypeMoney, int_value(-2147483647 - 1))),
              "-$2147483648.00000");
    EXPECT_EQ(integer::get(&(const Cell&)convert(integer::to, kTypeInteger, m("-$2147483648"))),
              -2147483647 - 1);
    // Converting to an integer cuts toward zero, $12.99 gives 12, and $2147483648 is one past the
    // integer range.
    EXPECT_EQ(integer::get(&(const Cell&)convert(integer::to, kTypeInteger, m("$12.99"))), 12);
    EXPECT_TRUE(raises(error::script::type_limit,
                       [&] { convert(integer::to, kTypeInteger, m("$2147483648")); }));
    EXPECT_EQ(money::to_float(&(const Cell&)m("-$2.5")), -2.5);
    // $0.1 reads back equal to the double 0.1.
    EXPECT_EQ(money::to_float(&(const Cell&)m("$0.1")), 0.1);

    GcRoot usd(word_of("usd"));
    // A lone word gives a zero amount in that currency, with the code printed in upper case.
    EXPECT_EQ(mold_of(convert(money::make, kTypeMoney, usd.cell())), "USD$0.00");
    GcRoot spec(block({word_of("USD"), int_value(12), int_value(50)}));
    // The second integer counts hundred-thousandths: 50 becomes .00050.
    EXPECT_EQ(all(convert(money::make, kTypeMoney, spec.cell())), "USD$12.00050");
    GcRoot negative(block({int_value(-12), int_value(50)}));
    EXPECT_EQ(all(convert(money::make, kTypeMoney, negative.cell())), "-$12.00050");
    GcRoot floating(block({word_of("EUR"), float_value(1.5)}));
    EXPECT_EQ(all(convert(money::make, kTypeMoney, floating.cell())), "EUR$1.50000");
    // Rejected specs: an unknown code, a fraction of 100000 (a whole unit), a float followed by an
    // integer, an empty block, and three integers.
    const std::initializer_list<Cell> bad[] = {
        {word_of("XYZ"), int_value(1)},
        {int_value(1), int_value(100000)},
        {float_value(1.5), int_value(1)},
        {},
        {int_value(1), int_value(2), int_value(3)},
    };
    for (const auto& values : bad) {
        GcRoot b(block(values));
        EXPECT_TRUE(raises(error::script::bad_make_arg,
                           [&] { convert(money::make, kTypeMoney, b.cell()); }));
    }
    GcRoot text_spec(text(kTypeString, "-EUR$1'234.5"));
    // Strings accept separators, a sign and a code; "12" without a "$" raises bad_to_arg instead.
    EXPECT_EQ(mold_of(convert(money::to, kTypeMoney, text_spec.cell())), "-EUR$1234.50");
    GcRoot junk(text(kTypeString, "12"));
    EXPECT_TRUE(
        raises(error::script::bad_to_arg, [&] { convert(money::to, kTypeMoney, junk.cell()); }));
}

// The cases show that the default rounds halves away from zero: $2.5 becomes $3 and -$2.5 becomes
// -$3. Even sends 2.5 to 2 and 3.5 to 4. Half-ceiling sends -$2.5 to -$2. The currency is kept.
TEST_F(Money, Round) {
    struct Case {
        const char* value;
        const char* how;
        const char* text;
    } cases[] = {
        {"$2.5", "", "$3.00"},
        {"$2.5", "even", "$2.00"},
        {"$3.5", "even", "$4.00"},
        {"-$2.7", "down", "-$2.00"},
        {"-$2.2", "floor", "-$3.00"},
        {"-$2.2", "ceiling", "-$2.00"},
        {"$2.2", "ceiling", "$3.00"},
        {"$2.5", "half-down", "$2.00"},
        {"-$2.5", "half-ceiling", "-$2.00"},
        {"$2.5", "half-ceiling", "$3.00"},
        {"-$2.5", "", "-$3.00"},
        {"$2.4", "", "$2.00"},
        {"USD$7", "", "USD$7.00"},
    };
    for (const Case& c : cases) {
        Cell v = m(c.value);
        const std::string how = c.how;
        money::round(&v, {.even = how == "even",
                          .down = how == "down",
                          .half_down = how == "half-down",
                          .floor = how == "floor",
                          .ceiling = how == "ceiling",
                          .half_ceiling = how == "half-ceiling"});
        EXPECT_EQ(mold_of(v), c.text) << c.value << " " << c.how;
    }
    Cell v = m("$1234.5678");
    Cell scale = m("$0.05");
    // The result is a multiple of the scale: 1234.5678 / 0.05 = 24691.36, and 24691 × 0.05 =
    // 1234.55.
    money::round(&v, {.scale = &scale});
    EXPECT_EQ(all(v), "$1234.55000");
    v = m("$1234");
    scale = int_value(100);
    // An integer scale of 100 takes $1234 to $1200.
    money::round(&v, {.scale = &scale});
    EXPECT_EQ(mold_of(v), "$1200.00");
    // A none scale cannot be related to money, so it raises not_related.
    Cell text_scale = Cell{kTypeNone, 0, 0, 0};
    EXPECT_TRUE(
        raises(error::script::not_related, [&] { money::round(&v, {.scale = &text_scale}); }));
}

// For lesser the result follows the sign of a − b, so -$1 against -$2 gives 1. For equal and
// strict_equal, 0 means equal. A currency-less $1 equals USD$1 and the integer 1 loosely but not
// strictly. Sort orders by currency before amount: EUR$5 sorts after $9 but before USD$1.
TEST_F(Money, Compare) {
    struct Case {
        Cell a, b;
        int32_t op;
        int32_t result;
    } cases[] = {
        {m("$1"), m("$2"), action::op::lesser, -1},
        {m("-$1"), m("-$2"), action::op::lesser, 1},
        {m("-$1"), m("$0"), action::op::lesser, -1},
        {m("USD$1"), m("$1"), action::op::equal, 0},
        {m("USD$1"), m("EUR$1"), action::op::equal, 1},
        {m("USD$1"), m("$1"), action::op::strict_equal, 1},
        {m("USD$1"), m("USD$1"), action::op::strict_equal, 0},
        {m("$1"), int_value(1), action::op::equal, 0},
        {m("$1"), int_value(1), action::op::strict_equal, 1},
        {m("$0.5"), float_value(0.5), action::op::equal, 0},
        {m("$0"), float_value(0.000001), action::op::lesser, 1},
        {m("$0"), float_value(1e17), action::op::lesser, -1},
        {m("$1"), Cell{kTypeNone, 0, 0, 0}, action::op::equal, action::kNotComparable},
        {m("EUR$5"), m("$9"), action::op::sort, 1},
        {m("EUR$5"), m("USD$1"), action::op::sort, -1},
    };
    // The cases array is non-const because compare takes non-const pointers.
    for (Case& c : cases) EXPECT_EQ(money::compare(&c.a, &c.b, c.op), c.result) << mold_of(c.a);
    Cell a = m("USD$1"), b = m("EUR$1");
    // USD and EUR compare as unequal without error, but ordering them raises wrong_denom.
    EXPECT_TRUE(
        raises(error::script::wrong_denom, [&] { money::compare(&a, &b, action::op::lesser); }));
    Cell i = int_value(2);
    EXPECT_GT(integer::compare(&i, &a, action::op::greater), 0);
}

TEST_F(Money, FieldsParityAndSign) {
    Cell v = m("-USD$12.5");
    GcRoot code(word_of("code"));
    GcRoot amount(word_of("amount"));
    // The code field yields a word, and the amount field yields the signed amount with no
    // currency.
    Cell* c = money::eval_path(&v, &code.cell(), nullptr, {.get = true});
    EXPECT_EQ(cell::type(c), kTypeWord);
    EXPECT_EQ(text_of_symbol(c->w2), "USD");
    c = money::eval_path(&v, &amount.cell(), nullptr, {.get = true});
    EXPECT_EQ(mold_of(*c), "-$12.50");
    Cell plain = m("$1");
    // Picking the first field of a currency-less value gives none; index 3 is out of range.
    EXPECT_EQ(cell::type(money::pick(&plain, 1, nullptr)), kTypeNone);
    Cell one = int_value(1);
    EXPECT_TRUE(
        raises(error::script::bad_path_set, [&] { money::eval_path(&v, &code.cell(), &one, {}); }));
    GcRoot other(word_of("cents"));
    EXPECT_TRUE(raises(error::script::invalid_path,
                       [&] { money::eval_path(&v, &other.cell(), nullptr, {.get = true}); }));
    EXPECT_TRUE(raises(error::script::out_of_range, [&] { money::pick(&v, 3, nullptr); }));
    Cell even = m("$12.5"), odd = m("$13");
    // Only the integer part decides parity: $12.5 counts as even.
    EXPECT_TRUE(money::even_q(&even));
    EXPECT_TRUE(money::odd_q(&odd));
    // The integer 0 fills the second operand slot that run expects; negate and absolute use only
    // the first.
    EXPECT_EQ(mold_of(run([] { money::negate(); }, m("$1"), int_value(0))), "-$1.00");
    EXPECT_EQ(mold_of(run([] { money::absolute(); }, m("-$1"), int_value(0))), "$1.00");
    // Negative zero reports a sign of 0.
    EXPECT_EQ(money::sign(&(const Cell&)m("-$0")), 0);
    EXPECT_EQ(money::currency_index("usd"), money::currency_index("USD"));
    // "ZAN" is a code in the built-in list, while "XXX" is not.
    EXPECT_EQ(money::currency_code(money::currency_index("ZAN")), "ZAN");
    EXPECT_EQ(money::currency_index("XXX"), -1);
}

} // namespace
