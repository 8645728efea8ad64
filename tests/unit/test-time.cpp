/*
 * Checks the time datatype, a signed count of seconds held as a double, through the Types2Test
 * helpers. The checks cover forming into hours:minutes:seconds text, building from numbers and
 * blocks, and reading or setting hour, minute and second through get_field, eval_path and pick.
 * They also cover arithmetic against integers, floats, times and dates, and parity and rounding.
 * Setting a field through a path whose grand parent is an object calls the hook installed with
 * set_object_change_hook. A plain read does not call it.
 */
#include <gtest/gtest.h>

#include "runtime-core/error-ids.h"
#include "types2-fixture.h"

namespace {

// Fixture whose field helper builds unbound words, so path lookups here depend only on the symbol
// and not on any context binding.
class Time : public Types2Test {
protected:
    // The field word of a name.
    Cell field(const char* name) { return unbound(kTypeWord, sym(name)); }
};

// Form and mold must agree for every case. Hours are not wrapped at 24 (90000 s is 25:00:00), and
// a negative time takes one leading minus. Fractional seconds lose trailing zeros and are rounded
// to four places (59.123456789 gives 59.1235), so 0.0000001 s forms as a whole zero.
TEST_F(Time, FormWritesHoursMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3723.5, "1:02:03.5"},  {0, "0:00:00"},
        {-90, "-0:01:30"},      {5, "0:00:05"},
        {5.5, "0:00:05.5"},     {90000, "25:00:00"},
        {0.0000001, "0:00:00"}, {59.123456789, "0:00:59.1235"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_of(time_value(c.seconds)), c.text) << c.seconds;
        EXPECT_EQ(mold_of(time_value(c.seconds)), c.text) << c.seconds;
    }
    // The third argument receives the length of the text: "1:02:03.5" is 9 characters.
    int32_t used = 0;
    formed(time_value(3723.5), true, &used);
    EXPECT_EQ(used, 9);
}

// Hours beyond any fixed few digits are written in full.
TEST_F(Time, HugeDurationsFormInFull) {
    // Hours are not held in a fixed-width integer, so a count of seconds near the double range
    // still forms with every digit of the hour.
    const std::string text = form_of(time_value(-1e300));
    EXPECT_EQ(text[0], '-');
    EXPECT_EQ(text.find(':'), 298u); // the sign and the 297 digits of 1e300 / 3600
    // 1.7e308 / 3600 is about 4.72e304, a 305-digit hour with no sign, so the first colon is at
    // index 305.
    EXPECT_EQ(mold_of(time_value(1.7e308)).find(':'), 305u);
}

// A number gives that many seconds. A block gives hours, then optional minutes and seconds. For
// example, [1 2 3] is 3600 + 120 + 3 = 3723. The sign of a negative hour covers the whole time, so
// [-1 30] is -(3600 + 1800) = -5400. Only the seconds may be a float.
TEST_F(Time, MakeFromNumbersAndBlocks) {
    EXPECT_EQ(seconds_of(convert(time_::make, kTypeTime, int_value(90))), 90);
    EXPECT_EQ(seconds_of(convert(time_::make, kTypeTime, float_value(1.5))), 1.5);
    struct Case {
        std::initializer_list<Cell> values;
        double seconds;
    } cases[] = {
        {{int_value(1), int_value(2), int_value(3)}, 3723},
        {{int_value(-1), int_value(30)}, -5400},
        {{int_value(2)}, 7200},
        {{int_value(0), int_value(0), float_value(1.25)}, 1.25},
    };
    for (const Case& c : cases) {
        // The block is rooted so it survives any collection triggered while convert allocates the
        // time.
        GcRoot spec(block(c.values));
        EXPECT_EQ(seconds_of(convert(time_::make, kTypeTime, spec.cell())), c.seconds);
    }
}

// Refused specs: a negative minute, four elements, an empty block, a float hour and a float
// minute. A none value in place of a block is refused with the same error.
TEST_F(Time, MakeRefusesBadSpecs) {
    const std::initializer_list<Cell> bad[] = {
        {int_value(1), int_value(-2)},
        {int_value(1), int_value(2), int_value(3), int_value(4)},
        {},
        {float_value(1.5)},
        {int_value(1), float_value(2.5)},
    };
    for (const auto& values : bad) {
        GcRoot spec(block(values));
        EXPECT_TRUE(raises(error::script::bad_to_arg,
                           [&] { convert(time_::make, kTypeTime, spec.cell()); }));
    }
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] {
        convert(time_::make, kTypeTime, Cell{kTypeNone, 0, 0, 0});
    }));
}

// For -5430 seconds the sign shows on the hour (-1) and the second (-30), but the minute reads as
// a positive 30.
TEST_F(Time, FieldsReadAndSetThroughPaths) {
    struct Get {
        double seconds;
        int32_t hour, minute;
        double second;
    } gets[] = {{5400, 1, 30, 0}, {-5430, -1, 30, -30}, {3723.5, 1, 2, 3.5}};
    for (const Get& g : gets) {
        Cell t = time_value(g.seconds);
        Cell r{};
        EXPECT_EQ(integer::get(time_::get_field(g.seconds, 1, &r)), g.hour);
        EXPECT_EQ(integer::get(time_::get_field(g.seconds, 2, &r)), g.minute);
        EXPECT_EQ(seconds_of(*time_::get_field(g.seconds, 3, &r)), g.second);
        GcRoot word(field("minute"));
        // A word path with .get returns the field value, here the minute as an integer.
        Cell* got = time_::eval_path(&t, &word.cell(), nullptr, {.get = true});
        EXPECT_EQ(integer::get(got), g.minute);
    }
    struct Set {
        double seconds;
        const char* field;
        Cell value;
        const char* text;
    } sets[] = {
        {5400, "hour", int_value(25), "25:30:00"},
        {10, "second", float_value(1.5), "0:00:01.5"},
        {3723, "minute", int_value(59), "1:59:03"},
        {3723, "second", int_value(0), "1:02:00"},
    };
    // Setting one field keeps the other two. For example, 5400 (1:30:00) with hour 25 becomes
    // 25:30:00, and 3723 with second 0 becomes 1:02:00.
    for (const Set& s : sets) {
        Cell t = time_value(s.seconds);
        GcRoot word(field(s.field));
        Cell v = s.value;
        time_::eval_path(&t, &word.cell(), &v, {});
        EXPECT_EQ(form_of(t), s.text) << s.field;
    }
    Cell t = time_value(10);
    Cell two = int_value(2);
    // An integer path picks by position, with 2 as the minute, and the result is read from the top
    // of the stack. Ten seconds has a minute of 0.
    time_::eval_path(&t, &two, nullptr, {.get = true});
    EXPECT_EQ(integer::get(stack::top_value()), 0);
}

// What the object change hook received.
struct ChangeSeen {
    // These counters are static and never reset between tests, so the counts below assume only the
    // next test installs this hook.
    static inline int calls = 0;
    static inline double old_seconds = 0, new_seconds = 0;
    // The old and new values are read with float_::get, and the test compares them against counts
    // of seconds.
    static void hook(const Cell*, const Cell*, const Cell* old_value, const Cell* new_value) {
        ++calls;
        old_seconds = float_::get(old_value);
        new_seconds = float_::get(new_value);
    }
};

// Setting hour to 2 on 1:30:00 reports 5400 as old and 2 * 3600 + 30 * 60 = 9000 as new. The hook
// is removed right after each call so it cannot fire in other tests.
TEST_F(Time, SettingAFieldTellsTheOwningObject) {
    time_::set_object_change_hook(ChangeSeen::hook);
    Cell t = time_value(5400);
    Cell object{kTypeObject, 0, 0, 0};
    GcRoot field_word(field("t"));
    GcRoot hour(field("hour"));
    Cell two = int_value(2);
    time_::eval_path(&t, &hour.cell(), &two,
                     {.grand_parent = &object, .previous = &field_word.cell()});
    time_::set_object_change_hook(nullptr);
    EXPECT_EQ(ChangeSeen::calls, 1);
    EXPECT_EQ(ChangeSeen::old_seconds, 5400);
    EXPECT_EQ(ChangeSeen::new_seconds, 9000);
    // A read tells nobody.
    time_::set_object_change_hook(ChangeSeen::hook);
    time_::eval_path(&t, &hour.cell(), nullptr,
                     {.grand_parent = &object, .previous = &field_word.cell(), .get = true});
    time_::set_object_change_hook(nullptr);
    EXPECT_EQ(ChangeSeen::calls, 1);
}

// An unknown field word raises invalid_path. A float hour raises invalid_arg and leaves the time
// as it was. A pick at 4, past the three fields, raises out_of_range.
TEST_F(Time, PathErrors) {
    Cell t = time_value(10);
    GcRoot other(field("day"));
    EXPECT_TRUE(raises(error::script::invalid_path,
                       [&] { time_::eval_path(&t, &other.cell(), nullptr, {.get = true}); }));
    GcRoot hour(field("hour"));
    Cell half = float_value(1.5);
    EXPECT_TRUE(
        raises(error::script::invalid_arg, [&] { time_::eval_path(&t, &hour.cell(), &half, {}); }));
    EXPECT_EQ(seconds_of(t), 10); // unchanged
    EXPECT_TRUE(raises(error::script::out_of_range, [&] { time_::pick(&t, 4, nullptr); }));
    Cell p = t;
    EXPECT_EQ(integer::get(time_::pick(&p, 2, nullptr)), 0);
}

// Time divided by time is a plain float ratio (3600 / 1800 = 2). Time divided or multiplied by a
// number stays a time. Multiplying two times, or subtracting a date from a time, raises
// not_related.
TEST_F(Time, Arithmetic) {
    Cell r = run(time_::divide, time_value(3600), time_value(1800));
    EXPECT_EQ(cell::type(&r), kTypeFloat);
    EXPECT_EQ(seconds_of(r), 2.0);
    r = run(time_::divide, time_value(3600), int_value(2));
    EXPECT_EQ(cell::type(&r), kTypeTime);
    EXPECT_EQ(seconds_of(r), 1800);
    r = run(time_::multiply, time_value(90), int_value(2));
    EXPECT_EQ(cell::type(&r), kTypeTime);
    EXPECT_EQ(seconds_of(r), 180);
    r = run(time_::add, time_value(90), float_value(0.5));
    EXPECT_EQ(form_of(r), "0:01:30.5");
    r = run(time_::subtract, time_value(90), time_value(100));
    EXPECT_EQ(form_of(r), "-0:00:10");
    EXPECT_TRUE(raises(error::script::not_related,
                       [&] { run(time_::multiply, time_value(1), time_value(2)); }));
    EXPECT_TRUE(raises(error::script::not_related,
                       [&] { run(time_::subtract, time_value(1), date_value(2020, 1, 1)); }));
    // time + date is a date.
    r = run(time_::add, time_value(3600), date_value(2020, 1, 15));
    // The time becomes the date's time of day, molded after a slash.
    EXPECT_EQ(mold_of(r), "15-Jan-2020/1:00:00");
}

// The parity cases pin fractional inputs: 2.5 and 1.9999999 both count as even. odd_q is always
// the opposite of even_q.
TEST_F(Time, ParityAndRound) {
    struct Case {
        double seconds;
        bool even;
    } cases[] = {{2.5, true}, {3, false}, {0, true}, {-3, false}, {61, false}, {1.9999999, true}};
    for (const Case& c : cases) {
        Cell t = time_value(c.seconds);
        EXPECT_EQ(time_::even_q(&t), c.even) << c.seconds;
        EXPECT_EQ(time_::odd_q(&t), !c.even) << c.seconds;
    }
    // With no options, round goes to whole seconds (10.6 to 11) and keeps the time type.
    Cell t = time_value(10.6);
    time_::round(&t, {});
    EXPECT_EQ(cell::type(&t), kTypeTime);
    EXPECT_EQ(seconds_of(t), 11);
    // A scale of 60 rounds to the nearest minute, so 100 seconds becomes 120.
    t = time_value(100);
    Cell scale = int_value(60);
    time_::round(&t, {.scale = &scale});
    EXPECT_EQ(cell::type(&t), kTypeTime);
    EXPECT_EQ(seconds_of(t), 120);
}

} // namespace
