// The GUI console's print hooks, over a stand-in terminal that notes what reaches it: how
// texts wait in the hooks' queue (printed*), in what order, and what a print made while the
// terminal's code runs does (it waits, and leaves the text being printed whole).
#include <gtest/gtest.h>

#include <string>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/string.h"
#include "runtime-core/dyn-print.h"
#include "started-runtime.h"

namespace {

// A second value hook, after the console's: a print of "nest" makes a low-level print of
// "inner" while the console's hook is still at work (as a repaint that reports a drawing
// error does).
void nesting_hook(const Cell* string, int32_t) {
    Cell copy = *string;
    if (string::utf8_from_index(&copy) == "nest") dyn_print::call_print("inner", -1, 0);
}

class GuiPrint : public testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime::init();
        boot::run();
        after_full_start_up();
        dyn_print::init();
        // The stand-in: flush-output takes what waits, as the terminal does, and wake
        // is noted; taking a text "outer" prints "nest", then notes the text again.
        eval_text(R"(
            gui-console-ctx: context [
                terminal: object [
                    log: make block! 8
                    take: func [/local batch] [
                        batch: copy printed*
                        clear printed*
                        foreach t batch [
                            append/only log either string? t [t] [reduce ['text t/1 t/2]]
                            if all [block? t t/1 = "outer"] [
                                print "nest"
                                append/only log reduce ['still copy t/1]
                            ]
                        ]
                    ]
                    flush-output: does [append log 'flush take]
                    wake: does [append log 'wake]
                ]
            ]
            add-gui-print*
        )");
        dyn_print::add(nesting_hook, nullptr);
    }
    static void TearDownTestSuite() {
        dyn_print::init();
        release_full_runtime();
    }

    // A pause past the pace of hand-overs: the next print hands what waits over at once.
    static void pause() {
        eval_text("t: now/precise until [0:00:00.05 < difference now/precise t]");
    }

    // What reached the terminal after the code (which starts after a pause), in order,
    // with what still waits taken last: the flushes and wakes are left out.
    static std::string reached(const char* code) {
        eval_text("clear gui-console-ctx/terminal/log clear printed*");
        pause();
        eval_text(code);
        Cell* result = eval_text(R"(
            gui-console-ctx/terminal/take
            mold exclude gui-console-ctx/terminal/log [flush wake]
        )");
        return string::utf8_from_index(result);
    }
};

TEST_F(GuiPrint, EveryTextWaitsInOrder) {
    struct Case {
        const char* code;
        const char* reached;
    };
    const Case cases[] = {
        // Lines of one entry wait in the queue as strings (or were flushed, in order).
        {R"(print "a" print "b")", R"(["a" "b"])"},
        // A prin, a text with a line feed: waiting as [text lf?], in order.
        {R"(print "a" prin "b" print "c^/d" print "e")",
         R"(["a" [text "b" false] [text "c^/d" true] "e"])"},
        // Printing while the terminal's code runs (the first print after a pause is
        // handed over at once): the print of the terminal's code and the low-level print it
        // causes wait.
        {R"(prin "outer")",
         R"([[text "outer" false] [still "outer"] "nest" [text "inner" false]])"},
    };
    for (const Case& c : cases) EXPECT_EQ(reached(c.code), c.reached) << c.code;
}

TEST_F(GuiPrint, AQueuedTextWakesTheTerminalOnceItsCodeIsDone) {
    // The print of the terminal's code waits; once the hand-over is done, the terminal is
    // woken (its timer takes what waits) rather than left with texts and a stopped timer.
    eval_text("clear gui-console-ctx/terminal/log clear printed*");
    pause();
    Cell* result = eval_text(R"(
        prin "outer"
        mold gui-console-ctx/terminal/log
    )");
    EXPECT_EQ(string::utf8_from_index(result),
              R"([flush [text "outer" false] [still "outer"] wake])");
    eval_text("gui-console-ctx/terminal/take");
}

TEST_F(GuiPrint, ALineOf30RowsOfTheColumnsWaitsAsAText) {
    // 10 columns: 299 characters make one entry, 300 are cut into entries of 10.
    EXPECT_EQ(reached(R"(
                  system/console/size: 10x5
                  print append/dup copy "" "x" 299
                  print append/dup copy "" "y" 300
                  system/console/size: 0x0
                  gui-console-ctx/terminal/take
                  gui-console-ctx/terminal/log: collect [
                      foreach t exclude gui-console-ctx/terminal/log [flush wake] [
                          keep/only either string? t [length? t] [reduce [t/1 length? t/2]]
                      ]
                  ]
              )"),
              "[299 [text 300]]");
}

TEST_F(GuiPrint, LowLevelOutputIsDecodedAndQueuedLikePrint) {
    const std::string out = [] {
        eval_text("clear gui-console-ctx/terminal/log clear printed*");
        dyn_print::call_print("low\xffline", -1, 1);
        dyn_print::call_print("two", 3, 0);
        // A low-level print made while one is at work (handed over at once after a pause):
        // the text of the first stays whole.
        pause();
        dyn_print::call_print("outer", -1, 0);
        return string::utf8_from_index(eval_text(R"(
            gui-console-ctx/terminal/take
            mold exclude gui-console-ctx/terminal/log [flush wake]
        )"));
    }();
    EXPECT_EQ(out, "[\"low\xef\xbf\xbdline\" [text \"two\" false] [text \"outer\" false] "
                   "[still \"outer\"] \"nest\" [text \"inner\" false]]");
}

} // namespace
