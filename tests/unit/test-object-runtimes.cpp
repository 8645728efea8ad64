// Objects in whole runtimes: the change handlers' names are looked up by symbol ids made once
// per runtime, so each runtime started in the process finds its objects' handlers, whatever
// letter case the object's spec spells them in and however many fields it has.
#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/integer.h"
#include "started-runtime.h"

namespace {

TEST(ObjectRuntimes, EachRuntimeFindsTheHandlers) {
    // A count of the handlers' calls: a field set once in objects of few and of many fields,
    // the handlers spelled in other letter cases (new symbols of each runtime).
    static constexpr const char* kScript =
        "heard: 0 "
        "a: make object! [x: 1 On-Change*: func [w o n] [heard: heard + 1]] "
        "b: make object! [f1: 1 f2: 2 f3: 3 f4: 4 f5: 5 f6: 6 f7: 7 f8: 8 x: 1 "
        "    ON-CHANGE*: func [w o n] [heard: heard + 10]] "
        "c: make object! [x: [] on-deep-CHANGE*: func [o w t a n i p] [heard: heard + 100]] "
        "a/x: 2 b/x: 2 append c/x 1 "
        "heard";
    for (int run = 0; run < 2; ++run) {
        runtime::init();
        boot::run();
        after_full_start_up();
        // The second runtime makes other symbols first: its new symbols have other ids.
        if (run == 1) stack::top = eval_text("oh-pad-1: oh-pad-2: oh-pad-3: oh-pad-4: none");
        const Cell* heard = eval_text(kScript);
        ASSERT_EQ(cell::type(heard), kTypeInteger) << run;
        // on-deep-change* hears both reports of the append.
        EXPECT_EQ(integer::get(heard), 211) << run;
        release_full_runtime();
    }
}

TEST(ObjectRuntimes, ObjectsFromAPrototypeReadTheirOwnRuntimesWords) {
    // The same script shape in each runtime, with other words: whatever a runtime learnt of
    // its prototypes' word lists is not taken for the next one's, whose nodes may have the
    // same ids.
    static constexpr const char* kScripts[] = {
        "p: make object! [a: 0 b: 2 c: 3] s: 0 repeat i 3 [o: make p [a: i] s: s + o/a] s",
        "p: make object! [c: 0 a: 2 b: 3] s: 0 repeat i 3 [o: make p [b: i] s: s + o/a + o/b] s"};
    constexpr int kSums[] = {6, 12};
    for (int run = 0; run < 2; ++run) {
        runtime::init();
        boot::run();
        after_full_start_up();
        const Cell* sum = eval_text(kScripts[run]);
        ASSERT_EQ(cell::type(sum), kTypeInteger) << run;
        EXPECT_EQ(integer::get(sum), kSums[run]) << run;
        release_full_runtime();
    }
}

} // namespace
