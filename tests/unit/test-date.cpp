/*
 * Checks the date datatype through its entry points: molding, conversion by make and to, day
 * numbers and weekdays, arithmetic, field reads and writes by path, comparison and difference. The
 * Date fixture builds on Types2Test and gives each test three shortcuts. get and set turn a field
 * name into an unbound word and hand it to date::eval_path. from_block puts the values in a block
 * and converts it with date::make or date::to, so one list of cases checks both the strict and the
 * rolling conversion. Times in these cases are seconds since midnight, so 37800 molds as 10:30:00.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runtime-core/error-ids.h"
#include "tests/unit/test-paths.h"
#include "types2-fixture.h"

namespace {

class Date : public Types2Test {
protected:
    // Makes a word of kTypeWord with no binding, the form eval_path takes as a path step.
    Cell field(const char* name) { return unbound(kTypeWord, sym(name)); }
    // The date is copied because eval_path takes a mutable cell. The GcRoot keeps the word
    // reachable while eval_path runs. The returned pointer is dereferenced at once, so the caller
    // holds a copy of the field value and not a pointer into the path state.
    Cell get(const Cell& date, const char* name) {
        Cell d = date;
        GcRoot word(field(name));
        return *date::eval_path(&d, &word.cell(), nullptr, {.get = true});
    }
    // With a value and default options, eval_path writes the field into the local copy d, which is
    // then returned. The caller's date is left as it was, so several cases can share one base.
    Cell set(const Cell& date, const char* name, const Cell& value) {
        Cell d = date;
        GcRoot word(field(name));
        Cell v = value;
        date::eval_path(&d, &word.cell(), &v, {});
        return d;
    }
    // The spec block is rooted only while convert runs. make raises bad_to_arg on components out
    // of range, while to rolls them into the next unit.
    Cell from_block(bool make, std::initializer_list<Cell> values) {
        GcRoot spec(block(values));
        return convert(make ? date::make : date::to, kTypeDate, spec.cell());
    }
};

TEST_F(Date, MoldWritesEveryForm) {
    struct Case {
        Cell date;
        const char* text;
    } cases[] = {
        {date_value(2020, 1, 15), "15-Jan-2020"},
        {date_time(2020, 1, 15, 37800, 1, 0), "15-Jan-2020/10:30:00+01:00"},
        {date_time(2020, 1, 15, 37800, -5, 30), "15-Jan-2020/10:30:00-05:30"},
        {date_time(2020, 1, 15, 0), "15-Jan-2020/0:00:00"},
        {date_value(99, 12, 1), "1-Dec-0099"},
        {date_value(100, 12, 1), "1-Dec-100"},
        {date_value(5, 6, 7), "7-Jun-0005"},
        {date_value(-44, 3, 15), "15/Mar/-0044"},
        {date_value(-1000, 3, 15), "15/Mar/-1000"},
    };
    // Years below 100 are padded to four digits, while 100 is not. A negative year switches the
    // separators from '-' to '/'.
    for (const Case& c : cases) EXPECT_EQ(mold_of(c.date), c.text);
    int32_t used = 0;
    // formed reports through its out-parameter how many characters it wrote:
    // "15-Jan-2020/10:30:00+01:00" has 26.
    formed(date_time(2020, 1, 15, 37800, 1, 0), false, &used);
    EXPECT_EQ(used, 26);
}

TEST_F(Date, MoldTakesTheLocaleMonths) {
    // The hook reads a root of this test only: a root kept past the test would hold a node
    // id that a later suite's runtime hands out again.
    static GcRoot* months = nullptr;
    GcRoot held;
    held.set_cell(block({}));
    months = &held;
    test_services::install_entry(&datatype_services::Services::months,
                                 []() -> const Cell* { return &months->cell(); });
    // An empty months block has no month names to print, so molding raises instead of writing a
    // date.
    EXPECT_TRUE(raises(error::script::invalid_months, [&] { mold_of(date_value(2020, 1, 1)); }));
    // The hook is removed and the pointer cleared before held is destroyed, so later code never
    // reads a root that has gone.
    test_services::install_entry(&datatype_services::Services::months, nullptr);
    months = nullptr;
}

TEST_F(Date, DayNumbersAreRightAcrossYearZero) {
    // 1 March of year -1 to 1 March of year 0 spans the leap day of year 0.
    EXPECT_EQ(date::to_days(date_value(0, 3, 1).w1), 0);
    EXPECT_EQ(date::to_days(date_value(0, 3, 1).w1) - date::to_days(date_value(-1, 3, 1).w1), 366);
    // 29 February of year 0 exists and is day -1, so year 0 counts as a leap year.
    EXPECT_EQ(date::to_days(date_value(0, 2, 29).w1), -1);
    // Each day number must come back unchanged through from_days and to_days, including values
    // near 0, near one year back and far in both directions.
    for (int64_t n : {-800000, -1000, -366, -365, -307, -306, -1, 0, 1, 59, 60, 1000000}) {
        const uint32_t w = date::from_days(n, 0, false);
        EXPECT_EQ(date::to_days(w), n) << n;
    }
    EXPECT_EQ(date::weekday(date::to_days(date_value(0, 3, 1).w1)), 3); // a Wednesday
    // 31 December of year -1 is 61 days before 1 March of year 0 (31 + 29 + 1). Going back 61 days
    // from a weekday of 3 wraps to 5, a Friday when Monday is 1.
    EXPECT_EQ(date::weekday(date::to_days(date_value(-1, 12, 31).w1)), 5);
    // Year -1 is not a leap year, so one day after 28 February is 1 March. Year 0 is a leap year,
    // so it gives 29 February.
    EXPECT_EQ(mold_of(run(date::add, date_value(-1, 2, 28), int_value(1))), "1/Mar/-0001");
    EXPECT_EQ(mold_of(run(date::add, date_value(0, 2, 28), int_value(1))), "29-Feb-0000");
}

// Day differences, weekdays and ISO weeks of 100,000 random dates against the table that
// tools/date-table.py writes with Python's datetime (the table is checked in so that the test
// needs nothing at run time).
TEST_F(Date, AgreesWithTheCrossCheckTable) {
    std::ifstream in(std::string(test_paths::source_dir) + "/tests/unit/data/date-crosscheck.txt");
    ASSERT_TRUE(in.good());
    int32_t y, m, d, weekday, week, count = 0;
    int64_t ordinal, previous_ordinal = 0;
    Cell previous{};
    // ordinal_base is one less than the day number of 1 January of year 1. n - ordinal_base
    // therefore gives the table's ordinal, in which that date is 1.
    const int64_t ordinal_base = date::to_days(date_value(1, 1, 1).w1) - 1;
    while (in >> y >> m >> d >> ordinal >> weekday >> week) {
        const Cell day = date_value(y, m, d);
        const int64_t n = date::to_days(day.w1);
        ASSERT_EQ(n - ordinal_base, ordinal) << y << "-" << m << "-" << d;
        ASSERT_EQ(date::from_days(n, 0, false), day.w1);
        ASSERT_EQ(date::weekday(n), weekday);
        // The casts make the temporary field value an lvalue that integer::get can take.
        ASSERT_EQ(integer::get(&(Cell&)(const Cell&)get(day, "isoweek")), week);
        // From the tenth row on, every tenth row checks that date::subtract of this row and the
        // previous one equals the difference of their ordinals.
        if (count > 0 && count % 10 == 0) {
            const Cell diff = run(date::subtract, day, previous);
            ASSERT_EQ(integer::get(&diff), ordinal - previous_ordinal);
        }
        previous = day;
        previous_ordinal = ordinal;
        ++count;
    }
    // The loop ends silently at the first row it can't read, so the count is what catches a short
    // or damaged table.
    EXPECT_EQ(count, 100000);
}

TEST_F(Date, MakeChecksAndToNormalises) {
    // 2020 has 29 days in February. make refuses day 30, while to rolls it over to 1 March.
    const Cell feb30[] = {int_value(2020), int_value(2), int_value(30)};
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] {
        from_block(true, {feb30[0], feb30[1], feb30[2]});
    }));
    EXPECT_EQ(mold_of(from_block(false, {feb30[0], feb30[1], feb30[2]})), "1-Mar-2020");

    // Day and year may come in either order, and the last case reads 1 1 99 as day, month, year. A
    // time may be one time value or integer hour, minute and second. A zone may be a time or
    // integer hours and minutes.
    struct Case {
        std::initializer_list<Cell> values;
        const char* text;
    } cases[] = {
        {{int_value(15), int_value(1), int_value(2020)}, "15-Jan-2020"},
        {{int_value(2020), int_value(1), int_value(15)}, "15-Jan-2020"},
        {{int_value(2020), int_value(1), int_value(15), time_value(0)}, "15-Jan-2020/0:00:00"},
        {{int_value(2020), int_value(1), int_value(15), int_value(10), int_value(30), int_value(5)},
         "15-Jan-2020/10:30:05"},
        {{int_value(2020), int_value(1), int_value(15), int_value(10), int_value(30),
          float_value(5.5), int_value(2), int_value(30)},
         "15-Jan-2020/10:30:05.5+02:30"},
        {{int_value(2020), int_value(1), int_value(15), time_value(37800), time_value(-18000)},
         "15-Jan-2020/10:30:00-05:00"},
        {{int_value(2020), int_value(1), int_value(15), time_value(37800), int_value(1),
          int_value(45)},
         "15-Jan-2020/10:30:00+01:45"},
        {{int_value(1), int_value(1), int_value(99)}, "1-Jan-0099"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mold_of(from_block(true, c.values)), c.text) << c.text;
        EXPECT_EQ(mold_of(from_block(false, c.values)), c.text) << c.text;
    }
    // make refuses each of these: too few values, month 13, hour 24, minute 60, a decimal month,
    // and a value after the zone.
    const std::initializer_list<Cell> bad[] = {
        {int_value(1), int_value(2)},
        {int_value(2020), int_value(13), int_value(1)},
        {int_value(2020), int_value(1), int_value(15), int_value(24), int_value(0)},
        {int_value(2020), int_value(1), int_value(15), int_value(10), int_value(60)},
        {int_value(2020), float_value(1), int_value(15)},
        {int_value(2020), int_value(1), int_value(15), time_value(0), time_value(0), int_value(1)},
    };
    for (const auto& values : bad)
        EXPECT_TRUE(raises(error::script::bad_to_arg, [&] { from_block(true, values); }));
    // to carries what make refuses.
    EXPECT_EQ(mold_of(from_block(false, {int_value(2020), int_value(13), int_value(1)})),
              "1-Jan-2021");
    // Under to, hour 24 rolls to midnight of the next day.
    EXPECT_EQ(mold_of(from_block(false, {int_value(2020), int_value(1), int_value(15),
                                         int_value(24), int_value(0)})),
              "16-Jan-2020/0:00:00");
}

TEST_F(Date, EpochSeconds) {
    struct Case {
        int32_t seconds;
        const char* text;
    } cases[] = {
        {0, "1-Jan-1970/0:00:00"},
        {-1, "31-Dec-1969/23:59:59"},
        {86400, "2-Jan-1970/0:00:00"},
        {1700000000, "14-Nov-2023/22:13:20"},
        {-2147483647 - 1, "13-Dec-1901/20:45:52"},
    };
    for (const Case& c : cases) {
        // An integer converts as seconds from 1-Jan-1970/0:00:00, and negative values go back
        // before it. -2147483648 is the lowest int32_t.
        const Cell d = convert(date::to, kTypeDate, int_value(c.seconds));
        EXPECT_EQ(mold_of(d), c.text);
        EXPECT_EQ(date::to_epoch_seconds(&d), c.seconds);
    }
    // 1:00 in zone +01:00 is midnight UTC, so to_epoch_seconds takes the zone off and gives 0.
    EXPECT_EQ(date::to_epoch_seconds(&(const Cell&)date_time(1970, 1, 1, 3600, 1, 0)), 0);
    // Only to takes epoch seconds. make refuses an integer, and to refuses a decimal.
    EXPECT_TRUE(
        raises(error::script::bad_to_arg, [&] { convert(date::make, kTypeDate, int_value(0)); }));
    EXPECT_TRUE(
        raises(error::script::bad_to_arg, [&] { convert(date::to, kTypeDate, float_value(0)); }));
}

TEST_F(Date, Arithmetic) {
    EXPECT_EQ(mold_of(run(date::add, date_value(2020, 1, 31), int_value(1))), "1-Feb-2020");
    // Subtracting two dates gives an integer day count: the 31 days of January plus 29 of February
    // make 60.
    Cell diff = run(date::subtract, date_value(2020, 3, 1), date_value(2020, 1, 1));
    EXPECT_EQ(cell::type(&diff), kTypeInteger);
    EXPECT_EQ(integer::get(&diff), 60);
    // A later time of day in the subtrahend takes one day off.
    diff = run(date::subtract, date_time(2020, 3, 1, 3600), date_time(2020, 1, 1, 7200));
    EXPECT_EQ(integer::get(&diff), 59);
    // 23:30 local in zone +02:00 is stored as 77400; one hour later is 00:30 of the next day.
    const Cell late = date_time(2020, 1, 15, 84600, 2, 0);
    // seconds_of reads the stored time, which is the local time less the zone: 84600 - 7200 =
    // 77400.
    EXPECT_EQ(seconds_of(late), 77400);
    const Cell later = run(date::add, late, time_value(3600));
    EXPECT_EQ(mold_of(later), "16-Jan-2020/0:30:00+02:00");
    // The new local time is 0:30 on the 16th, stored as 1800 - 7200 = -5400. A stored time can
    // therefore be negative when the UTC moment falls on the previous day.
    EXPECT_EQ(seconds_of(later), -5400);
    // A time makes the result carry a time.
    EXPECT_EQ(mold_of(run(date::subtract, date_value(2020, 1, 1), time_value(60))),
              "31-Dec-2019/23:59:00");
    // Two dates can't be added (not_related), and a decimal is not taken as a day count
    // (invalid_type).
    EXPECT_TRUE(raises(error::script::not_related,
                       [&] { run(date::add, date_value(2020, 1, 1), date_value(2020, 1, 1)); }));
    EXPECT_TRUE(raises(error::script::invalid_type,
                       [&] { run(date::add, date_value(2020, 1, 1), float_value(1)); }));
    // The 15-bit year does not wrap.
    EXPECT_TRUE(raises(error::script::type_limit,
                       [&] { run(date::add, date_value(2020, 1, 1), int_value(10000000)); }));
    EXPECT_TRUE(raises(error::script::type_limit,
                       [&] { run(date::subtract, date_value(2020, 1, 1), int_value(10000000)); }));
    // Adding a day that stays inside the highest year still works.
    EXPECT_EQ(mold_of(run(date::add, date_value(16383, 12, 30), int_value(1))), "31-Dec-16383");
}

TEST_F(Date, Fields) {
    // 37815.5 seconds is 10:30:15.5 local in zone +02:00. 1 January 2021 is a Friday (weekday 5)
    // and falls in ISO week 53 of 2020, because ISO week 1 of 2021 starts on Monday 4 January.
    const Cell d = date_time(2021, 1, 1, 37815.5, 2, 0);
    struct Case {
        const char* field;
        const char* text;
    } cases[] = {
        {"date", "1-Jan-2021"},  {"year", "2021"},       {"month", "1"},    {"day", "1"},
        {"zone", "2:00:00"},     {"time", "10:30:15.5"}, {"hour", "10"},    {"minute", "30"},
        {"second", "15.5"},      {"weekday", "5"},       {"yearday", "1"},  {"julian", "1"},
        {"timezone", "2:00:00"}, {"week", "1"},          {"isoweek", "53"},
    };
    for (const Case& c : cases) {
        const Cell v = get(d, c.field);
        EXPECT_EQ(form_of(v), c.text) << c.field;
    }
    // A date without a time gives none for both zone and time.
    EXPECT_EQ(cell::type(&(const Cell&)get(date_value(2021, 1, 1), "zone")), kTypeNone);
    EXPECT_EQ(cell::type(&(const Cell&)get(date_value(2021, 1, 1), "time")), kTypeNone);
    EXPECT_EQ(form_of(get(date_value(2020, 12, 31), "yearday")), "366");
    EXPECT_EQ(form_of(get(date_value(2021, 1, 4), "isoweek")), "1");
    EXPECT_EQ(form_of(get(date_value(2021, 1, 3), "week")), "2"); // a Sunday starts week 2
    Cell p = d;
    // pick index 2 is the year.
    EXPECT_EQ(integer::get(date::pick(&p, 2, nullptr)), 2021);
    // Index 15 is past the last field pick accepts.
    EXPECT_TRUE(raises(error::script::out_of_range, [&] { date::pick(&p, 15, nullptr); }));
    // "hours" is not a field name, so the path is refused.
    GcRoot other(field("hours"));
    EXPECT_TRUE(raises(error::script::invalid_path,
                       [&] { date::eval_path(&p, &other.cell(), nullptr, {.get = true}); }));
}

TEST_F(Date, SetFields) {
    // timezone keeps the moment and moves the clock: 1:00+02:00 becomes 23:00 of the day before at
    // +00:00. zone keeps the clock and changes only the zone. year, month and day roll over, so
    // month 0 is December of the year before and day 0 is the last day of the month before.
    // weekday, week and isoweek move to that day: Monday 28 Dec for Friday 1 Jan, and Sunday 3 Jan
    // opening week 2.
    const Cell base = date_time(2020, 1, 1, 3600, 2, 0); // 1-Jan-2020/1:00+02:00
    struct Case {
        Cell date;
        const char* field;
        Cell value;
        const char* text;
    } cases[] = {
        {base, "timezone", time_value(0), "31-Dec-2019/23:00:00"},
        {base, "zone", time_value(0), "1-Jan-2020/1:00:00"},
        {base, "timezone", int_value(-5), "31-Dec-2019/18:00:00-05:00"},
        {base, "zone", time_value(-1800), "1-Jan-2020/1:00:00-00:30"},
        {date_value(2020, 2, 29), "year", int_value(2021), "1-Mar-2021"},
        {date_value(2020, 1, 31), "month", int_value(13), "31-Jan-2021"},
        {date_value(2020, 3, 15), "month", int_value(0), "15-Dec-2019"},
        {date_value(2020, 3, 15), "day", int_value(0), "29-Feb-2020"},
        {date_value(2020, 3, 15), "day", int_value(32), "1-Apr-2020"},
        {date_value(2020, 1, 15), "time", time_value(37800), "15-Jan-2020/10:30:00"},
        {base, "time", Cell{kTypeNone, 0, 0, 0}, "1-Jan-2020"},
        {base, "hour", int_value(23), "1-Jan-2020/23:00:00+02:00"},
        {base, "minute", int_value(45), "1-Jan-2020/1:45:00+02:00"},
        {base, "second", float_value(2.5), "1-Jan-2020/1:00:02.5+02:00"},
        {date_value(2021, 1, 1), "weekday", int_value(1), "28-Dec-2020"},
        {date_value(2021, 1, 1), "yearday", int_value(60), "1-Mar-2021"},
        {date_value(2021, 6, 1), "week", int_value(1), "1-Jan-2021"},
        {date_value(2021, 6, 1), "week", int_value(2), "3-Jan-2021"},
        {date_value(2021, 6, 1), "isoweek", int_value(1), "4-Jan-2021"},
        {date_value(2021, 6, 1), "date", date_time(1999, 9, 9, 60), "9-Sep-1999/0:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mold_of(set(c.date, c.field, c.value)), c.text) << c.field;
    // Year takes only an integer, and date takes only a date.
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { set(base, "year", float_value(1)); }));
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { set(base, "date", int_value(1)); }));
}

TEST_F(Date, Compare) {
    const Cell a = date_value(2020, 1, 1);
    Cell x = a, y = date_value(2020, 1, 2), z = date_time(2020, 1, 1, 0);
    EXPECT_EQ(date::compare(&x, &y, action::op::lesser), -1);
    EXPECT_EQ(date::compare(&y, &x, action::op::lesser), 1);
    // x has no time and z has midnight. compare returns -1, 0 or 1.
    EXPECT_EQ(date::compare(&x, &z, action::op::equal), 0); // time-present is not compared
    Cell t = date_time(2020, 1, 1, 10);
    // A date without a time orders before the same day at 10 seconds past midnight.
    EXPECT_EQ(date::compare(&x, &t, action::op::lesser), -1);
    Cell n = int_value(1);
    // A value that is not a date gives kNotComparable rather than an error.
    EXPECT_EQ(date::compare(&x, &n, action::op::equal), action::kNotComparable);
    Cell early = date_value(-5, 1, 1);
    // Negative years order before positive ones.
    EXPECT_EQ(date::compare(&early, &x, action::op::lesser), -1);
}

TEST_F(Date, Difference) {
    Cell a = date_time(2020, 1, 2, 3600);
    const Cell b = date_value(2020, 1, 1);
    // difference overwrites a with the span a - b. One day and one hour mold as 25:00:00.
    date::difference(&a, &b);
    EXPECT_EQ(form_of(a), "25:00:00");
}

} // namespace
