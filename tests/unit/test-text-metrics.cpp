// Text-box geometry computed from cluster and line metrics: the answers that hit-testing gives
// where the platform's layout engine does not answer it.
#include "gui-backend/text-metrics.h"

#include <gtest/gtest.h>

namespace {

using namespace gui::text_metrics;

// "ab cd\nef" wrapped after "ab ": clusters a b (10 wide), the blank (5), c d (10), the break
// (0), e f (10); three lines 20 high.
Box sample() {
    Box b;
    b.clusters = {{10, 1, false}, {10, 1, false}, {5, 1, false},  {10, 1, false},
                  {10, 1, false}, {0, 1, true},   {10, 1, false}, {10, 1, false}};
    b.lines = {{3, 1, 20}, {3, 1, 20}, {2, 0, 20}};
    align(b, 0, 100, 0);
    return b;
}

TEST(TextMetrics, IndexesCountCharactersAbovePlaneZeroAsTwoUnits) {
    const std::u16string text = u"a\U0001F600b";
    struct Case {
        uint32_t characters, units;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{9, 4}})
        EXPECT_EQ(utf16_index(text, c.characters), c.units) << c.characters;
    // The second half of a pair belongs to the pair's character.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{3, 9}})
        EXPECT_EQ(character_index(text, c.units), c.characters) << c.units;
}

TEST(TextMetrics, LinesAlignWithoutTheirTrailingWhitespace) {
    Box b = sample();
    align(b, 1, 100, 80);
    EXPECT_EQ(b.line_left, (std::vector<float>{80, 80, 80}));
    align(b, 2, 100, 40);
    EXPECT_EQ(b.line_left, (std::vector<float>{40, 40, 40}));
    // The layout's own left edge wins over the box width.
    align(b, 1, 100, 70);
    EXPECT_EQ(b.line_left, (std::vector<float>{70, 70, 70}));
    b.lines[0] = {3, 0, 20}; // the blank now counts: that line is 5 wider
    align(b, 1, 100, 75);
    EXPECT_EQ(b.line_left, (std::vector<float>{75, 80, 80}));
}

TEST(TextMetrics, ACaretSitsAtItsClustersLeadingEdge) {
    const Box b = sample();
    struct Case {
        uint32_t position;
        float left, top, width;
        uint32_t cluster;
    };
    for (const Case& c : {Case{0, 0, 0, 10, 0}, Case{2, 20, 0, 5, 2}, Case{3, 0, 20, 10, 3},
                          Case{5, 20, 20, 0, 5}, Case{6, 0, 40, 10, 6},
                          // the end of the text, and beyond it
                          Case{8, 20, 40, 0, 8}, Case{1000, 20, 40, 0, 8}}) {
        const Hit h = at_position(b, c.position, false);
        EXPECT_EQ(h.left, c.left) << c.position;
        EXPECT_EQ(h.top, c.top) << c.position;
        EXPECT_EQ(h.width, c.width) << c.position;
        EXPECT_EQ(h.height, 20) << c.position;
        EXPECT_EQ(h.position, c.cluster) << c.position;
    }
}

TEST(TextMetrics, ACaretAfterAFinalBreakStartsTheEmptyLastLine) {
    Box b;
    b.clusters = {{10, 1, false}, {0, 1, true}};
    b.lines = {{2, 1, 20}, {0, 0, 20}};
    align(b, 0, 100, 0);
    const Hit h = at_position(b, 2, false);
    EXPECT_EQ(h.left, 0);
    EXPECT_EQ(h.top, 20);
    EXPECT_EQ(h.position, 2u);
}

TEST(TextMetrics, APairIsOneCluster) {
    Box b;
    b.clusters = {{10, 1, false}, {16, 2, false}, {10, 1, false}};
    b.lines = {{4, 0, 20}};
    align(b, 0, 100, 0);
    // Either half of the pair hits the pair.
    EXPECT_EQ(at_position(b, 2, false).position, 1u);
    EXPECT_EQ(at_position(b, 2, false).left, 10);
    EXPECT_EQ(at_position(b, 3, false).left, 26);
    EXPECT_EQ(at_point(b, 20, 5).position, 1u);
    EXPECT_EQ(at_point(b, 30, 5).position, 3u);
}

TEST(TextMetrics, APointHitsTheClusterUnderIt) {
    const Box b = sample();
    struct Case {
        float x, y;
        uint32_t position;
        bool trailing, inside;
    };
    for (const Case& c : {
             Case{14, 5, 1, false, true},   // left half of b
             Case{15, 5, 1, true, true},    // right half of b
             Case{-5, 5, 0, false, false},  // before the line
             Case{100, 5, 2, true, false},  // beyond a wrapped line: its blank, trailing
             Case{100, 25, 4, true, false}, // beyond a broken line: before its break
             Case{4, -10, 0, false, false}, // above the text
             Case{4, 1000, 6, false, false} // below the text
         }) {
        const Hit h = at_point(b, c.x, c.y);
        EXPECT_EQ(h.position, c.position) << c.x << "," << c.y;
        EXPECT_EQ(h.trailing, c.trailing) << c.x << "," << c.y;
        EXPECT_EQ(h.inside, c.inside) << c.x << "," << c.y;
    }
}

TEST(TextMetrics, AnEmptyLineHitsItsStart) {
    Box b;
    b.clusters = {{10, 1, false}, {0, 1, true}, {0, 1, true}, {10, 1, false}};
    b.lines = {{2, 1, 20}, {1, 1, 20}, {1, 0, 20}};
    align(b, 0, 100, 0);
    const Hit h = at_point(b, 50, 25);
    EXPECT_EQ(h.position, 2u);
    EXPECT_FALSE(h.trailing);
}

TEST(TextMetrics, PointsAndCaretsRoundTrip) {
    const Box b = sample();
    for (uint32_t pos = 0; pos < 8; ++pos) {
        if (pos == 5) continue; // the break has no width to hit
        const Hit caret = at_position(b, pos, false);
        const Hit back = at_point(b, caret.left + caret.width / 4, caret.top + 1);
        EXPECT_EQ(back.position, pos);
        EXPECT_FALSE(back.trailing);
    }
}

TEST(TextMetrics, ARangeGivesOneRectanglePerLine) {
    const Box b = sample();
    struct Case {
        uint32_t start, length;
        std::vector<float> rects; // left, top, width of each
    };
    for (const Case& c : {Case{1, 5, {10, 0, 15, 0, 20, 20}}, Case{7, 100, {10, 40, 10}},
                          Case{0, 0, {}}, Case{100, 5, {}}, Case{3, 2, {0, 20, 20}}}) {
        const std::vector<Rect> r = range(b, c.start, c.length);
        std::vector<float> got;
        for (const Rect& x : r) {
            got.insert(got.end(), {x.left, x.top, x.width});
            EXPECT_EQ(x.height, 20);
        }
        EXPECT_EQ(got, c.rects) << c.start << "x" << c.length;
    }
}

TEST(TextMetrics, AnEmptyLayoutAnswersTheOrigin) {
    Box b;
    b.top = 3;
    EXPECT_EQ(at_position(b, 5, false).top, 3);
    EXPECT_EQ(at_point(b, 5, 5).position, 0u);
    EXPECT_TRUE(range(b, 0, 5).empty());
}

} // namespace
