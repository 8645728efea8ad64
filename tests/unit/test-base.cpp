// Base faces under the Windows build: when their windows are layered, how their paints reach
// the layer above (one at a time, a layered frame at most every 16.6 ms) and the `drawing`
// event of a face without a draw block.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "gui-backend/device.h"
#include "gui-backend/gui.h"

namespace {

struct Painted {
    uintptr_t window;
    bool layered;
};
std::vector<Painted> paints;
std::vector<uint32_t> events;
bool nested_paint = false;

// The colour the recording paint clears a window's render target to (R, G, B from bit 0).
uint32_t clear_to = 0;

void record_paint(uint32_t, uintptr_t window, bool layered, void (*drawing_event)(uintptr_t)) {
    paints.push_back({window, layered});
    if (gui::device::Target* t = gui::device::render_target(reinterpret_cast<HWND>(window))) {
        t->dc->SetTarget(t->bitmap);
        t->dc->BeginDraw();
        t->dc->Clear(gui::device::color_f(clear_to));
        t->dc->EndDraw();
        t->dc->SetTarget(nullptr);
    }
    drawing_event(window);
    // A redraw asked for while painting waits for the paint to end.
    if (nested_paint) {
        nested_paint = false;
        gui::redraw(window);
    }
}

int record_event(uint32_t code, uint32_t, uint32_t) {
    events.push_back(code);
    return 1;
}

class BaseFace : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gui::init(true));
        paints.clear();
        events.clear();
        gui::Hooks h;
        h.paint = record_paint;
        h.event = record_event;
        gui::set_hooks(h);
        gui::FaceSpec w;
        w.type = "window";
        w.w = 200;
        w.h = 150;
        w.text = u"base faces";
        std::string error;
        window = gui::make_view(w, 0, error);
        ASSERT_NE(window, 0u);
        gui::show_window(window, 0);
    }
    void TearDown() override {
        gui::destroy_view(window, false);
        gui::set_hooks(gui::Hooks{});
    }
    uintptr_t base(int32_t color) {
        gui::FaceSpec f;
        f.type = "base";
        f.x = 10;
        f.y = 10;
        f.w = 50;
        f.h = 40;
        f.color = color;
        f.slot = 7;
        std::string error;
        return gui::make_view(f, window, error);
    }
    static bool layered(uintptr_t h) {
        gui::WindowInfo info;
        gui::window_info(h, info);
        return (info.ex_style & WS_EX_LAYERED) != 0;
    }
    static void pump(int ms) {
        const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
        while (GetTickCount() < end) {
            gui::do_events(true);
            Sleep(2);
        }
    }
    uintptr_t window = 0;
};

TEST_F(BaseFace, AnOpaqueFaceIsPaintedOnItsPaintMessage) {
    const uintptr_t h = base(0x00FF00);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(layered(h));
    paints.clear();
    events.clear();
    gui::redraw(h);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].window, h);
    EXPECT_FALSE(paints[0].layered);
    // The face has no draw block: its actor draws on the `drawing` event.
    EXPECT_EQ(events, (std::vector<uint32_t>{34}));
}

TEST_F(BaseFace, AChildWindowsFrameIsShownThroughGdi) {
    const uintptr_t h = base(0x00FF00);
    clear_to = 0x0000FF; // red
    gui::redraw(h);
    const gui::device::Target* t = gui::device::find_target(reinterpret_cast<HWND>(h));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->swap_chain, nullptr);
    // What the paint drew is on the window, as GDI reads it back from the parent.
    HDC dc = GetDC(reinterpret_cast<HWND>(window));
    const double f = gui::dpi_factor();
    EXPECT_EQ(GetPixel(dc, static_cast<int>(30 * f), static_cast<int>(30 * f)) & 0xFFFFFF,
              0x0000FFu);
    EXPECT_EQ(GetPixel(dc, static_cast<int>(5 * f), static_cast<int>(5 * f)) & 0xFFFFFF,
              GetSysColor(COLOR_BTNFACE) & 0xFFFFFF);
    ReleaseDC(reinterpret_cast<HWND>(window), dc);
    clear_to = 0;
}

TEST_F(BaseFace, ATransparentFaceIsLayeredAndKeepsItsWindowWhenItTurnsSo) {
    const uintptr_t clear = base(-1);
    const uintptr_t tinted = base(static_cast<int32_t>(0x80FFFFFF));
    EXPECT_TRUE(layered(clear));
    EXPECT_TRUE(layered(tinted));
    // A layered window shows its first frame as it is made.
    EXPECT_FALSE(paints.empty());
    const uintptr_t h = base(0xFFFFFF);
    EXPECT_FALSE(layered(h));
    gui::FaceSpec f;
    f.type = "base";
    f.w = 50;
    f.h = 40;
    f.slot = 7;
    f.color = static_cast<int32_t>(0x80FFFFFF);
    std::string error;
    paints.clear();
    gui::update_view(h, f, error);
    EXPECT_TRUE(layered(h));
    EXPECT_TRUE(gui::is_window(h));
    ASSERT_FALSE(paints.empty());
    EXPECT_TRUE(paints.back().layered);
}

TEST_F(BaseFace, LayeredFramesComeAtMostEverySixteenMilliseconds) {
    const uintptr_t h = base(-1);
    // The first frame at once; the others asked too soon make one more frame once the time
    // is up. "Too soon" needs the three asks to come within a frame's time: on a busy machine
    // they may not, and then they are asked again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        pump(40);
        paints.clear();
        const auto start = std::chrono::steady_clock::now();
        gui::redraw(h);
        gui::redraw(h);
        gui::redraw(h);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(10)) continue;
        EXPECT_EQ(paints.size(), 1u);
        pump(60);
        EXPECT_EQ(paints.size(), 2u);
        return;
    }
    GTEST_SKIP() << "three redraws never came within 10 ms on this machine";
}

TEST_F(BaseFace, APaintAskedForDuringAPaintFollowsIt) {
    const uintptr_t h = base(0x0000FF);
    paints.clear();
    nested_paint = true;
    gui::redraw(h);
    pump(30);
    EXPECT_EQ(paints.size(), 2u);
}

} // namespace
#endif
