/*
 * Implements the generic series! actions: position changes, pick and poke, clear, remove, reverse,
 * take, copy, move, random, and reflect/modify of a series' owner, all registered as one action
 * row. A series cell keeps its index in w1 and its buffer's node id in w2; vector! keeps its
 * element type in w3 and hash! its table id there. Units are addressed in bytes as position
 * shifted by unit_shift of the buffer's unit width. Changing actions check their arguments, tell
 * the owner first through notify, read the length again because the owner's handler may have
 * changed the series, edit the buffer, call rehash for hash!, and then send the matching
 * after-notice. Some actions send that after-notice only when the first notice reported an owner.
 * take without /part reuses one unmanaged scratch series, which a collector marker registered in
 * register_actions keeps current.
 */
#include "datatypes/series.h"

#include "datatypes/string.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/datatype.h"
#include "datatypes/dispatch.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/unset.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/hash.h"
#include "runtime-core/hashtable.h"
#include "runtime-core/memory.h"
#include "runtime-core/runtime.h"
#include "runtime-core/support.h"
#include "runtime-core/unicode.h"

using memory::Buffer;
using ownership::Action;

namespace series {

// Hooks installed by other modules; element_at and poke fire internal/not-done while the vector
// routines are unset.
Services services;

namespace {

// The take scratch series: one 16-byte unit outside the collected frames, made on first use.
uint32_t take_scratch = 0;

// Its node id moves when its node frame is evacuated; the marker keeps it right.
void mark_scratch() {
    // Zero means take has not yet made the scratch, so there is nothing to mark.
    if (take_scratch != 0) collector::mark_series(take_scratch);
}

// The buffer is looked up afresh on each call, so callers that may collect call this again rather
// than keep an old pointer.
Buffer* buffer_of(const Cell* series) {
    return memory::buffer(series->w2);
}

// The raw index may be negative or past the tail; the callers clamp it as each needs.
int32_t index_of(const Cell* series) {
    return static_cast<int32_t>(series->w1);
}

bool is_integer(const Cell* value) {
    return cell::type(value) == kTypeInteger;
}

// An integer! keeps its value in w2, the same word that integer_at writes.
int32_t integer_of(const Cell* value) {
    return static_cast<int32_t>(value->w2);
}

// Pushes the offending number onto the data stack so that the error can name it; error::fire does
// not come back.
[[noreturn]] void out_of_range(int32_t n) {
    Cell* value = integer_at(stack::push_cell(), n);
    error::fire(error::script::out_of_range, {value});
}

// Both datatypes are pushed so that the error names the origin's type and the target's type.
[[noreturn]] void move_bad(const Cell* origin, const Cell* target) {
    Cell* from = datatype::push(cell::type(origin));
    Cell* to = datatype::push(cell::type(target));
    error::fire(error::script::move_bad, {from, to});
}

// memcpy writes 2- and 4-byte units without any alignment demand, in native byte order; the caller
// picks a unit wide enough for the value, and any other width quits the runtime.
void put_unit(uint8_t* at, uint32_t unit, uint32_t value) {
    switch (unit) {
    case 1:
        *at = static_cast<uint8_t>(value);
        break;
    case 2: {
        auto v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
        break;
    }
    case 4:
        std::memcpy(at, &value, 4);
        break;
    default:
        runtime::quit(runtime::kErrorNoSwitch, ZAN_CALLER_ADDRESS());
    }
}

// The unit size that text needs for a code point by the writing rule.
uint32_t unit_for(uint32_t cp) {
    // For example, 0xE9 needs 1 byte, 0x20AC needs 2 and 0x1F600 needs 4.
    return cp <= 0xFF ? 1 : cp <= 0xFFFF ? 2 : 4;
}

// Widens a text buffer to at least `unit` bytes per character. May collect.
Buffer* widen(Buffer* b, uint32_t unit) {
    // The converters answer a new buffer, so any pointer into the old one must be computed again;
    // a request that is narrower or equal returns `b` as it is.
    if (b->unit() == 1 && unit == 2) return unicode::latin1_to_ucs2(b);
    if (b->unit() == 1 && unit == 4) return unicode::latin1_to_ucs4(b);
    if (b->unit() == 2 && unit == 4) return unicode::ucs2_to_ucs4(b);
    return b;
}

// The element at unit `position` as a value, into `out` (which may be the series cell).
void element_at(const Cell* series, uint32_t position, Cell* out) {
    // Every field of `series` is read before `out` is written, because `out` may be that very
    // cell. For example, in 2-byte text position 3 starts at byte 6 past the head.
    Buffer* b = buffer_of(series);
    const uint8_t type = cell::type(series);
    const uint32_t unit = b->unit();
    const uint8_t* at = b->at_head() + (static_cast<size_t>(position) << unit_shift(unit));
    // Block and map units are whole cells, so they are copied as they are.
    if (is_any_block(type) || type == kTypeMap) {
        *out = *reinterpret_cast<const Cell*>(at);
    } else if (type == kTypeVector) {
        if (!services.vector_get) error::fire(error::internal::not_done);
        // w3 is read before the call because vector_get may write over `series` through `out`.
        const uint32_t element_type = series->w3;
        services.vector_get(at, unit, element_type, out);
    } else if (type == kTypeBinary) {
        // A binary byte becomes an integer from 0 to 255.
        integer_at(out, *at);
    } else {
        // Any other series is text, decoded at the buffer's unit width.
        char_at(out, string::get_char(at, unit));
    }
}

// A number from 1 to n (n > 0) from the random source, by rejection so that every outcome is
// equally likely.
int32_t draw(int32_t n, bool secure) {
    const logic::RandomSource* source = logic::random_source();
    if (!source) error::fire(error::internal::not_done);
    // limit is the largest multiple of n that does not exceed 0x7FFFFFFF. For n = 3 it is
    // 2147483646, so the draws 2147483646 and 2147483647 are redrawn and each remainder 0 to 2
    // keeps 715827882 outcomes.
    const uint32_t limit = 0x7FFFFFFFu / static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    uint32_t r;
    do {
        // Masking to 31 bits keeps r in the same range that limit was computed for.
        r = (secure ? source->secure_next() : source->next()) & 0x7FFFFFFF;
    } while (r >= limit);
    return static_cast<int32_t>(r % static_cast<uint32_t>(n)) + 1;
}

// Exchanges two runs of bytes that do not overlap.
void exchange(uint8_t* x, uint8_t* y, uint32_t bytes) {
    // Swaps byte by byte, used to exchange one unit or one /skip record.
    std::swap_ranges(x, x + bytes, y);
}

} // namespace

// Answers the first unit at the clamped index and sets `count` to the units from there to the
// tail. With 10 units, index 12 gives count 0 and index -2 gives the head with count 10.
const uint8_t* units_from_index(const Cell* series, uint32_t& count, uint32_t& unit) {
    memory::Buffer* b = memory::buffer(series->w2);
    unit = b->unit();
    const uint32_t total = b->length();
    const auto index = static_cast<int32_t>(series->w1);
    const uint32_t at = index < 0 ? 0 : (static_cast<uint32_t>(index) > total ? total : index);
    count = total - at;
    return b->at_head() + static_cast<uint64_t>(at) * unit;
}

// --- Services -------------------------------------------------------------------------------

const Cell* word_or_none(const Cell* word) {
    // A null word is reported as none, so the error always has a value to name.
    return word ? word : &none::value;
}

// The word is copied so that retyping it as word! leaves the caller's refinement cell as it was.
void invalid_refine(const Cell* word, const Cell* argument) {
    // The error names the refinement as a word (`part`), as a script would write its name.
    Cell name = *word_or_none(word);
    if (cell::type(&name) == kTypeRefinement) cell::set_type(&name, kTypeWord);
    error::fire(error::script::invalid_refine_arg, {&name, argument});
}

// modify compares field symbols through this resolution, not by raw id.
uint32_t canonical(uint32_t symbol) {
    return hashtable::resolve(symbol);
}

// Only a hash! with a table id in w3 is updated, and a change that neither removes nor inserts is
// skipped; splice is told that `removed` entries at `at` became `inserted` entries.
void rehash(const Cell* series, uint32_t at, uint32_t removed, uint32_t inserted) {
    if (cell::type(series) != kTypeHash || series->w3 == 0) return;
    if (removed == 0 && inserted == 0) return;
    hashtable::splice(series->w3, at, removed, inserted);
}

// --- Low-level routines ---------------------------------------------------------------------

uint32_t unit_shift(uint32_t unit) {
    // Answers log2 of the unit width; an unknown width quits the runtime rather than address
    // memory with a wrong stride.
    switch (unit) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8: // vector! of 64-bit elements
        return 3;
    case 16:
        return 4;
    default:
        runtime::quit(runtime::kErrorNoSwitch, ZAN_CALLER_ADDRESS());
    }
}

// head and tail are byte offsets; for example, a 2-byte text with 20 bytes in use holds 10 units.
uint32_t total_units(const Cell* series) {
    Buffer* b = buffer_of(series);
    return (b->tail - b->head) >> unit_shift(b->unit());
}

// The length is read fresh on every call, so this stays right after an owner's handler has changed
// the series.
uint32_t clamped_index(const Cell* series) {
    return clamped_index(series, total_units(series));
}

bool index_past_tail(const Cell* series) {
    int32_t i = index_of(series);
    // A negative index counts as the head, so an empty series answers true even at index -1.
    return static_cast<int64_t>(i < 0 ? 0 : i) >= total_units(series);
}

// The index moves only while the new one stays within the tail, and the answer is true once the
// tail is reached. With 5 units, index 4 plus 1 moves to 5 and answers true; from 5 the index
// stays and the answer is still true.
bool advance(Cell* series, int32_t n) {
    const int64_t candidate = static_cast<int64_t>(index_of(series)) + n;
    const int64_t total = total_units(series);
    if (candidate <= total) series->w1 = static_cast<uint32_t>(candidate);
    return candidate >= total;
}

// Reads the series and the offset from the current frame; a non-integer offset fires invalid-arg.
int32_t offset_index(bool at) {
    Cell* series = stack::arguments;
    Cell* offset = stack::arguments + 1;
    if (!is_integer(offset)) error::fire(error::script::invalid_arg, {offset});
    const int64_t n = integer_of(offset);
    int64_t index = index_of(series) + n;
    // at counts a positive offset from 1, so at 1 stays put while skip 1 moves one. With index 2
    // and 5 units, at 3 gives 4, skip 10 clamps to 5 and at -5 clamps to 0.
    if (at && n > 0) --index;
    return static_cast<int32_t>(std::clamp<int64_t>(index, 0, total_units(series)));
}

// Counts from the head or from the index, treating a negative index as 0.
int32_t get_length(Cell* series, bool from_head) {
    int32_t start = from_head ? 0 : index_of(series);
    if (start < 0) start = 0;
    const uint32_t n = total_units(series);
    if (n >= static_cast<uint32_t>(start)) return static_cast<int32_t>(n - start);
    // An index past the tail is pulled back to the tail and the length answered is 0; for example,
    // 3 units and index 5 set w1 to 3.
    series->w1 = n;
    return 0;
}

// Answers ownership::check's result; callers treat true as owned, then read the length again and
// send the after-notice.
bool notify(const Cell* series, Action action, const Cell* value, int32_t index, int32_t count) {
    return ownership::check(series, action, value, index, count);
}

Cell* integer_at(Cell* cell, int32_t value) {
    *cell = Cell{kTypeInteger, 0, static_cast<uint32_t>(value), 0};
    return cell;
}

Cell* char_at(Cell* cell, uint32_t code_point) {
    *cell = Cell{kTypeChar, 0, code_point, 0};
    return cell;
}

// An integer is used as it is and may be negative. A position in the same buffer gives the
// distance between the indexes, so series at 2 with part at 5 gives 3. Anything else fires
// invalid-refine-arg.
int32_t part_count(const Cell* series, const Cell* part) {
    if (is_integer(part)) return integer_of(part);
    if (cell::type(part) == cell::type(series) && part->w2 == series->w2)
        return index_of(part) - index_of(series);
    invalid_refine(refinements::refinement.part, part);
}

// --- Positions ------------------------------------------------------------------------------

void at() {
    // The frame's first argument is changed in place and is then the action's result.
    stack::arguments->w1 = static_cast<uint32_t>(offset_index(true));
}

void skip() {
    stack::arguments->w1 = static_cast<uint32_t>(offset_index(false));
}

void back() {
    Cell* series = stack::arguments;
    // back stops at the head and never makes the index negative.
    if (index_of(series) > 0) series->w1 -= 1;
}

void next() {
    // At the tail the index stays put; advance's answer is not needed here.
    advance(stack::arguments, 1);
}

void head() {
    stack::arguments->w1 = 0;
}

void tail() {
    stack::arguments->w1 = total_units(stack::arguments);
}

void head_q() {
    // The raw index is compared, so a negative index answers false.
    logic::make_at(stack::arguments, index_of(stack::arguments) == 0);
}

void tail_q() {
    logic::make_at(stack::arguments, index_past_tail(stack::arguments));
}

void index_q() {
    // Answers the raw index plus one without clamping, so an index past the tail reports past the
    // length.
    integer_at(stack::arguments, static_cast<int32_t>(stack::arguments->w1 + 1u));
}

int32_t length_q(Cell* series) {
    // Counts from the current index, and the index is pulled back to the tail if it lies beyond
    // it.
    return get_length(series, false);
}

// --- pick and poke --------------------------------------------------------------------------

namespace {

// The position of pick and poke n from the index, or -1 when there is none.
int64_t position_of(const Cell* series, int32_t n) {
    // poke calls this a second time after the owner's notice, since the length may have changed.
    return position_in(series, n, total_units(series));
}

} // namespace

Cell* pick(Cell* series, int32_t n, Cell*) {
    const int64_t p = position_of(series, n);
    // The result overwrites the series cell: none when n names no unit, otherwise the element.
    if (p < 0) return none::make_at(series);
    element_at(series, static_cast<uint32_t>(p), series);
    return series;
}

Cell* poke(Cell* series, int32_t n, Cell* value, Cell*) {
    int64_t p = position_of(series, n);
    // Unlike pick, a missing position fires out-of-range, naming n.
    if (p < 0) out_of_range(n);
    const uint8_t type = cell::type(series);
    const uint8_t vt = cell::type(value);
    // Every check comes before the owner hears of the change.
    if (type == kTypeVector) {
        // A vector accepts only values of the element type kept in its w3.
        if (vt != series->w3) error::fire(error::script::invalid_arg, {value});
        if (!services.vector_set) error::fire(error::internal::not_done);
    } else if (type == kTypeBinary) {
        // Binary accepts integers and chars only; other text accepts chars, while blocks and maps
        // take any value.
        if (vt != kTypeInteger && vt != kTypeChar) error::fire(error::script::invalid_arg, {value});
    } else if (!is_any_block(type) && type != kTypeMap && vt != kTypeChar) {
        error::fire(error::script::invalid_arg, {value});
    }
    // After this point the position is fixed only after the owner may have shortened the series.
    const bool owned = notify(series, Action::poke, value, static_cast<int32_t>(p), 1);
    if (owned) {
        // The owner's handler may have shortened the series.
        p = position_of(series, n);
        if (p < 0) out_of_range(n);
    }
    const auto position = static_cast<uint32_t>(p);
    Buffer* b = buffer_of(series);
    const uint32_t unit = b->unit();
    uint8_t* at = b->at_head() + (static_cast<size_t>(position) << unit_shift(unit));
    if (is_any_block(type) || type == kTypeMap) {
        *reinterpret_cast<Cell*>(at) = *value;
        // One cell replaced at `position`: one removed and one inserted for the hash table.
        rehash(series, position, 1, 1);
    } else if (type == kTypeVector) {
        services.vector_set(at, value, unit);
    } else if (type == kTypeBinary) {
        *at = static_cast<uint8_t>(value->w2);
    } else {
        const uint32_t cp = value->w2;
        // For example, poking #"€" (0x20AC) into a 1-byte text widens the whole buffer to 2-byte
        // units before writing.
        if (unit_for(cp) > unit) {
            b = widen(b, unit_for(cp)); // may collect: the position is kept as a count
            at = b->at_head() + (static_cast<size_t>(position) << unit_shift(b->unit()));
        }
        put_unit(at, b->unit(), cp);
    }
    // The poked notice goes only to an owned series, with the final position.
    if (owned) notify(series, Action::poked, value, static_cast<int32_t>(position), 1);
    return value;
}

// --- clear and remove -----------------------------------------------------------------------

Cell* clear(Cell* series) {
    // Clears from the clamped index to the tail; at or past the tail, it returns without notifying
    // the owner.
    const uint32_t index = clamped_index(series);
    const uint32_t total = total_units(series);
    if (index >= total) return series;
    notify(series, Action::clear, nullptr, static_cast<int32_t>(index),
           static_cast<int32_t>(total - index));
    Buffer* b = buffer_of(series);
    const uint32_t before = total_units(series); // the owner may have changed it
    // head and tail are both byte offsets in the data, so the tail only ever moves down to this
    // position; the 64-bit sum cannot wrap.
    const uint64_t position = b->head + (static_cast<uint64_t>(index) << unit_shift(b->unit()));
    if (position < b->tail) b->tail = static_cast<uint32_t>(position);
    // Only what the series held after the owner's handler is reported as removed.
    if (before > index) rehash(series, index, before - index, 0);
    // The cleared notice is sent whether or not the series is owned.
    notify(series, Action::cleared, nullptr, static_cast<int32_t>(index), 0);
    return series;
}

Cell* remove(Cell* series, Cell* part, Cell* key) {
    // Removes one unit by default; a /part count below 1 changes nothing.
    int32_t count = part ? part_count(series, part) : 1;
    if (count < 1) return series;
    uint32_t position = clamped_index(series);
    if (key) {
        // /key finds the key case-sensitively and the removal starts there, with the index moved
        // onto it; a missing key answers none.
        Cell* found = actions::call<action::slot::find>(series, key, {.case_ = true});
        if (cell::type(found) == kTypeNone) return none::make_at(series);
        position = clamped_index(found);
        series->w1 = position;
        // The count grows by one so that the key's value goes too, and the guard keeps the
        // increment from overflowing.
        if (count < 0x7FFFFFFF) ++count; // the key and the value after it
    }
    if (position >= total_units(series)) return series;
    notify(series, Action::remove, nullptr, static_cast<int32_t>(position), count);
    const uint32_t total = total_units(series); // again: the owner may have changed it
    if (position < total) {
        Buffer* b = buffer_of(series);
        const uint32_t shift = unit_shift(b->unit());
        uint8_t* from = b->at_head() + (static_cast<size_t>(position) << shift);
        // Only the units that exist are counted: with 10 units, position 8 and count 5, 2 are
        // removed.
        const auto removed = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint32_t>(count), total - position));
        // When the run ends before the tail, the rest is moved down over it; otherwise the tail is
        // cut at `from`.
        if (static_cast<uint64_t>(position) + count < total) {
            const size_t bytes = static_cast<size_t>(count) << shift;
            std::memmove(from, from + bytes, b->at_tail() - (from + bytes));
            b->tail -= static_cast<uint32_t>(bytes);
        } else {
            b->tail = static_cast<uint32_t>(from - b->data());
        }
        rehash(series, position, removed, 0);
    }
    notify(series, Action::removed, nullptr, static_cast<int32_t>(position), 0);
    return series;
}

// --- reverse --------------------------------------------------------------------------------

Cell* reverse(Cell* series, Cell* part, Cell* skip) {
    // A series at or past its tail is returned unchanged.
    if (index_past_tail(series)) return series;
    const uint32_t index = clamped_index(series);
    int64_t count = total_units(series) - index;
    if (part) {
        int32_t n = part_count(series, part);
        if (n < 1) return series;
        count = std::min<int64_t>(count, n);
    }
    // size is the record length in units, 1 unless /skip gives one.
    int64_t size = 1;
    if (skip) {
        if (!is_integer(skip)) invalid_refine(refinements::refinement.skip, skip);
        size = integer_of(skip);
        // A single record spanning the whole run is already in order.
        if (size == count) return series;
        if (size < 1) error::fire(error::script::out_of_range, {skip});
        // The run must hold whole records: 6 units with /skip 2 make 3 records, while 5 units with
        // /skip 2 fire invalid-refine-arg.
        if (count < size || count % size != 0) invalid_refine(refinements::refinement.skip, skip);
    }
    const bool owned = notify(series, Action::reverse, nullptr, static_cast<int32_t>(index),
                              static_cast<int32_t>(count));
    if (owned) {
        const int64_t left = static_cast<int64_t>(total_units(series)) - index;
        // After the owner's handler the count is cut to what remains and rounded down to whole
        // records; 5 units left with size 2 give 4.
        count = std::max<int64_t>(0, std::min(count, left)) / size * size;
    }
    Buffer* b = buffer_of(series);
    const uint32_t shift = unit_shift(b->unit());
    const auto record = static_cast<uint32_t>(size << shift);
    // Fewer than two records need no swap.
    if (count >= 2 * size) {
        uint8_t* first = b->at_head() + (static_cast<size_t>(index) << shift);
        uint8_t* last = first + (static_cast<size_t>(count) << shift) - record;
        // Swaps the outermost records and moves inward: abcdef with /skip 2 becomes efcdab.
        for (; first < last; first += record, last -= record) exchange(first, last, record);
        // The reordered span is rehashed as removed and inserted in equal numbers.
        rehash(series, index, static_cast<uint32_t>(count), static_cast<uint32_t>(count));
    }
    if (owned)
        notify(series, Action::reversed, nullptr, static_cast<int32_t>(index),
               static_cast<int32_t>(count));
    return series;
}

// --- take -----------------------------------------------------------------------------------

Cell* take(Cell* series, const action::TakeOptions& options) {
    // The length is counted from the index; with nothing there, take answers none.
    Cell* const part = options.part;
    const int32_t length = get_length(series, false);
    if (length < 1) return none::make_at(series);
    const int64_t index = clamped_index(series);
    int64_t n = 1;
    if (part) {
        if (is_integer(part)) {
            n = integer_of(part);
        } else if (cell::type(part) == cell::type(series) && part->w2 == series->w2) {
            const int64_t p = index_of(part);
            const int64_t d = p < index ? 0 : p - index;
            n = options.last ? length - d : d;
        } else {
            invalid_refine(refinements::refinement.part, part);
        }
    }
    int64_t available = length;
    int64_t count;
    // A negative n takes units before the index, so only the index's own units are available
    // there; /last then takes one.
    if (n < 0) {
        available = index;
        count = options.last ? 1 : -n;
    } else {
        count = n;
    }
    // For example, index 3 and n -5 give count 3.
    count = std::min(count, available);
    if (count == 0) count = 1;
    // Where the units come from; nothing is taken when n < 1 and the run would start before
    // the head, or with /last.
    bool empty = false;
    int64_t start;
    if (n >= 1) {
        // /last takes from the tail: 10 units and count 3 start at unit 7.
        start = options.last ? total_units(series) - count : index;
    } else {
        start = index - count;
        // A run before the index is taken only when it fits after the head and /last is not given.
        empty = options.last || count > index;
    }
    const bool owned =
        notify(series, Action::take, nullptr, static_cast<int32_t>(index), static_cast<int32_t>(n));
    if (empty) {
        count = 0;
        start = 0;
    } else {
        // The run is clamped to the series as the owner's handler left it.
        const int64_t total = total_units(series); // the owner may have changed it
        start = std::min(start, total);
        count = std::min(count, total - start);
    }
    const uint8_t type = cell::type(series);
    Cell* result = stack::push_cell();
    // The pushed cell holds unset until the new node exists, so it is a valid value meanwhile.
    result->header = kTypeUnset;
    uint32_t node;
    if (part) {
        // /part copies the run into a new series.
        node = copy_part(series->w2, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
    } else {
        // Without /part the count is at most 1, so one 16-byte unit holds any element; each plain
        // take refills this same series and takes the source's unit width.
        if (take_scratch == 0) take_scratch = memory::alloc_unmanaged_series(1, 16, 0);
        node = take_scratch;
        Buffer* scratch = memory::buffer(node);
        Buffer* b = buffer_of(series);
        scratch->flags = (scratch->flags & ~memory::kUnitMask) | b->unit();
        const size_t bytes = static_cast<size_t>(count) << unit_shift(b->unit());
        std::memcpy(scratch->data(),
                    b->at_head() + (static_cast<size_t>(start) << unit_shift(b->unit())), bytes);
        scratch->head = 0;
        scratch->tail = static_cast<uint32_t>(bytes);
    }
    // Keeps the taken node alive and follows it if a collection moves it.
    GcRoot taken(node); // the table upkeep below may collect
    // The taken units are then closed up in the source, the same way remove does it.
    if (count > 0) {
        Buffer* b = buffer_of(series);
        const uint32_t shift = unit_shift(b->unit());
        uint8_t* from = b->at_head() + (static_cast<size_t>(start) << shift);
        const size_t bytes = static_cast<size_t>(count) << shift;
        std::memmove(from, from + bytes, b->at_tail() - (from + bytes));
        b->tail -= static_cast<uint32_t>(bytes);
        rehash(series, static_cast<uint32_t>(start), static_cast<uint32_t>(count), 0);
    }
    *result = Cell{type, 0, taken.node(), type == kTypeVector ? series->w3 : 0};
    if (owned) notify(series, Action::taken, nullptr, static_cast<int32_t>(index), 0);
    return result;
}

// --- copy -----------------------------------------------------------------------------------

Cell* copy(Cell* series, Cell* result, const action::CopyOptions& options) {
    // Without /part the copy runs from the clamped index to the tail.
    Cell* const part = options.part;
    const int64_t index = clamped_index(series);
    const int64_t total = total_units(series);
    int64_t start = index;
    int64_t count = total - index;
    if (part) {
        if (is_integer(part)) {
            count = integer_of(part);
        } else if (cell::type(part) == kTypePair) {
            // A pair counts x from 1 when positive: index 2 with part 3x5 starts at unit 4 and
            // copies 2 units; y below x copies nothing.
            const int64_t x = static_cast<int32_t>(part->w2);
            const int64_t y = static_cast<int32_t>(part->w3);
            start = std::max<int64_t>(0, x >= 0 ? index + x - 1 : index + x);
            count = y >= x ? y - x : 0;
        } else if (cell::type(part) == cell::type(series) && part->w2 == series->w2) {
            // A position in the same buffer copies up to that position; a position before the
            // index gives a negative count.
            count = index_of(part) - index;
        } else {
            invalid_refine(refinements::refinement.part, part);
        }
        // A negative count copies the units before the run's start: index 4 and -2 copy units 2
        // and 3, while index 1 and -3 copy only unit 0.
        if (count < 0) {
            start = index + count;
            count = -count;
            if (start < 0) {
                start = 0;
                count = index;
            }
        }
    }
    // Both the start and the count are clamped, so an oversized /part copies only to the tail.
    start = std::min(start, total);
    count = std::min(count, total - start);
    // The result keeps the series' type and its new-line flag.
    const uint32_t header = cell::type(series) | (series->header & cell::kNewLine);
    const uint32_t w3 = cell::type(series) == kTypeVector ? series->w3 : 0;
    // These fields are read before `result` is written, because `result` may be the series cell
    // itself.
    const uint32_t source = series->w2;
    // A separate result cell holds unset while copy_part may allocate.
    if (result != series) result->header = kTypeUnset;
    const uint32_t node =
        copy_part(source, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
    *result = Cell{header, 0, node, w3};
    return result;
}

// --- move -----------------------------------------------------------------------------------

namespace {

// Moves `count` units within one buffer from `from` to before the unit at `to` (or to the
// tail), as one run taken out and put back.
void move_within(Buffer* b, uint32_t from, uint32_t count, uint32_t to) {
    // The run is copied out first because the source and destination overlap.
    const uint32_t shift = unit_shift(b->unit());
    uint8_t* head = b->at_head();
    std::vector<uint8_t> run(head + (static_cast<size_t>(from) << shift),
                             head + (static_cast<size_t>(from + count) << shift));
    // Forward: abcdef with from 1, count 2 and to 5 becomes adebcf. Backward: from 3, count 2 and
    // to 1 gives the same adebcf.
    if (from < to) {
        // The units after the run up to the destination move down over it.
        std::memmove(head + (static_cast<size_t>(from) << shift),
                     head + (static_cast<size_t>(from + count) << shift),
                     static_cast<size_t>(to - from - count) << shift);
        std::memcpy(head + (static_cast<size_t>(to - count) << shift), run.data(), run.size());
    } else {
        std::memmove(head + (static_cast<size_t>(to + count) << shift),
                     head + (static_cast<size_t>(to) << shift),
                     static_cast<size_t>(from - to) << shift);
        std::memcpy(head + (static_cast<size_t>(to) << shift), run.data(), run.size());
    }
}

} // namespace

Cell* move(Cell* origin, Cell* target, Cell* part) {
    const uint8_t ot = cell::type(origin);
    const uint8_t tt = cell::type(target);
    // The error carries the target's datatype only.
    if (!is_series(tt)) {
        // The function's name and the argument's word come with the call frames.
        Cell* type = datatype::push(tt);
        error::fire(error::script::expect_arg, {&none::value, type, &none::value});
    }
    // An origin at or past its tail has nothing to move.
    if (index_past_tail(origin)) return target;
    int64_t count = 1;
    if (part) {
        // /part must be an integer, and a count below 1 moves nothing.
        if (!is_integer(part)) invalid_refine(refinements::refinement.part, part);
        count = integer_of(part);
        if (count < 1) return target;
    }
    const uint32_t from = clamped_index(origin);
    // The count is cut to the units after the origin's index.
    count = std::min<int64_t>(count, total_units(origin) - from);

    // Both cells share one buffer, so the move reorders it in place.
    if (origin->w2 == target->w2) {
        const uint32_t total = total_units(target);
        const uint32_t t = clamped_index(target);
        if (from == t) return target;
        // Moving forward past fewer remaining units than the run answers the origin unchanged.
        if (from < t && t != total && total - t < count) return origin;
        // A destination inside the run itself leaves everything in place.
        if (from < t && t < from + count) return target;
        const bool owned = notify(target, Action::move, origin, static_cast<int32_t>(from),
                                  static_cast<int32_t>(count));
        // The length is read again here because the owner's handler may have changed the buffer.
        const uint32_t now = total_units(target);
        if (owned && (from + count > now || t > now)) return target; // changed under us
        // Moving forward, the unit at the destination moves down too and the run lands
        // after it (at the tail when the destination is the tail).
        const uint32_t to = from < t && t != now ? t + 1 : t;
        // For example, abcdef with from 1, count 2 and destination 3 uses to 4 and gives adbcef.
        move_within(buffer_of(target), from, static_cast<uint32_t>(count), to);
        // The run and the units it passed make one reordered span.
        const uint32_t low = std::min(from, to);
        const uint32_t span = std::max(from + static_cast<uint32_t>(count), to) - low;
        // Both cells name the same buffer, so the hash! one is chosen to reach its table.
        rehash(cell::type(target) == kTypeHash ? target : origin, low, span, span);
        if (owned)
            notify(target, Action::moved, origin, static_cast<int32_t>(t - count),
                   static_cast<int32_t>(count));
        return target;
    }

    // Cells cannot move between a block and a non-block, so this mix fires move-bad.
    if (is_any_block(ot) != is_any_block(tt)) move_bad(origin, target);
    Buffer* ob = buffer_of(origin);
    Buffer* tb = buffer_of(target);
    // Different unit widths are allowed only between text types, where code points are converted
    // one by one.
    const bool text = ob->unit() != tb->unit();
    if (text && (ot == kTypeBinary || ot == kTypeVector || tt == kTypeBinary || tt == kTypeVector))
        move_bad(origin, target);
    const bool owned = notify(target, Action::move, origin, static_cast<int32_t>(from),
                              static_cast<int32_t>(count));
    if (owned) {
        // The count is cut again to what the origin holds after the owner's handler.
        count = std::min<int64_t>(count, static_cast<int64_t>(total_units(origin)) -
                                             clamped_index(origin));
        if (count < 1) return target;
    }
    // Room first (widening a narrower text, growing), so that nothing allocates while the
    // units are copied.
    if (text) {
        ob = buffer_of(origin);
        const uint32_t ou = ob->unit();
        const uint8_t* at = ob->at_head() + (static_cast<size_t>(from) << unit_shift(ou));
        uint32_t needed = 1;
        // The widest unit the run needs: moving "€" into a 1-byte text widens the target to 2
        // bytes.
        for (int64_t i = 0; i < count; ++i)
            needed = std::max(needed, unit_for(string::get_char(at + i * ou, ou)));
        tb = buffer_of(target);
        // widen's answer is not kept here; the buffer is fetched again just below.
        if (needed > tb->unit()) widen(tb, needed);
    }
    tb = buffer_of(target);
    const uint32_t tu = tb->unit();
    const uint64_t needed = static_cast<uint64_t>(tb->tail - tb->head) +
                            (static_cast<uint64_t>(count) << unit_shift(tu));
    // The target may not hold more than 0x3FFFFFFF bytes after the move.
    if (needed > 0x3FFFFFFF) error::fire(error::internal::no_memory);
    if (tb->head + needed > tb->size)
        memory::expand_series_to(tb, static_cast<uint32_t>(needed * 2));
    // Both buffers are fetched again because growing may have moved them.
    tb = buffer_of(target);
    ob = buffer_of(origin);
    const uint32_t ou = ob->unit();
    const uint32_t to = clamped_index(target);
    const uint32_t tshift = unit_shift(tu);
    uint8_t* dest = tb->at_head() + (static_cast<size_t>(to) << tshift);
    const size_t run = static_cast<size_t>(count) << tshift;
    // Opens a gap at the target's index for the run.
    std::memmove(dest + run, dest, tb->at_tail() - dest);
    tb->tail += static_cast<uint32_t>(run);
    uint8_t* source = ob->at_head() + (static_cast<size_t>(from) << unit_shift(ou));
    // Equal widths copy bytes directly; otherwise each code point is rewritten at the target's
    // width.
    if (ou == tu) {
        std::memcpy(dest, source, run);
    } else {
        for (int64_t i = 0; i < count; ++i)
            put_unit(dest + i * tu, tu, string::get_char(source + i * ou, ou));
    }
    // The taken run is closed up in the origin in the origin's own units.
    const size_t taken = static_cast<size_t>(count) << unit_shift(ou);
    std::memmove(source, source + taken, ob->at_tail() - (source + taken));
    ob->tail -= static_cast<uint32_t>(taken);
    // Each buffer's hash table, if any, hears of its own half of the move.
    rehash(origin, from, static_cast<uint32_t>(count), 0);
    rehash(target, to, 0, static_cast<uint32_t>(count));
    if (owned)
        notify(target, Action::moved, origin, static_cast<int32_t>(to),
               static_cast<int32_t>(count));
    return target;
}

// --- random ---------------------------------------------------------------------------------

Cell* random(Cell* series, const action::RandomOptions& options) {
    // /seed hashes the bytes from the index to the tail with murmur3, seeds the random source and
    // answers unset.
    const uint32_t index = clamped_index(series);
    if (options.seed) {
        Buffer* b = buffer_of(series);
        const uint8_t* from = b->at_head() + (static_cast<size_t>(index) << unit_shift(b->unit()));
        const uint32_t h = hash::murmur3(from, static_cast<size_t>(b->at_tail() - from));
        const logic::RandomSource* source = logic::random_source();
        if (!source) error::fire(error::internal::not_done);
        source->seed(h);
        return unset::make_at(series);
    }
    const int32_t length = static_cast<int32_t>(total_units(series) - index);
    // The owner hears of the shuffle before anything changes, and the length is read again
    // afterwards.
    const bool owned = notify(series, Action::random, nullptr, static_cast<int32_t>(index), length);
    const int32_t now = static_cast<int32_t>(total_units(series)) - static_cast<int32_t>(index);
    if (options.only) {
        // /only answers one element drawn uniformly, or none when nothing lies past the index.
        if (now < 1) return none::make_at(series);
        const int32_t r = draw(now, options.secure);
        element_at(series, index + static_cast<uint32_t>(r) - 1, series);
        return series;
    }
    Buffer* b = buffer_of(series);
    const uint32_t shift = unit_shift(b->unit());
    const uint32_t unit = b->unit();
    // A Fisher-Yates shuffle: at step p the unit is swapped with one drawn from the now - p units
    // from p on, and a draw of 1 leaves it in place.
    for (int32_t p = 0; p < now; ++p) {
        const int32_t r = draw(now - p, options.secure); // draws allocate nothing
        if (r == 1) continue;
        uint8_t* at = b->at_head() + (static_cast<size_t>(index + p) << shift);
        exchange(at, at + static_cast<size_t>(r - 1) * unit, unit);
    }
    // The whole shuffled run is rehashed as removed and inserted in equal numbers.
    if (now > 0) rehash(series, index, static_cast<uint32_t>(now), static_cast<uint32_t>(now));
    if (owned) notify(series, Action::randomized, nullptr, static_cast<int32_t>(index), now);
    return series;
}

// --- reflect and modify ---------------------------------------------------------------------

Cell* reflect(Cell* series, int32_t field_symbol) {
    // Only the owned field is answered; anything else, or an uninterned owned symbol, fires
    // internal/not-done.
    if (words::symbol.owned == 0 || static_cast<uint32_t>(field_symbol) != words::symbol.owned)
        error::fire(error::internal::not_done);
    // The owner is found by buffer node, so every cell on the same buffer answers the same owner.
    const Cell* owner = ownership::owner_of(series->w2);
    if (!owner) return none::make_at(series);
    *series = *owner;
    return series;
}

Cell* modify(Cell* series, Cell* field, Cell* value, const action::PutOptions&) {
    // Fields other than a word resolving to owned leave the series as it is; value is answered
    // either way.
    const uint8_t ft = cell::type(field);
    if (!traits::is_bindable_word(ft) || words::symbol.owned == 0 ||
        canonical(field->w2) != canonical(words::symbol.owned))
        return value;
    if (cell::type(value) == kTypeNone) {
        // none drops the ownership.
        ownership::unset(series);
    } else if (cell::type(value) == kTypeBlock) {
        Buffer* b = buffer_of(value);
        const uint32_t index = clamped_index(value);
        // A block needs at least two values from its index: the owner, then the word.
        if (b->length() - index >= 2) {
            Cell owner = b->cells()[index];
            Cell word = b->cells()[index + 1];
            ownership::set_all(series, &owner, &word);
        }
    }
    return value;
}

// --- Registration ---------------------------------------------------------------------------

void register_actions() {
    // Forgets any scratch from before, so the next plain take makes a new one.
    take_scratch = 0;
    collector::add_marker(mark_scratch);
    action::Row row;
    // Positioning actions take their arguments from the current frame, while the rest receive them
    // as parameters.
    row.set<action::slot::random>(random)
        .set<action::slot::reflect>(reflect)
        .set<action::slot::at>(at)
        .set<action::slot::back>(back)
        .set<action::slot::clear>(clear)
        .set<action::slot::copy>(copy)
        .set<action::slot::head>(head)
        .set<action::slot::head_q>(head_q)
        .set<action::slot::index_q>(index_q)
        .set<action::slot::length_q>(length_q)
        .set<action::slot::move>(move)
        .set<action::slot::next>(next)
        .set<action::slot::pick>(pick)
        .set<action::slot::poke>(poke)
        .set<action::slot::remove>(remove)
        .set<action::slot::reverse>(reverse)
        .set<action::slot::skip>(skip)
        .set<action::slot::tail>(tail)
        .set<action::slot::tail_q>(tail_q)
        .set<action::slot::take>(take)
        .set<action::slot::modify>(modify);
    // Registers the row under series! with the name "series!".
    datatype::register_({kTypeSeries, 0, "series!", row.entries()});
}

} // namespace series
