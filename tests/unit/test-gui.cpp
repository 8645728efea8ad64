// The backend's view of the language layer's values: the change bits that the face handlers
// record (faces.zan) are the ones the backend reads.
#include "gui-backend/gui.h"

#include <gtest/gtest.h>

#include <string>

#include "app/boot.h"
#include "app/init.h"
#include "started-runtime.h"

namespace {

class Gui : public FullRuntimeSuite {};

// Each bit the backend applies is the one change-bit makes for its face! field; a field moved
// in face! or a bit changed in one place only fails here.
TEST_F(Gui, ChangeBitsAreTheOnesTheFaceHandlersRecord) {
    struct Case {
        gui::Change bit;
        const char* field;
    };
    static constexpr Case kCases[] = {
        {gui::kOffset, "offset"},     {gui::kSize, "size"},        {gui::kText, "text"},
        {gui::kImage, "image"},       {gui::kColor, "color"},      {gui::kMenu, "menu"},
        {gui::kData, "data"},         {gui::kEnabled, "enabled?"}, {gui::kVisible, "visible?"},
        {gui::kSelected, "selected"}, {gui::kFlags, "flags"},      {gui::kOptions, "options"},
        {gui::kPane, "pane"},         {gui::kRate, "rate"},        {gui::kPara, "para"},
        {gui::kFont, "font"},         {gui::kDraw, "draw"},
    };
    for (const Case& c : kCases) {
        const std::string text = std::string("change-bit face! '") + c.field;
        Cell* bit = eval_text(text.c_str());
        ASSERT_EQ(cell::type(bit), kTypeInteger) << c.field;
        EXPECT_EQ(static_cast<uint32_t>(bit->w2), static_cast<uint32_t>(c.bit)) << c.field;
        stack::top = bit;
    }
    // A word that names no field of the face has no bit.
    Cell* none = eval_text("change-bit face! 'no-such-field");
    EXPECT_EQ(none->w2, 0u);
    stack::top = none;
}

} // namespace
