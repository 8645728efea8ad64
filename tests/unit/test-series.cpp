// series!: the actions every series inherits, tried on blocks and strings: the index rule,
// pick and poke, clear and remove, reverse, take, copy, move and random.
#include <gtest/gtest.h>

#include "block-fixture.h"

namespace {

namespace slot = action::slot;

// Installs one fixed generator as the evaluator's random source for every test of the suite, so a
// shuffle or a random pick comes out the same on each run.
class Series : public BlockTest {
protected:
    // A deterministic generator standing in for the evaluator's.
    static uint32_t next_random() {
        // A linear congruential step that wraps modulo 2^32 in uint32_t; shifting off the low bit
        // keeps each result below 2^31. From state 1 the state becomes 1103527590 and the call
        // returns 551763795.
        state() = state() * 1103515245u + 12345u;
        return state() >> 1;
    }
    // Seeding only sets the state, so equal seeds give equal sequences afterwards, which the
    // seeding test relies on.
    static void seed_random(uint32_t seed) { state() = seed; }
    // A function-local static, so the three callbacks and every test share one state; SetUp puts
    // it back to 1 before each test.
    static uint32_t& state() {
        static uint32_t s = 1;
        return s;
    }
    void SetUp() override {
        BlockTest::SetUp();
        // The source is static because set_random_source keeps only its address, which must stay
        // valid past SetUp; its first two slots both draw from next_random.
        static const logic::RandomSource source{next_random, next_random, seed_random};
        logic::set_random_source(&source);
        // Reset after installing, so each test starts the same sequence whatever earlier tests
        // drew.
        state() = 1;
    }

    // The tests read w1 of a series cell as its 0-based index: a three-item block at its tail has
    // w1 3. The copy keeps the other words, so it reaches the same buffer at another place.
    static Cell at_index(const Cell* series, uint32_t index) {
        Cell c = *series;
        c.w1 = index;
        return c;
    }
};

// at moves n - 1 for a positive n and n for zero or less, so 0 and 1 both stay put; skip moves n.
// Both stop at the head and the tail: from index 2 in five items, at 99 gives 5 and skip -5 gives
// 0.
TEST_F(Series, AtAndSkipCountFromTheIndexAndStayInside) {
    Cell* b = load("1 2 3 4 5");
    struct Case {
        void (*action)();
        uint32_t index;
        int32_t offset;
        uint32_t expected;
    } cases[] = {
        {series::at, 2, 1, 2},   {series::at, 2, 0, 2},   {series::at, 2, -1, 1},
        {series::at, 2, 2, 3},   {series::at, 0, -9, 0},  {series::at, 2, 99, 5},
        {series::skip, 2, 0, 2}, {series::skip, 2, 1, 3}, {series::skip, 2, -5, 0},
        {series::skip, 2, 9, 5},
    };
    for (const Case& c : cases) {
        Cell offset = integer(c.offset);
        Cell r = frame(c.action, at_index(b, c.index), &offset);
        EXPECT_EQ(r.w1, c.expected) << c.index << " " << c.offset;
    }
    Cell none = none_value();
    // A none offset is rejected rather than read as zero.
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { frame(series::at, *b, &none); }));
}

// back at the head and next at the tail stay where they are; head? and tail? answer in w1 with 1
// for true, and index? answers 1-based in w2, so index 2 reads 3.
TEST_F(Series, HeadTailNextBackAndTheirQuestions) {
    Cell* b = load("1 2 3");
    EXPECT_EQ(frame(series::back, at_index(b, 0)).w1, 0u);
    EXPECT_EQ(frame(series::back, at_index(b, 2)).w1, 1u);
    EXPECT_EQ(frame(series::next, at_index(b, 3)).w1, 3u);
    EXPECT_EQ(frame(series::next, at_index(b, 1)).w1, 2u);
    EXPECT_EQ(frame(series::tail, *b).w1, 3u);
    EXPECT_EQ(frame(series::head, at_index(b, 2)).w1, 0u);
    EXPECT_EQ(frame(series::head_q, at_index(b, 0)).w1, 1u);
    EXPECT_EQ(frame(series::head_q, at_index(b, 1)).w1, 0u);
    EXPECT_EQ(frame(series::tail_q, at_index(b, 3)).w1, 1u);
    EXPECT_EQ(frame(series::tail_q, at_index(b, 2)).w1, 0u);
    Cell index = frame(series::index_q, at_index(b, 2));
    EXPECT_EQ(cell::type(&index), kTypeInteger);
    EXPECT_EQ(index.w2, 3u);
}

TEST_F(Series, AfterAClearThroughAnotherReferenceTheIndexReadsAsTheTail) {
    Cell* b = load("1 2 3 4");
    // A second reference, two units in, that the clear below leaves past the new tail.
    Cell* later = stack::push(at_index(b, 2));
    series::clear(b);                                 // b is at its head: everything goes
    EXPECT_EQ(frame(series::index_q, *later).w2, 3u); // not corrected
    EXPECT_EQ(frame(series::tail_q, *later).w1, 1u);
    EXPECT_EQ(series::length_q(later), 0);
    EXPECT_EQ(later->w1, 0u); // length? wrote the correction back
    EXPECT_EQ(frame(series::index_q, *later).w2, 1u);
    // A fresh stale reference still picks none instead of reading past the cleared end.
    EXPECT_EQ(cell::type(series::pick(stack::push(at_index(b, 2)), 1, nullptr)), kTypeNone);
}

// pick 1 is the unit at the index and -1 the one before it; zero and anything outside give none.
// At index 2, -1 gives 20; at the tail (3), -1 gives 30. The values are nonzero because 0 marks
// none in the table.
TEST_F(Series, PickCountsFromOneAndGivesNoneOutside) {
    Cell* b = load("10 20 30");
    struct Case {
        uint32_t index;
        int32_t n;
        int32_t expected; // 0: none
    } cases[] = {{0, 1, 10},  {0, 3, 30},  {0, 4, 0},  {0, 0, 0},  {0, -1, 0},
                 {2, -1, 20}, {2, -2, 10}, {2, -3, 0}, {1, 2, 30}, {3, -1, 30}};
    for (const Case& c : cases) {
        Cell* r = series::pick(stack::push(at_index(b, c.index)), c.n, nullptr);
        if (c.expected == 0) {
            EXPECT_EQ(cell::type(r), kTypeNone) << c.index << " " << c.n;
        } else {
            EXPECT_EQ(r->w2, static_cast<uint32_t>(c.expected)) << c.index << " " << c.n;
        }
    }
    Cell* s = push_string("abc");
    Cell* ch = series::pick(stack::push(*s), 2, nullptr);
    EXPECT_EQ(cell::type(ch), kTypeChar);
    EXPECT_EQ(ch->w2, static_cast<uint32_t>('b'));
}

// poke returns the value it stored; positions 0, 4 and -1 fall outside a three-item block and each
// raises out_of_range with that position as the first error argument.
TEST_F(Series, PokeStoresOrRaisesOutOfRange) {
    Cell* b = load("1 2 3");
    Cell* v = stack::push(integer(9));
    EXPECT_EQ(series::poke(b, 2, v, nullptr), v);
    EXPECT_EQ(all_of(b), "[1 9 3]");
    for (int32_t n : {0, 4, -1}) {
        EXPECT_TRUE(raises(error::script::out_of_range, [&] { series::poke(b, n, v, nullptr); }))
            << n;
        EXPECT_EQ(cell::type(&error::last_raised.args[0]), kTypeInteger);
        EXPECT_EQ(static_cast<int32_t>(error::last_raised.args[0].w2), n);
    }
    // Text takes characters only, and a wider one widens the buffer.
    Cell* s = push_string("abc");
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { series::poke(s, 1, v, nullptr); }));
    Cell* wide = stack::push(Cell{kTypeChar, 0, 0x263A, 0});
    series::poke(s, 3, wide, nullptr);
    // The unit is the width of one character in the buffer; after storing U+263A it is 2, and the
    // narrow 'a' written before still reads back unchanged.
    EXPECT_EQ(memory::buffer(s->w2)->unit(), 2u);
    EXPECT_EQ(series::pick(stack::push(*s), 3, nullptr)->w2, 0x263Au);
    EXPECT_EQ(series::pick(stack::push(*s), 1, nullptr)->w2, static_cast<uint32_t>('a'));
}

// Without /part one unit goes, /part 0 removes nothing, and a position in the same series removes
// up to it: from [2 3 4 5] at the head, a position at index 2 removes two units and leaves [4 5].
TEST_F(Series, RemoveByCountPositionAndKey) {
    Cell* b = load("1 2 3 4 5");
    Cell* part = stack::push(integer(0));
    series::remove(b, part, nullptr);
    EXPECT_EQ(all_of(b), "[1 2 3 4 5]");
    series::remove(b, nullptr, nullptr);
    EXPECT_EQ(all_of(b), "[2 3 4 5]");
    Cell* position = stack::push(at_index(b, 2)); // a position in the same series
    series::remove(b, position, nullptr);
    EXPECT_EQ(all_of(b), "[4 5]");
    *part = integer(10); // past the tail: removes to the tail
    Cell* rest = stack::push(at_index(b, 1));
    series::remove(rest, part, nullptr);
    EXPECT_EQ(all_of(b), "[4]");
    Cell* other = load("1 2");
    EXPECT_TRUE(
        raises(error::script::invalid_refine_arg, [&] { series::remove(b, other, nullptr); }));

    // With a key and no part, the key and the value after it go together, and the result stands
    // where the key was.
    Cell* map = load("a 1 b 2 c 3");
    Cell* key = value_of("b");
    Cell* r = series::remove(map, nullptr, key);
    EXPECT_EQ(r->w1, 2u); // at the removed key
    EXPECT_EQ(all_of(map), "[a 1 c 3]");
    Cell* missing = value_of("zz");
    // A key that is not there gives none and changes nothing.
    EXPECT_EQ(cell::type(series::remove(stack::push(*map), nullptr, missing)), kTypeNone);
    EXPECT_EQ(all_of(map), "[a 1 c 3]");
}

// A refinement argument of the wrong kind is named in the error by the runtime's refinement.
TEST_F(Series, BadRefinementArgumentsNameTheRefinement) {
    // Each case passes a string where its refinement wants something else; the block is loaded
    // afresh per case so no case sees another's changes.
    struct Case {
        const char* name;
        void (*run)(Cell* block, Cell* bad);
        const char* refinement;
    } cases[] = {
        {"remove/part", [](Cell* b, Cell* bad) { series::remove(b, bad, nullptr); }, "part"},
        {"copy/part",
         [](Cell* b, Cell* bad) { series::copy(b, stack::push_cell(), {.part = bad}); }, "part"},
        {"reverse/skip", [](Cell* b, Cell* bad) { series::reverse(b, nullptr, bad); }, "skip"},
        {"find/skip", [](Cell* b, Cell* bad) { block::find(b, value_of("1"), {.skip = bad}); },
         "skip"},
        {"sort/compare", [](Cell* b, Cell* bad) { block::sort(b, {.comparator = bad}); },
         "compare"},
    };
    for (const Case& c : cases) {
        Cell* b = load("1 2 3 4");
        Cell* bad = push_string("x");
        EXPECT_TRUE(raises(error::script::invalid_refine_arg, [&] { c.run(b, bad); })) << c.name;
        // The first error argument carries the refinement, which molds to the name in the table.
        const Cell named = error::last_raised.args[0];
        EXPECT_EQ(mold(&named), c.refinement) << c.name;
    }
}

// Reversing [6 5 4 3 2 1] from index 1 with /part 3 turns 5 4 3 into 3 4 5. /skip 2 reverses whole
// pairs, and /skip 6 treats the six units as one record, so nothing moves.
TEST_F(Series, ReverseWithPartAndSkip) {
    Cell* b = load("1 2 3 4 5 6");
    series::reverse(b, nullptr, nullptr);
    EXPECT_EQ(all_of(b), "[6 5 4 3 2 1]");
    Cell* part = stack::push(integer(3));
    series::reverse(stack::push(at_index(b, 1)), part, nullptr);
    EXPECT_EQ(all_of(b), "[6 3 4 5 2 1]");
    *part = integer(0);
    series::reverse(b, part, nullptr);
    EXPECT_EQ(all_of(b), "[6 3 4 5 2 1]");

    Cell* c = load("1 2 3 4 5 6");
    Cell* skip = stack::push(integer(2));
    series::reverse(c, nullptr, skip);
    EXPECT_EQ(all_of(c), "[5 6 3 4 1 2]");
    *skip = integer(6);
    series::reverse(c, nullptr, skip);
    EXPECT_EQ(all_of(c), "[5 6 3 4 1 2]");
    *skip = integer(4);
    // A skip of 4 does not divide six units and is refused; a skip of 0 is out of range; neither
    // failure touches the block.
    EXPECT_TRUE(
        raises(error::script::invalid_refine_arg, [&] { series::reverse(c, nullptr, skip); }));
    *skip = integer(0);
    EXPECT_TRUE(raises(error::script::out_of_range, [&] { series::reverse(c, nullptr, skip); }));
    EXPECT_EQ(all_of(c), "[5 6 3 4 1 2]");

    Cell* s = push_string("abc");
    series::reverse(s, nullptr, nullptr);
    EXPECT_EQ(text_of(s), "cba");
}

// INT32_MIN in the part column means the call has no /part. Without /part one value comes back,
// not a block; /part counts back when negative and is clipped at the head and tail: from index 1,
// -5 takes only [1] and 9 takes [2 3 4].
TEST_F(Series, TakeWithPartAndLast) {
    struct Case {
        const char* values;
        uint32_t index;
        int32_t part; // INT32_MIN: no /part
        bool last;
        const char* taken; // molded; "none" for none
        const char* left;
    } cases[] = {
        {"", 0, INT32_MIN, false, "none", "[]"},      {"1 2 3", 3, 1, false, "none", "[1 2 3]"},
        {"1 2 3", 0, 0, false, "[]", "[1 2 3]"},      {"1 2 3", 2, 0, false, "[2]", "[1 3]"},
        {"1 2 3 4", 0, 2, true, "[3 4]", "[1 2]"},    {"1 2 3 4", 0, 2, false, "[1 2]", "[3 4]"},
        {"1 2 3 4", 3, -2, false, "[2 3]", "[1 4]"},  {"1 2 3 4", 1, -5, false, "[1]", "[2 3 4]"},
        {"1 2 3 4", 1, 9, false, "[2 3 4]", "[1]"},   {"1 2 3", 1, -1, true, "[]", "[1 2 3]"},
        {"1 2 3", 0, INT32_MIN, false, "1", "[2 3]"}, {"1 2 3", 0, INT32_MIN, true, "3", "[1 2]"},
    };
    for (const Case& c : cases) {
        Cell* b = load(c.values);
        Cell* at = stack::push(at_index(b, c.index));
        Cell* part = c.part == INT32_MIN ? nullptr : stack::push(integer(c.part));
        // Called through the action slot, so the block's own take runs; the string below goes
        // straight to the generic series::take.
        Cell* r = actions::call<slot::take>(at, {.part = part, .last = c.last});
        EXPECT_EQ(mold(r), c.taken) << c.values << " " << c.index << " " << c.part;
        EXPECT_EQ(all_of(b), c.left) << c.values << " " << c.index << " " << c.part;
    }
    // The generic take gives a series of the source's type.
    Cell* s = push_string("xyz");
    Cell* r = series::take(s, {.last = true});
    EXPECT_EQ(cell::type(r), kTypeString);
    EXPECT_EQ(text_of(r), "z");
    EXPECT_EQ(text_of(s), "xy");
}

// A negative count copies back from the index: at index 3, -2 copies [2 3]; at index 1 it is
// clipped to [1]. Copying from the tail gives an empty block.
TEST_F(Series, CopyWithPart) {
    Cell* b = load("1 2 3 4 5");
    struct Case {
        uint32_t index;
        Cell part;
        const char* copied;
    } cases[] = {
        {3, integer(-2), "[2 3]"},
        {1, integer(-2), "[1]"},
        {1, integer(2), "[2 3]"},
        {1, integer(9), "[2 3 4 5]"},
        {5, integer(2), "[]"},
        {0, Cell{kTypePair, 0, 2, 4}, "[2 3]"},
        {0, Cell{kTypePair, 0, 3, 1}, "[]"},
    };
    for (const Case& c : cases) {
        Cell* at = stack::push(at_index(b, c.index));
        Cell* part = stack::push(c.part);
        Cell* r = series::copy(at, stack::push_cell(), {.part = part});
        EXPECT_EQ(mold(r), c.copied) << c.index;
        // Every copy starts at its own head, whatever the index of the source.
        EXPECT_EQ(r->w1, 0u);
    }
    // A position in the same series ends the copy there: from index 1 to index 4 copies three
    // units.
    Cell* position = stack::push(at_index(b, 4));
    EXPECT_EQ(
        mold(series::copy(stack::push(at_index(b, 1)), stack::push_cell(), {.part = position})),
        "[2 3 4]");
    Cell* foreign = load("1");
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { series::copy(b, stack::push_cell(), {.part = foreign}); }));
    // The copy is a new buffer that keeps the new-line marker but not ownership.
    Cell* marked = stack::push(*b);
    marked->header |= cell::kNewLine;
    Cell* r = series::copy(marked, stack::push_cell(), {});
    // A different w2 means the copy got a buffer of its own rather than sharing b's.
    EXPECT_NE(r->w2, b->w2);
    EXPECT_TRUE(r->header & cell::kNewLine);
}

// In the fourth row, moving two units from index 1 to index 3 passes over the 4, which ends up
// before them: [1 4 2 3 5].
TEST_F(Series, MoveWithinOneSeries) {
    struct Case {
        uint32_t from;
        int32_t count;
        uint32_t to;
        const char* result;
    } cases[] = {
        {0, 1, 2, "[2 3 1 4 5]"}, // forward: the unit at the target moves down too
        {0, 1, 5, "[2 3 4 5 1]"}, // to the tail
        {3, 1, 1, "[1 4 2 3 5]"}, // backward: lands at the target
        {3, 2, 0, "[4 5 1 2 3]"}, {1, 2, 3, "[1 4 2 3 5]"}, {2, 1, 2, "[1 2 3 4 5]"}, // onto itself
        {0, 3, 1, "[1 2 3 4 5]"}, // into its own run
        {0, 2, 4, "[1 2 3 4 5]"}, // fewer units after the target than moved: unchanged
    };
    for (const Case& c : cases) {
        // A fresh block per case, as each move rewrites it.
        Cell* b = load("1 2 3 4 5");
        Cell* origin = stack::push(at_index(b, c.from));
        Cell* target = stack::push(at_index(b, c.to));
        Cell* part = stack::push(integer(c.count));
        series::move(origin, target, part);
        EXPECT_EQ(all_of(b), c.result) << c.from << " " << c.count << " " << c.to;
    }
}

TEST_F(Series, MoveBetweenSeries) {
    Cell* a = load("1 2 3");
    Cell* b = load("7 8");
    Cell* part = stack::push(integer(2));
    Cell* target = stack::push(at_index(b, 1));
    // move returns the target; the two units from index 1 of a leave it and go in before the 8.
    EXPECT_EQ(series::move(stack::push(at_index(a, 1)), target, part), target);
    EXPECT_EQ(all_of(a), "[1]");
    EXPECT_EQ(all_of(b), "[7 2 3 8]");

    Cell* s = push_string("abc");
    // Moving between a text and a block raises move_bad with the two types in w1 of the first two
    // error arguments, in source then target order.
    EXPECT_TRUE(raises(error::script::move_bad, [&] { series::move(s, b, nullptr); }));
    EXPECT_EQ(error::last_raised.args[0].w1, static_cast<uint32_t>(kTypeString));
    EXPECT_EQ(error::last_raised.args[1].w1, static_cast<uint32_t>(kTypeBlock));
    EXPECT_TRUE(raises(error::script::move_bad, [&] { series::move(b, s, nullptr); }));
    Cell* number = stack::push(integer(1));
    // A target that is no series is an argument error, and b keeps what it had.
    EXPECT_TRUE(raises(error::script::expect_arg, [&] { series::move(b, number, nullptr); }));
    EXPECT_EQ(all_of(b), "[7 2 3 8]");

    // Characters move into a narrower text by widening it.
    Cell* wide = push_string("xy");
    Cell* smile = stack::push(Cell{kTypeChar, 0, 0x263A, 0});
    // Poking U+263A makes the source text wide; the move then carries one unit, as there is no
    // /part, into the narrow "abc" at index 1.
    series::poke(wide, 1, smile, nullptr);
    series::move(wide, stack::push(at_index(s, 1)), nullptr);
    EXPECT_EQ(memory::buffer(s->w2)->unit(), 2u);
    EXPECT_EQ(series::pick(stack::push(*s), 2, nullptr)->w2, 0x263Au);
    EXPECT_EQ(text_of(wide), "y");
    // A source at its tail moves nothing.
    EXPECT_EQ(series::move(stack::push(at_index(a, 1)), b, nullptr), b);
    EXPECT_EQ(all_of(b), "[7 2 3 8]");
}

TEST_F(Series, RandomShufflesPicksAndSeeds) {
    Cell* b = load("1 2 3 4 5 6 7 8");
    // With the generator restarted at 1 the shuffle is fixed, so the inequality is stable; sorting
    // back proves no value was lost or added.
    series::random(b, {});
    std::string shuffled = all_of(b);
    EXPECT_NE(shuffled, "[1 2 3 4 5 6 7 8]");
    block::sort(b, {});
    EXPECT_EQ(all_of(b), "[1 2 3 4 5 6 7 8]"); // the same values
    Cell* one = series::random(stack::push(*b), {.only = true});
    EXPECT_EQ(cell::type(one), kTypeInteger);
    EXPECT_TRUE(one->w2 >= 1 && one->w2 <= 8);
    // Picking one value from the tail gives none.
    EXPECT_EQ(cell::type(series::random(stack::push(at_index(b, 8)), {.only = true})), kTypeNone);

    // Seeding with equal contents from the index gives the same sequence afterwards.
    Cell* x = load("5 6 7");
    Cell* y = load("0 5 6 7");
    // Seeding gives unset; seeding from y at index 1 reads the same 5 6 7, so the seed depends
    // only on the contents from the index and the next draw matches.
    EXPECT_EQ(cell::type(series::random(stack::push(*x), {.seed = true})), kTypeUnset);
    uint32_t first = next_random();
    series::random(stack::push(at_index(y, 1)), {.seed = true});
    EXPECT_EQ(next_random(), first);
}

} // namespace
