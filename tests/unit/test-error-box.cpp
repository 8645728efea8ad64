// The error box with ZAN_ERROR_BOX=stderr (set for every unit test by main.cpp): its title and
// text reach standard error, and its result is that of a box closed with OK.
#include "runtime-core/error-box.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorBox, WritesTitleAndTextToStandardErrorAndAnswersOk) {
    struct Case {
        std::u16string_view title, text;
        const char* written;
    };
    const Case cases[] = {
        {u"Zan App Error", u"*** Runtime Error 94: out of memory\n*** at: 00000000h\n",
         "Zan App Error\n*** Runtime Error 94: out of memory\n*** at: 00000000h\n"},
        {u"Zan NoName App", u"caf\u00e9 without a line end",
         "Zan NoName App\ncaf\xc3\xa9 without a line end\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const int32_t result = gui::error_box(c.title, c.text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written);
        EXPECT_EQ(result, 1); // IDOK
    }
}

} // namespace
