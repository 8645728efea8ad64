// The geometry the draw backend makes of arcs and splines.
#include "gui-backend/draw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace gui::draw;

TEST(DrawGeometry, ASweepOfAFullTurnIsTheWholeEllipse) {
    EXPECT_TRUE(arc_figure({0, 0}, {10, 10}, 0, 360).full);
    EXPECT_TRUE(arc_figure({0, 0}, {10, 10}, 30, -359.999f).full);
    EXPECT_FALSE(arc_figure({0, 0}, {10, 10}, 0, 359.9f).full);
}

TEST(DrawGeometry, ArcEndpointsAndDirection) {
    const ArcFigure quarter = arc_figure({50, 50}, {20, 20}, 0, 90);
    EXPECT_NEAR(quarter.start.x, 70, 1e-4);
    EXPECT_NEAR(quarter.start.y, 50, 1e-4);
    EXPECT_NEAR(quarter.end.x, 50, 1e-4);
    EXPECT_NEAR(quarter.end.y, 70, 1e-4);
    EXPECT_TRUE(quarter.clockwise);
    EXPECT_FALSE(quarter.large);
    const ArcFigure back = arc_figure({0, 0}, {10, 10}, 0, -200);
    EXPECT_FALSE(back.clockwise);
    EXPECT_TRUE(back.large);
    // On an ellipse an angle names the point seen at that angle from the centre.
    const ArcFigure e = arc_figure({0, 0}, {20, 10}, 45, 90);
    EXPECT_NEAR(e.start.x, e.start.y, 1e-4);
    EXPECT_NEAR(e.end.x, -e.end.y, 1e-4);
    EXPECT_NEAR(e.start.x * e.start.x / 400 + e.start.y * e.start.y / 100, 1, 1e-4);
}

TEST(DrawGeometry, SplinesPassThroughTheirPoints) {
    const Point two[] = {{0, 0}, {10, 20}};
    const std::vector<Point> line = spline_points(two, false);
    ASSERT_EQ(line.size(), 26u);
    for (const Point p : line) EXPECT_NEAR(p.y, 2 * p.x, 1e-4); // straight
    EXPECT_FLOAT_EQ(line.back().x, 10);
    const Point three[] = {{0, 0}, {10, 10}, {20, 0}};
    const std::vector<Point> open = spline_points(three, false);
    ASSERT_EQ(open.size(), 51u);
    EXPECT_FLOAT_EQ(open[25].x, 10);
    EXPECT_FLOAT_EQ(open[25].y, 10);
    const std::vector<Point> closed = spline_points(three, true);
    ASSERT_EQ(closed.size(), 76u);
    EXPECT_NEAR(closed.back().x, 0, 1e-4);
    EXPECT_NEAR(closed.back().y, 0, 1e-4);
}

} // namespace
