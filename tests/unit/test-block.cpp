// block!: construction, path access, comparison, form and mold; insertion, change, put, take,
// swap, trim and copy; find, select and the set operations; sort and its callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "block-fixture.h"
#include "runtime-core/hashtable.h"

namespace {

namespace slot = action::slot;

// Fixture helpers shared by every test here: they make new positions on an existing series, read a
// block's room, build hash! values with their tables, and insert values parsed from text. Each
// helper works on stack cells, so results stay live for the rest of the test.
class Block : public BlockTest {
protected:
    static Cell at_index(const Cell* series, uint32_t index) {
        // The whole cell is copied and only w1, which these tests read as the index, is replaced.
        // The buffer in w2 is kept, so the result is another position on the same series and not a
        // copy of its cells.
        Cell c = *series;
        c.w1 = index;
        return c;
    }
    static Cell* push_at(const Cell* series, uint32_t index) {
        // Pushed, so the actions that leave their answer in their first argument write into this
        // stack cell and not into the original.
        return stack::push(at_index(series, index));
    }
    // The buffer's size in bytes is divided by 16, the number of bytes this helper counts for each
    // cell.
    static uint32_t capacity(const Cell* block) { return memory::buffer(block->w2)->size / 16; }
    // A hash! of the values, with its table, pushed. May collect.
    static Cell* hashed(const std::string& values) {
        Cell* h = load(values);
        cell::set_type(h, kTypeHash);
        // The type is set to hash! before the table is built, and the table's handle is kept in
        // w3. The find and set-operation tests check w3 and read the table through it.
        h->w3 = hashtable::init(length(h), h, hashtable::kHash);
        return h;
    }
    // The integers from `from` to `to` (inclusive, either way), space-separated.
    static std::string run_of(int from, int to) {
        std::string out;
        // The direction is chosen once, from whether `from` <= `to`. The loop ends only when i
        // reaches `to`, so separators fall between numbers only. For example, run_of(3, 1) gives
        // "3 2 1" and run_of(5, 5) gives "5".
        for (int i = from;; i += from <= to ? 1 : -1) {
            out += std::to_string(i);
            if (i == to) break;
            out += " ";
        }
        return out;
    }

    // insert (or append) with /part as a count (-1: none) and /dup as a count.
    static Cell* insert(Cell* series, const std::string& value,
                        const action::InsertOptions& options = {}) {
        // A source such as "[4 5]" becomes one block value. Its cells are inserted one by one
        // unless /only is set.
        Cell* v = value_of(value);
        return block::insert(series, v, options);
    }
};

// --- make and to ------------------------------------------------------------------------------

TEST_F(Block, MakeFromACapacityOrABlock) {
    // A capacity of zero, a negative one and one all give an empty block with room for exactly one
    // cell. A request below one is not rejected; it is raised to one cell.
    for (Cell spec : {integer(0), integer(-5), integer(1)}) {
        Cell* b = block::make(nullptr, stack::push(spec), kTypeBlock);
        EXPECT_EQ(cell::type(b), kTypeBlock);
        EXPECT_EQ(length(b), 0u);
        EXPECT_EQ(capacity(b), 1u);
    }
    Cell* big = block::make(nullptr, stack::push(integer(40)), kTypeBlock);
    EXPECT_GE(capacity(big), 40u);
    Cell f{kTypeFloat, 0, 0, 0};
    double d = 3.7;
    // The double's bytes are written into the cell starting at w2. A fractional 3.7 still gives
    // room for at least 3 cells, while 1e12 is out of range.
    std::memcpy(&f.w2, &d, sizeof d);
    EXPECT_GE(capacity(block::make(nullptr, stack::push(f), kTypeBlock)), 3u);
    d = 1e12;
    std::memcpy(&f.w2, &d, sizeof d);
    EXPECT_TRUE(raises(error::script::out_of_range,
                       [&] { block::make(nullptr, stack::push(f), kTypeBlock); }));

    Cell* source = load("a b");
    Cell* paren = block::make(nullptr, source, kTypeParen);
    EXPECT_EQ(cell::type(paren), kTypeParen);
    EXPECT_EQ(mold(paren), "(a b)");
    // A different buffer shows that making a paren! from a block copies the cells rather than
    // sharing them.
    EXPECT_NE(paren->w2, source->w2);
    Cell* text = push_string("a b");
    EXPECT_TRUE(
        raises(error::script::bad_make_arg, [&] { block::make(nullptr, text, kTypeBlock); }));
    // The error's first argument carries the datatype being made, held in its w1.
    EXPECT_EQ(error::last_raised.args[0].w1, static_cast<uint32_t>(kTypeBlock));
}

TEST_F(Block, ToWrapsValuesAndCopiesBlocks) {
    // A value that is not a series is wrapped as the one cell of a new block. A file! is kept
    // whole as one element, and a block is copied from its index only, so "1 2 3" at 1 gives (2
    // 3).
    Cell* wrapped = block::to(nullptr, stack::push(integer(5)), kTypeBlock);
    EXPECT_EQ(mold(wrapped), "[5]");
    Cell* file = push_string("f.txt");
    cell::set_type(file, kTypeFile);
    Cell* holds_file = block::to(nullptr, file, kTypeBlock);
    EXPECT_EQ(length(holds_file), 1u);
    EXPECT_EQ(cell::type(cells(holds_file)), kTypeFile);
    Cell* copied = block::to(nullptr, push_at(load("1 2 3"), 1), kTypeParen);
    EXPECT_EQ(mold(copied), "(2 3)");

    // Text goes through the lexer, which registers its conversion.
    Cell* text = push_string("a b");
    EXPECT_TRUE(raises(error::internal::not_done, [&] { block::to(nullptr, text, kTypeBlock); }));
    test_services::install_entry(&datatype_services::Services::string_to_block,
                                 [](const Cell*, Cell* result) {
                                     block::make_at(result, 2);
                                     Cell a = word("a"), b = word("b");
                                     block::append_copy(result, &a);
                                     block::append_copy(result, &b);
                                 });
    EXPECT_EQ(mold(block::to(nullptr, text, kTypeBlock)), "[a b]");
}

// --- Path access --------------------------------------------------------------------------------

TEST_F(Block, PathStepsByWordIntegerAndValue) {
    auto get = [](Cell* parent, const std::string& element) {
        // With .get set and no value to store (nullptr), eval_path only reads.
        return block::eval_path(parent, value_of(element), nullptr, {.get = true});
    };
    // The block holds x:, y, 2 and x. The word x selects the cell after its first match, so the
    // set-word x: counts as a match and gives 1. An integer picks a position counting from 1, so 2
    // gives the second cell, and 9 is past the end.
    Cell* b = load("x: 1 y 2 x");
    EXPECT_EQ(mold(get(b, "x")), "1");
    EXPECT_EQ(mold(get(b, "y")), "2");
    EXPECT_EQ(mold(get(b, "2")), "1");
    EXPECT_EQ(mold(get(b, "9")), "none");
    EXPECT_EQ(mold(get(load("a x"), "x")), "none");      // the only x is the last cell
    EXPECT_EQ(mold(get(load("1 7 2 8"), "2")), "7");     // an integer picks
    EXPECT_EQ(mold(get(load("\"k\" 5"), "\"k\"")), "5"); // other values select

    Cell* path = load("b z");
    Cell* v = stack::push(integer(9));
    auto set = [&](Cell* parent, const std::string& element) {
        // The path is passed only so that a failed set can name it in its error.
        return block::eval_path(parent, value_of(element), v, {.path = path});
    };
    set(b, "y");
    EXPECT_EQ(all_of(b), "[x: 1 y 9 x]");
    set(b, "1");
    EXPECT_EQ(all_of(b), "[9 1 y 9 x]");
    EXPECT_TRUE(raises(error::script::bad_path_set, [&] { set(b, "z"); }));
    EXPECT_EQ(mold(&error::last_raised.args[0]), "[b z]");
}

// --- Comparison -------------------------------------------------------------------------------

TEST_F(Block, CompareDecidesEqualityByLengthFirst) {
    struct Case {
        const char* a;
        const char* b;
        int32_t op;
        int32_t expected;
    } cases[] = {
        {"1 2", "1 2 3", action::op::equal, 1},
        {"1 2", "1 2 3", action::op::lesser, -1},
        {"1 2 3", "1 2", action::op::sort, 1},
        {"1 3", "1 2 3", action::op::sort, 1},
        {"1 \"a\"", "1 2", action::op::sort, -1}, // string! sorts before integer!
        {"1 [2 3]", "1 [2 3]", action::op::equal, 0},
        {"1 [2 4]", "1 [2 3]", action::op::lesser, 1},
        {"", "", action::op::equal, 0},
        {"", "1", action::op::lesser, -1},
        {"1", "", action::op::lesser, 1},
        {"a", "a:", action::op::equal, 0}, // word types compare with each other
    };
    for (const Case& c : cases) {
        Cell* a = load(c.a);
        Cell* b = load(c.b);
        // A case is printed with its operation when it fails. With op::equal, blocks of different
        // lengths give a nonzero answer, here 1, before any element is looked at. With op::lesser,
        // the shorter "1 2" gives -1.
        EXPECT_EQ(block::compare(a, b, c.op), c.expected) << c.a << " | " << c.b << " " << c.op;
    }
    // compare_calls counts element comparisons. It is reset so that the next call, whose lengths
    // differ, can be shown to compare nothing.
    compare_calls() = 0;
    block::compare(load("1 2"), load("1 2 3"), action::op::equal);
    EXPECT_EQ(compare_calls(), 0); // no element was compared

    Cell* b = load("1 2");
    // op::same asks for the same buffer. A pushed copy of the cell shares it and gives 0, while an
    // equal block loaded separately gives -1.
    EXPECT_EQ(block::compare(b, stack::push(*b), action::op::same), 0);
    EXPECT_EQ(block::compare(b, load("1 2"), action::op::same), -1);
    Cell* p = stack::push(*b);
    // The same buffer seen as a paren! makes the types differ, and equality between block! and
    // paren! is not comparable.
    cell::set_type(p, kTypeParen);
    EXPECT_EQ(block::compare(b, p, action::op::equal), action::kNotComparable);
}

TEST_F(Block, SelfContainingBlocksCompareAndMoldWithoutRecursing) {
    Cell* b = load("1");
    // b now holds itself as its second cell. Molding shows the repeat as [...], and forming shows
    // it as "...".
    block::insert(b, stack::push(*b), {.only = true, .append = true}); // append/only b b
    EXPECT_EQ(mold(b), "[1 [...]]");
    EXPECT_EQ(form(b), "1 ...");
    EXPECT_EQ(block::compare(b, stack::push(*b), action::op::equal), 0);
    Cell* c = load("1");
    block::insert(c, stack::push(*c), {.only = true, .append = true});
    EXPECT_EQ(block::compare(b, c, action::op::equal), 0); // met again on both sides
    EXPECT_EQ(block::compare(b, load("1 [1 2]"), action::op::equal), -1);
    // A depth back at zero shows that every compare left the cycle tracking unwound, whatever its
    // result.
    EXPECT_EQ(cycles::depth(), 0u);
}

// --- form and mold ------------------------------------------------------------------------------

TEST_F(Block, FormSpacesValuesExceptAfterLineBreaks) {
    EXPECT_EQ(form(load("1 2 [3 [4]]")), "1 2 3 4");
    // No space is written after a value whose formed text ends in a newline or a tab. That is why
    // "a\n" runs straight into b, and "c\t" straight into 5.
    EXPECT_EQ(form(load("\"a\n\" \"b\" \"c\t\" 5")), "a\nb c\t5");
    EXPECT_EQ(form(load("")), "");
}

TEST_F(Block, MoldWritesNewLinesAndIndentation) {
    struct Case {
        const char* values;
        bool only;
        bool flat;
        const char* molded;
    } cases[] = {
        {"\na b", false, false, "[\n    a b\n]"},
        {"\na b", true, false, "a b"},
        {"\na b", false, true, "[a b]"},
        {"a\nb", false, false, "[a\nb]"}, // only a marked first value opens a level
        {"a [\nb c]", false, false, "[a [\n    b c\n]]"},
        {"\na [\nb]", false, false, "[\n    a [\n        b\n    ]\n]"},
        {"\na (b \nc)", false, false, "[\n    a (b\n    c)\n]"},
        {"", false, false, "[]"},
    };
    // `only` drops the outer brackets and `flat` ignores the new-line markers. In "\na b" the mark
    // on the first value opens a level: the values go on a line indented by four spaces, and the
    // closing bracket goes on a line of its own.
    for (const Case& c : cases)
        EXPECT_EQ(mold(load(c.values), c.only, c.flat), c.molded) << c.values;
}

TEST_F(Block, MoldStopsAtThePartLimit) {
    // The string is made with room for 16 and filled by the mold call below.
    Cell* s = string::make_at(stack::push_cell(), 16);
    Cell* b = load("1 2 3 4 5 6");
    Cell* part = stack::push(integer(5));
    // Molding stops once the /part limit of 5 runs out and still closes the bracket. The answer is
    // what is left of the limit, zero or less here.
    int32_t left = block::mold(b, s, {.part = part}, 5, 0);
    EXPECT_EQ(text_of(s), "[1 2 3]");
    EXPECT_LE(left, 0);
}

// --- insert and append --------------------------------------------------------------------------

TEST_F(Block, AppendAndInsert) {
    Cell* b = load("1 2 3");
    Cell* r = insert(b, "[]", {.append = true});
    // Appending an empty block changes nothing, and the answer is the very cell passed in.
    EXPECT_EQ(r, b);
    EXPECT_EQ(all_of(b), "[1 2 3]");
    insert(b, "[4 5]", {.append = true});
    EXPECT_EQ(all_of(b), "[1 2 3 4 5]");
    insert(b, "[6]", {.only = true, .append = true});
    EXPECT_EQ(all_of(b), "[1 2 3 4 5 [6]]");

    Cell* at = push_at(b, 2);
    // From index 2, /part 1 inserts only the 7. The answer is the position just after what was
    // inserted: 2 + 1 = 3.
    r = insert(at, "[7 8]", {.part = 0});
    EXPECT_EQ(r->w1, 2u); // /part 0 inserts nothing, the index moves by 0
    EXPECT_EQ(length(b), 6u);
    r = insert(at, "[7 8]", {.part = 1});
    EXPECT_EQ(r->w1, 3u);
    EXPECT_EQ(all_of(b), "[1 2 7 3 4 5 [6]]");

    Cell* c = load("1 2");
    // /dup 3 writes [a b] three times at index 1, 6 cells in all, so the answer's index is 1 + 6 =
    // 7.
    r = insert(push_at(c, 1), "[a b]", {.dup = 3});
    EXPECT_EQ(all_of(c), "[1 a b a b a b 2]");
    EXPECT_EQ(r->w1, 7u);
    // Append ignores the index, adds at the tail and answers the head whatever the position it was
    // given.
    r = insert(push_at(c, 3), "x", {.append = true});
    EXPECT_EQ(r->w1, 0u); // append answers the head
    EXPECT_EQ(all_of(c), "[1 a b a b a b 2 x]");
    // Index 9 is the tail of the 9-cell block, so two y cells go at the end and the answer is 9 +
    // 2 = 11.
    r = insert(push_at(c, 9), "y", {.dup = 2});
    EXPECT_EQ(all_of(c), "[1 a b a b a b 2 x y y]");
    EXPECT_EQ(r->w1, 11u);
}

// One value appended in place gives what the general path gives: the same cells, the same
// answer, at room left and at none, from the head and from further on.
TEST_F(Block, AppendInPlaceGivesWhatTheGeneralPathGives) {
    struct Case {
        const char* block;
        uint32_t from;
        const char* value;
        action::InsertOptions options;
    } cases[] = {
        {"1 2 3", 0, "4", {.append = true}},
        {"1 2 3", 2, "x", {.append = true}},
        {"1 2 3 4", 0, "\"s\"", {.append = true}}, // the fixture's block holds 4: no room
        {"", 0, "a/b", {.append = true}},
        {"1", 0, "[2 3]", {.append = true}},
        {"1", 0, "[2 3]", {.only = true, .append = true}},
        {"1", 0, "(2 3)", {.append = true}},
        {"1", 0, "7", {.dup = 3, .append = true}},
        {"1", 0, "7", {.part = 0, .append = true}},
        {"1", 0, "7", {}},
    };
    for (const Case& c : cases) {
        std::string seen[2];
        uint32_t index[2];
        for (int fast = 0; fast < 2; ++fast) {
            // fast == 0 runs the general path first, and fast == 1 then runs the in-place path on
            // a fresh copy of the same block. The two molds and indexes must then be equal.
            block::set_fast_append(fast == 1);
            Cell* b = load(c.block);
            Cell* r = insert(push_at(b, c.from), c.value, c.options);
            seen[fast] = all_of(b);
            index[fast] = r->w1;
        }
        // The switch is global, so it is turned back on after each case. Later cases and tests
        // then run with it on.
        block::set_fast_append(true);
        EXPECT_EQ(seen[1], seen[0]) << c.block << " + " << c.value;
        EXPECT_EQ(index[1], index[0]) << c.block << " + " << c.value;
    }
}

TEST_F(Block, InsertingABlockIntoItselfReadsItBeforeMoving) {
    Cell* b = load("1 2 3");
    // The inserted cells are read as they were before the insert moved them. b at 1 therefore
    // receives 1 2 3, not cells shifted by the insert.
    block::insert(push_at(b, 1), stack::push(*b), {});
    EXPECT_EQ(all_of(b), "[1 1 2 3 2 3]");
    Cell* c = load("1 2 3");
    block::insert(c, stack::push(*c), {.append = true});
    EXPECT_EQ(all_of(c), "[1 2 3 1 2 3]");
    Cell* d = load("1 2 3");
    // The source is d from index 1, "2 3", written twice at the head. Both copies hold the
    // original values.
    block::insert(d, push_at(d, 1), {.dup = 2});
    EXPECT_EQ(all_of(d), "[2 3 2 3 1 2 3]");
}

TEST_F(Block, InsertRaisesNoMemoryForHugeCounts) {
    Cell* b = load("1");
    EXPECT_TRUE(
        raises(error::internal::no_memory, [&] { insert(b, "[1 2 3 4]", {.dup = 0x7FFFFFFF}); }));
    EXPECT_TRUE(raises(error::internal::no_memory, [&] { insert(b, "7", {.dup = 0x8000000}); }));
    // Both failures leave the block exactly as it was.
    EXPECT_EQ(all_of(b), "[1]");
}

// --- change
// ---------------------------------------------------------------------------------------

TEST_F(Block, ChangeOverwritesOrReplaces) {
    struct Case {
        const char* values;
        uint32_t index;
        const char* value;
        int32_t part;
        bool only;
        int32_t dup;
        const char* result;
        uint32_t index_after;
    } cases[] = {
        {"1 2 3 4", 1, "[7 8 9]", -1, false, 1, "[1 7 8 9]", 4},
        {"1 2 3 4", 1, "[7 8 9]", 1, false, 1, "[1 7 8 9 3 4]", 4},
        {"1 2 3 4", 1, "[7 8 9]", -1, true, 1, "[1 [7 8 9] 3 4]", 2},
        {"1 2 3 4", 0, "5", 3, false, 1, "[5 4]", 1},
        {"1 2", 1, "[7 8 9]", -1, false, 1, "[1 7 8 9]", 4},
        {"1 2 3 4", 1, "0", -1, false, 2, "[1 0 0 4]", 3},
        {"1 2 3 4", 4, "[7]", -1, false, 1, "[1 2 3 4 7]", 5},
    };
    // Without /part, change overwrites as many cells as the value has and runs past the tail if
    // needed, so "1 2" becomes [1 7 8 9]. With /part 1, one cell is replaced by all three values.
    // /only writes the block as one cell, /dup 2 writes 0 twice, and at the tail the values are
    // appended. The answer is just past what was written.
    for (const Case& c : cases) {
        Cell* b = load(c.values);
        Cell* r = block::change(push_at(b, c.index), value_of(c.value),
                                {.part = c.part, .only = c.only, .dup = c.dup});
        EXPECT_EQ(all_of(b), c.result) << c.values << " " << c.value;
        EXPECT_EQ(r->w1, c.index_after) << c.values << " " << c.value;
    }
}

TEST_F(Block, ChangeWithPartOfItself) {
    Cell* b = load("1 2 3 4");
    // The source is b from its head, 1 2 3 4, and the single cell 3 at index 2 is replaced by it.
    // The source is read before the replacement shifts it.
    block::change(push_at(b, 2), push_at(b, 0), {.part = 1});
    EXPECT_EQ(all_of(b), "[1 2 1 2 3 4 4]");
    // A source that starts inside the replaced run and extends past it.
    Cell* c = load("1 2 3 4 5");
    // The replaced run, cells 0 and 1, overlaps the source, which is c from 1, 2 3 4 5. The result
    // still holds the source's original four values.
    block::change(c, push_at(c, 1), {.part = 2});
    EXPECT_EQ(all_of(c), "[2 3 4 5 3 4 5]");
}

// --- put, take, swap, trim
// ------------------------------------------------------------------------

TEST_F(Block, PutAddsOrReplacesTheValueAfterTheKey) {
    Cell* b = load("a 1 b 2");
    Cell* v = stack::push(integer(5));
    // The answer is the value itself. A key found in the block has the cell after it replaced.
    EXPECT_EQ(block::put(b, value_of("b"), v, {}), v);
    EXPECT_EQ(all_of(b), "[a 1 b 5]");
    // A missing key is appended together with its value. A key in the last cell gets the value
    // appended after it.
    block::put(b, value_of("c"), v, {});
    EXPECT_EQ(all_of(b), "[a 1 b 5 c 5]");
    Cell* last = load("x 1 y");
    block::put(last, value_of("y"), v, {});
    EXPECT_EQ(all_of(last), "[x 1 y 5]");
}

TEST_F(Block, TakeGivesTheValueOrABlock) {
    Cell* b = load("[1 2] 3 4");
    // Without /part the first value itself comes back, here the inner block. With /part the answer
    // is a new block holding the taken values.
    Cell* first = block::take(b, {});
    EXPECT_EQ(mold(first), "[1 2]");
    Cell* part = stack::push(integer(1));
    EXPECT_EQ(mold(block::take(b, {.part = part})), "[3]");
    EXPECT_EQ(all_of(b), "[4]");
    // Taking at the tail gives none.
    EXPECT_EQ(cell::type(block::take(push_at(b, 1), {})), kTypeNone);

    // /deep copies the series inside what is taken.
    Cell* nested = load("[5 6] 7");
    Cell inner = cells(nested)[0];
    // /deep gives the taken inner block a buffer of its own, which the w2 comparison checks.
    Cell* deep = block::take(nested, {.part = stack::push(integer(1)), .deep = true});
    EXPECT_EQ(mold(deep), "[[5 6]]");
    EXPECT_NE(cells(deep)[0].w2, inner.w2);
    Cell* shared = block::take(push_at(load("[8] 9"), 0), {});
    EXPECT_EQ(mold(shared), "[8]");
}

TEST_F(Block, SwapExchangesOneCellEach) {
    Cell* a = load("1 2 3");
    Cell* b = load("7 8");
    Cell* first = push_at(a, 1);
    Cell* second = push_at(b, 1);
    // The first cell at each position is exchanged, and the answer is the first argument.
    EXPECT_EQ(block::swap(first, second), first);
    EXPECT_EQ(all_of(a), "[1 8 3]");
    EXPECT_EQ(all_of(b), "[7 2]");
    // a at index 3 is its tail, so there is no cell to exchange and a stays the same.
    block::swap(push_at(a, 3), b);
    EXPECT_EQ(all_of(a), "[1 8 3]");
    Cell* s = push_string("x");
    // A string as the second argument is rejected with invalid_arg.
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { block::swap(a, s); }));
}

TEST_F(Block, TrimDropsNoneFromTheIndex) {
    Cell* b = load("none 1 none none 2 none");
    // Every none at or after the index is removed. The none at the head, before the index, stays.
    block::trim(push_at(b, 1), {});
    EXPECT_EQ(all_of(b), "[none 1 2]");
}

// --- copy
// -----------------------------------------------------------------------------------------

TEST_F(Block, CopyShallowDeepAndByType) {
    Cell* b = load("1 [2 [3]] \"s\"");
    Cell* shallow = block::copy(b, stack::push_cell(), {});
    EXPECT_EQ(mold(shallow), "[1 [2 [3]] \"s\"]");
    // A shallow copy shares the nested block's buffer.
    EXPECT_EQ(cells(shallow)[1].w2, cells(b)[1].w2);
    Cell* deep = block::copy(b, stack::push_cell(), {.deep = true});
    EXPECT_EQ(mold(deep), "[1 [2 [3]] \"s\"]");
    Cell nested = cells(deep)[1];
    EXPECT_NE(nested.w2, cells(b)[1].w2);
    // /deep also copies the block nested two levels down and the string, giving each a buffer of
    // its own.
    EXPECT_NE(cells(&nested)[1].w2, cells(&cells(b)[1])[1].w2);
    EXPECT_NE(cells(deep)[2].w2, cells(b)[2].w2);

    Cell* types = stack::push(datatype_value(kTypeString));
    // With /types, only values of the listed types get copies. The datatype string! copies the
    // string and shares the block.
    Cell* typed = block::copy(b, stack::push_cell(), {.types = types});
    EXPECT_EQ(cells(typed)[1].w2, cells(b)[1].w2); // blocks are shared
    EXPECT_NE(cells(typed)[2].w2, cells(b)[2].w2); // strings are copied
    Cell typeset{kTypeTypeset, 0, 0, 0};
    uint8_t bits[12] = {};
    // A typeset holds one bit per type: the bit of type t is found in byte t / 8, counting from
    // the high bit 0x80 downward by t % 8. This one has only block!'s bit set, so the blocks are
    // copied and the string is shared.
    bits[kTypeBlock / 8] |= 0x80 >> (kTypeBlock % 8);
    std::memcpy(&typeset.w1, bits, sizeof bits);
    Cell* by_set = block::copy(b, stack::push_cell(), {.types = stack::push(typeset)});
    EXPECT_NE(cells(by_set)[1].w2, cells(b)[1].w2);
    EXPECT_EQ(cells(by_set)[2].w2, cells(b)[2].w2);

    Cell* self = load("1");
    block::insert(self, stack::push(*self), {.only = true, .append = true});
    // A deep copy of a block that holds itself raises no_cycle and leaves the cycle depth at zero.
    EXPECT_TRUE(raises(error::internal::no_cycle,
                       [&] { block::copy(self, stack::push_cell(), {.deep = true}); }));
    EXPECT_EQ(cycles::depth(), 0u);
    EXPECT_TRUE(raises(error::internal::no_cycle, [&] { block::copy_series(self, true, false); }));
}

// --- find and select --------------------------------------------------------------------------

constexpr int32_t kNoPart = INT32_MIN;

// One row for a find test. `has` searches the refinement text for a name, so "last tail" turns on
// both /last and /tail.
struct FindCase {
    const char* values;
    uint32_t index;
    const char* value;
    std::string refinements; // of only, last, reverse, tail, match
    int32_t skip;            // 0: no /skip
    int32_t part;            // kNoPart: no /part
    int32_t found;           // -1: none

    bool has(const char* name) const { return refinements.find(name) != std::string::npos; }
};

TEST_F(Block, Find) {
    const FindCase cases[] = {
        {"1 2 3 2 3", 0, "3", "", 0, kNoPart, 2},
        {"1 2 3 2 3", 0, "[2 3]", "", 0, kNoPart, 1},
        {"1 2 3 2 3", 2, "[2 3]", "", 0, kNoPart, 3},
        {"1 2 3 2 3", 0, "[3 9]", "", 0, kNoPart, -1},
        {"1 2 3", 0, "[3 4]", "", 0, kNoPart, -1}, // the sub-sequence would run past the tail
        {"1 2 3", 0, "[]", "", 0, kNoPart, -1},    // an empty sub-sequence finds nothing
        {"1 [2 3] 2 3", 0, "[2 3]", "only", 0, kNoPart, 1},
        {"none \"a\" 7 8", 0, "integer!", "", 0, kNoPart, 2},
        {"7 integer! 8", 0, "integer!", "only", 0, kNoPart, 1},
        {"1 2 3", 3, "3", "last", 0, kNoPart, -1}, // /last at the tail finds nothing
        {"1 2 3", 3, "3", "", 0, kNoPart, -1},
        {"3 1 2 3", 4, "3", "reverse", 0, kNoPart, 3}, // from the last cell back
        {"3 1 2 3", 3, "3", "reverse", 0, kNoPart, 0},
        {"3 1 2 3", 0, "3", "last", 0, kNoPart, 3},
        {"1 2 3 2", 0, "2", "last tail", 0, kNoPart, 4},
        {"1 2 3", 1, "2", "match", 0, kNoPart, 1},
        {"1 2 3", 1, "2", "tail match", 0, kNoPart, 2},
        {"1 2 3", 0, "2", "match", 0, kNoPart, -1}, // a mismatch at the index, though 2 follows
        {"1 2 3 4", 0, "2", "tail", 0, kNoPart, 2},
        {"1 2 3 4", 0, "[2 3]", "tail", 0, kNoPart, 3},
        {"1 2 2 3", 0, "2", "", 2, kNoPart, 2},
        {"1 2 3 4", 0, "2", "", 2, kNoPart, -1},
        {"1 2 3 2 5", 0, "3", "last", 2, kNoPart, 2},
        {"1 2 3", 0, "1", "", 0, 0, -1},
        {"1 2 3 4", 0, "3", "", 0, 2, -1},
        {"1 2 3 4", 0, "3", "", 0, 3, 2},
        {"1 2 3 4", 0, "3", "last", 0, 3, 2},
    };
    // /skip and /part are pushed only when a case sets them, and nullptr is passed otherwise. A
    // found value comes back as a block position on the searched buffer, with w1 as its index.
    // /tail moves past the match, so [2 3] found at 1 gives 3. /skip 2 tests only every second
    // cell from the index: in "1 2 3 4" that is cells 0 and 2, so 2 is not found. /part 2 from 0
    // covers only cells 0 and 1.
    for (const FindCase& c : cases) {
        Cell* series = push_at(load(c.values), c.index);
        Cell* value = value_of(c.value);
        Cell* skip = c.skip ? stack::push(integer(c.skip)) : nullptr;
        Cell* part = c.part != kNoPart ? stack::push(integer(c.part)) : nullptr;
        Cell* r = block::find(series, value,
                              {.part = part,
                               .only = c.has("only"),
                               .skip = skip,
                               .last = c.has("last"),
                               .reverse = c.has("reverse"),
                               .tail = c.has("tail"),
                               .match = c.has("match")});
        if (c.found < 0) {
            EXPECT_EQ(cell::type(r), kTypeNone) << c.values << " / " << c.value;
        } else {
            ASSERT_EQ(cell::type(r), kTypeBlock) << c.values << " / " << c.value;
            EXPECT_EQ(r->w1, static_cast<uint32_t>(c.found)) << c.values << " / " << c.value;
            EXPECT_EQ(r->w2, series->w2);
        }
    }
}

TEST_F(Block, FindPartAsAPositionAndBadArguments) {
    Cell* b = load("1 2 3 4");
    Cell* end = push_at(b, 2); // a position includes its own cell
    // A position on the same series ends the range, and the range includes the position's cell, so
    // 3 at index 2 is found.
    EXPECT_EQ(block::find(b, value_of("3"), {.part = end})->w1, 2u);
    Cell* zero = stack::push(integer(0));
    // A skip of 0 is out of range, a word as the skip is a bad refinement argument, and a /part
    // position on a different series is rejected too.
    EXPECT_TRUE(raises(error::script::out_of_range,
                       [&] { block::find(b, value_of("3"), {.skip = zero}); }));
    Cell* word_skip = value_of("x");
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { block::find(b, value_of("3"), {.skip = word_skip}); }));
    Cell* foreign = load("1");
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { block::find(b, value_of("3"), {.part = foreign}); }));
    // /case compares strictly, /same by identity.
    Cell* words = load("a b: c");
    // By default the word b matches the set-word b: at index 1. /case adds the word type to the
    // match, so no cell matches.
    EXPECT_EQ(block::find(words, value_of("b"), {})->w1, 1u);
    EXPECT_EQ(cell::type(block::find(words, value_of("b"), {.case_ = true})), kTypeNone);
    Cell* inner = load("[1] [1]");
    Cell* second = stack::push(cells(inner)[1]);
    // /same with /only passes over the first [1], which is equal but has its own buffer, and finds
    // the pushed cell's own buffer at 1.
    EXPECT_EQ(block::find(inner, second, {.only = true, .same = true})->w1, 1u);
}

TEST_F(Block, ValuesWithoutACompareActionMatchNothingAndSortByType) {
    Cell* b = load("5 0 2");
    cells(b)[1] = Cell{kTypeContext, 0, 0, 0}; // context! has no compare action
    // The context! cell is passed over rather than raising an error, so 2 is still found at 2.
    EXPECT_EQ(block::find(b, value_of("2"), {})->w1, 2u);
    Cell* context = stack::push(cells(b)[1]);
    // Even the identical context! cell is not found.
    EXPECT_EQ(cell::type(block::find(b, context, {.only = true})), kTypeNone);
    block::sort(b, {});
    EXPECT_EQ(cell::type(&cells(b)[2]), kTypeContext); // context! (14) after integer! (11)
    // After sorting, the block holds 2 5 and the context!, so it is unequal to 2 5 0 and the
    // answer is 1.
    EXPECT_EQ(block::compare(b, load("2 5 0"), action::op::equal), 1);
}

TEST_F(Block, SelectGivesTheValueAfterTheMatch) {
    auto select = [](Cell* b, const std::string& v) { return block::select(b, value_of(v), {}); };
    // The answer is the cell after the match. A match in the last cell gives none, and so does no
    // match.
    EXPECT_EQ(mold(select(load("a 1 b 2"), "b")), "2");
    EXPECT_EQ(mold(select(load("a 1 b"), "b")), "none");
    // A block value matches as a sub-sequence, and the cell after the whole run is the answer.
    EXPECT_EQ(mold(select(load("a b 1 a b 2"), "[a b]")), "1");
    EXPECT_EQ(mold(select(load("a b"), "[a b]")), "none");
    // The datatype integer! matches the first integer, 1, so the answer is the cell after it: the
    // value integer!.
    EXPECT_EQ(mold(select(load("1 integer! 2"), "integer!")), "integer!");
    EXPECT_EQ(mold(select(load("x"), "y")), "none");
}

// A hash! answers single values through its table, with the results of the linear search of
// a block: the same cells are visited in the same directions, by step, up to /part.
TEST_F(Block, FindOnAHashGoesThroughItsTable) {
    const FindCase cases[] = {
        {"1 2 3 2 3", 0, "3", "", 0, kNoPart, 2},
        {"1 2 3 2 3", 3, "3", "", 0, kNoPart, 4},
        {"1 2 3", 3, "3", "", 0, kNoPart, -1},
        {"1 2 3", 3, "3", "last", 0, kNoPart, -1},
        {"3 1 2 3", 4, "3", "reverse", 0, kNoPart, 3},
        {"3 1 2 3", 3, "3", "reverse", 0, kNoPart, 0},
        {"3 1 2 3", 2, "3", "last", 0, kNoPart, 3}, // /last searches back from the tail
        {"1 2 3 2", 0, "2", "last tail", 0, kNoPart, 4},
        {"1 2 3 4", 0, "2", "tail", 0, kNoPart, 2},
        {"1 2 2 3", 0, "2", "", 2, kNoPart, 2},
        {"1 2 3 4", 0, "2", "", 2, kNoPart, -1},
        {"1 2 3 2 5", 0, "3", "last", 2, kNoPart, 2},
        {"2 1 5 2 1", 0, "2", "last", 2, kNoPart, 0}, // back by 2 from the last cell
        {"1 2 9 2 9", 1, "2", "tail", 2, kNoPart, 3},
        {"1 2 3 4", 0, "3", "", 0, 2, -1},
        {"1 2 3 4", 0, "3", "", 0, 3, 2},
        {"3 1 3 4", 0, "3", "last", 0, 3, 2},
        {"3 1 3 4", 3, "3", "reverse", 0, 1, 2}, // /part counts from the index
        {"a b: c", 0, "b", "", 0, kNoPart, 1},
        {"none true none", 1, "none", "", 0, kNoPart, 2},
    };
    for (const FindCase& c : cases) {
        Cell* value = value_of(c.value);
        Cell* skip = c.skip ? stack::push(integer(c.skip)) : nullptr;
        Cell* part = c.part != kNoPart ? stack::push(integer(c.part)) : nullptr;
        // The value, skip and part cells are pushed once and serve both runs. A block and a hash!
        // built from the same text must give the same answer.
        for (bool hash : {false, true}) {
            Cell* series = push_at(hash ? hashed(c.values) : load(c.values), c.index);
            compare_calls() = 0;
            Cell* r = block::find(series, value,
                                  {.part = part,
                                   .skip = skip,
                                   .last = c.has("last"),
                                   .reverse = c.has("reverse"),
                                   .tail = c.has("tail")});
            const std::string what = std::string(c.values) + " / " + c.value + (hash ? " #" : "");
            if (hash) {
                // The hash! run must make no element comparison at all. With /last and /skip 2, "2
                // 1 5 2 1" is tested at cells 4, 2 and 0. /tail with /skip 2 from index 1 lands
                // after the whole two-cell record: 1 + 2 = 3.
                EXPECT_EQ(compare_calls(), 0) << what; // found by the table
            }
            if (c.found < 0) {
                EXPECT_EQ(cell::type(r), kTypeNone) << what;
            } else {
                ASSERT_NE(cell::type(r), kTypeNone) << what;
                EXPECT_EQ(r->w1, static_cast<uint32_t>(c.found)) << what;
                EXPECT_EQ(r->w2, series->w2) << what;
            }
        }
    }
    // Values the table cannot answer by their hash are searched linearly: a sub-sequence, a
    // datatype, /match.
    auto find = [](Cell* series, const std::string& value, bool only, bool same, bool match) {
        return block::find(series, value_of(value), {.only = only, .same = same, .match = match});
    };
    Cell* h = hashed("1 [2 3] 2 3");
    // Without /only, [2 3] is a sub-sequence and is found at 2. With /only, the nested block at 1
    // is found, as is the datatype block!.
    EXPECT_EQ(find(h, "[2 3]", false, false, false)->w1, 2u);
    EXPECT_EQ(find(h, "[2 3]", true, false, false)->w1, 1u);
    EXPECT_EQ(find(h, "block!", false, false, false)->w1, 1u);
    // /match tests only the index cell, which holds 1, so the 2 later on is not found.
    EXPECT_EQ(cell::type(find(h, "2", false, false, true)), kTypeNone);
    // /same with /only finds a nested block by identity through the table.
    Cell* nested = stack::push(cells(h)[1]);
    EXPECT_EQ(block::find(h, nested, {.only = true, .same = true})->w1, 1u);
    // An integer and a float are different values to find, 0.0 and -0.0 the same, in a block
    // as in a hash!.
    Cell* mixed = load("0 1 0");
    float_::make_at(&cells(mixed)[0], 1.0);
    // mixed now holds 1.0, 1 and -0.0.
    float_::make_at(&cells(mixed)[2], -0.0);
    Cell* zero = float_::push(0.0);
    for (bool hash : {false, true}) {
        Cell* series = stack::push(*mixed);
        if (hash) {
            cell::set_type(series, kTypeHash);
            // The hash! shares mixed's buffer, with a table of its 3 cells built over it.
            series->w3 = hashtable::init(3, series, hashtable::kHash);
        }
        EXPECT_EQ(find(series, "1", false, false, false)->w1, 1u) << hash;
        // find leaves its answer in its first argument, so each call gets a fresh copy of the
        // series cell. 0.0 is found at the -0.0 in index 2.
        EXPECT_EQ(block::find(stack::push(*series), zero, {})->w1, 2u) << hash;
    }
}

// Every change to a hash! brings its table up to date, so that finds through it stay right.
TEST_F(Block, AHashStaysFindableThroughChanges) {
    Cell* h = hashed("5 4 3");
    // The actions leave their results in their first argument: each gets a copy of the hash!.
    auto at = [&](uint32_t index) { return stack::push(Cell{h->header, index, h->w2, h->w3}); };
    auto where = [&](int32_t v) {
        compare_calls() = 0;
        // where answers with the index of v, or -1 when v is not found. It also checks that the
        // table, not a scan, found the value.
        Cell* r = block::find(at(0), stack::push(integer(v)), {});
        EXPECT_EQ(compare_calls(), 0);
        return cell::type(r) == kTypeNone ? -1 : static_cast<int32_t>(r->w1);
    };
    block::insert(at(1), value_of("[7 8]"), {}); // 5 7 8 4 3
    EXPECT_EQ(where(4), 3);
    EXPECT_EQ(where(8), 2);
    // Two cells are removed from the head.
    series::remove(at(0), stack::push(integer(2)), nullptr); // 8 4 3
    EXPECT_EQ(where(5), -1);
    EXPECT_EQ(where(3), 2);
    series::poke(at(0), 1, stack::push(integer(9)), nullptr); // 9 4 3
    EXPECT_EQ(where(8), -1);
    EXPECT_EQ(where(9), 0);
    block::sort(at(0), {}); // 3 4 9
    EXPECT_EQ(where(9), 2);
    series::reverse(at(0), nullptr, nullptr); // 9 4 3
    EXPECT_EQ(where(3), 2);
    block::change(at(2), value_of("1"), {}); // 9 4 1
    EXPECT_EQ(where(1), 2);
    EXPECT_EQ(where(3), -1);
    series::clear(at(1)); // 9
    EXPECT_EQ(where(1), -1);
    EXPECT_EQ(where(9), 0);
    // This plain block over the hash!'s buffer has no table, w3 being 0. It lets all_of list the
    // cells that remain.
    const Cell cells_of_h{kTypeBlock, 0, h->w2, 0};
    EXPECT_EQ(all_of(&cells_of_h), "[9]");
}

// Word lookups in blocks and in hash tables resolve case variants of a symbol by the one
// resolver that the symbol table installs.
TEST_F(Block, WordsMatchTheirCaseVariantsInBlocksAndTables) {
    // The resolver maps FOO to the same symbol as foo.
    EXPECT_EQ(::symbol::resolve(symbol("FOO")), symbol("foo"));
    const Cell key = word("foo");
    const Cell after = *block::find_word(load("a FOO: 1"), &key, false); // copied: mold moves it
    EXPECT_EQ(mold(&after), "1");
    // With the last argument true, the case variant FOO: does not match foo.
    EXPECT_EQ(cell::type(block::find_word(load("a FOO: 1"), &key, true)), kTypeNone);
    for (bool hash : {false, true}) {
        Cell* series = hash ? hashed("a FOO 1") : load("a FOO 1");
        EXPECT_EQ(block::find(series, stack::push(key), {})->w1, 1u) << hash;
        EXPECT_EQ(cell::type(block::find(series, stack::push(key), {.case_ = true})),
                  kTypeNone)
            << hash; // /case: the exact symbol
    }
}

// --- Set operations ---------------------------------------------------------------------------

TEST_F(Block, SetOperations) {
    struct Case {
        const char* first;
        const char* second;
        int32_t operation;
        int32_t skip;
        const char* result;
    } cases[] = {
        {"3 1 3 2 1", "", block::kUnique, 0, "[3 1 2]"},
        {"a 1 b 2 a 3", "", block::kUnique, 2, "[a 1 b 2]"},
        {"3 1 2", "4 1 5 3", block::kUnion, 0, "[3 1 2 4 5]"},
        {"1 2 3 2", "2 3 4", block::kIntersect, 0, "[2 3]"},
        {"1 2 3 1", "2", block::kExclude, 0, "[1 3]"},
        {"1 2 3", "3 4", block::kDifference, 0, "[1 2 4]"},
        {"[1] [2] [1]", "[2] [3]", block::kUnion, 0, "[[1] [2] [3]]"},
        {"a 1 b 2", "b 5 c 6", block::kUnion, 2, "[a 1 b 2 c 6]"},
    };
    for (const Case& c : cases) {
        Cell* saved = stack::arguments;
        Cell* first = load(c.first);
        stack::arguments = first;
        Cell* second = load(c.second);
        // set_operation reads its first set at stack::arguments and the second in the next cell.
        // The test relies on load pushing them side by side.
        EXPECT_EQ(second, first + 1);
        Cell* skip = c.skip ? stack::push(integer(c.skip)) : nullptr;
        // The result is written into the first argument's cell, and that cell is returned. With
        // /skip 2, "a 1 b 2 a 3" is taken as records keyed by their first cells, so the second a
        // record is dropped. A union keeps the first set's order and then adds the second set's
        // new values. Intersect also drops repeats, so "1 2 3 2" gives [2 3].
        Cell* r = block::set_operation(false, skip, c.operation);
        EXPECT_EQ(r, first);
        EXPECT_EQ(mold(r), c.result) << c.first << " | " << c.second;
        EXPECT_EQ(cell::type(r), kTypeBlock);
        // The argument pointer is restored so that later tests see the fixture's own stack setup.
        stack::arguments = saved;
    }
    // The result is a hash! when either set of a two-set operation is one.
    Cell* saved = stack::arguments;
    Cell* first = load("1 2 3");
    stack::arguments = first;
    Cell* second = load("2 3");
    cell::set_type(second, kTypeHash);
    block::set_operation(false, nullptr, block::kIntersect);
    EXPECT_EQ(cell::type(first), kTypeHash);
    // Assigning a plain block over the same buffer, with w3 at 0, lets all_of list the result
    // without its table.
    EXPECT_EQ(all_of(&(*first = Cell{kTypeBlock, 0, first->w2, 0})), "[2 3]");
    Cell* zero = stack::push(integer(0));
    // A skip of 0 is a bad refinement argument.
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { block::set_operation(false, zero, block::kUnique); }));
    stack::arguments = saved;
}

// The set operations look records up in hash tables: one over the result, and one over the
// other set for each pass that tests membership (a hash!'s own table when it has one).
// Elements are never compared one by one, so large sets take time in proportion to their
// sizes; any-block! elements are the exception and are searched linearly.
TEST_F(Block, SetOperationsRunThroughHashTables) {
    constexpr int kN = 3000;
    const std::string n1 = std::to_string(kN + 1);
    const struct Case {
        int32_t operation;
        std::string first;
        std::string second;
        std::string result; // molded
    } cases[] = {
        {block::kUnion, run_of(kN, 1), run_of(kN / 2, kN * 3 / 2),
         "[" + run_of(kN, 1) + " " + run_of(kN + 1, kN * 3 / 2) + "]"},
        {block::kIntersect, run_of(1, kN), run_of(kN * 2, kN / 2), "[" + run_of(kN / 2, kN) + "]"},
        {block::kExclude, run_of(1, kN), run_of(kN * 2, 2), "[1]"},
        {block::kDifference, run_of(1, kN), run_of(2, kN + 1), "[1 " + n1 + "]"},
        {block::kUnique, run_of(1, kN) + " " + run_of(kN, 1), "", "[" + run_of(1, kN) + "]"},
    };
    for (const Case& c : cases) {
        Cell* saved = stack::arguments;
        Cell* first = load(c.first);
        stack::arguments = first;
        // The result of this load is not used. It only has to occupy the next stack cell after the
        // first set.
        load(c.second);
        compare_calls() = 0;
        block::set_operation(false, nullptr, c.operation);
        EXPECT_EQ(compare_calls(), 0) << c.operation;
        // Flat molding keeps the large results on one line for the string comparison.
        EXPECT_EQ(mold(first, false, true), c.result) << c.operation;
        stack::arguments = saved;
    }

    // The other set a hash! with its table; the result a hash! holding a table of its own.
    Cell* saved = stack::arguments;
    Cell* first = load("1 2 3 4 5");
    stack::arguments = first;
    hashed("5 9 3 1");
    compare_calls() = 0;
    block::set_operation(false, nullptr, block::kIntersect);
    EXPECT_EQ(compare_calls(), 0);
    ASSERT_EQ(cell::type(first), kTypeHash);
    ASSERT_NE(first->w3, 0u);
    // The intersection of 1 2 3 4 5 with 5 9 3 1 is 1 3 5. The result's own table holds 3 records,
    // and finding 5 at 2 goes through that table.
    EXPECT_EQ(hashtable::record(first->w3)->size, 3u);
    EXPECT_EQ(block::find(first, value_of("5"), {})->w1, 2u);
    EXPECT_EQ(compare_calls(), 0);
    EXPECT_EQ(all_of(&(*first = Cell{kTypeBlock, 0, first->w2, 0})), "[1 3 5]");

    // Both sets count from their indexes.
    first = load("9 1 2 3 4 5");
    first->w1 = 1;
    stack::arguments = first;
    // The first set counts from 1, giving 1 2 3 4 5, and the second from 2, giving 3 4. The
    // intersection is therefore [3 4].
    load("1 2 3 4")->w1 = 2;
    block::set_operation(false, nullptr, block::kIntersect);
    EXPECT_EQ(mold(first), "[3 4]");

    // Records: with /skip only first cells are keys; the others travel with them.
    first = load("1 10 2 20 1 30 3 1");
    stack::arguments = first;
    load("3 2 1 1");
    Cell* two = stack::push(integer(2));
    // The first set's records are (1 10) (2 20) (1 30) (3 1), and the second set's keys are 3 and
    // 1. Only (2 20) survives; the 1 in (3 1) is not a key and excludes nothing.
    block::set_operation(false, two, block::kExclude);
    EXPECT_EQ(mold(first), "[2 20]");

    // An integer and a float are different keys, as find tells them apart.
    first = load("0 1 1");
    float_::make_at(&cells(first)[0], 1.0);
    stack::arguments = first;
    block::set_operation(false, nullptr, block::kUnique);
    // 1.0 and 1 are both kept by unique, in their order.
    EXPECT_EQ(mold(first), "[1.0 1]");
    stack::arguments = saved;
}

// --- Sort
// -------------------------------------------------------------------------------------------

class BlockSort : public Block {
protected:
    // A thin wrapper so the sort tests can omit the options.
    static Cell* sort(Cell* b, const action::SortOptions& options = {}) {
        return block::sort(b, options);
    }

    // The comparator hooks: what the stand-in function does with its frame.
    enum class Mode { lesser, difference, records, grow, error };
    // Function-local statics let the hook, which is a plain static function, share the mode,
    // target series and error count with the tests. SetUp resets them for each test.
    static Mode& mode() {
        static Mode m = Mode::lesser;
        return m;
    }
    static Cell*& sorted() {
        static Cell* s = nullptr;
        return s;
    }
    static int& frame_errors() {
        static int n = 0;
        return n;
    }
    // Stands in for the evaluator calling the function: the frame is the result slot, the two
    // arguments, then the refinement slots of "a b /local c": false and none.
    static void call(const Cell*) {
        // Five cells from stack::arguments to stack::top are expected: the result slot, the two
        // arguments, a false logic! and a none. Any other shape is counted in frame_errors, which
        // UserComparator requires to stay at zero.
        Cell* args = stack::arguments;
        if (stack::top - args != 5 || cell::type(args + 3) != kTypeLogic || args[3].w1 != 0 ||
            cell::type(args + 4) != kTypeNone)
            ++frame_errors();
        Cell* first = args + 1;
        Cell* second = args + 2;
        switch (mode()) {
        case Mode::lesser:
            // The integers are read from w2 as signed values, so a negative number orders below a
            // positive one.
            logic::make_at(args,
                           static_cast<int32_t>(first->w2) < static_cast<int32_t>(second->w2));
            break;
        case Mode::difference:
            // The answer is first minus second. A positive answer puts the first argument first,
            // which sorts 3 1 2 into descending order.
            series::integer_at(args, static_cast<int32_t>(first->w2 - second->w2));
            break;
        case Mode::records: // blocks of one record: compare their second cells
            logic::make_at(args, static_cast<int32_t>(cells(first)[1].w2) <
                                     static_cast<int32_t>(cells(second)[1].w2));
            break;
        case Mode::grow: {
            // Allocation is allowed; changing the sorted series is not.
            for (int i = 0; i < 4; ++i) block::push_new(64);
            Cell v = integer(0);
            block::append_copy(sorted(), &v);
            logic::make_at(args, true);
            break;
        }
        case Mode::error:
            // The error is fired from inside the comparator and must propagate out of sort.
            error::fire(error::script::invalid_arg, {first});
        }
    }
    Cell* function() {
        Cell* spec = load("a b /local c");
        // The function cell's w2 is the spec block's buffer, which gives the two arguments a and b
        // plus a local.
        return stack::push(Cell{kTypeFunction, 0, spec->w2, 0});
    }
    void SetUp() override {
        Block::SetUp();
        test_services::install_entry(&datatype_services::Services::call_function, call);
        // The stand-in function keeps its spec block in word 2: the collector follows it
        // there as it does for a block.
        collector::set_type_marker(kTypeFunction, collector::mark_block_cell);
        mode() = Mode::lesser;
        frame_errors() = 0;
    }
};

TEST_F(BlockSort, PlainReverseAndMixedTypes) {
    // Values of different types sort by type first: none, logic!, string!, then integer!.
    EXPECT_EQ(all_of(sort(load("3 1 2"))), "[1 2 3]");
    EXPECT_EQ(all_of(sort(load("3 1 2"), {.reverse = true})), "[3 2 1]");
    EXPECT_EQ(all_of(sort(load("2 \"b\" 1 none \"a\" true"))), "[none true \"a\" \"b\" 1 2]");
    EXPECT_EQ(all_of(sort(load(""))), "[]");
    Cell* b = load("5 3 4 1");
    // Sorting from index 1 leaves the head cell 5 where it is.
    sort(push_at(b, 1));
    EXPECT_EQ(all_of(b), "[5 1 3 4]");
}

TEST_F(BlockSort, IntegersOrderByValueAndEqualOnesKeepTheirOrder) {
    EXPECT_EQ(all_of(sort(load("7 -2147483648 2147483647 0 -1"))),
              "[-2147483648 -1 0 7 2147483647]");
    // The second 2 (and the second 1) starts a new line: equal values do not swap places.
    auto new_line = [](const Cell* b, uint32_t i) {
        // The new-line flag travels with its cell, so it shows which of two equal values ended up
        // where.
        return (block::cell_at(b, i)->header & cell::kNewLine) != 0;
    };
    Cell* b = load("2 1\n2");
    sort(b);
    EXPECT_EQ(all_of(b), "[1 2 2]");
    EXPECT_FALSE(new_line(b, 1));
    EXPECT_TRUE(new_line(b, 2));
    Cell* r = load("1 2\n1");
    // In reverse, "1 2\n1" becomes 2 1 1, and the marked second 1 still comes last.
    sort(r, {.reverse = true});
    EXPECT_FALSE(new_line(r, 1));
    EXPECT_TRUE(new_line(r, 2));
    EXPECT_EQ(all_of(sort(load("7 -2147483648 2147483647 0 -1"), {.reverse = true})),
              "[2147483647 7 0 -1 -2147483648]");

    // Many values over the whole range, repeats among them, in both directions.
    std::vector<int32_t> values;
    uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        // A linear congruential step that wraps modulo 2^32 gives values spread over the whole
        // int32 range. Every seventh value is cut to 0..99, so repeats are sure to occur.
        x = x * 1103515245u + 12345u;
        values.push_back(static_cast<int32_t>(i % 7 == 0 ? x % 100 : x));
    }
    for (const bool reverse : {false, true}) {
        Cell* many = block::push_new(5000);
        for (int32_t v : values) {
            const Cell c = integer(v);
            block::append_copy(many, &c);
        }
        sort(many, {.reverse = reverse});
        std::vector<int32_t> expected = values;
        std::sort(expected.begin(), expected.end());
        if (reverse) std::reverse(expected.begin(), expected.end());
        for (uint32_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(static_cast<int32_t>(block::cell_at(many, i)->w2), expected[i]) << i;
    }
}

TEST_F(BlockSort, SkipCompareAndAll) {
    Cell* two = stack::push(integer(2));
    // With /skip 2, records sort by their first cells. The integer comparator 2 is an offset into
    // each record, so "1 9 2 7 3 8" sorts by 9, 7 and 8.
    EXPECT_EQ(all_of(sort(load("3 a 1 b 2 c"), {.skip = two})), "[1 b 2 c 3 a]");
    Cell* offset = stack::push(integer(2));
    EXPECT_EQ(all_of(sort(load("1 9 2 7 3 8"), {.skip = two, .comparator = offset})),
              "[2 7 3 8 1 9]");
    // /all compares whole records, so (1 1) comes before (1 2).
    EXPECT_EQ(all_of(sort(load("1 2 1 1"), {.skip = two, .all = true})), "[1 1 1 2]");

    Cell* four = stack::push(integer(4));
    // A skip of 4 does not divide the 6 cells. An offset of 3 exceeds the skip of 2. /all without
    // /skip, an offset without /skip, and an offset together with /all are each bad refinements,
    // and a string as comparator is rejected too.
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { sort(load("1 2 3 4 5 6"), {.skip = four}); }));
    Cell* three = stack::push(integer(3));
    EXPECT_TRUE(raises(error::script::out_of_range,
                       [&] { sort(load("1 2 3 4"), {.skip = two, .comparator = three}); }));
    EXPECT_TRUE(raises(error::script::bad_refines, [&] { sort(load("1 2"), {.all = true}); }));
    EXPECT_TRUE(
        raises(error::script::bad_refines, [&] { sort(load("1 2"), {.comparator = offset}); }));
    EXPECT_TRUE(raises(error::script::bad_refines, [&] {
        sort(load("1 2"), {.skip = two, .comparator = offset, .all = true});
    }));
    Cell* text = push_string("x");
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { sort(load("1 2"), {.comparator = text}); }));
}

TEST_F(BlockSort, PartAndStable) {
    Cell* b = load("4 3 2 1");
    // /part 2 sorts only the first two cells.
    sort(b, {.part = stack::push(integer(2))});
    EXPECT_EQ(all_of(b), "[3 4 2 1]");
    Cell* at = push_at(b, 3);
    // A negative /part sorts the cells before the index. From 3 those are cells 1 and 2, holding 4
    // and 2, and `at` is moved back to 1.
    sort(at, {.part = stack::push(integer(-2))});
    EXPECT_EQ(all_of(b), "[3 2 4 1]");
    EXPECT_EQ(at->w1, 1u); // left at the first sorted cell
    Cell* before = push_at(b, 1);
    sort(before, {.part = stack::push(integer(-5))});
    EXPECT_EQ(before->w1, 0u); // nothing before the head: nothing sorted
    EXPECT_EQ(all_of(b), "[3 2 4 1]");

    // Equal keys keep their order with /stable.
    Cell* two = stack::push(integer(2));
    Cell* records = load("1 a 0 b 1 c 0 d 1 e 0 f");
    sort(records, {.skip = two, .stable = true});
    // With /stable, records with equal keys keep their input order, in both directions.
    EXPECT_EQ(all_of(records), "[0 b 0 d 0 f 1 a 1 c 1 e]");
    Cell* reversed = load("1 a 0 b 1 c 0 d");
    sort(reversed, {.skip = two, .reverse = true, .stable = true});
    EXPECT_EQ(all_of(reversed), "[1 a 1 c 0 b 0 d]");
}

TEST_F(BlockSort, UserComparator) {
    Cell* f = function();
    // In lesser mode the answer is true when the first argument is smaller, so the sort ascends.
    EXPECT_EQ(all_of(sort(load("3 1 2 5 4"), {.comparator = f})), "[1 2 3 4 5]");
    EXPECT_EQ(all_of(sort(load("3 1 2 5 4"), {.comparator = f, .reverse = true})), "[5 4 3 2 1]");
    EXPECT_EQ(all_of(sort(load("3 1 2 5 4"), {.comparator = f, .stable = true})), "[1 2 3 4 5]");
    // A positive answer puts the comparator's first argument first.
    mode() = Mode::difference;
    EXPECT_EQ(all_of(sort(load("3 1 2"), {.comparator = f})), "[3 2 1]");
    // Whole records arrive as blocks of one record each.
    mode() = Mode::records;
    Cell* two = stack::push(integer(2));
    // Records mode with /all gets each two-cell record as a block and orders by its second cell:
    // 3, 1 and 2 give b, c, a.
    EXPECT_EQ(all_of(sort(load("a 3 b 1 c 2"), {.skip = two, .comparator = f, .all = true})),
              "[b 1 c 2 a 3]");
    EXPECT_EQ(frame_errors(), 0);

    Cell* three_args = stack::push(Cell{kTypeFunction, 0, load("a b c")->w2, 0});
    // A spec with three arguments is rejected before any call is made.
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { sort(load("1 2"), {.comparator = three_args}); }));
}

TEST_F(BlockSort, ComparatorAnswers) {
    Cell f{kTypeFloat, 0, 0, 0};
    auto with = [&](double d) {
        std::memcpy(&f.w2, &d, sizeof d);
        return block::comparator_answer(&f);
    };
    // true gives 1 and false gives -1. An integer answers as itself, a float by its sign with 0.0
    // giving 0, none gives -1, and any other value, such as a datatype, gives 1.
    EXPECT_EQ(block::comparator_answer(&logic::true_value), 1);
    EXPECT_EQ(block::comparator_answer(&logic::false_value), -1);
    Cell i = integer(-7);
    EXPECT_EQ(block::comparator_answer(&i), -7);
    EXPECT_EQ(with(0.5), 1);
    EXPECT_EQ(with(-0.5), -1);
    EXPECT_EQ(with(0.0), 0);
    EXPECT_EQ(block::comparator_answer(&none::value), -1);
    Cell d = datatype_value(kTypeBlock);
    EXPECT_EQ(block::comparator_answer(&d), 1);
}

TEST_F(BlockSort, AComparatorThatChangesTheSeriesIsStopped) {
    Cell* f = function();
    for (bool stable : {false, true}) {
        Cell* b = load("3 1 2 5 4 9 8");
        sorted() = b;
        mode() = Mode::grow;
        Cell* top = stack::top;
        // Both the unstable and the stable path stop with protected_ at the first append. The
        // stack comes back to its height before the call, and no collector pin is left behind.
        EXPECT_TRUE(raises(error::script::protected_,
                           [&] { sort(b, {.comparator = f, .stable = stable}); }));
        EXPECT_EQ(stack::top, top);
        EXPECT_EQ(all_of(b), "[3 1 2 5 4 9 8 0]"); // one append, then the sort stopped
        EXPECT_EQ(collector::state.pins, 0u);
    }
    Cell* top = stack::top;

    mode() = Mode::error;
    Cell* c = load("3 1 2");
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { sort(c, {.comparator = f}); }));
    // The stack is one above `top` only because load pushed c. The sort itself left nothing behind
    // after the error.
    EXPECT_EQ(stack::top, top + 1);
    EXPECT_EQ(collector::state.pins, 0u);
}

TEST_F(BlockSort, WithoutAnEvaluatorAFunctionCannotBeCalled) {
    test_services::install_entry(&datatype_services::Services::call_function, nullptr);
    Cell* f = function();
    // With no call_function entry installed, calling the comparator raises not_done.
    EXPECT_TRUE(raises(error::internal::not_done, [&] { sort(load("2 1"), {.comparator = f}); }));
}

} // namespace
