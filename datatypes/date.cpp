/*
 * Implements the date! datatype. Each cell keeps a packed 32-bit word in w1, holding year, month,
 * day, zone and a has-time flag, and a stored time of day in seconds set through float_::set,
 * equal to the local time minus the zone offset. Calendar arithmetic runs on day numbers counted
 * from 1 March of year 0: to_days and from_days convert between these and the packed word. Most
 * setters rebuild the cell through set_days, which carries the time into whole days and checks the
 * year range. Path access, make/to, mold, compare, add and subtract all read and write these two
 * parts, and register_actions installs the actions and field words.
 */
#include "datatypes/date.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/catalog.h"
#include "datatypes/datatype-services.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace date {

namespace {

// The seven low bits hold the zone: bit 6 is the sign, bits 2-5 the whole hours and bits 0-1 the
// quarter hours.
constexpr uint32_t kZoneMask = 0x7F;
// Bit 16 marks a date that carries a time of day; it sits between the month bits and the year, so
// kDateBits leaves it out.
constexpr uint32_t kTimeFlag = 0x10000;
// The year, month and day bits: what compare looks at.
constexpr uint32_t kDateBits = 0xFFFEFF80;

// More seconds than the whole range of years spans (32768 years are about 1e12 seconds).
constexpr double kFarSeconds = 1e15;

// Used when no months hook is set; only the first three letters are written.
const char* const kMonths[12] = {"January",   "February", "March",    "April",
                                 "May",       "June",     "July",     "August",
                                 "September", "October",  "November", "December"};

// Rounds toward negative infinity, unlike C++ '/', which truncates: for floor_div(-7, 2), '/'
// gives -3, then the nonzero remainder with differing signs lowers it to -4.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The remainder takes the sign of b, so floor_mod(-7, 2) is -7 - (-4 * 2) = 1; month carrying uses
// it to keep months in 1-12.
int64_t floor_mod(int64_t a, int64_t b) {
    return a - floor_div(a, b) * b;
}

// Days from day 0 to 1 March of year y.
int64_t march_days(int64_t y) {
    // Counts 365 days per year plus one per Gregorian leap year; years start in March so the leap
    // day falls at their end. For y = 1969: 718685 + 492 - 19 + 4 = 719162.
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

[[noreturn]] void bad_to_arg(const Cell* spec) {
    Cell* t = datatype::push(kTypeDate);
    error::fire(error::script::bad_to_arg, {t, spec});
}

[[noreturn]] void type_limit() {
    Cell* t = datatype::push(kTypeDate);
    error::fire(error::script::type_limit, {t});
}

[[noreturn]] void invalid_arg(const Cell* value) {
    error::fire(error::script::invalid_arg, {value});
}

// Carries days and stored time by the zone so that local time lies in [0, 86400). A time that
// is not finite, or so far away that no year in range could hold it, raises
// script/type-limit (date!).
void shift_by_zone(int64_t& days, double& time, uint32_t zone) {
    // The negated test also catches NaN, for which every comparison is false.
    if (!(std::fabs(time) < kFarSeconds)) type_limit();
    const double z = zone_seconds(zone) / 3600;
    // Whole local hours are truncated toward zero and divided by 24, so k is the number of whole
    // days to carry. With zone 0 and time 108000 (30 h): trunc(30) / 24 = 1, leaving 21600 and one
    // more day.
    const auto k = static_cast<int64_t>(std::trunc(time / 3600 + z)) / 24;
    time -= static_cast<double>(k) * 86400;
    days += k;
    // Truncation toward zero leaves negative local times up to a day short: time -3600 at zone 0
    // gives k = 0, so this step turns it into 82800 on the previous day.
    if (time + z * 3600 < 0) {
        time += 86400;
        days -= 1;
    }
}

// The packed word of a day number, or script/type-limit when its year does not fit.
uint32_t checked_from_days(int64_t days, uint32_t zone, bool time) {
    // Year bounds as day numbers: 1 January kMinYear to 31 December kMaxYear.
    static const int64_t first = march_days(kMinYear - 1) + 306;
    static const int64_t last = march_days(kMaxYear) + 305;
    if (days < first || days > last) type_limit();
    return from_days(days, zone, time);
}

// A zone given as a time! in seconds, reduced modulo 16 hours: hours truncated toward zero
// and minutes, the minutes signed when the hours are zero (zone_bits' convention). False for
// an infinity or NaN, which is no zone.
bool zone_parts(double seconds, int32_t& hours, int32_t& minutes) {
    if (!std::isfinite(seconds)) return false;
    // 57600 seconds is 16 hours; fmod keeps the sign of its input, so -1800 stays -1800 while
    // 61200 (17 h) becomes 3600.
    const double t = std::fmod(seconds, 57600);
    hours = static_cast<int32_t>(std::trunc(t / 3600));
    minutes = static_cast<int32_t>(std::fmod(std::fabs(t), 3600) / 60);
    // For -1800, hours truncate to 0 and minutes come out 30, so the sign moves onto the minutes,
    // giving -30.
    if (t < 0 && hours == 0) minutes = -minutes;
    return true;
}

// A zone written as an integer (hours, remainder by 16) or a time! (reduced modulo 16 hours).
uint32_t zone_from_value(const Cell* value) {
    // C++ '%' keeps the dividend's sign, so -17 gives -1 and 20 gives 4; minutes are zero.
    if (cell::type(value) == kTypeInteger) return zone_bits(integer::get(value) % 16, 0);
    int32_t hours, minutes;
    if (!zone_parts(float_::get(value), hours, minutes)) invalid_arg(value);
    return zone_bits(hours, minutes);
}

} // namespace

// --- The packed word --------------------------------------------------------------------------

int32_t year_of(uint32_t packed) {
    // Shifting the signed word brings back the top 15 bits with their sign, so negative years
    // survive the round trip through pack.
    return static_cast<int32_t>(packed) >> 17;
}
int32_t month_of(uint32_t packed) {
    return static_cast<int32_t>((packed >> 12) & 0xF);
}
int32_t day_of(uint32_t packed) {
    return static_cast<int32_t>((packed >> 7) & 0x1F);
}
uint32_t zone_of(uint32_t packed) {
    return packed & kZoneMask;
}
bool has_time(uint32_t packed) {
    return (packed & kTimeFlag) != 0;
}

// Month and day are masked to 4 and 5 bits and the zone to 7; the year is shifted into bits 17-31
// without a check, so callers bound it first.
uint32_t pack(int32_t year, int32_t month, int32_t day, uint32_t zone, bool time) {
    return (static_cast<uint32_t>(year) << 17) | (time ? kTimeFlag : 0) |
           (static_cast<uint32_t>(month & 0xF) << 12) | (static_cast<uint32_t>(day & 0x1F) << 7) |
           (zone & kZoneMask);
}

// Negative minutes with zero hours (-0:30) carry the sign, which zero hours cannot.
uint32_t zone_bits(int32_t hours, int32_t minutes) {
    const uint32_t magnitude =
        hours < 0 ? 0u - static_cast<uint32_t>(hours) : static_cast<uint32_t>(hours);
    const uint32_t quarters =
        (minutes < 0 ? 0u - static_cast<uint32_t>(minutes) : static_cast<uint32_t>(minutes)) / 15 &
        3;
    // Example -5:30: magnitude 5 gives 0x14, 30 minutes give quarter 2, and the negative hours set
    // 0x40, for 0x56. Minutes that are not a multiple of 15 round down to a quarter.
    return ((magnitude << 2) & kZoneMask) | quarters |
           (hours < 0 || (hours == 0 && minutes < 0) ? 0x40 : 0);
}

double zone_seconds(uint32_t zone) {
    // Decodes the zone_bits layout: 0x56 gives 5 * 3600 + 2 * 900 = 19800, which bit 0x40 negates
    // to -19800.
    const double s = ((zone >> 2) & 0xF) * 3600.0 + (zone & 3) * 900.0;
    return (zone & 0x40) ? -s : s;
}

// --- Day numbers --------------------------------------------------------------------------------

int64_t to_days(uint32_t packed) {
    // Renumbers months from March: March is 0, December 9, January 10 and February 11, so January
    // and February count in the previous year c, and (306 * b + 5) / 10 is the offset of month b
    // from 1 March. For 1 January 1970: b = 10, c = 1969, 719162 + 306 + 0 = 719468.
    const int64_t b = (month_of(packed) + 9) % 12;
    const int64_t c = year_of(packed) - b / 10;
    return march_days(c) + (306 * b + 5) / 10 + (day_of(packed) - 1);
}

uint32_t from_days(int64_t n, uint32_t zone, bool time) {
    // First guess of the March-based year from 365.2425 days per year; if it overshoots, g comes
    // out negative and the year steps back once.
    auto y = static_cast<int64_t>(std::floor((10000.0 * static_cast<double>(n) + 14780) / 3652425));
    int64_t g = n - march_days(y);
    if (g < 0) {
        --y;
        g = n - march_days(y);
    }
    // m counts months from March, inverting the table in to_days. Tracing 719468: y = 1969, g =
    // 306, m = 10, year 1969 + 12 / 12 = 1970, month 12 % 12 + 1 = 1, day 306 - 306 + 1 = 1.
    const int64_t m = (100 * g + 52) / 3060;
    const int64_t year = y + (m + 2) / 12;
    const int64_t month = (m + 2) % 12 + 1;
    const int64_t day = g - (306 * m + 5) / 10 + 1;
    return pack(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day),
                zone, time);
}

int32_t weekday(int64_t days) {
    // Monday is 1 and Sunday 7; day 719468, 1 January 1970, gives floor_mod(719470, 7) + 1 = 4, a
    // Thursday.
    return static_cast<int32_t>(floor_mod(days + 2, 7)) + 1;
}

bool leap_year_q(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t year_start_days(uint32_t packed) {
    // Day number of 1 January in the packed word's year; the input's month, day and zone are
    // ignored.
    return to_days(pack(year_of(packed), 1, 1, 0, false));
}

int32_t year_day(uint32_t packed) {
    return static_cast<int32_t>(to_days(packed) - year_start_days(packed)) + 1;
}

// Returns the day number of the Monday that starts ISO week 1 of the packed year, the week holding
// its first Thursday, and reports 1 January's weekday through the optional pointer.
int64_t iso_week_one(uint32_t packed, int32_t* jan1_weekday) {
    const int64_t jan1 = year_start_days(packed);
    const int32_t wd = weekday(jan1);
    if (jan1_weekday) *jan1_weekday = wd;
    // Monday of the week holding 1 January; for a Thursday 1 January this lies three days back, in
    // the previous year.
    int64_t monday = jan1 - (wd - 1);
    if (wd >= 5) monday += 7; // 1 January on Friday, Saturday or Sunday: week 1 starts later
    return monday;
}

int32_t iso_week(uint32_t packed) {
    const int64_t days = to_days(packed);
    const int32_t year = year_of(packed);
    // A date before its own year's week 1 falls in the last week of the previous year, and one on
    // or after next year's week 1 is in week 1 of the next year, so both neighbours are checked.
    int64_t start = iso_week_one(packed);
    if (days < start) {
        start = iso_week_one(pack(year - 1, 1, 1, 0, false));
    } else {
        const int64_t next = iso_week_one(pack(year + 1, 1, 1, 0, false));
        if (days >= next) start = next;
    }
    return static_cast<int32_t>((days - start) / 7) + 1;
}

int32_t sunday_week(uint32_t packed) {
    const int64_t jan1 = year_start_days(packed);
    const int32_t offset = weekday(jan1) % 7; // Sunday 0, Monday 1 ...
    // Weeks start on Sunday and week 1 holds 1 January. With 1 January on a Saturday (offset 6),
    // Sunday 2 January gives (1 + 6) / 7 + 1 = 2.
    return static_cast<int32_t>((to_days(packed) - jan1 + offset) / 7) + 1;
}

// --- Constructors ---------------------------------------------------------------------------

Cell* make_raw_at(Cell* cell, uint32_t packed, double time) {
    // Writes type, word and time without checks; callers that need carrying and the range check
    // use set_days.
    cell->header = kTypeDate;
    cell->w1 = packed;
    float_::set(cell, time);
    return cell;
}

Cell* make_at(Cell* cell, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
              int32_t zone_minutes, bool time_present) {
    const uint32_t zone = zone_bits(zone_hours, zone_minutes);
    // The caller passes a local time; the cell keeps it minus the zone offset, or zero when no
    // time is present.
    const double stored = time_present ? time - zone_seconds(zone) : 0.0;
    return make_raw_at(cell, pack(year, month, day, zone, time_present), stored);
}

Cell* from_system_time(Cell* cell, int32_t year, int32_t month, int32_t day, int32_t hour,
                       int32_t minute, int32_t second, int32_t nanoseconds) {
    // The parts are stored as they are with zone 0; no carrying or range check takes place.
    const double time = 3600.0 * hour + 60.0 * minute + second + 1e-9 * nanoseconds;
    return make_raw_at(cell, pack(year, month, day, 0, true), time);
}

Cell* push(uint32_t packed, double time) {
    return make_raw_at(stack::push_cell(), packed, time);
}

Cell* set_result(uint32_t packed, double time) {
    // Writes into stack::arguments, the first argument slot.
    return make_raw_at(stack::arguments, packed, time);
}

Cell* add_to_block(const Cell* block, uint32_t packed, double time) {
    // Allocates a new cell at the tail of the block's buffer, found through w2, and makes the date
    // there.
    return make_raw_at(memory::alloc_tail_cell(memory::buffer(block->w2)), packed, time);
}

double stored_time(const Cell* date) {
    return float_::get(date);
}

double local_time(const Cell* date) {
    // Stored time plus zone offset: stored 0 with zone +5:30 reads 19800, that is 5:30 local.
    return float_::get(date) + zone_seconds(zone_of(date->w1));
}

Cell* set_days(Cell* date, int64_t days, double time, uint32_t zone, bool time_present) {
    // Carrying must come before the range check, since a time of 30 hours can move the day into
    // the next year.
    shift_by_zone(days, time, zone);
    const uint32_t packed = checked_from_days(days, zone, time_present);
    date->w1 = packed;
    float_::set(date, time);
    return date;
}

Cell* normalize(Cell* date, double time, bool local) {
    const uint32_t zone = zone_of(date->w1);
    // With local set, time is wall-clock time and the zone offset is taken off first; otherwise it
    // is already a stored time.
    if (local) time -= zone_seconds(zone);
    return set_days(date, to_days(date->w1), time, zone, has_time(date->w1));
}

void set_week(Cell* date, int32_t week) {
    const uint32_t w = date->w1;
    // The date's current year picks the ISO week grid; the result lands on the Monday of that
    // week, and weeks past the year's end or below 1 carry into neighbouring years.
    set_days(date, iso_week_one(w) + 7 * (static_cast<int64_t>(week) - 1), stored_time(date),
             zone_of(w), has_time(w));
}

void set_weekday(Cell* date, int32_t day) {
    const uint32_t w = date->w1;
    const int64_t days = to_days(w);
    // Moves within the Monday-to-Sunday week: a Thursday (4) set to 1 goes back three days; values
    // outside 1-7 reach other weeks.
    set_days(date, days + (static_cast<int64_t>(day) - weekday(days)), stored_time(date),
             zone_of(w), has_time(w));
}

void set_yearday(Cell* date, int32_t day) {
    const uint32_t w = date->w1;
    // Day 0 lands on 31 December of the previous year, and 366 in a common year on 1 January of
    // the next.
    set_days(date, year_start_days(w) + day - 1, stored_time(date), zone_of(w), has_time(w));
}

namespace {
int64_t epoch_days() {
    // 1 January 1970 as a day number, 719468, computed once.
    static const int64_t days = year_start_days(pack(1970, 1, 1, 0, false));
    return days;
}
} // namespace

int64_t to_epoch_seconds(const Cell* date) {
    // Whole days plus the stored time rounded to the nearest second, counted from 1 January 1970
    // at zone 0, since stored times already have the zone taken out.
    return (to_days(date->w1) - epoch_days()) * 86400 +
           static_cast<int64_t>(std::trunc(stored_time(date) + 0.5));
}

Cell* from_epoch_seconds(Cell* cell, int64_t seconds) {
    // '/' and '%' truncate toward zero, so -1 gives 0 days and time -1; set_days then carries it
    // to 86399 on 31 December 1969.
    const int64_t days = epoch_days() + seconds / 86400;
    const double time = static_cast<double>(seconds % 86400);
    // Sets type and time flag first, because set_days rewrites only w1 and the time.
    make_raw_at(cell, pack(1970, 1, 1, 0, true), 0.0);
    return set_days(cell, days, time, 0, true);
}

Cell* difference(Cell* a, const Cell* b) {
    // Whole days times 86400 plus the stored-time difference, so differing zones cancel; the
    // result replaces a as a time!.
    const double seconds = static_cast<double>(to_days(a->w1) - to_days(b->w1)) * 86400 +
                           (stored_time(a) - stored_time(b));
    return time_::make_at(a, seconds);
}

// --- Fields ---------------------------------------------------------------------------------

// The words of a date's path, in field order; julian, last, is another name of yearday.
using S = words::Symbols;
// The position in this list, counted from 1, is the field number used by get_field and set_field;
// integers 1-14 select the same fields.
constexpr catalog::Accessor kAccessors[] = {&S::date,   &S::year,    &S::month,   &S::day,
                                            &S::zone,   &S::time,    &S::hour,    &S::minute,
                                            &S::second, &S::weekday, &S::yearday, &S::timezone,
                                            &S::week,   &S::isoweek, &S::julian};

int32_t field_index(const Cell* selector) {
    const uint8_t type = cell::type(selector);
    if (type == kTypeInteger) {
        const int32_t i = integer::get(selector);
        // Integer selectors outside 1-14 give -1, so julian has no number of its own.
        return i >= 1 && i <= 14 ? i : -1;
    }
    if (!traits::is_bindable_word(type)) return -1;
    const int32_t i = catalog::accessor_index(kAccessors, selector);
    // Index 15, julian, becomes 11, yearday; an index of zero or below gives -1.
    return i == 15 ? 11 : i > 0 ? i : -1;
}

Cell* get_field(const Cell* date, int32_t index, Cell* result) {
    const uint32_t w = date->w1;
    const double local = local_time(date);
    switch (index) {
    case 1:
        // Field 1 returns the bare calendar date: zone 0, no time flag, zero time.
        return make_raw_at(result, pack(year_of(w), month_of(w), day_of(w), 0, false), 0.0);
    case 2:
        return integer::make_at(result, year_of(w));
    case 3:
        return integer::make_at(result, month_of(w));
    case 4:
        return integer::make_at(result, day_of(w));
    case 5:
    case 12:
        // Zone and timezone read none on a date without time, matching mold, which prints a zone
        // only after a time.
        if (!has_time(w)) return none::make_at(result);
        return time_::make_at(result, zone_seconds(zone_of(w)));
    case 6:
        if (!has_time(w)) return none::make_at(result);
        return time_::make_at(result, local);
    case 7:
        // Hour, minute and second come from the local time through time_::get_field parts 1-3.
        return time_::get_field(local, 1, result);
    case 8:
        return time_::get_field(local, 2, result);
    case 9:
        return time_::get_field(local, 3, result);
    case 10:
        return integer::make_at(result, weekday(to_days(w)));
    case 11:
        return integer::make_at(result, year_day(w));
    case 13:
        return integer::make_at(result, sunday_week(w));
    default:
        // Index 14, isoweek, falls through to here.
        return integer::make_at(result, iso_week(w));
    }
}

void set_field(Cell* date, int32_t index, const Cell* value) {
    const uint8_t type = cell::type(value);
    const uint32_t w = date->w1;
    const uint32_t zone = zone_of(w);
    const double stored = stored_time(date);
    // These fields accept only an integer!; the other fields check their types in their own cases.
    const bool needs_integer = index == 2 || index == 3 || index == 4 || index == 10 ||
                               index == 11 || index == 13 || index == 14 || index == 7 ||
                               index == 8;
    if (needs_integer && type != kTypeInteger) invalid_arg(value);
    switch (index) {
    case 1:
        if (type != kTypeDate) invalid_arg(value);
        // Takes year, month, day and the time flag from the value, keeps this date's zone and
        // leaves the stored time untouched.
        date->w1 = (value->w1 & (kDateBits | kTimeFlag)) | zone;
        return;
    case 2:
        // The year is checked before packing because pack does not check it; month and day are
        // kept, and 29 February in a common year rolls to 1 March through to_days.
        if (integer::get(value) < kMinYear || integer::get(value) > kMaxYear) type_limit();
        set_days(date, to_days(pack(integer::get(value), month_of(w), day_of(w), 0, false)), stored,
                 zone, has_time(w));
        return;
    case 3: {
        const int64_t m = static_cast<int64_t>(integer::get(value)) - 1;
        // Months outside 1-12 carry into years: 13 on 2020 gives January 2021, and 0 gives
        // December of the previous year.
        const int64_t year = year_of(w) + floor_div(m, 12);
        if (year < kMinYear || year > kMaxYear) type_limit();
        const auto month = static_cast<int32_t>(floor_mod(m, 12)) + 1;
        // The day is added as an offset from the first of the month, so day 31 set into April ends
        // on 1 May.
        set_days(date,
                 to_days(pack(static_cast<int32_t>(year), month, 1, 0, false)) + day_of(w) - 1,
                 stored, zone, has_time(w));
        return;
    }
    case 4:
        // The day is an offset from the first of the month: 0 gives the last day of the previous
        // month, 32 in January gives 1 February.
        set_days(date,
                 to_days(pack(year_of(w), month_of(w), 1, 0, false)) - 1 + integer::get(value),
                 stored, zone, has_time(w));
        return;
    case 5:
    case 12: {
        if (type != kTypeInteger && type != kTypeTime) invalid_arg(value);
        const uint32_t new_zone = zone_from_value(value);
        // zone keeps the local time (the instant moves); timezone keeps the instant.
        const double time =
            index == 5 ? stored + zone_seconds(zone) - zone_seconds(new_zone) : stored;
        // Setting a zone turns the time on, even for a date that had none.
        set_days(date, to_days(w), time, new_zone, true);
        return;
    }
    case 6:
        if (type == kTypeNone) {
            // Only the time flag and stored time are cleared; the zone bits stay in the word.
            date->w1 = w & ~kTimeFlag;
            float_::set(date, 0.0);
            return;
        }
        if (type != kTypeTime) invalid_arg(value);
        // The value is a local time, so the zone offset is taken off before storing.
        set_days(date, to_days(w), float_::get(value) - zone_seconds(zone), zone, true);
        return;
    case 7:
        set_days(date, to_days(w), time_::set_field(stored, 1, value) - zone_seconds(zone), zone,
                 true);
        return;
    case 8:
    case 9:
        if (index == 9 && type != kTypeInteger && type != kTypeFloat) invalid_arg(value);
        // Minute and second go to time_::set_field as parts 2 and 3; second also accepts a float!.
        set_days(date, to_days(w), time_::set_field(stored, index - 6, value), zone, true);
        return;
    case 10:
        set_weekday(date, integer::get(value));
        return;
    case 11:
        set_yearday(date, integer::get(value));
        return;
    case 13: {
        const int32_t week = integer::get(value);
        const int64_t jan1 = year_start_days(w);
        const int64_t days =
            week <= 1 ? jan1 : jan1 - weekday(jan1) % 7 + 7 * (static_cast<int64_t>(week) - 1);
        set_days(date, days, stored, zone, has_time(w));
        return;
    }
    default:
        set_week(date, integer::get(value));
        return;
    }
}

// --- make and to ----------------------------------------------------------------------------

namespace {

// Fields the block reader can fill; kFirst and kThird hold day and year in either order, settled
// after reading.
enum BlockSlot : uint8_t {
    kNone,
    kFirst,
    kMonth,
    kThird,
    kHours,
    kTime,
    kZoneHours,
    kZoneTime,
    kZoneMinutes,
    kMinutes,
    kSeconds,
    kFloatSeconds,
};

struct Step {
    int8_t next;
    BlockSlot slot;
};

// The states of the block reader: for an integer!, a time! and a float! the next state and
// the field that takes the value; next -1 refuses the value.
constexpr Step kNo{-1, kNone};
// Rows are states; columns are integer!, time! and float!. A block takes three integers, then a
// time! or integer hours with optional minutes and seconds (seconds may be a float!), then a zone
// as a time! or integer hours and minutes. [15 3 2024 12 30 0 5 30] walks states 0, 1, 2, 3, 8, 9,
// 10, 12, 13.
constexpr Step kStates[14][3] = {
    {{1, kFirst}, kNo, kNo},                    // 0
    {{2, kMonth}, kNo, kNo},                    // 1
    {{3, kThird}, kNo, kNo},                    // 2
    {{8, kHours}, {4, kTime}, kNo},             // 3
    {{6, kZoneHours}, {5, kZoneTime}, kNo},     // 4
    {kNo, kNo, kNo},                            // 5
    {{7, kZoneMinutes}, kNo, kNo},              // 6
    {kNo, kNo, kNo},                            // 7
    {{9, kMinutes}, kNo, kNo},                  // 8
    {{10, kSeconds}, kNo, {10, kFloatSeconds}}, // 9
    {{12, kZoneHours}, {11, kZoneTime}, kNo},   // 10
    {kNo, kNo, kNo},                            // 11
    {{13, kZoneMinutes}, kNo, kNo},             // 12
    {kNo, kNo, kNo},                            // 13
};

Cell* from_block(Cell* result, const Cell* spec, bool check) {
    const int32_t count = block::length_from_index(spec);
    const Cell* values = memory::buffer(spec->w2)->cells() + spec->w1;
    int64_t first = 0, month = 0, third = 0, hours = 0, minutes = 0, seconds = 0;
    int32_t zone_hours = 0, zone_minutes = 0;
    double time_value = 0, float_seconds = 0;
    bool has_time_value = false;
    int state = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Cell* v = &values[i];
        const uint8_t type = cell::type(v);
        const int column = type == kTypeInteger ? 0
                           : type == kTypeTime  ? 1
                           : type == kTypeFloat ? 2
                                                : -1;
        // Any other type, or a value the current state refuses, raises bad-to-arg naming the whole
        // spec.
        if (column < 0) bad_to_arg(spec);
        const Step step = kStates[state][column];
        if (step.next < 0) bad_to_arg(spec);
        state = step.next;
        const int64_t n = type == kTypeInteger ? integer::get(v) : 0;
        switch (step.slot) {
        case kFirst:
            first = n;
            break;
        case kMonth:
            month = n;
            break;
        case kThird:
            third = n;
            break;
        case kHours:
            hours = n;
            break;
        case kMinutes:
            minutes = n;
            break;
        case kSeconds:
            seconds = n;
            break;
        case kFloatSeconds:
            float_seconds = float_::get(v);
            break;
        case kTime:
            time_value = float_::get(v);
            has_time_value = true;
            break;
        case kZoneHours:
            zone_hours = static_cast<int32_t>(n);
            break;
        case kZoneMinutes:
            zone_minutes = static_cast<int32_t>(n);
            break;
        case kZoneTime:
            if (!zone_parts(float_::get(v), zone_hours, zone_minutes)) bad_to_arg(spec);
            break;
        default:
            break;
        }
    }
    // Checked after the loop, so a short block of acceptable types still ends here.
    if (count < 3) bad_to_arg(spec);
    int64_t day = first, year = third;
    // A first value above 99 with a third of 99 or less is read year first, so [2024 3 15] and [15
    // 3 2024] give the same date.
    if (first > 99 && third <= 99) {
        day = third;
        year = first;
    }
    // A time! value wins; otherwise hours, minutes and seconds are summed, nonzero float seconds
    // replacing the integer seconds.
    const double local =
        has_time_value ? time_value
                       : 3600.0 * static_cast<double>(hours) + 60.0 * static_cast<double>(minutes) +
                             (float_seconds != 0.0 ? float_seconds : static_cast<double>(seconds));
    // The month rule carries months outside 1-12 into years.
    const int64_t carried_year = year + floor_div(month - 1, 12);
    const int64_t carried_month = floor_mod(month - 1, 12) + 1;
    if (carried_year < kMinYear || carried_year > kMaxYear) {
        if (check) bad_to_arg(spec);
        type_limit();
    }
    // Day number of the day before the first of the carried month, so adding the day gives the
    // date and days past the month's end carry forward.
    const int64_t day0 = to_days(pack(static_cast<int32_t>(carried_year),
                                      static_cast<int32_t>(carried_month), 1, 0, false)) -
                         1;
    // A block of exactly three values makes a date without time.
    const bool time_present = count > 3;
    Cell made{};
    make_raw_at(&made, pack(0, 1, 1, 0, time_present), 0.0);
    // The block's time is carried as if at zone 0, so the checks below see the plain calendar
    // result; the zone is applied afterwards.
    set_days(&made, day0 + day, local, 0, time_present);
    if (check) {
        const uint32_t w = made.w1;
        // make refuses a block whose day, month or year changed by carrying, such as 31 April or
        // month 13; to skips these checks.
        if (year_of(w) != year || month_of(w) != month || day_of(w) != day) bad_to_arg(spec);
        const double t = stored_time(&made);
        const int32_t given_minutes =
            has_time_value ? time_::remainder_part(time_value) : static_cast<int32_t>(minutes);
        if (local != 0) {
            const double whole_hours = std::floor(local / 3600);
            // A local time below 0:00 or at 24:00 or later fails here.
            if (whole_hours < 0 || whole_hours > 23) bad_to_arg(spec);
            if (time_::remainder_part(t) != given_minutes) bad_to_arg(spec);
        } else if (time_::hours_part(t) != hours || time_::remainder_part(t) != given_minutes) {
            bad_to_arg(spec);
        }
    }
    const uint32_t zone = zone_bits(zone_hours, zone_minutes);
    // The zone goes in only now; normalize then takes its offset off the local time and carries
    // again.
    made.w1 = (made.w1 & ~kZoneMask) | zone;
    normalize(&made, stored_time(&made), true);
    *result = made;
    return result;
}

Cell* convert(Cell* prototype, Cell* spec, bool check) {
    const uint8_t type = cell::type(spec);
    switch (type) {
    case kTypeDate:
        return cell::copy(spec, prototype);
    case kTypeBlock:
    case kTypeParen:
    case kTypeHash:
        return from_block(prototype, spec, check);
    case kTypeInteger:
        // Only to accepts an integer, read as seconds from 1970 at zone 0; make refuses it.
        if (check) bad_to_arg(spec);
        return from_epoch_seconds(prototype, integer::get(spec));
    default:
        bad_to_arg(spec);
    }
}

} // namespace

Cell* make(Cell* prototype, Cell* spec, int32_t) {
    return convert(prototype, spec, true);
}

Cell* to(Cell* prototype, Cell* spec, int32_t) {
    return convert(prototype, spec, false);
}

Cell* random(Cell* value, const action::RandomOptions& options) {
    const integer::RandomSource* source = integer::random_source();
    if (!source) error::fire(error::internal::not_done);
    const uint32_t w = value->w1;
    if (options.seed) {
        // With seed set, the generator is seeded from the packed word plus the whole seconds of
        // the stored time, and the value becomes unset.
        source->seed(w +
                     static_cast<uint32_t>(static_cast<int64_t>(std::trunc(stored_time(value)))));
        value->header = kTypeUnset;
        return value;
    }
    const int64_t n = to_days(w);
    if (n < 1) return value; // nothing lies between 1 March of year 0 and the day before
    // The new day comes from a draw bounded by the date's own day number, so later dates allow a
    // wider range.
    const int64_t days = source->rand(options.secure, static_cast<int32_t>(n)) - 1;
    if (!has_time(w)) return set_days(value, days, 0.0, zone_of(w), false);
    // The zone is drawn over the 128 codes of the 7-bit field.
    const uint32_t zone = static_cast<uint32_t>(source->rand(options.secure, 128) - 1);
    const double u = source->rand(options.secure, 2147483647) / 2147483647.0;
    // u is cut to steps of 1/3600 and scaled to a day, so local times come in steps of 24 seconds:
    // u = 0.5 gives 43200, noon.
    const double local = std::floor(u * 3600) / 3600 * 24 * 3600;
    return set_days(value, days, local - zone_seconds(zone), zone, true);
}

// --- Text ---------------------------------------------------------------------------------

namespace {

// The first three characters of the month's name.
void append_month(const Cell* string, int32_t month) {
    // Months outside 1-12 raise invalid-months before any lookup.
    if (month < 1 || month > 12) error::fire(error::script::invalid_months);
    const auto months_hook = datatype_services::current().months;
    const Cell* months = months_hook ? months_hook() : nullptr;
    if (!months) {
        string::append_bytes(string, kMonths[month - 1], 3);
        return;
    }
    // A hook value must be a block type with at least month entries and a string! at that
    // position.
    if (!series::is_any_block(cell::type(months)) || block::length_from_index(months) < month)
        error::fire(error::script::invalid_months);
    Cell name = memory::buffer(months->w2)->cells()[months->w1 + month - 1];
    if (cell::type(&name) != kTypeString) error::fire(error::script::invalid_months);
    // held keeps the copied name rooted for the collector while concatenate runs.
    GcRoot held(name);
    string::concatenate(string, &held.cell(), 3, 0, true, string::kAppendMode);
}

} // namespace

int32_t mold(Cell* value, Cell* string, const action::MoldOptions&, int32_t limit, int32_t) {
    uint32_t w = value->w1;
    double local = local_time(value);
    // A time of day whose seconds print as 60 at the end of the day shows as midnight of the
    // next day (23:59:59.9999999 would read 24:00:00, which no date literal holds).
    if (has_time(w)) {
        const double shown = time_::shown_seconds(local);
        // 31 December of kMaxYear is left as it is, because the next day lies out of range.
        const bool last_day = year_of(w) == kMaxYear && month_of(w) == 12 && day_of(w) == 31;
        if (shown >= 86400 && !last_day) {
            local = shown - 86400;
            w = from_days(to_days(w) + 1, zone_of(w), true);
        }
    }
    const int32_t year = year_of(w);
    // Negative years use '/' between the parts, since '-' prefixes the year itself.
    const char separator = year < 0 ? '/' : '-';
    const uint32_t before = string::length_from_head(string);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%d%c", day_of(w), separator);
    string::append_bytes(string, text, static_cast<uint32_t>(n));
    append_month(string, month_of(w));
    const int32_t magnitude = year < 0 ? -year : year;
    // Years up to 99 in magnitude pad to four digits: 15 March of year -44 prints as 15/Mar/-0044.
    n = std::snprintf(text, sizeof text, "%c%s%0*d", separator, year < 0 ? "-" : "",
                      magnitude <= 99 ? 4 : 1, magnitude);
    string::append_bytes(string, text, static_cast<uint32_t>(n));
    if (has_time(w)) {
        string::append_bytes(string, "/", 1);
        time_::write_parts(local, string, 0);
        const uint32_t zone = zone_of(w);
        // The zone prints only with a time and only when nonzero, as +hh:mm or -hh:mm from the
        // packed bits.
        if (zone != 0) {
            n = std::snprintf(text, sizeof text, "%c%02u:%02u", (zone & 0x40) ? '-' : '+',
                              (zone >> 2) & 0xF, (zone & 3) * 15);
            string::append_bytes(string, text, static_cast<uint32_t>(n));
        }
    }
    // Returns the limit less the characters this call appended.
    return limit - static_cast<int32_t>(string::length_from_head(string) - before);
}

int32_t form(Cell* value, Cell* string, Cell* part, int32_t limit) {
    return mold(value, string, {.part = part}, limit, 0);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options) {
    const int32_t index = field_index(element);
    if (index < 0)
        error::fire(error::script::invalid_path,
                    {options.path ? options.path : &none::value, element});
    // Without a value this is a get, and the field lands in a new stack cell.
    if (!value) return get_field(parent, index, stack::push_cell());
    // The old date stays rooted so notify_owner can receive the value before and after the change.
    GcRoot old(*parent);
    set_field(parent, index, value);
    time_::notify_owner(options.grand_parent, options.previous, &old.cell(), parent);
    return value;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    if (cell::type(other) != kTypeDate) return action::kNotComparable;
    // Only year, month and day take part in ordering; zone and time flag are masked off.
    const uint32_t a = value->w1 & kDateBits, b = other->w1 & kDateBits;
    const double ta = stored_time(value), tb = stored_time(other);
    if (op == action::op::same)
        return a == b && std::memcmp(&value->w2, &other->w2, 8) == 0 ? 0 : 1;
    const bool equal = a == b && float_::compare_values(ta, tb);
    switch (op) {
    case action::op::equal:
    case action::op::not_equal:
    case action::op::strict_equal:
    case action::op::find:
    case action::op::parse:
    case action::op::parse_case:
        return equal ? 0 : 1;
    default:
        if (equal) return 0;
        // The year sits in the top bits, so a signed comparison of the masked words orders by
        // year, then month, then day, negative years first.
        if (a != b) return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? -1 : 1;
        // On the same day the stored times decide, with the zone offsets already taken out.
        return ta < tb ? -1 : 1;
    }
}

namespace {

void do_math(bool subtract) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    const uint8_t type = cell::type(right);
    const uint32_t w = left->w1;
    int64_t days = to_days(w);
    double time = stored_time(left);
    bool time_present = has_time(w);
    switch (type) {
    case kTypeInteger:
        days += subtract ? -static_cast<int64_t>(integer::get(right)) : integer::get(right);
        break;
    case kTypeTime:
        // A time! moves the stored time and turns the time on.
        time += subtract ? -float_::get(right) : float_::get(right);
        time_present = true;
        break;
    case kTypeDate: {
        if (!subtract) {
            Cell* t = datatype::push(kTypeDate);
            error::fire(error::script::not_related,
                        {words::word.add ? words::word.add : &none::value, t});
        }
        // Date minus date gives whole days, with the time difference carried at zone 0: 1 January
        // 0:00 minus 31 December 12:00 starts as d = 1, t = -43200, and ends as d = 0.
        int64_t d = days - to_days(right->w1);
        double t = time - stored_time(right);
        shift_by_zone(d, t, 0);
        // The count must fit the int32_t passed to integer::make_at, else type-limit names
        // integer!.
        if (d < INT32_MIN || d > INT32_MAX) {
            Cell* limit = datatype::push(kTypeInteger);
            error::fire(error::script::type_limit, {limit});
        }
        integer::make_at(left, static_cast<int32_t>(d));
        return;
    }
    default: {
        Cell* t = datatype::push(type);
        error::fire(error::script::invalid_type, {t});
    }
    }
    // The zone is kept; set_days carries the day and time and checks the year.
    set_days(left, days, time, zone_of(w), time_present);
}

} // namespace

void add() {
    do_math(false);
}

void subtract() {
    do_math(true);
}

Cell* pick(Cell* value, int32_t index, Cell* index_value) {
    // time_::pick_field turns the index or word into a field number, using field_index and the
    // count 14; the field overwrites value itself.
    return get_field(value, time_::pick_field(index, index_value, field_index, 14), value);
}

void register_actions() {
    namespace s = action::slot;
    action::Row row;
    row.set<s::make>(make)
        .set<s::random>(random)
        .set<s::to>(to)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::eval_path>(eval_path)
        .set<s::compare>(compare)
        .set<s::add>(add)
        .set<s::subtract>(subtract)
        .set<s::pick>(pick);
    // Registers the action row under date!, then the field words used by path access.
    datatype::register_({kTypeDate, 0, "date!", row.entries()});
    catalog::set_accessors(kTypeDate, kAccessors);
}

} // namespace date
