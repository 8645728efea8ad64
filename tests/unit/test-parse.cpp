// The parse engine's work stacks: however a parse ends (an answer, an error, a paren that
// leaves through return, a callback that stops it), both stacks are back at the length they
// had at its start. The engine's shortcuts give what its general path gives, on random rules
// and inputs. The whole runtime runs in a child process, as the start-up tests do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/string.h"
#include "evaluator/interpreter.h"
#include "evaluator/parse.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "runtime-core/throw.h"

namespace {

// Evaluates the source; answers whether it ended without an error.
bool run(const char* source) {
    Cell* const base = stack::top;
    const uint32_t code = runtime::catch_level(runtime::kThrowError, [&] {
        Cell* block = lexer::load_push(reinterpret_cast<const uint8_t*>(source),
                                       static_cast<uint32_t>(std::strlen(source)));
        interp::status_to_error(interp::eval_block(block));
    });
    runtime::reset_thrown_code();
    stack::top = base;
    return code == 0;
}

bool stacks_empty() {
    return parse::rule_stack_length() == 0 && parse::input_stack_length() == 0;
}

TEST(ParseStackDeathTest, EveryExitLeavesBothStacksEmpty) {
    auto check = [] {
        runtime::init();
        boot::run();
        struct Case {
            const char* source;
            bool succeeds;
        };
        const Case cases[] = {
            {"parse [a [b]] [collect [keep skip into [collect [keep skip]]]]", true},
            {"deep: [deep] parse [a] deep", false},
            {"parse [a [b]] [skip into [collect [keep (1 / 0)]]]", false},
            {"f: func [] [parse [[a]] [collect [into [(return 1)]]]] f", true},
            {"parse/trace [a b] [some skip] func [e m r i s] [e <> 'iterate]", true},
            {"parse [a] [skip (parse [b] [collect [keep undefined-word]])]", false},
        };
        for (const Case& c : cases) {
            if (run(c.source) != c.succeeds || !stacks_empty()) std::exit(1);
        }
        // A nested parse that fails inside an outer one leaves the outer one's work intact.
        if (!run("r: parse [x [y]] ['x into [(try [parse [] [keep skip]]) 'y]] if not r [1 / 0]") ||
            !stacks_empty())
            std::exit(2);
        std::exit(0);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// Random rules over a small alphabet, for text input or block input: atoms, keywords with
// the rule they apply to, sub-blocks with alternatives, parens, keep and copy.
class RuleMaker {
public:
    explicit RuleMaker(uint32_t seed) : state_(seed) {}
    uint32_t next(uint32_t n) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % n;
    }
    std::string rules(bool blocks, int depth) {
        std::string out;
        const uint32_t alternatives = 1 + next(depth < 2 ? 3 : 2);
        for (uint32_t a = 0; a < alternatives; ++a) {
            if (a) out += " | ";
            for (uint32_t n = 1 + next(3), i = 0; i < n; ++i) out += item(blocks, depth) + " ";
        }
        return out;
    }
    std::string text_input() {
        static const char* const alphabet[] = {"a", "b", "c",  "A", "B", " ",
                                               "1", "2", "^/", "é", "É"};
        std::string s = "\"";
        for (uint32_t n = next(12), i = 0; i < n; ++i) s += alphabet[next(11)];
        return s + "\"";
    }

private:
    std::string item(bool blocks, int depth) {
        static const char* const text_atoms[] = {
            "#\"a\"", "#\"b\"", "\"ab\"", "\"A\"",  "letters", "digit",    "space-char",
            "skip",   "end",    "none",   "fail",   "ws",      "alt-rule", "word-rule",
            "#\"c\"", "\"1\"",  "p:",     "#\"é\"", "\"aÉ\""};
        static const char* const block_atoms[] = {
            "'a",   "'b",      "word!", "integer!",   "\"x\"", "skip",        "end",
            "none", "number!", "lit-a", "block-rule", "p:",    "any-string!", "2.5"};
        static const char* const prefixes[] = {"some",      "any",  "opt",    "not",  "ahead",
                                               "to",        "thru", "copy v", "keep", "keep copy v",
                                               "keep pick", "2",    "1 2",    "0 1",  "set v"};
        const uint32_t kind = next(depth < 3 ? 10 : 6);
        if (kind < 5) {
            return blocks ? block_atoms[next(sizeof block_atoms / sizeof *block_atoms)]
                          : text_atoms[next(sizeof text_atoms / sizeof *text_atoms)];
        }
        if (kind == 5) {
            static const char* const parens[] = {"(n: n + 1)", "(v)", "keep (v)", "keep (n)",
                                                 "keep pick (\"xy\")"};
            return parens[next(5)];
        }
        if (kind < 8) {
            return std::string(prefixes[next(sizeof prefixes / sizeof *prefixes)]) + " " +
                   item(blocks, depth + 1);
        }
        if (blocks && kind == 8) return "into [" + rules(true, depth + 1) + "]";
        return "[" + rules(blocks, depth + 1) + "]";
    }
    uint32_t state_;
};

// Evaluates the source and answers the text its last value forms, or "error".
std::string result_of(const std::string& source) {
    Cell* const base = stack::top;
    std::string text = "error";
    const uint32_t code = runtime::catch_level(runtime::kThrowError, [&] {
        Cell* block = lexer::load_push(reinterpret_cast<const uint8_t*>(source.data()),
                                       static_cast<uint32_t>(source.size()));
        interp::status_to_error(interp::eval_block(block));
        if (cell::type(stack::top - 1) == kTypeString)
            text = string::utf8_from_index(stack::top - 1);
    });
    runtime::reset_thrown_code();
    stack::top = base;
    return code == 0 ? text : "error";
}

TEST(ParseFastPathDeathTest, TheShortcutsGiveWhatTheGeneralPathGives) {
    auto check = [] {
        runtime::init();
        boot::run();
        const char* const setup =
            "letters: charset \"abc\" digit: charset \"0123456789\" space-char: charset \" ^/\" "
            "ws: [space-char | #\"^/\" (n: n + 1)] alt-rule: [\"ab\" | #\"c\"] "
            "word-rule: [some letters] lit-a: 'a block-rule: ['a | integer! 'b] n: 0 v: none "
            "\"ok\"";
        if (result_of(setup) != "ok") std::exit(3);
        RuleMaker maker(7);
        int differences = 0;
        // Under collector torture every allocation collects: fewer cases there check that
        // the shortcuts keep nothing across a collection.
        const int cases = memory::record.torture ? 300 : 4000;
        for (int i = 0; i < cases; ++i) {
            const bool blocks = i % 4 == 3;
            const std::string input = blocks ? "[a b 1 \"x\" [a 2] 2.5 b]" : maker.text_input();
            const std::string rules = maker.rules(blocks, 0);
            const std::string source = "n: 0 v: none p: none res: none r: try [parse" +
                                       std::string(i % 5 == 4 ? "/case " : " ") + input +
                                       " [collect set res [" +
                                       (i % 2 ? "any [" + rules + " | skip]" : rules) +
                                       "]]] mold/all/flat reduce [either error? r [r/id] [r] res v "
                                       "n either p [index? p] [0]]";
            parse::set_fast_paths(true);
            const std::string fast = result_of(source);
            parse::set_fast_paths(false);
            const std::string general = result_of(source);
            parse::set_fast_paths(true);
            if (fast != general && ++differences <= 5)
                std::fprintf(stderr, "%s\n  fast:    %s\n  general: %s\n", source.c_str(),
                             fast.c_str(), general.c_str());
        }
        std::exit(differences == 0 ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

} // namespace
