#include <gtest/gtest.h>

#include <vector>

#include "evaluator/frames.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"
#include "runtime-core/throw.h"
#include "runtime-fixture.h"

namespace {

using DataStack = RuntimeTest;

Cell int_cell(uint32_t n) {
    return Cell{kTypeInteger, n, 0, 0};
}

} // namespace

TEST_F(DataStack, PushPopAndTheResultSlot) {
    EXPECT_EQ(stack::top_value(), stack::bottom); // empty: the bottom cell
    stack::push(int_cell(1));
    stack::push(int_cell(2));
    EXPECT_EQ(stack::top_value()->w1, 2u);
    stack::set_last(int_cell(9));
    EXPECT_EQ(stack::arguments->w1, 9u);
    stack::keep();
    EXPECT_EQ(stack::top, stack::arguments + 1);
    stack::reset();
    EXPECT_EQ(stack::top, stack::arguments);
    stack::push(int_cell(3));
    stack::pop(100); // never below the bottom
    EXPECT_EQ(stack::top, stack::bottom);
}

TEST_F(DataStack, The19999thCellFitsTheNextOverflows) {
    // The cycle stack hooks the overflow itself; chain a counter after it.
    static int hook_calls = 0;
    hook_calls = 0;
    test_services::install_entry(&core_services::Services::stack_overflow, [] {
        cycles::reset();
        ++hook_calls;
    });
    for (uint32_t i = 0; i < stack::kDataCells - 1; ++i) stack::push(int_cell(i));
    EXPECT_EQ(stack::top - stack::bottom, static_cast<ptrdiff_t>(stack::kDataCells - 1));
    uint32_t code = runtime::catch_level(runtime::kThrowError, [] { stack::push_cell(); });
    EXPECT_EQ(code, runtime::kThrowError);
    runtime::reset_thrown_code();
    EXPECT_EQ(error::last_raised.category, error::kInternal);
    EXPECT_EQ(error::last_raised.id, error::internal::stack_overflow);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(cycles::depth(), 0u);
    // No cell was given up: the error was made in the room past the limit, and the cells
    // below the top are as they were.
    EXPECT_EQ(stack::top - stack::bottom, static_cast<ptrdiff_t>(stack::kDataCells - 1));
    EXPECT_EQ(stack::top[-1].w1, stack::kDataCells - 2);
    // A catcher that puts its top back below the limit brings the limit back with it, so the
    // next overflow again finds the whole reserve and gives up nothing.
    stack::back_to(stack::bottom + 10);
    EXPECT_EQ(stack::end - stack::bottom, static_cast<ptrdiff_t>(stack::kDataCells));
    for (uint32_t i = 10; i < stack::kDataCells - 1; ++i) stack::push(int_cell(i));
    code = runtime::catch_level(runtime::kThrowError, [] { stack::push_cell(); });
    EXPECT_EQ(code, runtime::kThrowError);
    runtime::reset_thrown_code();
    EXPECT_EQ(hook_calls, 2);
    EXPECT_EQ(stack::top - stack::bottom, static_cast<ptrdiff_t>(stack::kDataCells - 1));
    EXPECT_EQ(stack::top[-1].w1, stack::kDataCells - 2);
    test_services::install_entry(&core_services::Services::stack_overflow, nullptr);
    stack::clear();
}

TEST_F(DataStack, PushedSeriesSurviveCollection) {
    uint32_t node = make_text("kept on the stack");
    stack::push(string_of(node));
    uint32_t garbage = make_text("garbage");
    (void)garbage;
    collector::collect();
    EXPECT_EQ(text_of(stack::top_value()->w2), "kept on the stack");
    stack::clear();
}

TEST(Support, FireRecordsTheErrorAndThrowsTheErrorCode) {
    Cell a{kTypeInteger, 7, 0, 0};
    uint32_t code = runtime::catch_level(runtime::kThrowError, [&] {
        error::fire(error::script::invalid_compare, {&a, &a, &a, &a});
    });
    EXPECT_EQ(code, runtime::kThrowError);
    runtime::reset_thrown_code();
    EXPECT_EQ(error::last_raised.category, error::kScript);
    EXPECT_EQ(error::last_raised.id,
              45u); // invalid-compare: code 343, position 43 after code and type
    EXPECT_EQ(error::last_raised.argc, 3u); // at most three arguments
    EXPECT_EQ(error::last_raised.args[2].w1, 7u);
}

// --- Call frames ------------------------------------------------------------------------------

TEST_F(DataStack, The12000thFramePushesTheNextOverflowsAndTheErrorHasRoom) {
    for (uint32_t i = 0; i < stack::kFrames; ++i) stack::mark(nullptr, stack::kNative);
    EXPECT_EQ(stack::depth(), stack::kFrames);
    // The error of the overflow is built with frames of its own: the hidden reserve takes
    // them instead of recursing into a second overflow.
    static uint32_t pushed_while_raising = 0;
    pushed_while_raising = 0;
    test_services::install_entry(&core_services::Services::error_fired, [](const error::Raised&) {
        for (int i = 0; i < 8; ++i) stack::mark(nullptr, stack::kNative);
        pushed_while_raising = 8;
    });
    EXPECT_TRUE(
        raises(error::internal::stack_overflow, [] { stack::mark(nullptr, stack::kNative); }));
    test_services::install_entry(&core_services::Services::error_fired, nullptr);
    EXPECT_EQ(pushed_while_raising, 8u);
    // Once unrolled below the limit, the visible limit is back.
    stack::unroll_to(stack::frame_bottom + 10);
    for (uint32_t i = 10; i < stack::kFrames; ++i) stack::mark(nullptr, stack::kNative);
    EXPECT_TRUE(
        raises(error::internal::stack_overflow, [] { stack::mark(nullptr, stack::kNative); }));
    stack::clear_frames();
    EXPECT_EQ(stack::depth(), 0u);
}

TEST_F(DataStack, FramesKeepTheCallersBaseAndUnwindPutsItBack) {
    stack::push(int_cell(1));
    Cell* outer = stack::arguments;
    stack::mark(nullptr, stack::kNative);
    Cell* inner = stack::arguments;
    EXPECT_EQ(inner, stack::top);
    stack::push(int_cell(5)); // the result slot
    stack::push(int_cell(6));
    stack::unwind_keep();
    EXPECT_EQ(stack::arguments, outer);
    EXPECT_EQ(stack::top, inner + 1);
    EXPECT_EQ(inner->w1, 5u);
    stack::mark(nullptr, stack::kNative);
    stack::push(int_cell(7));
    stack::unwind_last(); // the result also goes to the caller's result slot
    EXPECT_EQ(outer->w1, 7u);
    stack::clear_frames();
}

TEST_F(DataStack, ExitTargetsStopAtTheirKindAndTryAllIsABarrier) {
    struct Case {
        std::vector<uint32_t> kinds; // bottom first; the last is the exit's own frame
        uint32_t asked;
        int found; // index of the frame found, -1 for none
    };
    const Case cases[] = {
        {{stack::kLoop, stack::kNative}, stack::kLoop, 0},
        {{stack::kLoop, stack::kTry, stack::kNative}, stack::kLoop, 0},
        {{stack::kLoop, stack::kTryAll, stack::kNative}, stack::kLoop, -1},
        {{stack::kNative, stack::kNative}, stack::kLoop, -1},
        {{stack::kCatch, stack::kLoop, stack::kNative}, stack::kCatch, 0},
        {{stack::kLoop, stack::kLoop}, stack::kLoop, 0}, // the exit's own frame is skipped
    };
    for (const Case& c : cases) {
        for (uint32_t k : c.kinds) stack::mark(nullptr, k);
        stack::Frame* f = stack::find_target(c.asked, 1);
        EXPECT_EQ(f ? static_cast<int>(f - stack::frame_bottom) : -1, c.found);
        stack::clear_frames();
    }
    // Return and exit look for the body flag, whatever the kind.
    stack::mark(nullptr, stack::kFunction);
    stack::set_body_flag(true);
    stack::mark(nullptr, stack::kLoop);
    stack::mark(nullptr, stack::kNative);
    EXPECT_EQ(stack::find_target(0, 1), stack::frame_bottom);
    stack::clear_frames();
}
