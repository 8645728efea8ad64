// The drawing matrices: combining in either order, transforms about a centre, inversion, and
// the perspective mapping of an image onto four points.
#include "gui-backend/matrix.h"

#include <gtest/gtest.h>

namespace {

using namespace gui::matrix;

void expect_point(Point got, float x, float y) {
    EXPECT_NEAR(got.x, x, 1e-4f);
    EXPECT_NEAR(got.y, y, 1e-4f);
}

TEST(Matrix, ScalingAboutACentreKeepsTheCentre) {
    const Matrix m = scale(identity(), 2, 2, 10, 10, true);
    expect_point(apply(m, {10, 10}), 10, 10);
    expect_point(apply(m, {11, 10}), 12, 10);
}

TEST(Matrix, SwapAppliesTheNewTransformFirst) {
    const Matrix shifted = translate(identity(), 10, 0, true);
    // Without swap the scaling applies after the translation, with it before.
    expect_point(apply(scale(shifted, 2, 2, 0, 0, false), {1, 1}), 22, 2);
    expect_point(apply(scale(shifted, 2, 2, 0, 0, true), {1, 1}), 12, 2);
    expect_point(apply(multiply(shifted, scale(identity(), 2, 2, 0, 0, false), true), {1, 1}), 12,
                 2);
}

TEST(Matrix, RotationAndSkewAboutACentre) {
    // A quarter turn is clockwise on a screen whose y grows downwards.
    expect_point(apply(rotate(identity(), 90, 0, 0, true), {1, 0}), 0, 1);
    const Matrix about = rotate(identity(), 90, 5, 5, true);
    expect_point(apply(about, {5, 5}), 5, 5);
    expect_point(apply(about, {6, 5}), 5, 6);
    const Matrix s = skew(identity(), 45, 0, 0, 10, true);
    expect_point(apply(s, {0, 10}), 0, 10);
    expect_point(apply(s, {0, 11}), 1, 11);
}

TEST(Matrix, InversionUndoesAndASingularMatrixStaysAsItIs) {
    bool ok = false;
    const Matrix m =
        translate(rotate(scale(identity(), 2, 3, 0, 0, true), 30, 1, 2, true), 7, -4, true);
    const Matrix back = invert(m, ok);
    EXPECT_TRUE(ok);
    expect_point(apply(back, apply(m, {3, 5})), 3, 5);
    const Matrix flat{1, 2, 2, 4, 5, 6};
    const Matrix same = invert(flat, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(same.m12, 2);
    EXPECT_EQ(same.dy, 6);
}

TEST(Matrix, RectanglesStayAxisAlignedUnderScalingAndQuarterTurns) {
    EXPECT_TRUE(keeps_rectangles(scale(translate(identity(), 3, 4, true), 2, -1, 0, 0, true)));
    EXPECT_TRUE(keeps_rectangles(rotate(identity(), 90, 0, 0, true)));
    EXPECT_FALSE(keeps_rectangles(rotate(identity(), 30, 0, 0, true)));
    EXPECT_FALSE(keeps_rectangles(skew(identity(), 10, 0, 0, 0, true)));
}

TEST(Matrix, FourByFourProducts) {
    Matrix4 a = identity4();
    a[12] = 5; // a translation by x 5
    const Matrix4 b{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expect_point(apply4(multiply4(a, b), {1, 1}), 12, 2);
    expect_point(apply4(multiply4(b, a), {1, 1}), 7, 2);
}

TEST(Matrix, PerspectiveMapsTheImageCornersOntoTheFigure) {
    const Point parallelogram[4] = {{10, 10}, {50, 20}, {0, 40}, {40, 50}};
    const Point trapezoid[4] = {{20, 0}, {80, 0}, {0, 100}, {100, 100}};
    for (const Point* q : {parallelogram, trapezoid}) {
        const Matrix4 m = perspective(q, 200, 100);
        expect_point(apply4(m, {0, 0}), q[0].x, q[0].y);
        expect_point(apply4(m, {200, 0}), q[1].x, q[1].y);
        expect_point(apply4(m, {0, 100}), q[2].x, q[2].y);
        expect_point(apply4(m, {200, 100}), q[3].x, q[3].y);
    }
    // The trapezoid narrows at the top: the image's middle column stays in the middle.
    expect_point(apply4(perspective(trapezoid, 200, 100), {100, 0}), 50, 0);
}

} // namespace
