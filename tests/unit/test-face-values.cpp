// The GUI layer's readers of language values: fields by symbol, words, colours, and the
// symbol ids of a list of names made once per runtime.
#include "gui-layer/face-values.h"

#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/block.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "started-runtime.h"

namespace {

void start_runtime() {
    runtime::init();
    boot::run();
    after_full_start_up();
}

// The ids answered are this runtime's: a runtime started after another, whose symbols were
// numbered otherwise, has the names made again.
TEST(FaceValuesNames, AreTheIdsOfTheRuntimeThatAsks) {
    // New names only, and new names between two that every runtime makes at the same ids
    // while booting (the new ones then differ although the first and the last agree).
    static constexpr const char* kNew[] = {"fv-first-name", "fv-middle-name", "fv-last-name"};
    static constexpr const char* kBooted[] = {"system", "fv-middle-name", "fv-other-name", "none"};
    struct Case {
        std::span<const char* const> list;
        int padded_run; // the run whose runtime makes other symbols first
    };
    for (const auto& [list, padded_run] : {Case{kNew, 0}, Case{kBooted, 1}}) {
        face_values::Names names{list};
        for (int run = 0; run < 2; ++run) {
            start_runtime();
            // One runtime makes other symbols before, so the new names' ids differ between them.
            if (run == padded_run) stack::top = eval_text("fv-pad-1: fv-pad-2: fv-pad-3: none");
            EXPECT_FALSE(names.current()) << run; // made in no runtime yet, or in the last one
            const uint32_t* ids = names.ids();
            EXPECT_TRUE(names.current()) << run;
            EXPECT_EQ(names.ids(), ids);
            for (size_t k = 0; k < list.size(); ++k)
                EXPECT_EQ(ids[k], symbol::make(list[k])) << run << " " << list[k];
            release_full_runtime();
        }
    }
}

// The GUI layer's symbols are made again for each runtime: "popup" and "border" are words no
// boot source has, so a runtime that makes other symbols first gives them other ids.
TEST(FaceValuesSymbols, AreTheWordsOfTheRuntimeThatAsks) {
    for (int run = 0; run < 2; ++run) {
        start_runtime();
        if (run == 1) stack::top = eval_text("fv-pad-1: fv-pad-2: fv-pad-3: none");
        const face_values::Symbols& s = face_values::made_symbols();
        EXPECT_EQ(&face_values::made_symbols(), &s);
#define ZAN_EXPECT_SYMBOL(name, spelling)                                                          \
    EXPECT_EQ(s.name, symbol::make(spelling)) << run << " " << spelling;
        ZAN_GUI_SYMBOLS(ZAN_EXPECT_SYMBOL)
#undef ZAN_EXPECT_SYMBOL
        // A word in a field is its canonical spelling, which the Windows glue hands the backend
        // for the word in any letter case.
#define ZAN_EXPECT_CANONICAL(name, spelling)                                                       \
    EXPECT_EQ(symbol::text(symbol::resolve(s.name)), spelling) << run;
        ZAN_GUI_WORDS(ZAN_EXPECT_CANONICAL)
        ZAN_EXPECT_CANONICAL(text, "text")
        ZAN_EXPECT_CANONICAL(panel, "panel")
        ZAN_EXPECT_CANONICAL(scroller, "scroller")
#undef ZAN_EXPECT_CANONICAL
        release_full_runtime();
    }
}

class FaceValues : public testing::Test {
protected:
    static void SetUpTestSuite() { start_runtime(); }
    static void TearDownTestSuite() { release_full_runtime(); }
};

TEST_F(FaceValues, ColoursAreTuplesOfThreeComponentsOrMore) {
    struct Case {
        const char* value;
        bool colour;
        uint32_t color;
    };
    for (const Case& c : {Case{"1.2.3", true, 0x030201u}, Case{"1.2.3.4", true, 0x04030201u},
                          Case{"1.2.3.4.5", true, 0x04030201u}, Case{"1.2", false, 0},
                          Case{"'red", false, 0}, Case{"\"1.2.3\"", false, 0}}) {
        Cell* v = eval_text(c.value);
        uint32_t color = 0;
        EXPECT_EQ(face_values::color_of(v, color), c.colour) << c.value;
        EXPECT_EQ(color, c.color) << c.value;
        stack::top = v;
    }
    uint32_t color = 7;
    EXPECT_FALSE(face_values::color_of(nullptr, color));
    EXPECT_EQ(color, 7u);
    // Back to a tuple: three components, the transparency dropped.
    for (uint32_t rgb : {0x030201u, 0xFF000000u | 0x00FF80u}) {
        const Cell t = face_values::color_tuple(rgb);
        ASSERT_TRUE(face_values::color_of(&t, color));
        EXPECT_EQ(tuple::length(&t), 3u);
        EXPECT_EQ(color, rgb & 0xFFFFFF);
    }
}

TEST_F(FaceValues, FieldsAndWordsBySymbol) {
    Cell* face = eval_text("make object! [kind: 'Rich-Text size: 3x4]");
    const uint32_t kind = symbol::make("kind"), rich = symbol::make("rich-text");
    const uint32_t missing = symbol::make("fv-no-such-field");
    const Cell* value = face_values::field(face, kind);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(face_values::word_is(value, rich)); // without regard to case
    EXPECT_FALSE(face_values::word_is(value, kind));
    EXPECT_FALSE(face_values::word_is(face_values::field(face, symbol::make("size")), rich));
    EXPECT_EQ(face_values::field(face, missing), nullptr);
    EXPECT_EQ(face_values::field(nullptr, kind), nullptr);
    Cell* block = eval_text("[kind: 1]");
    EXPECT_EQ(face_values::field(block, kind), nullptr); // not an object
    stack::top = face;
}

TEST_F(FaceValues, WordValuesInTheirContexts) {
    // A word of an object (bound, and unresolved by `to word!` then bound), a global word, a
    // word never set and one made from a text.
    Cell* words = eval_text("fv-o: make object! [c: 1.2.3] fv-g: 4.5.6 "
                            "reduce [in fv-o 'c 'fv-g bind to word! \"c\" fv-o "
                            "'fv-never-set to word! \"fv-x\"]");
    struct Case {
        uint32_t at;
        uint32_t color; // the tuple the word refers to, as a colour
    };
    for (const Case& c : {Case{0, 0x030201u}, Case{1, 0x060504u}, Case{2, 0x030201u}}) {
        const Cell* v = face_values::word_value(block::cell_at(words, c.at));
        uint32_t color = 0;
        ASSERT_NE(v, nullptr) << c.at;
        EXPECT_TRUE(face_values::color_of(v, color)) << c.at;
        EXPECT_EQ(color, c.color) << c.at;
    }
    for (uint32_t at : {3u, 4u}) {
        const Cell* none = face_values::word_value(block::cell_at(words, at));
        EXPECT_TRUE(!none || cell::type(none) == kTypeUnset) << at;
    }
    EXPECT_EQ(face_values::word_value(nullptr), nullptr);
    stack::top = words;
}

} // namespace
