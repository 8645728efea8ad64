/*
 * Tests the handle! datatype from three sides: how a handle's value and class are formed and
 * molded, how comparisons read the value alone as a signed integer, and how a collection keeps or
 * releases the external-resource rows that handles name. Each test builds handles with
 * handle::make_at, so its value and class are set together. Molding goes through a fixture helper
 * that also checks the returned limit. The collector test roots its handles with GcRoot before
 * collecting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compound-fixture.h"
#include "runtime-core/collector.h"
#include "runtime-core/externals.h"

namespace {

class Handle : public CompoundTest {
protected:
    // Mold/all with a limit of 1000; the returned limit must fall by exactly the number of
    // characters written.
    static std::string molded_all(const Cell& value) {
        Cell* held = stack::push(value);
        Cell* s = string::make_at(stack::push_cell(), 16);
        const int32_t left = handle::mold(held, s, {.all = true}, 1000, 0);
        std::string out = ascii(*s);
        EXPECT_EQ(1000 - left, static_cast<int32_t>(out.size()));
        return out;
    }
};

TEST_F(Handle, FormsAndMolds) {
    Cell h;
    handle::make_at(&h, 0x1A2B, handle::kWindow);
    int32_t used = 0;
    // The value is written as eight uppercase hex digits and an h, so 0x1A2B gives "00001A2Bh", 9
    // characters.
    EXPECT_EQ(formed(h, false, &used), "00001A2Bh");
    EXPECT_EQ(used, 9);
    EXPECT_EQ(formed(h, true), "handle!");
    EXPECT_EQ(molded_all(h), "#[handle! 00001A2Bh window]");
    handle::make_at(&h, 0xFFFFFFFF, handle::kNone);
    // A handle of class kNone, or of an unknown class such as 99, molds without a class name.
    EXPECT_EQ(molded_all(h), "#[handle! FFFFFFFFh]");
    handle::make_at(&h, 1, 99);
    EXPECT_EQ(molded_all(h), "#[handle! 00000001h]");
}

TEST_F(Handle, ComparesValuesWhateverTheClass) {
    Cell a, b, c;
    handle::make_at(&a, 5, handle::kFont);
    handle::make_at(&b, 5, handle::kFd);
    handle::make_at(&c, 0xFFFFFFFF, handle::kFd); // -1 as a signed value
    // Handles holding 5 compare equal whatever their classes, and 0xFFFFFFFF compares as -1, which
    // is lesser than 5.
    EXPECT_TRUE(actions::compare(&a, &b, action::op::equal));
    EXPECT_TRUE(actions::compare(&c, &a, action::op::lesser));
    Cell five = int_value(5);
    EXPECT_EQ(handle::compare(&a, &five, action::op::equal), 1);
    EXPECT_EQ(a.w3, 0xFFFFFFFFu);
    // Handles take no arithmetic even though integer! is their parent.
    EXPECT_EQ(datatype::function<action::slot::add>(kTypeHandle), nullptr);
}

} // namespace

namespace {
std::vector<uintptr_t> released_rows;
// Records each released row's stored value so the test can see which rows the collector freed.
void record_release(uintptr_t value) {
    released_rows.push_back(value);
}
} // namespace

// A font's text format and a rich-text face's layout live in external-resource rows that
// their handles name: a reached handle of those classes keeps its row, other classes name no
// row.
TEST_F(Handle, FontAndRichTextHandlesKeepTheirRows) {
    released_rows.clear();
    // All four rows share a kind whose release callback is record_release.
    const uint32_t kind = externals::register_kind("com-object", record_release);
    const int32_t format = externals::alloc(0x100, kind);
    const int32_t layout = externals::alloc(0x200, kind);
    const int32_t windowed = externals::alloc(0x300, kind);
    const int32_t dropped = externals::alloc(0x400, kind);
    Cell h;
    GcRoot a(*handle::make_at(&h, static_cast<uint32_t>(format), handle::kFont));
    GcRoot b(*handle::make_at(&h, static_cast<uint32_t>(layout), handle::kRichText));
    GcRoot c(*handle::make_at(&h, static_cast<uint32_t>(windowed), handle::kWindow));
    // A font handle naming a row that does not exist must not disturb the collection.
    GcRoot d(*handle::make_at(&h, 99999, handle::kFont)); // no such row
    collector::collect();
    // The release order is not checked, so the recorded values are sorted before comparing.
    std::sort(released_rows.begin(), released_rows.end());
    // The window handle's row and the unnamed row are released; the font and rich-text rows
    // remain.
    EXPECT_EQ(released_rows, (std::vector<uintptr_t>{0x300, 0x400}));
    EXPECT_NE(externals::table.rows[format].kind, externals::kFreeRow);
    EXPECT_NE(externals::table.rows[layout].kind, externals::kFreeRow);
    EXPECT_EQ(externals::table.rows[dropped].kind, externals::kFreeRow);
}
