// The evaluator checked against its plain walker: small programs generated from bytes run once
// on the fast evaluation and once on the plain walker (interp::plain_eval), and both runs must
// give the same notes, the same result or error (its id, arguments, where and near) and, when
// traced, the same tracer events; of a stack overflow, only that both overflowed. The programs rebind the words they call between calls, make
// their functions again with other specs, change the block that is running, throw out of
// loops, call the collector in between and step through blocks with do/next.
//
// What the fuzz target (fuzz-eval.cpp) and the unit test that replays its corpus share: the
// generator, the driver written in Zan, and the check of one input. The whole runtime must be
// started (runtime::init and boot::run) and define_driver() called once before check().
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "datatypes/context.h"
#include "datatypes/logic.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/process.h"

namespace eval_differential {

// The driver: the program's words start from the same values on every run; the program runs
// under a fuel budget that every function body, loop, run of blk and note spends (a throw named
// fuzz-out ends it), and under do/trace with a recorder when `traced`. The report holds the notes,
// then the result or the error's fields, then the events.
constexpr std::string_view kDriver = R"~(
fuzz-note: func [value] [
    fuel: fuel - 1 if fuel < 0 [throw/name 0 'fuzz-out]
    append/only fuzz-notes either any-function? :value ['function] [:value]
]
fuzz-recorder: func [event code offset value ref frame] [
    append fuzz-events event
    append fuzz-events offset
    append fuzz-events type? :value
]
; The point where the stack overflows depends on how much of it each evaluator takes for a
; level: both must overflow, not at the same place (nor after the same trace events).
fuzz-overflow?: func [result [any-type!]] [all [error? :result result/id = 'stack-overflow]]
fuzz-report: func [result [any-type!]] [
    case [
        fuzz-overflow? :result [reduce ['error result/type result/id]]
        error? :result [
            reduce ['error result/type result/id mold/all result/arg1 mold/all result/arg2
                mold/all result/near mold/all result/where]
        ]
        true [
            either any-function? :result [['function]] [reduce [mold/all :result]]
        ]
    ]
]
fuzz-exec: func [code traced] [either traced [do/trace code :fuzz-recorder] [do code]]
fuzz-run: func [source [string!] traced [logic!] /local code result] [
    fuzz-notes: copy [] fuzz-events: copy [] fuel: 200
    a: 1 b: 2 c: "c" d: none t: none
    f: func [x /r y] [either r [x - y] [x + 1]] g: func [x y] [x * y] h: func [] [7]
    plus: make op! :add
    blk: copy [a: a + 1]
    obj: make object! [x: 1 y: 2 m: func [v] [x + v]]
    pk: copy [3 -1 4] pm: reduce [[5 9] pk obj]
    code: load source
    set/any 'result try [
        catch/name [fuzz-exec code traced] 'fuzz-out
    ]
    mold/all reduce [
        fuzz-notes fuzz-report :result either fuzz-overflow? :result [[]] [fuzz-events]
    ]
]
)~";

// Defines the driver's functions in the global context. May collect.
inline void define_driver() {
    Cell* code = lexer::load_push(reinterpret_cast<const uint8_t*>(kDriver.data()),
                                  static_cast<uint32_t>(kDriver.size()));
    interp::status_to_error(interp::eval_block(code));
    stack::top = code;
}

// The bytes read as a stream of choices; past their end every choice is the first.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t pick(uint32_t n) { return n == 0 || at_ >= size_ ? 0 : data_[at_++] % n; }
    bool coin() { return pick(2) == 1; }
    bool spent() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A program of statements over the driver's words: the integers a b, the values c d t, the
// functions f g h (of one, two and no integer arguments to start with), the op plus, the
// block blk, the object obj (fields x y, method m), the blocks pk (integers) and pm (blocks
// and obj) that paths pick from, the loop words i j. Expressions are
// mostly of the types their places take, so that most programs run far; a few are not, and
// every statement may be wrapped in a try whose error id is noted.
class Generator {
public:
    explicit Generator(Choices& c) : c_(c) {}

    std::string program() {
        std::string out;
        for (uint32_t n = 0; n < 24 && !c_.spent(); ++n) out += statement(0) + "\n";
        return out;
    }

private:
    // The parts joined in the order written. Each part that makes choices is evaluated before
    // the next: the elements of a braced list are, while the operands of + are not, and
    // compilers differ there, which would give one input two programs (the fuzz build's and
    // the unit tests' replay of its corpus).
    static std::string cat(std::initializer_list<std::string> parts) {
        std::string out;
        for (const std::string& part : parts) out += part;
        return out;
    }
    std::string either(const char* yes, const char* no) { return c_.coin() ? yes : no; }

    // What every function body, loop turn and run of blk spends first: a block that runs
    // itself ends, and a try at each level of such a recursion cannot retry it without end.
    static constexpr const char* kSpend = "fuel: fuel - 1 if fuel < 0 [throw/name 0 'fuzz-out]";

    // An integer: literals, the integer words, calls that give one, operators on them.
    std::string integer(uint32_t depth) {
        std::string out = integer_head(depth);
        static constexpr const char* kOps[] = {"+", "-", "*", "plus", "+", "-"};
        for (uint32_t n = c_.pick(depth > 2 ? 1 : 3); n > 0; --n)
            out += cat({" ", kOps[c_.pick(6)], " ", integer_head(depth + 1)});
        return out;
    }

    std::string integer_head(uint32_t depth) {
        if (depth > 3) return c_.coin() ? std::to_string(c_.pick(9)) : (c_.coin() ? "a" : "b");
        switch (c_.pick(25)) {
        case 0:
        case 1:
        case 2:
            return std::to_string(c_.pick(9));
        case 3:
            return std::to_string(static_cast<int>(c_.pick(200)) - 100);
        case 4:
            return "2147483647";
        case 5:
        case 6:
        case 7:
            return "a";
        case 8:
        case 9:
            return "b";
        case 10:
            return "f " + integer(depth + 1);
        case 11:
            return cat({"g ", integer(depth + 1), " ", integer(depth + 1)});
        case 12:
            return "h";
        case 13:
            return "(" + integer(depth + 1) + ")";
        case 14:
            return cat({"either ", condition(depth + 1), " [", integer(depth + 1), "] [",
                        integer(depth + 1), "]"});
        case 15:
            return "obj/m " + integer(depth + 1);
        case 16:
            return "obj/x";
        case 17:
            return "length? blk";
        case 18:
            return cat({either("a: ", "b: "), integer(depth + 1)});
        case 19:
            return "negate " + integer_head(depth + 1);
        case 20:
            return cat({"f/r ", integer(depth + 1), " ", integer(depth + 1)});
        case 21:
            return either("pk/:a", "pk/2");
        case 22:
            return either("pm/:b/:a", "pm/2/3");
        case 23:
            return either("pm/3/x", "(pk/:b * pm/1/:a)");
        default:
            return cat({"add ", integer(depth + 1), " ", integer(depth + 1)});
        }
    }

    std::string condition(uint32_t depth) {
        static constexpr const char* kCompare[] = {"<", ">", "=", "<>", "<=", ">="};
        switch (c_.pick(6)) {
        case 0:
            return "true";
        case 1:
            return "odd? " + integer(depth + 1);
        default:
            return cat(
                {integer_head(depth + 1), " ", kCompare[c_.pick(6)], " ", integer_head(depth + 1)});
        }
    }

    // Any value, of any type: now and then one that an operator refuses.
    std::string value(uint32_t depth) {
        switch (c_.pick(14)) {
        case 0:
            return "\"s\"";
        case 1:
            return "1.5";
        case 2:
            return "none";
        case 3:
            return "'a";
        case 4:
            return "[1 2]";
        case 5:
            return condition(depth);
        case 6:
            return "c";
        case 7:
            return "d";
        case 8:
            return cat({"reduce [", integer(depth + 1), " ", integer(depth + 1), "]"});
        case 9:
            return "compose [x (" + integer(depth + 1) + ")]";
        case 10:
            return "first blk";
        case 11:
            return cat({"(", kSpend, " do blk)"});
        case 12:
            return cat({"(", kSpend, " do/next blk 'rest)"});
        default:
            return std::string(":") + (c_.coin() ? "f" : "g");
        }
    }

    std::string expr(uint32_t depth) { return c_.pick(4) == 0 ? value(depth) : integer(depth); }

    // A block of statements, the last one's value its value.
    std::string body(uint32_t depth) {
        std::string out = "[";
        const uint32_t n = 1 + c_.pick(3);
        for (uint32_t k = 0; k < n; ++k) out += (k ? " " : "") + statement(depth + 1);
        return out + "]";
    }

    std::string function(uint32_t depth) {
        static constexpr const char* kSpecs[] = {
            "[x]",      "[x y]",        "[]",   "[x y z]", "[x [integer!]]",
            "[x /r y]", "[x /local y]", "['x]", "[:x]",    "[x y /local z]"};
        static constexpr const char* kBodies[] = {"x", "x + 1", "x * 2", "f x", "g x x", "h"};
        // Every body spends fuel: recursion ends.
        std::string out =
            cat({either("func ", "function "), kSpecs[c_.pick(10)], " [", kSpend, " "});
        if (c_.coin()) return cat({out, kBodies[c_.pick(6)], "]"});
        return out + body(depth).substr(1);
    }

    std::string statement(uint32_t depth) {
        if (depth < 3 && c_.pick(6) == 0)
            return cat({"fuzz-note either error? set/any 't try ", body(depth), " [t/id] [:t]"});
        if (depth > 3) return integer(depth);
        switch (c_.pick(32)) {
        case 0:
        case 1:
        case 2:
            return cat({either("a: ", "b: "), integer(depth)});
        case 30: {
            static constexpr const char* kPicks[] = {"pk: next pk", "pk: head pk", "clear next pk",
                                                     "append pk 7", "pm/2: 'word"};
            return kPicks[c_.pick(5)];
        }
        case 31:
            return cat({"poke pk ", std::to_string(c_.pick(4)), " ", expr(depth)});
        case 3:
            return cat({either("c: ", "d: "), expr(depth)});
        case 4:
        case 5:
            return "fuzz-note " + expr(depth);
        case 6:
            return cat({either("f: ", "g: "), function(depth)});
        case 7: {
            static constexpr const char* kRebind[] = {"f: :g", "g: :f", "h: :f",   "f: :h",
                                                      "f: 5",  "h: 'a", "f: :add", "g: :subtract"};
            return kRebind[c_.pick(8)];
        }
        case 8:
            return std::string("unset '") + (c_.coin() ? "a" : "f");
        case 9:
            return cat({"if ", condition(depth), " ", body(depth)});
        case 10:
            return cat({"either ", condition(depth), " ", body(depth), " ", body(depth)});
        case 11:
            return cat({"loop ", std::to_string(c_.pick(4)), " ", body(depth)});
        case 12:
            return cat({"repeat i ", std::to_string(c_.pick(4)), " ", body(depth)});
        case 13:
            return "while [(fuel: fuel - 1) > 0] " + body(depth);
        case 14:
            return "foreach j [1 2 3] " + body(depth);
        case 15: {
            static constexpr const char* kExits[] = {"break",    "continue",  "exit",
                                                     "return 5", "throw 'up", "break/return 9"};
            return cat({"if ", condition(depth), " [", kExits[c_.pick(6)], "]"});
        }
        case 16:
            return "catch " + body(depth);
        case 17:
            return "blk: " + body(depth);
        case 18: {
            static constexpr const char* kChanges[] = {"append", "insert", "change"};
            return cat({kChanges[c_.pick(3)], " blk ", body(depth)});
        }
        case 19: {
            static constexpr const char* kCuts[] = {"remove blk", "clear next blk", "reverse blk",
                                                    "take/last blk"};
            return kCuts[c_.pick(4)];
        }
        case 20:
            return "poke blk 1 " + expr(depth);
        case 21: {
            // A block that changes itself while it runs.
            static constexpr const char* kSelf[] = {
                "blk: [a: a + 1 append blk [a: a * 2] a] do blk",
                "blk: [a: 1 change next blk [2] a: a + 10] do blk",
                "blk: [b: 5 remove blk b: b + 1] do blk",
                "blk: [insert blk [a: 100] a: a + 1] do blk",
                "blk: [a: a + 1 clear blk a: a * 3] do blk",
                "blk: [a: 2 poke blk 4 'b a: a + 3] do blk"};
            return kSelf[c_.pick(6)];
        }
        case 22:
            // One value, whose answer is none: what recycle answers depends on the memory in
            // use, which differs between the evaluators, and do/next or a change of the block
            // must not part it from the none. A collection spends much fuel: in a loop, a full
            // collection at every turn made the instrumented fuzz build take minutes.
            return "(if (fuel: fuel - 20) > 0 [recycle] none)";
        case 23:
            return "obj/x: " + integer(depth);
        case 24:
            return "bind blk obj";
        case 25:
            return cat({"set 'f func [x] [", kSpend, " "}) +
                   std::string(c_.coin() ? "g x x]" : "h]");
        case 26:
            return "plus: make op! :" + std::string(c_.coin() ? "subtract" : "multiply");
        case 27:
            return cat({kSpend, " do blk"});
        case 28:
            return cat({kSpend, " t: do/next blk 'rest fuzz-note rest"});
        case 29:
            return cat({"fuzz-note reduce [", expr(depth), " ", expr(depth), "]"});
        default:
            return expr(depth);
        }
    }

    Choices& c_;
};

// The report of one run of `program` (traced or not) on the fast evaluation or the plain
// walker. May collect and run user code.
inline std::string run(const std::string& program, bool traced, bool plain) {
    const bool was = interp::plain_eval;
    interp::plain_eval = plain;
    Cell* const base = stack::top;
    std::string report = "driver error";
    interp::try_call([&] {
        const Cell fn = *context::get_word(word::make_global("fuzz-run"));
        Cell* function = stack::push(fn);
        string::load_push(reinterpret_cast<const uint8_t*>(program.data()),
                          static_cast<uint32_t>(program.size()), string::kUtf8);
        logic::make_at(stack::push_cell(), traced);
        const Cell result = interp::call_values(function, function + 1, 2);
        Cell* text = stack::push(result);
        report = cell::type(text) == kTypeString ? string::utf8_from_index(text) : "no report";
    });
    stack::top = base;
    interp::plain_eval = was;
    return report;
}

// Runs `body` on a stack as big as the executable's (process::run_on_big_stack): a generated
// program may nest calls as deep as the interpreter's own limits let it, more than the few
// megabytes of a test's or a fuzzer's thread hold in a sanitizer build. An exception that ends
// `body` is raised again on the caller's thread.
template <class Body> void on_big_stack(Body&& body) {
    struct Job {
        Body* body;
        std::exception_ptr failure;
    } job{&body, nullptr};
    process::run_on_big_stack(
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            try {
                (*j->body)();
            } catch (...) {
                j->failure = std::current_exception();
            }
        },
        &job);
    if (job.failure) std::rethrow_exception(job.failure);
}

// The check of one input: its first byte picks tracing, the rest the program. True when both
// evaluations agree; otherwise `why` holds the program and both reports. Its callers run it on
// a big stack (on_big_stack in the unit tests, fuzz::BigStack in the fuzz target).
inline bool check(const uint8_t* data, size_t size, std::string* why = nullptr) {
    if (size == 0) return true;
    const bool traced = (data[0] & 1) != 0;
    Choices choices(data + 1, size - 1);
    const std::string program = Generator(choices).program();
    const std::string fast = run(program, traced, false);
    const std::string plain = run(program, traced, true);
    if (fast == plain) return true;
    if (why) *why = "program:\n" + program + "\nfast:  " + fast + "\nplain: " + plain + "\n";
    return false;
}

} // namespace eval_differential
