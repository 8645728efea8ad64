// The GUI console's print hooks, over a stand-in terminal that notes what reaches it: which
// texts wait in pending and which go to vprint at once, in what order, and what a print
// made while the terminal's code runs does (it waits, and leaves the text being printed
// whole).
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
        // The stand-in: vprint takes what waits first, as the terminal does; flush-output
        // takes what waits. A vprint of "outer" prints "nest", then notes its text again.
        eval_text(R"(
            gui-console-ctx: context [
                terminal: object [
                    pending: make block! 8
                    log: make block! 8
                    take: does [
                        foreach t pending [
                            append/only log either string? t [t] [reduce ['text t/1 t/2]]
                        ]
                        clear pending
                    ]
                    vprint: func [str lf?] [
                        take
                        append/only log reduce ['vprint copy str lf?]
                        if str = "outer" [
                            print "nest"
                            append/only log reduce ['still copy str]
                        ]
                    ]
                    flush-output: does [append log 'flush take]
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

    // What reached the terminal after the code, in order, with what still waits taken
    // last: the flushes are left out (when they come depends on the clock).
    static std::string reached(const char* code) {
        eval_text("clear gui-console-ctx/terminal/log clear gui-console-ctx/terminal/pending");
        eval_text(code);
        Cell* result = eval_text(R"(
            gui-console-ctx/terminal/take
            mold exclude gui-console-ctx/terminal/log [flush]
        )");
        return string::utf8_from_index(result);
    }
};

TEST_F(GuiPrint, LinesWaitOtherTextsGoToVprintAfterWhatWaits) {
    struct Case {
        const char* code;
        const char* reached;
    };
    const Case cases[] = {
        // Lines of one entry wait in pending (or were flushed, in order).
        {R"(print "a" print "b")", R"(["a" "b"])"},
        // A prin, a text with a line feed: at once, after what waited.
        {R"(print "a" prin "b" print "c^/d" print "e")",
         R"(["a" [vprint "b" false] [vprint "c^/d" true] "e"])"},
        // Printing while the terminal's code runs: the text being printed stays whole,
        // the print of the terminal's code and the low-level print it causes wait.
        {R"(prin "outer")",
         R"([[vprint "outer" false] [still "outer"] "nest" [text "inner" false]])"},
    };
    for (const Case& c : cases) EXPECT_EQ(reached(c.code), c.reached) << c.code;
}

TEST_F(GuiPrint, ALineOf30RowsOfTheColumnsGoesToVprint) {
    // 10 columns: 299 characters make one entry, 300 are cut into entries of 10.
    EXPECT_EQ(reached(R"(
                  system/console/size: 10x5
                  print append/dup copy "" "x" 299
                  print append/dup copy "" "y" 300
                  system/console/size: 0x0
                  gui-console-ctx/terminal/take
                  gui-console-ctx/terminal/log: collect [
                      foreach t exclude gui-console-ctx/terminal/log [flush] [
                          keep/only either string? t [length? t] [reduce [t/1 length? t/2]]
                      ]
                  ]
              )"),
              "[299 [vprint 300]]");
}

TEST_F(GuiPrint, LowLevelOutputIsDecodedAndQueuedLikePrint) {
    const std::string out = [] {
        eval_text("clear gui-console-ctx/terminal/log clear gui-console-ctx/terminal/pending");
        dyn_print::call_print("low\xffline", -1, 1);
        dyn_print::call_print("two", 3, 0);
        // A low-level print made while one is at work: the text of the first stays whole.
        dyn_print::call_print("outer", -1, 0);
        return string::utf8_from_index(eval_text(R"(
            gui-console-ctx/terminal/take
            mold exclude gui-console-ctx/terminal/log [flush]
        )"));
    }();
    EXPECT_EQ(out, "[\"low\xef\xbf\xbdline\" [vprint \"two\" false] [vprint \"outer\" false] "
                   "[still \"outer\"] \"nest\" [text \"inner\" false]]");
}

} // namespace
