// The native halves of replace, extract, split, rejoin and collect's keep against their
// reference Zan code:
// generated calls run once with the routines on and once with every case left to the
// reference block (series_routines::set_reference_only), and must give the same outcome: the
// result (its mold/all, its index, which input it is), or the error (type, id, arguments,
// near, where), and every input series as it is afterwards, with what an owner heard.
#include <gtest/gtest.h>

#include <string>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/context.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "library/series-routines.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "started-runtime.h"

namespace {

// The generator and the outcome of a case, in Zan. `series-case n` builds the n-th case from
// the seed n: a call of one of the five functions with some of its refinements, on inputs of
// every series type the function takes, at positions off the head and past the tail, empty
// and large, with patterns and values of many types, now and then through a series that an
// object owns (whose handler logs each change it hears). `series-outcome n` runs it and
// describes what came of it.
const char* const kHarness = R"(
series-diff: context [
    log: copy []
    inputs: copy []
    one: func [values [block!]] [pick values random length? values]
    chance: func [n [integer!]] [1 = random n]
    pieces: ["a" "b" "A" "B" "," ";" ", " "||" "x,y" "é" "É" "ß" "€" "𝄞" " " "ab" "aB"]
    text: func [/local s] [
        s: make string! 8
        loop one [0 1 2 3 4 6 9 15] [append s one pieces]
        if chance 40 [loop 3000 [append s one pieces]]
        s
    ]
    values: [
        1 2 3 0 -1 a b 'c "a" "A" "," #"a" #"A" #"," [1 2] [a] none true 1.5 <t> %f #{01}
        x/y 10%
    ]
    fresh: func [v] [either series? :v [copy/deep v] [:v]]
    list: func [/local b] [
        b: make block! 8
        loop one [0 1 2 3 5 8 13] [append/only b fresh one values]
        if chance 40 [loop 3000 [append/only b one values]]
        if all [not empty? b chance 3] [new-line at b random length? b true]
        b
    ]
    typed-text: func [types [block!] /local t s] [
        t: get one types
        s: text
        either t = binary! [to binary! s] [to t s]
    ]
    ; The position of an input: the head, a random place, the tail, or past the tail.
    placed: func [s /local n] [
        n: length? s
        switch random 5 [
            1 2 [s]
            3 [skip s random n + 1]
            4 [tail s]
            5 [s: skip s n clear at head s max 1 n - 1 s]
        ]
    ]
    ; Now and then the input belongs to an object that hears its changes.
    owned: func [s] [
        if chance 6 [
            make object! [
                field: s
                on-deep-change*: func [owner word target action new index part] [
                    append log reduce [action index part]
                ]
            ]
        ]
        s
    ]
    pattern: func [] [
        switch random 9 [
            1 2 3 [text]
            4 [one [#"a" #"A" #"," #"é" #"€"]]
            5 [one [1 a none 1.5 <a> %a #{61}]]
            6 [copy/part text 1]
            7 [one [[1 2] [a] [skip] ["a"]]]
            8 [charset one ["a," "aA" "é€" ",;"]]
            9 [one [[] "" #{}]]
        ]
    ]
    value: func [] [
        switch random 8 [
            1 2 [text]
            3 [one [#"x" #"é" #"€" #"," 1 none]]
            4 [one [[x y] [] "" #{6263}]]
            5 [does [1 + 1]]
            6 [one ["" "|" "||" ";"]]
            7 [copy/part text 2]
            8 [one values]
        ]
    ]
    refinements: func [words [block!] /local picked] [
        picked: copy []
        foreach w words [if chance 2 [append picked w]]
        picked
    ]
    make-case: func [n [integer!] /local name refs args] [
        random/seed n
        clear log
        clear inputs
        name: one [replace extract split rejoin collect]
        args: switch name [
            replace [
                refs: refinements [all deep case]
                reduce [
                    owned placed either chance 2 [list] [
                        typed-text [string! file! url! tag! email! ref! binary!]
                    ]
                    pattern
                    value
                ]
            ]
            extract [
                refs: refinements [index into]
                args: reduce [
                    placed either chance 2 [list] [
                        typed-text [string! file! url! tag! email! binary!]
                    ]
                    one [1 2 3 5 0 -2 17]
                ]
                if find refs 'index [append args one [1 2 0 -1 4 100]]
                if find refs 'into [
                    append/only args owned placed either chance 2 [list] [
                        typed-text [string! binary!]
                    ]
                ]
                args
            ]
            split [
                refs: []
                reduce [
                    placed typed-text [string! file! url! tag! email!]
                    one [#"," #"a" #"é" "," ", " "a" "A" "" "||" "x,y" #"𝄞"]
                ]
            ]
            collect [
                refs: refinements [into]
                args: reduce [
                    collect [loop random 4 [
                        keep/only compose/only [(one [keep keep/only]) (fresh one values)]
                        if chance 3 [keep/only compose/only [keep (fresh one values)]]
                        if chance 9 [keep/only compose/only [collected: (one [none "x" [y]])]]
                    ]]
                ]
                if find refs 'into [
                    append/only args owned placed either chance 2 [list] [
                        typed-text [string! binary! file!]
                    ]
                ]
                args
            ]
            rejoin [
                refs: []
                reduce [
                    placed either chance 4 [list] [
                        collect [loop random 6 [keep/only one [
                            "a" "é" 1 2.5 #"c" %f <t> #{01} none [a b] x (1 + 1) 'w
                        ]]]
                    ]
                ]
            ]
        ]
        append inputs args
        reduce [either empty? refs [name] [to path! head insert refs name] args]
    ]
    describe: func [r] [
        either error? :r [
            mold/all reduce [r/type r/id :r/arg1 :r/arg2 :r/arg3 :r/near :r/where]
        ][
            rejoin [
                mold/all :r
                either series? :r [
                    rejoin [
                        " at " index? :r
                        " input " index? any [
                            find/same/only collect [foreach i inputs [
                                keep/only either series? :i [head :i] [:i]
                            ]] head :r
                            [0]
                        ]
                    ]
                ] [""]
            ]
        ]
    ]
    outcome: func [n [integer!] /local call code r] [
        call: make-case n
        code: append/only copy [] call/1
        repeat i length? call/2 [append code to get-word! rejoin ["series-arg" i]]
        repeat i length? call/2 [set to word! rejoin ["series-arg" i] pick call/2 i]
        set/any 'r try [do code]
        rejoin [
            mold code " " mold/all call/2 " => " describe :r " / "
            mold/all collect [foreach i inputs [keep/only either series? :i [head :i] [:i]]]
            " / " mold/all log
        ]
    ]
]
)";

class SeriesRoutines : public testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime::init();
        boot::run();
        after_full_start_up();
        eval_text(kHarness);
        stack::clear();
    }
    static void TearDownTestSuite() {
        series_routines::set_reference_only(false);
        release_full_runtime();
    }

    // The outcome of case n with the routines on or not.
    static std::string outcome(int n, bool reference) {
        series_routines::set_reference_only(reference);
        const std::string code = "series-diff/outcome " + std::to_string(n);
        Cell* result = eval_text(code.c_str());
        std::string text = string::utf8_from_index(result);
        stack::clear();
        return text;
    }
};

// The generated cases give the same outcome both ways.
TEST_F(SeriesRoutines, GeneratedCallsGiveWhatTheReferenceGives) {
    const int cases = memory::record.torture ? 150 : 4000;
    for (int n = 1; n <= cases; ++n) {
        const std::string reference = outcome(n, true);
        const std::string native = outcome(n, false);
        ASSERT_EQ(reference, native) << "case " << n;
    }
}

} // namespace
