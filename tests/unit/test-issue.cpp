/*
 * Tests issue! values on the PathTest fixture. It covers how an issue forms and molds, how to and
 * make build one from text, chars, datatypes, logic and words, and which sources they refuse. It
 * also covers comparison, the constructors and reading an issue as a hexadecimal integer. Issues
 * come either from issue_of, which builds the cell by hand, or from the constructors, which the
 * test checks against the same header, binding and symbol layout.
 */
#include <gtest/gtest.h>

#include "path-fixture.h"

namespace {

class Issue : public PathTest {
protected:
    // Builds the cell directly: the header is kTypeIssue, w2 holds the symbol of the text, and w1
    // and w3 are zero. No binding is made, so each test starts from the bare symbol.
    static Cell issue_of(const char* text) { return Cell{kTypeIssue, 0, sym(text), 0}; }
};

TEST_F(Issue, FormIsTheBareTextMoldAddsTheHash) {
    struct Case {
        const char* text;
        const char* form;
        const char* mold;
    } cases[] = {
        {"abc", "abc", "#abc"},
        {"AbC", "AbC", "#AbC"},
        {"12-34", "12-34", "#12-34"},
        {"caf\xC3\xA9", "caf\xE9", "#caf\xE9"}, // read back as code points
    };
    // Both form and mold report in `used` the byte count of what they wrote. The mold's hash adds
    // one byte, so "abc" gives 3 and then 4.
    for (const Case& c : cases) {
        GcRoot i(issue_of(c.text));
        int32_t used = 0;
        EXPECT_EQ(form(i.cell(), &used), c.form);
        EXPECT_EQ(used, static_cast<int32_t>(std::string(c.form).size()));
        EXPECT_EQ(mold(i.cell(), false, &used), c.mold);
        EXPECT_EQ(used, static_cast<int32_t>(std::string(c.mold).size()));
    }
    // Inside a block each issue keeps its hash, and one space separates the values.
    GcRoot in_block(list(kTypeBlock, {issue_of("a"), issue_of("b")}));
    EXPECT_EQ(mold(in_block.cell()), "[#a #b]");
}

TEST_F(Issue, ToIssueFromTextWordsAndChars) {
    GcRoot abc(text_value("abc"));
    GcRoot from_index(text_value("abcde", 2));
    GcRoot blank(text_value("a b"));
    GcRoot empty(text_value(""));
    GcRoot x(Cell{kTypeChar, 0, 'x', 0});
    GcRoot e_acute(Cell{kTypeChar, 0, 0xE9, 0});
    GcRoot type(Cell{kTypeDatatype, kTypeInteger, 0, 0});
    GcRoot yes(Cell{kTypeLogic, 1, 0, 0});
    struct Case {
        const char* what;
        GcRoot* spec;
        const char* text;
    } cases[] = {
        {"string", &abc, "abc"},
        {"string from its index", &from_index, "cde"},
        {"text taken as it is", &blank, "a b"},
        {"empty text", &empty, ""},
        {"char", &x, "x"},
        {"wide char", &e_acute, "\xC3\xA9"},
        {"datatype", &type, "integer!"},
        {"logic", &yes, "true"},
    };
    // Every spec must give the same result with make false and true: an issue bound to
    // context::global whose text is the spec's. A datatype gives its name with the "!", logic
    // gives "true" and a wide char gives its UTF-8 bytes.
    for (const Case& c : cases) {
        for (bool make : {false, true}) {
            const Cell made = convert(kTypeIssue, c.spec->cell(), make);
            EXPECT_EQ(made.header, kTypeIssue) << c.what;
            EXPECT_EQ(text_of_symbol(made.w2), c.text) << c.what;
            EXPECT_EQ(made.w1, context::global) << c.what;
        }
    }
    // The source string is left as it was.
    EXPECT_EQ(ascii(from_index.cell()), "cde");
    // A word type keeps its symbol and binding; the header is rewritten, flags dropped.
    GcRoot bound(word_of("abc"));
    // Covers each word type and issue itself. kNewLine is set on the source so the test shows that
    // the result's header is plain kTypeIssue while w1, w2 and w3 are copied unchanged.
    for (uint8_t t :
         {kTypeWord, kTypeSetWord, kTypeLitWord, kTypeGetWord, kTypeRefinement, kTypeIssue}) {
        Cell w = bound.cell();
        w.header = t | cell::kNewLine;
        const Cell made = convert(kTypeIssue, w, false);
        EXPECT_EQ(made.header, kTypeIssue) << int(t);
        EXPECT_EQ(made.w1, bound.cell().w1) << int(t);
        EXPECT_EQ(made.w2, bound.cell().w2) << int(t);
        EXPECT_EQ(made.w3, bound.cell().w3) << int(t);
    }
}

TEST_F(Issue, ToIssueFromOtherValuesFails) {
    GcRoot five(Cell{kTypeInteger, 0, 5, 0});
    GcRoot none(Cell{kTypeNone, 0, 0, 0});
    GcRoot blk(words(kTypeBlock, "a"));
    // An integer, none and a block are each refused with bad_to_arg. The first argument of the
    // raised error carries the target type in its w1.
    for (GcRoot* spec : {&five, &none, &blk}) {
        EXPECT_TRUE(raises(error::script::bad_to_arg, [&] {
            convert(kTypeIssue, spec->cell(), false);
        })) << int(cell::type(&spec->cell()));
        EXPECT_EQ(error::last_raised.args[0].w1, uint32_t{kTypeIssue});
    }
}

TEST_F(Issue, CompareOnlyWithIssues) {
    using namespace action::op;
    GcRoot abc(issue_of("abc")), ABC(issue_of("ABC")), abd(issue_of("abd"));
    GcRoot w(word_of("abc"));
    // Under equal, issues that differ only in case compare as 0, and under strict_equal the same
    // pair answers 1. An issue against a word answers -2 in either order. compare then gives false
    // for equal but raises invalid_compare for an ordering.
    EXPECT_EQ(actions::compare_values(&abc.cell(), &ABC.cell(), equal), 0);
    EXPECT_EQ(actions::compare_values(&abc.cell(), &ABC.cell(), strict_equal), 1);
    EXPECT_LT(actions::compare_values(&abc.cell(), &abd.cell(), lesser), 0);
    EXPECT_EQ(actions::compare_values(&abc.cell(), &w.cell(), equal), -2);
    EXPECT_EQ(actions::compare_values(&w.cell(), &abc.cell(), equal), -2);
    EXPECT_FALSE(actions::compare(&abc.cell(), &w.cell(), equal));
    EXPECT_TRUE(raises(error::script::invalid_compare,
                       [&] { actions::compare(&abc.cell(), &w.cell(), lesser); }));
}

TEST_F(Issue, Constructors) {
    // make_at writes into a cell already pushed. It binds the issue to context::global and leaves
    // w3 as word::kUnresolved.
    Cell* made = issue::make_at(stack::push_cell(), "tag");
    EXPECT_EQ(made->header, kTypeIssue);
    EXPECT_EQ(made->w1, context::global);
    EXPECT_EQ(made->w3, word::kUnresolved);
    EXPECT_EQ(text_of_symbol(made->w2), "tag");

    GcRoot blk(words(kTypeBlock, "a"));
    // add_to_block appends to the series that the block cell names in its w2.
    issue::add_to_block("x", blk.cell().w2);
    EXPECT_EQ(mold(blk.cell()), "[a #x]");

    // Without the boot flag the issue is pushed; with it, it goes to the root block.
    Cell* const top = stack::top;
    // Outside a BootScope, from_cstring pushes the issue where the stack top was. Inside one, it
    // appends to root::block and leaves the stack alone. So the root block grows by exactly one
    // and the top stays one cell above its start.
    Cell* pushed = issue::from_cstring("y");
    EXPECT_EQ(pushed, top);
    EXPECT_EQ(stack::top, top + 1);
    const uint32_t root_cells = length(root::block);
    {
        root::BootScope boot;
        Cell* permanent = issue::from_cstring("z");
        EXPECT_EQ(permanent, cells(root::block) + root_cells);
        EXPECT_EQ(text_of_symbol(permanent->w2), "z");
    }
    EXPECT_EQ(length(root::block), root_cells + 1);
    EXPECT_EQ(stack::top, top + 1);

    // push copies the word onto the stack retyped as an issue. The newline flag set here does not
    // survive in the header, while w3 is kept.
    GcRoot w(word_of("w"));
    w.cell().header |= cell::kNewLine;
    Cell* retyped = issue::push(&w.cell());
    EXPECT_EQ(retyped->header, kTypeIssue);
    EXPECT_EQ(retyped->w3, w.cell().w3);
}

TEST_F(Issue, ToIntegerReadsTheTextAsHexadecimal) {
    // The text is read as hexadecimal with either letter case, so "FF" is 255. Nine digits exceed
    // 32 bits and raise invalid_data with the issue's symbol as the first argument. A text that is
    // not hexadecimal, such as "x1", also raises invalid_data.
    EXPECT_EQ(convert(kTypeInteger, issue_of("FF"), false).w2, 255u);
    EXPECT_EQ(convert(kTypeInteger, issue_of("7fffffff"), true).w2, 0x7FFFFFFFu);
    GcRoot long_issue(issue_of("123456789"));
    EXPECT_TRUE(raises(error::script::invalid_data,
                       [&] { convert(kTypeInteger, long_issue.cell(), false); }));
    EXPECT_EQ(error::last_raised.args[0].w2, long_issue.cell().w2);
    EXPECT_TRUE(
        raises(error::script::invalid_data, [&] { convert(kTypeInteger, issue_of("x1"), false); }));
}

} // namespace
