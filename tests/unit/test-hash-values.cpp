// hash!: the datatype (the hash functions have test-hash.cpp).
#include <gtest/gtest.h>

#include "compound-fixture.h"
#include "datatypes/hash.h"
#include "datatypes/map.h"
#include "runtime-core/collector.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/hashtable.h"

namespace {

// Tests for the hash! datatype built on its hash table. The fixture registers the hash! actions
// after the base set-up. It builds values through hash_::make from a hash! datatype prototype and
// a spec, both pushed on the stack. expect_indexed checks that the table finds every cell of the
// block by strict comparison (code 2). The tests cover making, molding and selecting, then trim
// and sort, copies, a hash that holds itself, and a table that lives through collections.
class HashValues : public CompoundTest {
protected:
    void SetUp() override {
        CompoundTest::SetUp();
        hash_::register_actions();
    }
    // The spec is either a size, as with int_value(0) making an empty hash, or a block whose cells
    // become the contents.
    static Cell* made(const Cell& spec) {
        Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeHash, 0, 0});
        Cell* s = stack::push(spec);
        return hash_::make(prototype, s, kTypeHash);
    }
    static std::string selected(Cell* h, const Cell& key) {
        Cell* k = stack::push(key);
        // Passing true asks for the molded form; the tests show it gives "make hash! [...]" where
        // the plain form gives "a 1 b 2".
        return formed(*block::select(h, k, {}), true);
    }
    // The table finds every cell from the head at its own place.
    static void expect_indexed(const Cell* h) {
        ASSERT_NE(h->w3, 0u);
        const uint32_t n = memory::buffer(h->w2)->length();
        for (uint32_t i = 0; i < n; ++i) {
            const Cell key = *block::cell_at(h, i);
            // The table may answer with an earlier cell that is strictly equal, so the check
            // compares keys rather than asking that at equal i.
            const int32_t at = hashtable::find_all(h->w3, key, {.code = 2});
            ASSERT_GE(at, 0) << i;
            EXPECT_TRUE(
                hashtable::keys_equal(*block::cell_at(h, static_cast<uint32_t>(at)), key, 2))
                << i;
        }
    }
};

TEST_F(HashValues, MakeMoldAndSelect) {
    Cell* empty = made(int_value(0));
    EXPECT_EQ(cell::type(empty), kTypeHash);
    EXPECT_NE(empty->w3, 0u);
    EXPECT_EQ(formed(*empty, true), "make hash! []");
    GcRoot spec(block(
        {unbound(kTypeWord, sym("a")), int_value(1), unbound(kTypeWord, sym("b")), int_value(2)}));
    Cell* h = made(spec.cell());
    EXPECT_EQ(formed(*h, true), "make hash! [a 1 b 2]");
    EXPECT_EQ(formed(*h), "a 1 b 2");
    EXPECT_EQ(selected(h, unbound(kTypeWord, sym("b"))), "2");
    expect_indexed(h);
    // to hash! of another value makes a block of it first.
    Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeHash, 0, 0});
    Cell* one = stack::push(int_value(5));
    Cell* single = hash_::to(prototype, one, kTypeHash);
    EXPECT_EQ(formed(*single, true), "make hash! [5]");
    expect_indexed(single);
}

TEST_F(HashValues, SortAndTrimReindex) {
    GcRoot spec(block({int_value(3), int_value(30), int_value(1), int_value(10),
                       Cell{kTypeNone, 0, 0, 0}, int_value(2), int_value(20)}));
    Cell* h = made(spec.cell());
    // trim drops the none! cell, so the block is 3 30 1 10 2 20.
    hash_::trim(h, {});
    EXPECT_EQ(formed(*h, true), "make hash! [3 30 1 10 2 20]");
    expect_indexed(h);
    Cell two = int_value(2);
    // A skip of 2 sorts two-cell records by their first cell: 3 30 1 10 2 20 becomes 1 10 2 20 3
    // 30.
    hash_::sort(h, {.skip = &two});
    EXPECT_EQ(formed(*h, true), "make hash! [1 10 2 20 3 30]");
    expect_indexed(h);
    EXPECT_EQ(selected(h, int_value(2)), "20");
}

TEST_F(HashValues, CopiesGetTheirOwnTables) {
    GcRoot spec(block({int_value(1), int_value(10), int_value(2), int_value(20)}));
    Cell* h = made(spec.cell());
    Cell* whole = stack::push_cell();
    hash_::copy(h, whole, {});
    EXPECT_NE(whole->w3, h->w3);
    expect_indexed(whole);
    Cell from_second = *h;
    // Index 1 makes the copy start at the second cell, giving 10 2 20, and its table indexes from
    // that head.
    from_second.w1 = 1;
    Cell* tail = stack::push_cell();
    Cell* source = stack::push(from_second);
    hash_::copy(source, tail, {});
    EXPECT_EQ(formed(*tail, true), "make hash! [10 2 20]");
    expect_indexed(tail);
    EXPECT_EQ(selected(tail, int_value(2)), "20");
}

TEST_F(HashValues, SelfContainingHashMoldsAndCopies) {
    Cell* h = made(int_value(2));
    Cell* self = stack::push(*h);
    block::insert(h, self, {.only = true, .append = true});
    EXPECT_EQ(formed(*h, true), "make hash! [[...]]");
    Cell* result = stack::push_cell();
    // Molding cuts the cycle short with [...], but a deep copy raises no_cycle.
    EXPECT_TRUE(raises(error::internal::no_cycle, [&] { hash_::copy(h, result, {.deep = true}); }));
}

TEST_F(HashValues, TableFollowsCollections) {
    Cell* h = made(int_value(4));
    for (int32_t i = 0; i < 100; ++i) {
        GcRoot inner(block({int_value(i)})); // node-keyed values
        Cell* v = stack::push(inner.cell());
        block::insert(h, v, {.only = true, .append = true});
        stack::pop(1);
        Cell* n = stack::push(int_value(i));
        block::insert(h, n, {.append = true});
        stack::pop(1);
        // Collects at i of 0, 25, 50 and 75, while node-keyed block values are being added.
        if (i % 25 == 0) collector::collect();
    }
    collector::collect();
    expect_indexed(h);
    // The cells run [0] 0 [1] 1 and so on, so the integer 42 sits at index 85 and select gives the
    // next cell, [43].
    EXPECT_EQ(selected(h, int_value(42)), "[43]");
}

} // namespace
