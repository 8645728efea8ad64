/*
 * Exercises the map datatype through the fixture's helpers. A map is built on the data stack from
 * a block of alternating keys and values, then filled with set and read back with selected. Each
 * test checks the molded form, the live count, comparisons, copies, reflection or foreach
 * stepping. SetUp registers the binary, map and hash actions and installs map::key_prepare as the
 * service that prepares map keys before any map is made. Values built off the stack are kept in
 * GcRoot wherever an allocation could move them. The later tests force collections between puts to
 * check that stored keys stay findable.
 */
#include <deque>
#include <gtest/gtest.h>
#include <string_view>

#include "compound-fixture.h"
#include "datatypes/binary.h"
#include "datatypes/hash.h"
#include "datatypes/map.h"
#include "runtime-core/collector.h"
#include "runtime-core/error-ids.h"

namespace {

// The map functions take cell pointers, so each helper pushes its arguments onto the data stack
// before calling them. Only str pops what it pushed; the cells pushed by the other helpers stay on
// the stack for the rest of the test.
class Map : public CompoundTest {
protected:
    // The base setup runs first. The services table's prepare_map_key entry is then pointed at
    // map::key_prepare, after the actions are registered and before the hash actions are.
    void SetUp() override {
        CompoundTest::SetUp();
        binary::register_actions();
        map::register_actions();
        test_services::install_entry(&core_services::Services::prepare_map_key, map::key_prepare);
        hash_::register_actions();
    }
    // Makes a string with room for 16 units, appends the text, copies the cell out and pops its
    // stack slot. The returned cell is no longer on the stack, so tests that allocate again before
    // using it wrap it in a GcRoot.
    static Cell str(const char* text) {
        Cell* s = string::make_at(stack::push_cell(), 16);
        string::concatenate_cstring(s, text);
        const Cell made = *s;
        stack::pop(1);
        return made;
    }
    // A map made from a block of values, on the data stack.
    static Cell* map_of(std::initializer_list<Cell> cells) {
        // The block is held in a GcRoot while map::make allocates, so spec still names a live
        // series when make reads it.
        GcRoot spec(block(cells));
        Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeMap, 0, 0});
        return map::make(prototype, &spec.cell(), kTypeMap);
    }
    // Returns the molded form of the selected value, so an absent key reads back as "none". A true
    // case_ makes the lookup case-sensitive.
    static std::string selected(Cell* m, const Cell& key, bool case_ = false) {
        Cell* k = stack::push(key);
        const Cell* v = map::select(m, k, {.case_ = case_});
        return formed(*v, true);
    }
    // With case_ true, a key that differs only in case from a stored one is added as a new key
    // rather than replacing it, as KeysIgnoreCaseUnlessAsked shows.
    static void set(Cell* m, const Cell& key, const Cell& value, bool case_ = false) {
        Cell* k = stack::push(key);
        Cell* v = stack::push(value);
        map::put(m, k, v, case_);
    }
    // Counts the cells in the map's buffer, which w2 names. Removed pairs are counted as well,
    // which is how RemovedPairsRevive can tell that a revived pair took no new room.
    static uint32_t stored_cells(const Cell* m) { return memory::buffer(m->w2)->length(); }
};

// Word keys given to map_of mold as set-words (a: 1), while map::find hands back a plain word.
// Passing true to formed gives the bracketed, indented mold.
TEST_F(Map, WordKeysAreSetWordsAndFoundAsWords) {
    Cell* m = map_of(
        {unbound(kTypeWord, sym("a")), int_value(1), unbound(kTypeWord, sym("b")), int_value(2)});
    EXPECT_EQ(formed(*m, true), "#[\n    a: 1\n    b: 2\n]");
    Cell a = unbound(kTypeWord, sym("a"));
    const Cell found = *map::find(m, &a, {});
    EXPECT_EQ(cell::type(&found), kTypeWord);
    EXPECT_EQ(formed(found), "a");
    // Any word type finds the key; the stored one stays a set-word.
    EXPECT_EQ(selected(m, unbound(kTypeGetWord, sym("b"))), "2");
    EXPECT_EQ(selected(m, unbound(kTypeWord, sym("A"))), "1");
    // Formed without the mold flag, the map prints bare pairs separated by newlines, with no #[ ]
    // around them.
    EXPECT_EQ(formed(*m), "a: 1\nb: 2");
    Cell* prototype = stack::push_cell();
    // Molds into a new string made in the pushed cell, then reads it back through prototype. The
    // flat option puts every pair on one line.
    map::mold(m, string::make_at(prototype, 16), {.flat = true}, 1000, 0);
    EXPECT_EQ(ascii(*prototype), "#[a: 1 b: 2]");
    // An empty map molds as #[] with no newline, even in the non-flat form.
    EXPECT_EQ(formed(*map_of({}), true), "#[]");
}

// Default puts and selects fold case, so "key" replaces the value stored under "Key" and the count
// stays 1. The stored key text stays "Key". A case-sensitive put of "key" then adds a second
// entry, leaving "Key" mapped to 2 and "key" mapped to 3.
TEST_F(Map, KeysIgnoreCaseUnlessAsked) {
    Cell* m = map_of({});
    set(m, str("Key"), int_value(1));
    set(m, str("key"), int_value(2));
    EXPECT_EQ(map::live_count(m), 1u);
    EXPECT_EQ(selected(m, str("KEY")), "2");
    set(m, str("key"), int_value(3), true);
    EXPECT_EQ(map::live_count(m), 2u);
    EXPECT_EQ(selected(m, str("Key"), true), "2");
    EXPECT_EQ(selected(m, str("key"), true), "3");
    EXPECT_EQ(selected(m, str("nope")), "none");
}

// The key's own series is appended to after the put. The map still answers for "abc" and not for
// the changed "abcX", so put stored a copy of the text rather than the series itself.
TEST_F(Map, SeriesKeysAreCopied) {
    Cell* m = map_of({});
    GcRoot key(str("abc"));
    set(m, key.cell(), int_value(1));
    Cell x{kTypeChar, 0, 'X', 0};
    string::append_char(memory::buffer(key.cell().w2), 'X');
    (void)x;
    EXPECT_EQ(selected(m, str("abc")), "1");
    EXPECT_EQ(selected(m, key.cell()), "none");
}

// After b is removed, the length drops to 1 and the mold omits it. Putting b again reuses its old
// slot: the buffer's cell count is unchanged, and b molds after a in its former position.
TEST_F(Map, RemovedPairsRevive) {
    Cell* m = map_of(
        {unbound(kTypeWord, sym("a")), int_value(1), unbound(kTypeWord, sym("b")), int_value(2)});
    Cell b = unbound(kTypeWord, sym("b"));
    map::remove(m, nullptr, &b);
    EXPECT_EQ(map::length_q(m), 1);
    EXPECT_EQ(selected(m, b), "none");
    EXPECT_EQ(formed(*m, true), "#[\n    a: 1\n]");
    const uint32_t cells = stored_cells(m);
    set(m, b, int_value(5));
    EXPECT_EQ(stored_cells(m), cells); // revived in place
    EXPECT_EQ(map::length_q(m), 2);
    EXPECT_EQ(formed(*m, true), "#[\n    a: 1\n    b: 5\n]");
    // A remove with no key given raises missing_arg rather than removing anything.
    EXPECT_TRUE(raises(error::script::missing_arg, [&] { map::remove(m, nullptr, nullptr); }));
    // clear empties the map, so its length is 0 and b no longer selects.
    map::clear(m);
    EXPECT_EQ(map::length_q(m), 0);
    EXPECT_EQ(selected(m, b), "none");
}

// make takes a number as a size: 0 and 3.0 both give empty maps. A negative size raises
// out_of_range, and 2000000000 cannot be allocated and raises no_memory. to with an integer raises
// bad_to_arg, and a spec block of odd length raises invalid_arg.
TEST_F(Map, MakeAndTo) {
    auto make = [](const Cell& spec) {
        Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeMap, 0, 0});
        Cell* s = stack::push(spec);
        return map::make(prototype, s, kTypeMap);
    };
    EXPECT_EQ(map::live_count(make(int_value(0))), 0u);
    EXPECT_EQ(map::live_count(make(float_value(3.0))), 0u);
    EXPECT_TRUE(raises(error::script::out_of_range, [&] { make(int_value(-1)); }));
    EXPECT_TRUE(raises(error::internal::no_memory, [&] { make(int_value(2000000000)); }));
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] {
        Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeMap, 0, 0});
        Cell* s = stack::push(int_value(10));
        map::to(prototype, s, kTypeMap);
    }));
    GcRoot odd(block({int_value(1)}));
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { make(odd.cell()); }));
    // Of a repeated key the last pair stays, at its place.
    Cell* m = map_of(
        {int_value(1), int_value(10), int_value(2), int_value(20), int_value(1), int_value(30)});
    EXPECT_EQ(formed(*m, true), "#[\n    2 20\n    1 30\n]");
    GcRoot inner(block({}));
    // Neither a block nor a none value is accepted as a key, whether it is put directly or given
    // in the spec; both raise invalid_path.
    Cell* n = map_of({});
    EXPECT_TRUE(raises(error::script::invalid_path, [&] { set(n, inner.cell(), int_value(1)); }));
    EXPECT_TRUE(raises(error::script::invalid_path, [&] {
        map_of({Cell{kTypeNone, 0, 0, 0}, int_value(1)});
    }));
}

// Puts eleven keys of different types with the values 0 to 10, then selects each one back by its
// own cell. The types are integer, float, char, refinement, issue, pair, tuple, 2D point, 3D
// point, percent and binary.
TEST_F(Map, KeysOfEveryKind) {
    Cell* m = map_of({});
    GcRoot bin(*binary::load(reinterpret_cast<const uint8_t*>("\x01\x02"), 2));
    Cell pct;
    percent::make_at(&pct, 0.5);
    // Each key sits in its own root: setting and selecting allocate, and an evacuating cycle
    // would otherwise leave the binary key with a stale node.
    std::deque<GcRoot> keys;
    // A std::deque keeps each GcRoot at a fixed address as more are added, whereas a vector may
    // move its elements when it grows.
    for (const Cell& k : {int_value(7), float_value(1.5), Cell{kTypeChar, 0, 'c', 0},
                          unbound(kTypeRefinement, sym("ref")), Cell{kTypeIssue, 0, sym("iss"), 0},
                          pair_value(1, 2), tuple_value({1, 2, 3}), point_value(1, 2),
                          point_value(1, 2, 3), pct, bin.cell()})
        keys.emplace_back(k);
    int32_t n = 0;
    for (GcRoot& k : keys) set(m, k.cell(), int_value(n++));
    EXPECT_EQ(map::live_count(m), keys.size());
    n = 0;
    for (GcRoot& k : keys)
        EXPECT_EQ(selected(m, k.cell()), std::to_string(n++)) << formed(k.cell(), true);
    // An integer key and a float key of the same number are different keys.
    EXPECT_EQ(selected(m, float_value(7.0)), "none");
}

// equal compares the pairs regardless of insertion order and folds the case of keys. same fails
// even for two equal maps, strict_equal tells "K" from "k", and comparing a map with an integer
// gives kNotComparable rather than false.
TEST_F(Map, EqualityIgnoresOrder) {
    Cell* a = map_of({int_value(1), int_value(10), int_value(2), int_value(20)});
    Cell* b = map_of({int_value(2), int_value(20), int_value(1), int_value(10)});
    Cell* c = map_of({int_value(2), int_value(20), int_value(1), int_value(11)});
    EXPECT_TRUE(actions::compare(a, b, action::op::equal));
    EXPECT_FALSE(actions::compare(a, c, action::op::equal));
    EXPECT_FALSE(actions::compare(a, b, action::op::same));
    GcRoot s(str("K"));
    GcRoot t(str("k"));
    Cell* d = map_of({s.cell(), int_value(1)});
    Cell* e = map_of({t.cell(), int_value(1)});
    EXPECT_TRUE(actions::compare(d, e, action::op::equal));
    EXPECT_FALSE(actions::compare(d, e, action::op::strict_equal));
    Cell one = int_value(1);
    EXPECT_EQ(map::compare(a, &one, action::op::equal), action::kNotComparable);
}

// A map put inside itself molds the inner reference as #[...] and compares equal to itself. A
// shallow copy gets its own buffer (its w2 differs from the original's) holding the one pair,
// while a deep copy of this map raises no_cycle.
TEST_F(Map, SelfContainingMapMoldsAndCopies) {
    Cell* m = map_of({});
    set(m, int_value(1), *m);
    EXPECT_EQ(formed(*m, true), "#[\n    1 #[...]\n]");
    EXPECT_TRUE(actions::compare(m, m, action::op::equal));
    Cell* result = stack::push_cell();
    map::copy(m, result, {});
    EXPECT_NE(result->w2, m->w2);
    EXPECT_EQ(map::live_count(result), 1u);
    EXPECT_TRUE(raises(error::internal::no_cycle, [&] { map::copy(m, result, {.deep = true}); }));
    // A deep copy copies series values; a shallow one shares them.
    Cell* n = map_of({});
    GcRoot text(str("abc"));
    set(n, int_value(1), text.cell());
    Cell* deep = stack::push_cell();
    map::copy(n, deep, {.deep = true});
    Cell one = int_value(1);
    // The value in the deep copy names a different series from the original text; the value in the
    // shallow copy names the same series.
    EXPECT_NE(map::get(deep, &one, false)->w2, text.cell().w2);
    Cell* shallow = stack::push_cell();
    map::copy(n, shallow, {});
    EXPECT_EQ(map::get(shallow, &one, false)->w2, text.cell().w2);
}

// Key a is removed and c is then added after "s". reflect therefore lists only the live keys, in
// stored order: words gives the keys, values gives the values, and body gives both, with word keys
// as set-words. spec raises not_done, and converting the map to a block gives the same result as
// body.
TEST_F(Map, ReflectAndBlockConversion) {
    Cell* m = map_of({unbound(kTypeWord, sym("a")), int_value(1), str("s"), int_value(2)});
    Cell b = unbound(kTypeWord, sym("a"));
    map::remove(m, nullptr, &b);
    set(m, unbound(kTypeWord, sym("c")), int_value(3));
    EXPECT_EQ(formed(*map::reflect(m, static_cast<int32_t>(words::symbol.words)), true),
              "[\"s\" c]");
    EXPECT_EQ(formed(*map::reflect(m, static_cast<int32_t>(words::symbol.values)), true), "[2 3]");
    EXPECT_EQ(formed(*map::reflect(m, static_cast<int32_t>(words::symbol.body)), true),
              "[\n    \"s\" 2\n    c: 3\n]");
    EXPECT_TRUE(raises(error::internal::not_done,
                       [&] { map::reflect(m, static_cast<int32_t>(words::symbol.spec)); }));
    Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeBlock, 0, 0});
    EXPECT_EQ(formed(*block::to(prototype, m, kTypeBlock), true), "[\n    \"s\" 2\n    c: 3\n]");
}

// The pair with key 2 is removed, so stepping goes from a to 3. Position is carried by the caller
// between calls of foreach_next, which returns false once no live pair is left.
TEST_F(Map, ForeachStepsOverLivePairs) {
    Cell* m = map_of({unbound(kTypeWord, sym("a")), int_value(1), int_value(2), int_value(20),
                      int_value(3), int_value(30)});
    Cell two = int_value(2);
    map::remove(m, nullptr, &two);
    GcRoot k(global_word("k")), v(global_word("v")), w(global_word("w"));
    auto value_of = [](GcRoot& word) { return formed(*get_word::get_value(&word.cell()), true); };
    GcRoot pairs(block({k.cell(), v.cell()}));
    uint32_t position = 0;
    ASSERT_TRUE(map::foreach_next(&pairs.cell(), m, position));
    EXPECT_EQ(value_of(k), "a"); // a set-word key comes as a word
    EXPECT_EQ(value_of(v), "1");
    ASSERT_TRUE(map::foreach_next(&pairs.cell(), m, position)); // the removed pair is skipped
    EXPECT_EQ(value_of(k), "3");
    EXPECT_EQ(value_of(v), "30");
    EXPECT_FALSE(map::foreach_next(&pairs.cell(), m, position));
    // Three words: the third takes the next key, and its pair is used up.
    GcRoot three(block({k.cell(), v.cell(), w.cell()}));
    position = 0;
    ASSERT_TRUE(map::foreach_next(&three.cell(), m, position));
    EXPECT_EQ(value_of(w), "3");
    EXPECT_FALSE(map::foreach_next(&three.cell(), m, position));
    // A block holding something other than words raises invalid_arg.
    GcRoot bad(block({int_value(1)}));
    position = 0;
    EXPECT_TRUE(
        raises(error::script::invalid_arg, [&] { map::foreach_next(&bad.cell(), m, position); }));
}

// Text keys of each unit width, type and index, put while the table grows and collections
// run: each is found by an equal text of another case, width or index, and only under its
// own type; strict puts and selects tell case apart.
TEST_F(Map, TextKeysAreFoundByEqualTextOfAnyWidth) {
    auto text = [](uint8_t type, std::u32string_view chars, uint32_t index = 0) {
        Cell* s = string::make_at(stack::push_cell(), 16);
        string::append_chars(s, reinterpret_cast<const uint32_t*>(chars.data()),
                             static_cast<uint32_t>(chars.size()));
        Cell made = *s;
        stack::pop(1);
        cell::set_type(&made, type);
        made.w1 = index;
        return made;
    };
    // Each case a key and an equal text in another case, width or index, held where
    // collections keep them current.
    struct Text {
        uint8_t type;
        std::u32string_view chars;
        uint32_t index = 0;
    };
    std::deque<GcRoot> held;
    for (const Text& t : std::initializer_list<Text>{{kTypeString, U"Key"},
                                                     {kTypeString, U"kEY"},
                                                     {kTypeFile, U"Key"},
                                                     {kTypeFile, U"KEY"},
                                                     {kTypeString, U"\u00E9abc", 1},
                                                     {kTypeString, U"ABC"},
                                                     {kTypeString, U"\u00C9T\u00C9"},
                                                     {kTypeString, U"\u00E9t\u00E9"},
                                                     {kTypeTag, U"\U0001F600x"},
                                                     {kTypeTag, U"\U0001F600X"},
                                                     {kTypeString, U""},
                                                     {kTypeString, U"xy", 2}})
        held.emplace_back(text(t.type, t.chars, t.index));
    // The entries come in pairs, a key followed by its equal counterpart. Twelve entries give six
    // cases, and key(n) and other(n) index them.
    const size_t cases = held.size() / 2;
    auto key = [&](size_t n) { return held[2 * n].cell(); };
    auto other = [&](size_t n) { return held[2 * n + 1].cell(); };
    Cell* m = map_of({});
    // The map cell is rooted as well, because the loop's collections may move it. All access below
    // goes through map_held.
    GcRoot map_held(*m);
    // Each case puts its key with the value n, then 60 filler strings with the value -1, then
    // collects. Six keys plus 360 fillers give the 6 × 61 live count checked below.
    for (size_t n = 0; n < cases; ++n) {
        set(&map_held.cell(), key(n), int_value(static_cast<int32_t>(n)));
        // Other keys grow the table and make garbage between the puts.
        for (int32_t i = 0; i < 60; ++i)
            set(&map_held.cell(), str(("f" + std::to_string(n) + "-" + std::to_string(i)).c_str()),
                int_value(-1));
        collector::collect();
    }
    EXPECT_EQ(map::live_count(&map_held.cell()), cases * 61);
    for (size_t n = 0; n < cases; ++n) {
        const std::string want = std::to_string(n);
        EXPECT_EQ(selected(&map_held.cell(), key(n)), want) << n;
        EXPECT_EQ(selected(&map_held.cell(), other(n)), want) << n;
        // The same text under a type no key has is another key.
        Cell retyped = other(n);
        cell::set_type(&retyped, kTypeUrl);
        EXPECT_EQ(selected(&map_held.cell(), retyped), "none") << n;
    }
    // A put of an equal key replaces the value in place; a strict put of another case adds
    // a key, which strict selects then tell apart.
    set(&map_held.cell(), other(0), int_value(10));
    EXPECT_EQ(map::live_count(&map_held.cell()), cases * 61);
    EXPECT_EQ(selected(&map_held.cell(), key(0)), "10");
    EXPECT_EQ(selected(&map_held.cell(), key(1)), "1"); // the file! key of the same text
    set(&map_held.cell(), other(3), int_value(30), true);
    EXPECT_EQ(map::live_count(&map_held.cell()), cases * 61 + 1);
    EXPECT_EQ(selected(&map_held.cell(), key(3), true), "3");
    EXPECT_EQ(selected(&map_held.cell(), other(3), true), "30");
}

// Puts 200 keys made from decimal strings, collecting every 50 puts and once more at the end.
// Every seventh key is then selected, and the count shows that no pair was lost or doubled.
TEST_F(Map, SurvivesCollectionsBetweenOperations) {
    Cell* m = map_of({});
    for (int32_t i = 0; i < 200; ++i) {
        set(m, str(std::to_string(i).c_str()), int_value(i));
        if (i % 50 == 0) collector::collect();
    }
    collector::collect();
    for (int32_t i = 0; i < 200; i += 7)
        EXPECT_EQ(selected(m, str(std::to_string(i).c_str())), std::to_string(i));
    EXPECT_EQ(map::live_count(m), 200u);
}

} // namespace
