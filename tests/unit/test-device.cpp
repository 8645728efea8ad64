// The backend's graphics device under the Windows build: render-target records with their
// swap chains, resizing, the read-back surface of a window's last frame, and text formats.
#ifdef _WIN32
#include "gui-backend/device.h"

#include <gtest/gtest.h>

namespace {

namespace device = gui::device;
using gui::FontSpec;

// A top-level window of the given client size, destroyed with the fixture.
class DeviceTest : public ::testing::Test {
protected:
    // When there is no Direct2D device or DXGI factory, the whole test is skipped, not failed. The
    // window class uses the default window procedure. RegisterClassW's result is not checked, so
    // registering the same class name again in a later test does not stop it.
    void SetUp() override {
        ASSERT_TRUE(gui::init(true));
        if (!device::ensure_device() || !device::state.dxgi)
            GTEST_SKIP() << "no Direct2D device here: " << gui::create_device(true);
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"ZanDeviceTest";
        RegisterClassW(&c);
    }
    void TearDown() override {
        // Each record is released before its window is destroyed, so no render target outlives the
        // HWND it was made for.
        for (HWND h : made) {
            device::release_target(h);
            DestroyWindow(h);
        }
    }
    HWND window(int w, int h) {
        RECT r{0, 0, w, h};
        // AdjustWindowRectEx adds the frame, so the client area, not the outer window, gets the
        // requested size.
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        HWND hwnd =
            CreateWindowExW(0, L"ZanDeviceTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        made.push_back(hwnd);
        return hwnd;
    }
    // Clears the window's target bitmap in a colour (RGB in bits 0-23).
    static void clear(device::Target& t, uint32_t rgb) {
        t.dc->SetTarget(t.bitmap);
        t.dc->BeginDraw();
        bool kept = false;
        // brush gives a brush for the colour, and kept tells whether the target's cache holds it.
        ID2D1SolidColorBrush* b = device::brush(t, rgb, kept);
        ASSERT_NE(b, nullptr);
        t.dc->Clear(b->GetColor());
        ASSERT_HRESULT_SUCCEEDED(t.dc->EndDraw());
        // The bitmap is detached again after EndDraw, as clear found it.
        t.dc->SetTarget(nullptr);
    }
    // A pixel of the read-back surface as RGB.
    static uint32_t pixel(device::Target& t, int x, int y) {
        // The read-back bits are four bytes per pixel in blue, green, red order, in rows of width
        // pixels. They are reordered into the layout clear takes, with red in the low byte.
        const auto* p = static_cast<const uint8_t*>(t.bits) + (y * t.width + x) * 4;
        return p[2] | (p[1] << 8) | (p[0] << 16);
    }
    std::vector<HWND> made;
};

TEST_F(DeviceTest, AWindowGetsOneRecordWithASwapChainOfItsClientSize) {
    HWND hwnd = window(120, 80);
    // The first call makes the record, and later calls return the same pointer.
    device::Target* t = device::render_target(hwnd);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->swap_chain, nullptr);
    ASSERT_NE(t->bitmap, nullptr);
    const D2D1_SIZE_U size = t->bitmap->GetPixelSize();
    EXPECT_EQ(size.width, 120u);
    EXPECT_EQ(size.height, 80u);
    EXPECT_EQ(device::render_target(hwnd), t);
    device::release_target(hwnd);
    // After release, find_target no longer finds the window.
    EXPECT_EQ(device::find_target(hwnd), nullptr);
}

TEST_F(DeviceTest, TheReadBackSurfaceHoldsTheLastFrameAndFollowsAResize) {
    HWND hwnd = window(160, 90);
    device::Target* t = device::render_target(hwnd);
    ASSERT_NE(t, nullptr);
    clear(*t, 0x0000FF); // red
    // layered_surface reads the last frame into t->bits and sets width and height, which the pixel
    // checks below depend on.
    ASSERT_NE(device::layered_surface(hwnd), nullptr);
    EXPECT_EQ(t->width, 160);
    EXPECT_EQ(t->height, 90);
    EXPECT_EQ(pixel(*t, 0, 0), 0x0000FFu);
    EXPECT_EQ(pixel(*t, 159, 89), 0x0000FFu);

    SetWindowPos(hwnd, nullptr, 0, 0, 300, 220, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetClientRect(hwnd, &r);
    // resize takes the new client size and remakes the bitmap at that size.
    device::resize(hwnd, r.right, r.bottom);
    ASSERT_NE(t->bitmap, nullptr);
    EXPECT_EQ(t->bitmap->GetPixelSize().width, static_cast<UINT32>(r.right));
    EXPECT_EQ(t->bitmap->GetPixelSize().height, static_cast<UINT32>(r.bottom));
    clear(*t, 0x00FF00); // green
    ASSERT_NE(device::layered_surface(hwnd), nullptr);
    EXPECT_EQ(t->width, r.right);
    EXPECT_EQ(pixel(*t, r.right - 1, r.bottom - 1), 0x00FF00u);
}

TEST_F(DeviceTest, NoSurfaceWithoutARecordOrForAnEmptyClientArea) {
    HWND hwnd = window(50, 50);
    // layered_surface returns null for a window that has no record.
    EXPECT_EQ(device::layered_surface(hwnd), nullptr); // no record yet
    ASSERT_NE(device::render_target(hwnd), nullptr);
    // A popup has no frame, so a 0x0 window has an empty client area, and the surface is refused.
    SetWindowLongW(hwnd, GWL_STYLE, WS_POPUP);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    device::resize(hwnd, 0, 0);
    EXPECT_EQ(device::layered_surface(hwnd), nullptr);
}

TEST_F(DeviceTest, TheBrushCacheKeepsSixtyFourColours) {
    device::Target* t = device::render_target(window(10, 10));
    ASSERT_NE(t, nullptr);
    bool kept = false;
    // The first request for a colour is cached, and a second request returns the same brush.
    ID2D1SolidColorBrush* first = device::brush(*t, 0x123456, kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(device::brush(*t, 0x123456, kept), first);
    for (uint32_t c = 1; c < 64; ++c) device::brush(*t, c, kept);
    EXPECT_EQ(t->brush_count, 64);
    // With 64 colours cached, a new colour still gets a brush, but it isn't cached. kept comes
    // back false, the caller must release that brush, and the count stays at 64.
    ID2D1SolidColorBrush* extra = device::brush(*t, 0xABCDEF, kept);
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(kept);
    extra->Release();
    EXPECT_EQ(t->brush_count, 64);
}

TEST_F(DeviceTest, TextFormatsFollowTheFont) {
    struct Case {
        FontSpec font;
        float size;
        const wchar_t* family;
        DWRITE_FONT_WEIGHT weight;
        DWRITE_FONT_STYLE style;
    };
    auto font = [](const char16_t* name, int32_t size, bool bold, bool italic) {
        FontSpec f;
        f.present = true;
        f.name = name;
        f.size = size;
        f.bold = bold;
        f.italic = italic;
        return f;
    };
    // Size 12 gives 16 DIPs, since 12 points at 96 per inch is 12 * 96 / 72 = 16. Size 0 falls
    // back to the default 9, giving 12. An empty name falls back to the default face. The
    // 40-character name keeps only its first 31 characters.
    const Case cases[] = {
        {font(u"Tahoma", 12, false, false), 16.0f, L"Tahoma", DWRITE_FONT_WEIGHT_NORMAL,
         DWRITE_FONT_STYLE_NORMAL},
        {font(u"", 0, true, false), 12.0f, L"Default Face", DWRITE_FONT_WEIGHT_BOLD,
         DWRITE_FONT_STYLE_NORMAL},
        {font(u"A font name of forty characters, cut....", 9, false, true), 12.0f,
         L"A font name of forty characters", DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_ITALIC},
    };
    for (const Case& c : cases) {
        // The caller owns the returned format and releases it after the checks.
        IDWriteTextFormat* format = device::text_format(c.font, u"Default Face", 9);
        ASSERT_NE(format, nullptr);
        wchar_t family[64] = {};
        format->GetFontFamilyName(family, 64);
        EXPECT_STREQ(family, c.family);
        EXPECT_FLOAT_EQ(format->GetFontSize(), c.size);
        EXPECT_EQ(format->GetFontWeight(), c.weight);
        EXPECT_EQ(format->GetFontStyle(), c.style);
        format->Release();
    }
}

} // namespace
#endif
