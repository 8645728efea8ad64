// Form and mold: the entries, the slots of datatype!, unset!, none! and logic!, indentation,
// cycle markers and the depth limit; check::int_arg and memory::repeat_fill.
#include <gtest/gtest.h>

#include "datatypes/block.h"
#include "datatypes/series.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "datatypes/form-mold.h"
#include "datatypes/string.h"
#include "runtime-core/error-ids.h"
#include "runtime-fixture.h"

namespace {

using action::slot::form;
using action::slot::mold;

// Fixture whose SetUp gives integer! an empty action row, so integer! exists as a type but has no
// form or mold slot; the expect_arg test depends on that.
class FormMold : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        action::Row empty;
        datatype::register_({kTypeInteger, 0, "integer!", empty.entries()});
        stack::clear();
    }

    // A new empty string! on the data stack.
    static Cell* new_string() { return string::make_at(stack::push_cell(), 16); }
    // The cell's w2 names the character buffer and w1 is the head index, so the text runs from
    // head plus w1 to the buffer's end; only one-byte units are expected.
    static std::string text(const Cell* string) {
        memory::Buffer* b = memory::buffer(string->w2);
        EXPECT_EQ(b->unit(), 1u);
        return std::string(reinterpret_cast<char*>(b->at_head()) + string->w1,
                           b->length() - string->w1);
    }

    // The form or mold slot's text of `v` and the limit it returns from 1000.
    static std::pair<std::string, int32_t> formed(Cell v) {
        Cell* s = new_string();
        Cell* value = stack::push(v);
        // The slot is found by the value's type and called with a limit of 1000, and it returns
        // the limit less what it wrote, so writing "integer" (7 characters) returns 993.
        int32_t left = datatype::function<form>(cell::type(value))(value, s, nullptr, 1000);
        return {text(s), left};
    }
    static std::pair<std::string, int32_t> molded(Cell v, bool all) {
        Cell* s = new_string();
        Cell* value = stack::push(v);
        int32_t left = datatype::function<mold>(cell::type(value))(value, s, {.all = all}, 1000, 0);
        return {text(s), left};
    }

    // Copies the double's bytes into the cell starting at w2 through memcpy rather than a pointer
    // cast, so the float slot reads back the same bits.
    static Cell float_value(double d) {
        Cell c{kTypeFloat, 0, 0, 0};
        std::memcpy(&c.w2, &d, sizeof d);
        return c;
    }
};

// Each value goes through form, mold and mold/all, and each returned limit must equal 1000 minus
// the text's length, e.g. "#(integer!)" is 11 characters, so 989.
TEST_F(FormMold, SlotsOfTheFirstDatatypes) {
    struct Case {
        Cell value;
        const char* form;
        const char* mold;
        const char* mold_all;
    } cases[] = {
        {value(kTypeDatatype, kTypeInteger), "integer", "integer!", "#(integer!)"},
        {value(kTypeDatatype, kTypeLogic), "logic", "logic!", "#(logic!)"},
        {value(kTypeUnset), "", "unset", "#(unset)"},
        {value(kTypeNone), "none", "none", "#(none)"},
        {value(kTypeLogic, 1), "true", "true", "#(true)"},
        {value(kTypeLogic, 0), "false", "false", "#(false)"},
        {value(kTypeLogic, 2), "false", "false", "#(false)"}, // only 1 is true
    };
    for (const Case& c : cases) {
        auto [f, f_left] = formed(c.value);
        EXPECT_EQ(f, c.form);
        EXPECT_EQ(f_left, 1000 - int32_t(std::strlen(c.form))) << c.form;
        auto [m, m_left] = molded(c.value, false);
        EXPECT_EQ(m, c.mold);
        EXPECT_EQ(m_left, 1000 - int32_t(std::strlen(c.mold))) << c.mold;
        auto [a, a_left] = molded(c.value, true);
        EXPECT_EQ(a, c.mold_all);
        EXPECT_EQ(a_left, 1000 - int32_t(std::strlen(c.mold_all))) << c.mold_all;
    }
}

TEST_F(FormMold, SlotsAppendAtTheTailAndMayGoBelowZero) {
    Cell* s = new_string();
    string::concatenate_cstring(s, "x=");
    Cell* v = stack::push(value(kTypeLogic, 0));
    // The string already holds "x=", and the slot appends "#(false)" after it; 8 characters
    // against a limit of 3 return 3 - 8 = -5, so the limit does not stop the writing.
    EXPECT_EQ(logic::mold(v, s, {.all = true}, 3, 0), -5);
    EXPECT_EQ(text(s), "x=#(false)");
}

TEST_F(FormMold, EntriesMakeTheResultString) {
    struct Case {
        Cell value;
        bool mold, all;
        Cell part; // header 0: no /part
        const char* result;
    } cases[] = {
        {value(kTypeLogic, 0), false, false, {}, "false"},
        {value(kTypeLogic, 0), false, false, value(kTypeInteger, 0, 3), "fal"},
        {value(kTypeLogic, 0), false, false, value(kTypeInteger, 0, 9), "false"},
        {value(kTypeLogic, 0), true, true, value(kTypeInteger, 0, 4), "#(fa"},
        {value(kTypeLogic, 1), true, false, float_value(2.9), "tr"},
        {value(kTypeDatatype, kTypeInteger), true, true, {}, "#(integer!)"},
        {value(kTypeUnset), false, false, {}, ""},
    };
    for (const Case& c : cases) {
        stack::clear();
        stack::push(c.value);
        // A zero header marks a case without /part, and nullptr is then passed; with a part, 3
        // cuts "false" to "fal", 9 keeps all five characters, and the float 2.9 gives "tr", so it
        // is truncated toward zero.
        Cell* part = c.part.header ? stack::push(c.part) : nullptr;
        if (c.mold)
            mold::entry({.all = c.all, .part = part});
        else
            form::entry(part);
        // The entry replaces the value in stack::arguments with the result string and leaves top
        // just past it, dropping the value and part cells.
        EXPECT_EQ(stack::arguments->header, uint32_t{kTypeString});
        EXPECT_EQ(stack::top, stack::arguments + 1);
        EXPECT_EQ(text(stack::arguments), c.result);
    }
}

// A form slot that counts its calls.
int form_calls = 0;
// Always writes three characters and reports them, and counts its calls so the test can see
// whether the entry reached the slot.
int32_t counting_form(Cell*, Cell* string, Cell*, int32_t limit) {
    ++form_calls;
    string::concatenate_cstring(string, "abc");
    return limit - 3;
}

TEST_F(FormMold, APartOfZeroOrLessDoesNotCallTheSlot) {
    action::Row row;
    row.set<form>(counting_form);
    datatype::register_({kTypeTriple, 0, "triple!", row.entries()});
    form_calls = 0;
    // Each limit travels as an integer! whose bits are the int32 cast to uint32_t, so -1 and the
    // smallest int32 are read back as negative parts.
    for (int32_t limit : {0, -1, -2147483647 - 1}) {
        stack::clear();
        stack::push(value(kTypeTriple));
        form::entry(stack::push(value(kTypeInteger, 0, static_cast<uint32_t>(limit))));
        EXPECT_EQ(text(stack::arguments), "");
    }
    // No part at or below zero reached the slot: the entry returned an empty string for each.
    EXPECT_EQ(form_calls, 0);
    stack::clear();
    stack::push(value(kTypeTriple));
    form::entry(nullptr);
    EXPECT_EQ(form_calls, 1);
    EXPECT_EQ(text(stack::arguments), "abc");

    // form/to-new-string pushes the string and leaves the result slot alone.
    *stack::arguments = value(kTypeTriple);
    // A limit of 2 keeps "ab" of the slot's "abc"; the new string is pushed on top rather than
    // written into stack::arguments.
    Cell* s = form::to_new_string(nullptr, 2);
    EXPECT_EQ(text(s), "ab");
    EXPECT_EQ(stack::top, s + 1);
    EXPECT_EQ(stack::arguments->header, uint32_t{kTypeTriple});
}

TEST_F(FormMold, ATypeWithoutTheSlotRaisesExpectArg) {
    stack::clear();
    stack::push(value(kTypeInteger, 0, 1));
    EXPECT_TRUE(raises(error::script::expect_arg, [] { form::entry(nullptr); }));
    // The error's second argument carries the offending type in its w1.
    EXPECT_EQ(error::last_raised.args[1].w1, uint32_t{kTypeInteger});
}

TEST_F(FormMold, Indent) {
    Cell* s = new_string();
    EXPECT_EQ(mold::indent(s, 0, 50), 50);
    EXPECT_EQ(text(s), "");
    // Two levels write eight spaces and return 50 - 8 = 42, so each level is four spaces; level 0
    // writes nothing and returns the limit unchanged.
    EXPECT_EQ(mold::indent(s, 2, 50), 42);
    EXPECT_EQ(text(s), "        ");
}

TEST_F(FormMold, CycleMarkers) {
    struct Case {
        uint8_t type;
        const char* mold; // form writes "..." for every type
    } cases[] = {
        {kTypeBlock, "[...]"},
        {kTypeHash, "[...]"},
        {kTypeParen, "(...)"},
        {kTypeMap, "#[...]"},
        {kTypePath, "..."},
        {kTypeSetPath, "..."},
        {kTypeObject, "make object! [...]"},
    };
    for (const Case& c : cases) {
        // An object is known by its context node (word 1), the others by their series node.
        Cell v = c.type == kTypeObject ? Cell{c.type, 77, 0, 0} : Cell{c.type, 0, 77, 0};
        for (bool is_mold : {false, true}) {
            stack::clear();
            Cell* s = new_string();
            int32_t limit = 100;
            // Node 77 is not yet pushed, so nothing is written and the limit stays 100.
            EXPECT_FALSE(cycles::detect(&v, s, &limit, is_mold)); // not on the stack
            EXPECT_EQ(limit, 100);
            // The Push object holds node 77 on the cycle stack for the rest of this iteration.
            cycles::Push on(77);
            // The marker is appended and the limit lowered by its length, e.g. "make object!
            // [...]" is 18 characters, so 82.
            EXPECT_TRUE(cycles::detect(&v, s, &limit, is_mold));
            std::string marker = is_mold ? c.mold : "...";
            EXPECT_EQ(text(s), marker);
            EXPECT_EQ(limit, 100 - int32_t(marker.size()));
        }
    }
    // Values without a node are never on the stack.
    cycles::Push zero(0);
    Cell i = value(kTypeInteger, 0, 0);
    int32_t limit = 10;
    // Even with 0 on the cycle stack, an integer whose words are 0 is not reported, so detect only
    // looks for a node in the types that carry one.
    EXPECT_FALSE(cycles::detect(&i, new_string(), &limit, true));
}

class Nesting : public FormMold {
protected:
    void SetUp() override {
        FormMold::SetUp();
        // Series and block actions are registered so that blocks can be molded.
        series::register_actions();
        block::register_actions();
    }
    // `levels` blocks, each holding the next; the innermost holds `none`.
    static uint32_t nested(uint32_t levels) {
        // The innermost block holds a single none; each pass wraps the current block in a new one,
        // and the root moves to the new outer node so the chain stays reachable.
        GcRoot inner(memory::alloc_cells(1));
        none::make_at(memory::alloc_tail_cell(memory::buffer(inner.node())));
        // The loop runs levels - 1 times, so nested(1) is one block holding none and nested(999)
        // molds with 999 brackets on each side.
        for (uint32_t k = 1; k < levels; ++k) {
            GcRoot outer(memory::alloc_cells(1));
            *memory::alloc_tail_cell(memory::buffer(outer.node())) = block_of(inner.node());
            inner.set_node(outer.node());
        }
        return inner.node();
    }
};

TEST_F(Nesting, ABlockHoldingItselfMoldsTheMarker) {
    stack::clear();
    Cell* b = stack::push(block_of(memory::alloc_cells(2)));
    *memory::alloc_tail_cell(memory::buffer(b->w2)) = *b;
    logic::make_at(memory::alloc_tail_cell(memory::buffer(b->w2)), true);
    mold::entry({});
    EXPECT_EQ(text(stack::arguments), "[[...] true]");
    // Depth returns to 0 once molding is done.
    EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(Nesting, NineHundredNinetyNineLevelsMold) {
    stack::clear();
    stack::push(block_of(nested(999)));
    mold::entry({});
    EXPECT_EQ(text(stack::arguments), std::string(999, '[') + "none" + std::string(999, ']'));
    EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(Nesting, OneThousandLevelsAreTooDeep) {
    stack::clear();
    stack::push(block_of(nested(1000)));
    EXPECT_TRUE(raises(error::internal::too_deep, [] { mold::entry({}); }));
    // Even after too_deep is raised, the cycle depth is back at 0.
    EXPECT_EQ(cycles::depth(), 0u);
}

// An integer's bits are read as signed, so 0xFFFFFFFF gives -1; floats are truncated toward zero
// (1.9 gives 1, -1.9 gives -1) and must fall within the int32 range; out_of_range and invalid_arg
// carry the value as the error's first argument.
TEST_F(FormMold, IntArg) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Cell value;
        int32_t result;    // when no error
        error::Code error; // none ({}) when the value is read
    } cases[] = {
        {value(kTypeInteger, 0, 0xFFFFFFFF), -1, {}},
        {float_value(2147483647.0), 2147483647, {}},
        {float_value(-2147483648.0), -2147483647 - 1, {}},
        {float_value(-1.9), -1, {}},
        {float_value(1.9), 1, {}},
        {float_value(2147483648.0), 0, error::script::out_of_range},
        {float_value(-2147483649.0), 0, error::script::out_of_range},
        {float_value(nan), 0, error::script::out_of_range},
        {float_value(std::numeric_limits<double>::infinity()), 0, error::script::out_of_range},
        {value(kTypeLogic, 1), 0, error::script::invalid_arg},
    };
    for (const Case& c : cases) {
        if (c.error == error::Code{}) {
            EXPECT_EQ(check::int_arg(&c.value), c.result);
        } else {
            EXPECT_TRUE(raises(c.error, [&] { check::int_arg(&c.value); }));
            EXPECT_EQ(error::last_raised.args[0].header, c.value.header);
        }
    }
}

TEST(RepeatFill, DoublesTheRunAndFillsTheRest) {
    for (uint32_t unit : {1u, 4u, 16u}) {
        for (uint32_t count : {0u, 1u, 2u, 7u, 8u, 13u}) {
            // The buffer holds 16 units plus one byte of 0xEE, and its first unit is the pattern
            // 1, 2, 3 and so on.
            std::vector<uint8_t> buffer(unit * 16 + 1, 0xEE);
            for (uint32_t i = 0; i < unit; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
            uint8_t* end = memory::repeat_fill(buffer.data(), unit, count);
            // The returned end is one past count units, so for count 0 the end is the start
            // itself.
            EXPECT_EQ(end, buffer.data() + unit * count);
            for (uint32_t i = unit; i < unit * count; ++i)
                ASSERT_EQ(buffer[i], buffer[i % unit]) << unit << " " << count << " " << i;
            // For count 0 the check lands just past the pattern unit, which must stay untouched as
            // well.
            EXPECT_EQ(buffer[std::max(unit * count, unit)], 0xEE); // nothing past the end
        }
    }
}

} // namespace
