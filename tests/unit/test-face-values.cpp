// The GUI layer's readers of language values: fields by symbol, words, colours, and the
// symbol ids of a list of names made once per runtime.
#include "gui-layer/face-values.h"

#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/init.h"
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
    static constexpr const char* kList[] = {"fv-first-name", "fv-middle-name", "fv-last-name"};
    face_values::Names names{kList};
    for (int run = 0; run < 2; ++run) {
        start_runtime();
        // The first runtime has made other symbols before, so the ids differ between them.
        if (run == 0) stack::top = eval_text("fv-pad-1: fv-pad-2: fv-pad-3: none");
        const uint32_t* ids = names.ids();
        EXPECT_EQ(names.ids(), ids);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ids[k], symbol::make(kList[k])) << run << " " << kList[k];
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
        EXPECT_EQ(face_values::colour_of(v, color), c.colour) << c.value;
        EXPECT_EQ(color, c.color) << c.value;
        stack::top = v;
    }
    uint32_t color = 7;
    EXPECT_FALSE(face_values::colour_of(nullptr, color));
    EXPECT_EQ(color, 7u);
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

} // namespace
