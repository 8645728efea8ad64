/*
 * Checks the memory manager's allocation rules through the MemoryTest fixture and the global
 * record. Buffer capacities round up to multiples of 16, the first series frame holds 1 MB and
 * later ones 2 MB, and buffers past a threshold go into their own big frames. Nodes come from node
 * frames that a collection releases once they are empty. Expansion and copying are checked for
 * keeping the node, content and flags, including under torture mode. Platform failures reach an
 * installed memory_fault hook as Fault values or end the process, and start-up order is checked in
 * a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/init.h"
#include "datatypes/symbol.h"
#include "memory-fixture.h"
#include "runtime-core/heap.h"
#include "runtime-core/throw.h"

using memory::Buffer;
using memory::record;

namespace {

// Carries the fault out of throwing_hook, so a test can catch it as an exception and read which
// Fault was raised.
struct FaultSeen {
    memory::Fault fault;
};

void throwing_hook(memory::Fault fault) {
    throw FaultSeen{fault};
}

// Walks the frame list from record.first_series_frame and reports whether p lies in some frame's
// data range, with the end excluded.
bool in_a_series_frame(const void* p) {
    for (memory::SeriesFrame* f = record.first_series_frame; f; f = f->next)
        if (p >= f->data() && p < f->end) return true;
    return false;
}

} // namespace

// Byte counts, and count × unit products, round up to the next multiple of 16, with 0 still giving
// 16. For example, 9 units of 2 is 18 bytes, rounded to 32, while 3 units of 16 is exactly 48. A
// new buffer starts empty, and its flags hold the unit together with in-use and new.
TEST_F(MemoryTest, CapacitiesAreWholeSixteenBytes) {
    struct Case {
        uint32_t asked, unit, size;
    } cases[] = {{0, 1, 16}, {1, 1, 16}, {16, 1, 16}, {17, 1, 32}, {3, 2, 16},
                 {9, 2, 32}, {5, 4, 32}, {1, 16, 16}, {3, 16, 48}};
    for (const Case& c : cases) {
        uint32_t node =
            c.unit == 1 ? memory::alloc_bytes(c.asked) : memory::alloc_series(c.asked, c.unit, 0);
        Buffer* b = memory::buffer(node);
        EXPECT_EQ(b->size, c.size) << c.asked << " x " << c.unit;
        EXPECT_EQ(b->flags, c.unit | memory::kFlagInUse | memory::kFlagNew);
        EXPECT_EQ(b->node, node);
        EXPECT_EQ(b->head, 0u);
        EXPECT_EQ(b->tail, 0u);
    }
}

// Zero units still give one 16-byte block, which is 16, 8 or 4 units for unit sizes 1, 2 and 4.
TEST_F(MemoryTest, AllocUnitsOfZeroGiveSixteenBytesWorth) {
    struct Case {
        uint32_t unit, units;
    } cases[] = {{1, 16}, {2, 8}, {4, 4}};
    for (const Case& c : cases) {
        Buffer* b = memory::buffer(memory::alloc_units(0, c.unit));
        EXPECT_EQ(b->size, 16u);
        EXPECT_EQ(b->size / c.unit, c.units);
        EXPECT_EQ(b->unit(), c.unit);
    }
}

// A request of 2097120 bytes still fits a series frame. One byte more goes into a big frame: its
// size is rounded up to 2097136, the next multiple of 16, and the frame's size is that plus
// kBufferOverhead.
TEST_F(MemoryTest, BigFramesStartAboveTwoMegabytesLessTheOverhead) {
    GcRoot fits(memory::alloc_bytes(2097120));
    Buffer* b = memory::buffer(fits.node());
    EXPECT_EQ(b->size, 2097120u);
    EXPECT_FALSE(b->flags & memory::kFlagBig);
    EXPECT_TRUE(in_a_series_frame(b));
    EXPECT_EQ(record.first_big_frame, nullptr);

    GcRoot big(memory::alloc_bytes(2097121));
    b = memory::buffer(big.node());
    EXPECT_EQ(b->size, 2097136u);
    EXPECT_TRUE(b->flags & memory::kFlagBig);
    ASSERT_NE(record.first_big_frame, nullptr);
    EXPECT_EQ(record.first_big_frame->buffer(), b);
    EXPECT_EQ(record.first_big_frame->size, 2097136u + memory::kBufferOverhead);
}

// An offset of -1 puts both head and tail at half the capacity in bytes. For example, 33 bytes
// round to 48, giving head 24, and 100 × 16 gives 1600, giving head 800. A positive offset sets
// head directly and leaves kFlagMiddle clear.
TEST_F(MemoryTest, OffsetMinusOnePutsTheHeadInTheMiddle) {
    struct Case {
        uint32_t count, unit, head;
    } cases[] = {{10, 1, 8}, {100, 16, 800}, {33, 1, 24}};
    for (const Case& c : cases) {
        Buffer* b = memory::buffer(memory::alloc_series(c.count, c.unit, -1));
        EXPECT_EQ(b->head, c.head);
        EXPECT_EQ(b->tail, c.head);
        EXPECT_TRUE(b->flags & memory::kFlagMiddle);
    }
    Buffer* plain = memory::buffer(memory::alloc_series(10, 1, 4));
    EXPECT_EQ(plain->head, 4u);
    EXPECT_FALSE(plain->flags & memory::kFlagMiddle);
}

// Torture and collection are switched off so that nothing moves or is reclaimed while the frames
// are filled. Forty buffers of 30000 bytes make 1200000 bytes, more than the first frame's
// 1048576, so exactly one more frame opens, with 2 MB of data. A frame's size field exceeds its
// data length by 20.
TEST_F(MemoryTest, FirstFrameHasOneMegabyteLaterOnesTwo) {
    record.torture = false;
    collector::state.enabled = 0;
    ASSERT_EQ(series_frame_count(), 1);
    EXPECT_EQ(record.first_series_frame->end - record.first_series_frame->data(), 1048576);
    EXPECT_EQ(record.first_series_frame->size, 1048576u + 20);
    // Fill the first frame; the next buffer opens a second frame.
    for (int i = 0; i < 40; ++i) memory::alloc_bytes(30000);
    ASSERT_EQ(series_frame_count(), 2);
    for (memory::SeriesFrame* f = record.first_series_frame; f; f = f->next) {
        if (f != record.active_series_frame) {
            EXPECT_EQ(f->end - f->data(), 1048576);
        }
    }
    EXPECT_EQ(record.active_series_frame->end - record.active_series_frame->data(), 2097152);
}

TEST_F(MemoryTest, ABufferAsLargeAsTheNextFrameMakesItTheMaximum) {
    // No series frame yet: the next one would have 1 MB, too little for this buffer.
    memory::release_all();
    memory::init();
    record.torture = false;
    memory::new_node_frame(memory::kNodesPerFrame);
    // The 1500000 bytes asked for exceed the 1 MB a first frame would give, so the frame opened
    // has 2 MB.
    Buffer* b = memory::buffer(memory::alloc_bytes(1500000));
    ASSERT_EQ(series_frame_count(), 1);
    EXPECT_EQ(record.first_series_frame->end - record.first_series_frame->data(), 2097152);
    EXPECT_TRUE(in_a_series_frame(b));
}

// A target of 0 doubles the capacity from 32 to 64. The used bytes move to head 0, the node now
// names the new buffer, and the old buffer loses both its node and its in-use flag.
TEST_F(MemoryTest, ExpandingWithZeroDoublesAndRetiresTheOldBuffer) {
    NoCollectScope still; // the old buffer stays where it is, so the test can look at it
    uint32_t node = memory::alloc_series(32, 1, 8);
    Buffer* old = memory::buffer(node);
    std::memcpy(old->at_head(), "abc", 3);
    old->tail = old->head + 3;
    old->flags |= 0x40000; // a bit of the series' users travels along
    Buffer* b = memory::expand_series_to(old, 0);
    EXPECT_EQ(memory::buffer(node), b);
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(b->head, 0u);
    EXPECT_EQ(b->tail, 3u);
    EXPECT_EQ(std::memcmp(b->data(), "abc", 3), 0);
    EXPECT_EQ(b->node, node);
    EXPECT_EQ(b->flags, 1u | memory::kFlagInUse | memory::kFlagNew | 0x40000);
    EXPECT_EQ(old->node, 0u);
    EXPECT_FALSE(old->flags & memory::kFlagInUse);
}

// The buffer is fetched through the node again for each append, because growing the block can
// replace its buffer.
TEST_F(MemoryTest, ABlockMadeWithNoRoomGrowsOnItsFirstAppend) {
    GcRoot block(memory::alloc_cells(0));
    EXPECT_EQ(memory::buffer(block.node())->size, 0u);
    *memory::alloc_tail_cell(memory::buffer(block.node())) = Cell{kTypeInteger, 1, 0, 0};
    *memory::alloc_tail_cell(memory::buffer(block.node())) = Cell{kTypeInteger, 2, 0, 0};
    Buffer* b = memory::buffer(block.node());
    EXPECT_EQ(b->length(), 2u);
    EXPECT_EQ(b->cells()[1].w1, 2u);
}

// With torture on, buffers move on every allocation, so each expansion finds its buffer through
// the node again. Five doublings starting from 16 give 16 << 5 = 512.
TEST_F(MemoryTest, ExpansionFollowsTheBufferWhenEveryAllocationMovesIt) {
    record.torture = true;
    GcRoot s(make_text("hello"));
    for (int i = 0; i < 5; ++i) {
        memory::expand_series_to(memory::buffer(s.node()), 0);
        EXPECT_EQ(text_of(s.node()), "hello");
    }
    EXPECT_EQ(memory::buffer(s.node())->size, 16u << 5);
    // An unrooted series survives its own expansion too; its node may have moved meanwhile,
    // and the new buffer names the node that refers to it now.
    Buffer* b = memory::expand_series_to(memory::buffer(make_text("loose")), 100);
    EXPECT_EQ(memory::buffer(b->node), b);
    EXPECT_EQ(text_of(b->node), "loose");
}

TEST_F(MemoryTest, ExpandFilledFillsBeyondTheOldCapacity) {
    GcRoot s(make_text("xy"));
    // Grows the buffer to 48 bytes and fills bytes 16 to 47, the part beyond the old 16-byte
    // capacity, with 0xAB. The text before them is kept.
    Buffer* b = memory::expand_series_filled(memory::buffer(s.node()), 48, 0xAB);
    EXPECT_EQ(text_of(s.node()), "xy");
    for (uint32_t i = 16; i < 48; ++i) EXPECT_EQ(b->data()[i], 0xAB) << i;
}

// A new buffer's placement bits are its own: a copy or expansion of a fixed buffer lives in
// a frame and is collected like any other.
TEST_F(MemoryTest, CopiesAndExpansionsDoNotInheritFixedOrBig) {
    // alloc_unmanaged_series gives a buffer flagged fixed. Its copy lands in a series frame, and a
    // 4000000-byte expansion is big because of its size alone; neither one carries the fixed bit.
    GcRoot fixed_root(memory::alloc_unmanaged_series(16, 1, 0));
    Buffer* f = memory::buffer(fixed_root.node());
    EXPECT_TRUE(f->flags & memory::kFlagFixed);
    std::memcpy(f->data(), "fixed", 5);
    f->tail = 5;

    uint32_t copy = memory::copy_series(memory::buffer(fixed_root.node()));
    Buffer* c = memory::buffer(copy);
    EXPECT_FALSE(c->flags & (memory::kFlagFixed | memory::kFlagBig));
    EXPECT_EQ(text_of(copy), "fixed");
    EXPECT_TRUE(in_a_series_frame(c));

    Buffer* grown = memory::expand_series_to(memory::buffer(fixed_root.node()), 4000000);
    EXPECT_FALSE(grown->flags & memory::kFlagFixed);
    EXPECT_TRUE(grown->flags & memory::kFlagBig);
    EXPECT_EQ(text_of(fixed_root.node()), "fixed");

    // Nothing refers to the copy: the next collection reclaims it.
    collector::collect();
    EXPECT_TRUE(reclaimed(copy));
    EXPECT_EQ(text_of(fixed_root.node()), "fixed");
}

// A copy keeps the flags and the used bytes, moved to the data start; copy_series keeps the
// capacity, copy_series_used takes room for the used bytes only (16 at least).
TEST_F(MemoryTest, CopySeriesKeepsSizeLengthAndContent) {
    struct Case {
        uint32_t (*copy)(Buffer*);
        const char* content;
        uint32_t size;
    };
    const Case cases[] = {
        {memory::copy_series, "content", 48},
        {memory::copy_series, "", 48},
        {memory::copy_series_used, "content", 16},
        {memory::copy_series_used, "seventeen bytes!!", 32},
        {memory::copy_series_used, "", 16},
    };
    for (const Case& k : cases) {
        const uint32_t length = static_cast<uint32_t>(std::strlen(k.content));
        // The source's capacity is 40, rounded to 48, with head at 10. kFlagOwned is added to
        // check that the flags carry over unchanged. copy_series keeps the 48, while
        // copy_series_used rounds the length up, 7 to 16 and 17 to 32.
        GcRoot src(memory::alloc_series(40, 1, 10));
        Buffer* s = memory::buffer(src.node());
        std::memcpy(s->at_head(), k.content, length);
        s->tail = s->head + length;
        s->flags |= memory::kFlagOwned;
        GcRoot copy(k.copy(memory::buffer(src.node())));
        Buffer* c = memory::buffer(copy.node());
        EXPECT_EQ(c->size, k.size) << k.content;
        EXPECT_EQ(c->head, 0u);
        EXPECT_EQ(c->tail, length);
        EXPECT_EQ(text_of(copy.node()), k.content);
        EXPECT_EQ(c->flags, memory::buffer(src.node())->flags);
    }
}

// Three unset cells take 48 bytes, each one getting kTypeUnset and zero words. alloc_bytes_filled
// fills all 32 bytes of capacity for a 20-byte request, yet leaves tail at 0.
TEST_F(MemoryTest, TypedAllocatorsInitialiseTheWholeCapacity) {
    Buffer* cells = memory::buffer(memory::alloc_unset_cells(3));
    ASSERT_EQ(cells->size, 48u);
    auto* c = reinterpret_cast<Cell*>(cells->data());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c[i].header, uint32_t{kTypeUnset});
        EXPECT_EQ(c[i].w1 | c[i].w2 | c[i].w3, 0u);
    }
    Buffer* filled = memory::buffer(memory::alloc_bytes_filled(20, 0x5A));
    ASSERT_EQ(filled->size, 32u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(filled->data()[i], 0x5A);
    EXPECT_EQ(filled->tail, 0u);
}

// Filling the first node frame leaves free_head at 0, so the next node opens a second frame, which
// becomes current. A node freed there is the next one handed out, and no series collection ran
// meanwhile.
TEST_F(MemoryTest, NodesComeFromTheCurrentFrameThenFromANewOne) {
    record.torture = false;
    collector::state.enabled = 0;
    memory::NodeFrame* first = record.first_node_frame;
    std::vector<uint32_t> nodes;
    for (uint32_t i = 0; i < memory::kNodesPerFrame; ++i) nodes.push_back(memory::alloc_node());
    EXPECT_EQ(first->used, memory::kNodesPerFrame);
    EXPECT_EQ(first->free_head, 0u);
    uint32_t next = memory::alloc_node();
    EXPECT_EQ(node_frame_count(), 2);
    EXPECT_EQ(record.current_node_frame, record.last_node_frame);
    EXPECT_NE(next, 0u);
    for (uint32_t n : nodes) EXPECT_NE(n, next);
    // A freed node is handed out again first.
    memory::free_node(record.last_node_frame, next);
    EXPECT_EQ(memory::alloc_node(), next);
    EXPECT_EQ(collector::state.series_cycles, 0);
}

// Freeing one node gives the first frame room again. The collection then releases the second
// frame, which held only the unrooted 10-byte series' node, and the first frame becomes current
// once more.
TEST_F(MemoryTest, AnEmptyNodeFrameIsReleasedAtTheNextCollection) {
    record.torture = false;
    collector::state.enabled = 0;
    memory::NodeFrame* first = record.first_node_frame;
    std::vector<uint32_t> held;
    for (uint32_t i = 0; i < memory::kNodesPerFrame; ++i) held.push_back(memory::alloc_node());
    memory::alloc_bytes(10); // its node opens a second frame
    ASSERT_EQ(node_frame_count(), 2);
    memory::free_node(first, held.back()); // the first frame has room again
    collector::collect();
    EXPECT_EQ(node_frame_count(), 1);
    EXPECT_EQ(record.first_node_frame, first);
    EXPECT_EQ(record.current_node_frame, first);
}

// The unrooted series is the only user of the only node frame. After the collection no node frame
// is left, and make_text opens a new one.
TEST_F(MemoryTest, WithoutNodeFramesAllocationMakesOne) {
    record.torture = false;
    memory::alloc_bytes(10);
    collector::collect(); // the only node frame empties and is released
    EXPECT_EQ(node_frame_count(), 0);
    GcRoot s(make_text("again"));
    EXPECT_EQ(node_frame_count(), 1);
    EXPECT_EQ(text_of(s.node()), "again");
}

TEST_F(MemoryTest, ANewRuntimeGoesOnCountingRelocations) {
    // An address kept with a runtime's count is never taken for good in a later runtime,
    // whose nodes may have the same ids.
    collector::collect();
    // Each later value is compared with both earlier ones, so init must not bring the count back
    // to what it was before release_all.
    const uint32_t counted = record.relocations;
    memory::release_all();
    const uint32_t released = record.relocations;
    EXPECT_NE(released, counted);
    memory::init();
    EXPECT_NE(record.relocations, released);
    EXPECT_NE(record.relocations, counted);
}

TEST_F(MemoryTest, PlatformFailuresBecomeMemoryFaults) {
    // throwing_hook makes faults arrive as FaultSeen exceptions, and fault_of returns the fault as
    // an int, or -1 when the body returns normally. An oversized OS block, byte series,
    // 16-byte-unit series and expansion each report no_memory.
    test_services::install_entry(&core_services::Services::memory_fault, throwing_hook);
    auto fault_of = [](auto&& body) -> int {
        try {
            body();
        } catch (const FaultSeen& f) {
            return static_cast<int>(f.fault);
        }
        return -1;
    };
    const int no_memory = static_cast<int>(memory::Fault::no_memory);
    const int wrong_mem = static_cast<int>(memory::Fault::wrong_mem);
    EXPECT_EQ(fault_of([] { memory::alloc_os_block(SIZE_MAX / 4 * 3); }), no_memory);
    EXPECT_EQ(fault_of([] { memory::alloc_bytes(0x7FFFFFFF); }), no_memory);
    EXPECT_EQ(fault_of([] { memory::alloc_series(0x40000000, 16, 0); }), no_memory);
    GcRoot s(make_text("s"));
    EXPECT_EQ(fault_of([&] { memory::expand_series(memory::buffer(s.node()), 0x80000000u); }),
              no_memory);
    // Releasing something that is no block of virtual memory fails: a "block" 8 bytes past
    // a page boundary, inside memory of our own.
    std::vector<uint8_t> pages(3 * 4096);
    // Rounds the vector's address up to the next 4096 boundary. Three pages of room keep the
    // aligned page, and the 8 bytes after its start, inside the vector.
    uintptr_t page = (reinterpret_cast<uintptr_t>(pages.data()) + 4095) & ~uintptr_t(4095);
    auto* fake = reinterpret_cast<size_t*>(page + 8);
    fake[0] = 4096;
    EXPECT_EQ(fault_of([&] { memory::free_os_block(fake + 1); }), wrong_mem);
    // The fault went through the hook, so no runtime error code was thrown. The hook is removed
    // afterwards, and the series made earlier still reads "s".
    EXPECT_EQ(runtime::thrown_code(), 0u);
    test_services::install_entry(&core_services::Services::memory_fault, nullptr);
    EXPECT_EQ(text_of(s.node()), "s");
}

TEST_F(MemoryTest, WithoutAHookExhaustionEndsTheProcess) {
    // With no hook installed, the same exhaustion exits with code 94 and prints the out-of-memory
    // message. EXPECT_EXIT runs it in a child process.
    EXPECT_EXIT(memory::alloc_os_block(SIZE_MAX / 4 * 3), testing::ExitedWithCode(94),
                "Runtime Error 94: out of memory");
}

TEST_F(MemoryTest, OsBlocksAreCountedInPages) {
    int64_t before = record.os_bytes;
    void* block = memory::alloc_os_block(5000);
    // A 5000-byte request is counted as two 4096-byte pages, 8192 bytes, and freeing the block
    // subtracts the same amount.
    EXPECT_EQ(record.os_bytes - before, 8192);
    memory::free_os_block(block);
    EXPECT_EQ(record.os_bytes, before);
}

namespace {
// Uses _putenv on Windows and setenv with overwrite elsewhere. An empty value still sets the
// variable.
void set_torture_variable(const std::string& value) {
#ifdef _WIN32
    _putenv(("ZAN_GC_TORTURE=" + value).c_str());
#else
    setenv("ZAN_GC_TORTURE", value.c_str(), 1);
#endif
}
} // namespace

TEST_F(MemoryTest, TortureModeIsReadFromTheEnvironment) {
    const char* was = std::getenv("ZAN_GC_TORTURE");
    std::string saved = was ? was : "";
    // Only the exact value "1" turns torture on; "0", an empty value and "yes" all leave it off.
    for (const char* value : {"1", "0", "", "yes"}) {
        set_torture_variable(value);
        memory::init();
        EXPECT_EQ(record.torture, std::string(value) == "1") << value;
    }
    // Restores the saved value and reruns init. A node frame and a series frame are then made
    // again, since init alone leaves none, as the release_all test above relies on.
    set_torture_variable(saved);
    memory::init();
    memory::new_node_frame(memory::kNodesPerFrame);
    memory::new_series_frame();
}

// In a child process: the platform's start-up must not touch this one.
TEST(MemoryStartUpDeathTest, RuntimeInitBringsUpTheMemoryModulesInOrder) {
    // Runs only in the child process and reports through its exit code. It checks one node frame
    // and one series frame of their initial sizes, the initial externals and slots tables, and
    // collection off with history setting 5.
    auto check = [] {
        runtime::init();
        bool ok = record.first_node_frame && record.first_node_frame == record.last_node_frame &&
                  record.first_node_frame->capacity == memory::kNodesPerFrame &&
                  record.first_series_frame &&
                  record.first_series_frame == record.last_series_frame &&
                  record.first_series_frame->end - record.first_series_frame->data() == 1048576 &&
                  externals::table.capacity == externals::kInitialRows &&
                  slots::table.capacity == slots::kInitialCapacity &&
                  collector::state.enabled == 0 && collector::state.history_setting == 5 &&
                  // The symbol block, right after the fixed root blocks, was the first
                  // series made.
                  reinterpret_cast<uint8_t*>(memory::buffer(symbol::block())) ==
                      record.first_series_frame->data();
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}
