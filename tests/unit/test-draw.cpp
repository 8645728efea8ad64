// The geometry the draw backend makes of arcs and splines.
#include "gui-backend/draw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace gui::draw;

// A sweep of 359.999 in either direction already counts as the whole ellipse, while 359.9 does
// not.
TEST(DrawGeometry, ASweepOfAFullTurnIsTheWholeEllipse) {
    EXPECT_TRUE(arc_figure({0, 0}, {10, 10}, 0, 360).full);
    EXPECT_TRUE(arc_figure({0, 0}, {10, 10}, 30, -359.999f).full);
    EXPECT_FALSE(arc_figure({0, 0}, {10, 10}, 0, 359.9f).full);
}

TEST(DrawGeometry, ArcEndpointsAndDirection) {
    // Around (50,50) with radius 20, angle 0 is (70,50) and angle 90 is (50,70). A positive
    // quarter sweep is therefore marked clockwise and not large.
    const ArcFigure quarter = arc_figure({50, 50}, {20, 20}, 0, 90);
    EXPECT_NEAR(quarter.start.x, 70, 1e-4);
    EXPECT_NEAR(quarter.start.y, 50, 1e-4);
    EXPECT_NEAR(quarter.end.x, 50, 1e-4);
    EXPECT_NEAR(quarter.end.y, 70, 1e-4);
    EXPECT_TRUE(quarter.clockwise);
    EXPECT_FALSE(quarter.large);
    const ArcFigure back = arc_figure({0, 0}, {10, 10}, 0, -200);
    // A negative sweep turns the other way, and 200 degrees is over half a turn, hence large.
    EXPECT_FALSE(back.clockwise);
    EXPECT_TRUE(back.large);
    // On an ellipse an angle names the point seen at that angle from the centre.
    const ArcFigure e = arc_figure({0, 0}, {20, 10}, 45, 90);
    // Radii 20 and 10 at 45 degrees give a point on y = x. Solving x*x/400 + x*x/100 = 1 gives x*x
    // = 80, about (8.94, 8.94). The end at 135 lies on y = -x.
    EXPECT_NEAR(e.start.x, e.start.y, 1e-4);
    EXPECT_NEAR(e.end.x, -e.end.y, 1e-4);
    EXPECT_NEAR(e.start.x * e.start.x / 400 + e.start.y * e.start.y / 100, 1, 1e-4);
}

TEST(DrawGeometry, SplinesPassThroughTheirPoints) {
    const Point two[] = {{0, 0}, {10, 20}};
    const std::vector<Point> line = spline_points(two, false);
    // The counts fit 25 samples per span plus the last point: one span gives 26, two give 51, and
    // a closed three-point curve with three spans gives 76.
    ASSERT_EQ(line.size(), 26u);
    for (const Point p : line) EXPECT_NEAR(p.y, 2 * p.x, 1e-4); // straight
    EXPECT_FLOAT_EQ(line.back().x, 10);
    const Point three[] = {{0, 0}, {10, 10}, {20, 0}};
    const std::vector<Point> open = spline_points(three, false);
    ASSERT_EQ(open.size(), 51u);
    // Index 25 ends the first span, so it is exactly the middle given point.
    EXPECT_FLOAT_EQ(open[25].x, 10);
    EXPECT_FLOAT_EQ(open[25].y, 10);
    const std::vector<Point> closed = spline_points(three, true);
    ASSERT_EQ(closed.size(), 76u);
    // Closing adds a span back to the first point.
    EXPECT_NEAR(closed.back().x, 0, 1e-4);
    EXPECT_NEAR(closed.back().y, 0, 1e-4);
}

} // namespace

#ifdef _WIN32
#include "gui-backend/device.h"

namespace {

// Drawings on windows, on the hardware device and on WARP: what a drawing leaves in the
// window's frame is read back from its swap chain (a layered drawing leaves it there).
class WindowDrawing : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gui::init(true));
        // A true parameter makes the hardware device and false makes WARP, matching the suite
        // names.
        gui::create_device(GetParam());
        if (!gui::device::state.context || !gui::device::state.dxgi)
            GTEST_SKIP() << "no Direct2D device here";
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"ZanDrawTest";
        // The result is unchecked, so a class already registered by an earlier test stays in use.
        RegisterClassW(&c);
    }
    void TearDown() override {
        for (HWND h : made) {
            // Targets are looked up by window handle, so each is released before its window goes.
            gui::device::release_target(h);
            DestroyWindow(h);
        }
        // After a WARP run the hardware device is made again for the tests that follow.
        if (!GetParam()) gui::create_device(true);
    }
    HWND window(int w, int h) {
        HWND hwnd = CreateWindowExW(0, L"ZanDrawTest", L"", WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        made.push_back(hwnd);
        return hwnd;
    }
    // A pixel of the window's last frame as RGB.
    static uint32_t pixel(HWND hwnd, int x, int y) {
        // 0xFFFFFFFF has its top byte set, so it matches no expected RGB value and a missing
        // surface fails the check.
        if (!gui::device::layered_surface(hwnd)) return 0xFFFFFFFF;
        const gui::device::Target* t = gui::device::find_target(hwnd);
        // Rows are taken as width*4 bytes. Bytes come in blue, green, red order and are repacked
        // so that 0x0000FF is red.
        const auto* p = static_cast<const uint8_t*>(t->bits) + (y * t->width + x) * 4;
        return p[2] | (p[1] << 8) | (p[0] << 16);
    }
    std::vector<HWND> made;
};

TEST_P(WindowDrawing, ADrawingPaintsTheWindowsFrame) {
    HWND hwnd = window(120, 80);
    std::unique_ptr<Drawing> d = open_window(reinterpret_cast<uintptr_t>(hwnd), true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(window_drawing(reinterpret_cast<uintptr_t>(hwnd)), d.get());
    d->clear(0x0000FF); // red
    d->pen_off(Brush::pen);
    d->pen_color(Brush::fill, 0xFF0000); // blue
    d->box({10, 10}, {50, 50}, 0);
    d->push_state();
    // Translating by 60 between push_state and pop_state shifts only the second box.
    d->transform(Space::drawing, gui::matrix::translate(gui::matrix::identity(), 60, 0, true));
    d->box({10, 10}, {50, 50}, 0);
    d->pop_state();
    d->end(nullptr);
    EXPECT_EQ(window_drawing(reinterpret_cast<uintptr_t>(hwnd)), nullptr);
    // (5,5) and (115,75) lie outside both boxes and keep the red clear, while (30,30) and (90,30)
    // fall in the first and the shifted box.
    EXPECT_EQ(pixel(hwnd, 5, 5), 0x0000FFu);
    EXPECT_EQ(pixel(hwnd, 30, 30), 0xFF0000u);
    EXPECT_EQ(pixel(hwnd, 90, 30), 0xFF0000u);
    EXPECT_EQ(pixel(hwnd, 115, 75), 0x0000FFu);
}

TEST_P(WindowDrawing, OneWindowDrawingAtATimeAndPresentingEndsIt) {
    HWND first = window(40, 40), second = window(40, 40);
    std::unique_ptr<Drawing> d = open_window(reinterpret_cast<uintptr_t>(first), false);
    ASSERT_NE(d, nullptr);
    // The shared device context is busy: the other window is left to paint later.
    EXPECT_EQ(open_window(reinterpret_cast<uintptr_t>(second), false), nullptr);
    d->clear(std::nullopt);
    d.reset(); // ended and presented by its destructor
    std::unique_ptr<Drawing> again = open_window(reinterpret_cast<uintptr_t>(second), false);
    EXPECT_NE(again, nullptr);
    again->end(nullptr);
    again->end(nullptr); // a second end does nothing
    const gui::device::Target* t = gui::device::find_target(first);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->occluded);
}

INSTANTIATE_TEST_SUITE_P(Devices, WindowDrawing, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Hardware" : "Warp";
                         });

} // namespace
#endif
