// Text boxes: the style blocks and paras read from language values (every build), and the
// DirectWrite layouts with their metrics (the Windows build).
#include "gui-layer/text-box.h"

#include <gtest/gtest.h>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/block.h"
#include "gui-layer/face-values.h"
#include "runtime-core/error-ids.h"
#include "started-runtime.h"
#ifdef _WIN32
#include <wincodec.h>

#include <algorithm>
#include <memory>

#include "gui-backend/backend.h"
#include "gui-backend/draw.h"
#include "gui-backend/text-box.h"
#endif

namespace {

using gui::text_metrics::Style;

class TextBox : public FullRuntimeSuite {
protected:
    // The styles of a style block written as source, over a text.
    static std::vector<Style> styles(const char* source, std::u16string_view text) {
        Cell* block = eval_text(source);
        std::vector<Style> out;
        text_box::parse_styles(block, text, out);
        stack::top = block;
        return out;
    }

    // Whether the body raises draw-invalid.
    template <class Body> static bool raises_draw_invalid(Body&& body) {
        error::last_raised = error::Raised{};
        const uint32_t code = runtime::catch_level(runtime::kThrowError, body);
        runtime::reset_thrown_code();
        return code == runtime::kThrowError && error::last_raised.id == error::script::draw_invalid;
    }

    // Whether reading the style block raises draw-invalid at the value of that index.
    static bool refused_at(const char* source, uint32_t index) {
        Cell* block = eval_text(source);
        std::vector<Style> out;
        error::last_raised = error::Raised{};
        const uint32_t code = runtime::catch_level(
            runtime::kThrowError, [&] { text_box::parse_styles(block, u"abcdef", out); });
        runtime::reset_thrown_code();
        stack::top = block;
        return code == runtime::kThrowError &&
               error::last_raised.id == error::script::draw_invalid &&
               error::last_raised.args[0].w1 == index;
    }
};

// kind start length, for compact expectations
std::vector<uint32_t> shape(const std::vector<Style>& styles) {
    std::vector<uint32_t> out;
    for (const Style& s : styles) out.insert(out.end(), {s.kind, s.start, s.length});
    return out;
}

TEST_F(TextBox, StyleRangesFollowTheirPairs) {
    const auto s = styles("[1x2 bold 255.0.0 3x100 italic 5x1 underline strike]", u"abcde");
    EXPECT_EQ(shape(s),
              (std::vector<uint32_t>{Style::kBold, 0, 2, Style::kColor, 0, 2, Style::kItalic, 2, 3,
                                     Style::kUnderline, 4, 1, Style::kStrike, 4, 1}));
    EXPECT_EQ(s[1].color, 0xFFu);
}

TEST_F(TextBox, RangesAreCutToTheTextAndCountPairsAsTwoUnits) {
    struct Case {
        const char* block;
        std::vector<uint32_t> shape;
    };
    for (const Case& c : {
             Case{"[2x2 bold]", {Style::kBold, 1, 3}},          // the pair and "b"
             Case{"[3x9 bold]", {Style::kBold, 3, 2}},          // from "b" to the end
             Case{"[5x1 bold]", {}},                            // beyond the text
             Case{"[0x2 bold]", {Style::kBold, 0, 1}},          // from before the text
             Case{"[-5x3 bold]", {}},                           // wholly before it
             Case{"[1x0 bold]", {}},                            // empty
             Case{"[bold 1x1 italic]", {Style::kItalic, 0, 1}}, // no range yet: nothing
         })
        EXPECT_EQ(shape(styles(c.block, u"a\U0001F600bc")), c.shape) << c.block;
}

TEST_F(TextBox, StyleValuesOfEveryKind) {
    const auto s =
        styles("[1x3 \"Arial\" 12 9.5 0.0.255.128 backdrop 10.20.30 border 1.2.3 'dot]", u"abc");
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].family, u"Arial");
    EXPECT_EQ(s[1].size, 12);
    EXPECT_EQ(s[2].size, 9.5f);
    EXPECT_EQ(s[3].color, 0x80FF0000u);
    EXPECT_EQ(s[4].kind, Style::kBackdrop);
    EXPECT_EQ(s[4].color, 0x1E140Au);
    // underline and strike may be followed by a colour and a lit-word, which change nothing
    EXPECT_EQ(
        shape(styles("[1x1 underline 1.2.3 'wavy strike 'x bold]", u"a")),
        (std::vector<uint32_t>{Style::kUnderline, 0, 1, Style::kStrike, 0, 1, Style::kBold, 0, 1}));
}

TEST_F(TextBox, BackdropTakesAWordReferringToAColour) {
    eval_text("tb-colour: 1.2.3");
    const auto s = styles("[1x1 backdrop tb-colour]", u"a");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].color, 0x030201u);
}

TEST_F(TextBox, WhatIsNoStyleIsRefusedWhereItStands) {
    struct Case {
        const char* block;
        uint32_t index;
    };
    for (const Case& c :
         {Case{"[1x2 bold heavy]", 2}, Case{"[1x2 [bold]]", 1}, Case{"[1x2 backdrop]", 2},
          Case{"[1x2 backdrop \"red\"]", 2}, Case{"[1x2 backdrop no-such-word]", 2},
          Case{"[1x2 0]", 1}, Case{"[1x2 -3.5]", 1}, Case{"[none]", 0}})
        EXPECT_TRUE(refused_at(c.block, c.index)) << c.block;
}

TEST_F(TextBox, SilentViewsStopReadingQuietly) {
    eval_text("system/view/silent?: true");
    const auto s = styles("[1x2 bold heavy italic]", u"abc");
    eval_text("system/view/silent?: false");
    EXPECT_EQ(shape(s), (std::vector<uint32_t>{Style::kBold, 0, 2}));
}

TEST_F(TextBox, ParaFlags) {
    struct Case {
        const char* para;
        bool rich;
        uint32_t flags;
    };
    for (const Case& c : {
             Case{"none", true, 16},
             Case{"none", false, 5},
             Case{"make para! []", true, 0},
             Case{"make para! []", false, 5},
             Case{"make para! [align: 'right v-align: 'bottom wrap?: true]", true, 2 | 8 | 16},
             Case{"make para! [align: 'center v-align: 'middle]", true, 1 | 4},
             Case{"make para! [align: 'left v-align: 'top]", false, 0},
             // A field holding a lit-word names its alignment as a word does.
             Case{"make para! [align: quote 'right v-align: quote 'bottom]", false, 2 | 8},
             Case{"make para! [align: quote 'center]", true, 1},
         }) {
        Cell* para = eval_text(c.para);
        EXPECT_EQ(text_box::para_flags(para, c.rich), c.flags) << c.para << " " << c.rich;
        stack::top = para;
    }
}

TEST_F(TextBox, Utf16OfAString) {
    Cell* s = eval_text("next \"xa^(1F600)b^/\"");
    EXPECT_EQ(face_values::utf16_of(s), u"a\U0001F600b\n");
    stack::top = s;
}

#ifdef _WIN32
gui::text_metrics::Style style(gui::text_metrics::Style::Kind kind, uint32_t start, uint32_t length,
                               uint32_t color = 0, float size = 0) {
    gui::text_metrics::Style s;
    s.kind = kind;
    s.start = start;
    s.length = length;
    s.color = color;
    s.size = size;
    return s;
}

// A white WIC bitmap with a Direct2D target on it (the target's record caches its brushes).
struct WicCanvas {
    ~WicCanvas() {
        if (record.dc) {
            for (int32_t i = 0; i < record.brush_count; ++i) record.brushes[i].brush->Release();
            record.dc->Release();
        }
        if (bitmap) bitmap->Release();
        if (wic) wic->Release();
    }
    void open(UINT w, UINT h) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                                  CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic)));
        ASSERT_HRESULT_SUCCEEDED(
            wic->CreateBitmap(w, h, GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &bitmap));
        ID2D1RenderTarget* rt = nullptr;
        D2D1_RENDER_TARGET_PROPERTIES props{};
        ASSERT_HRESULT_SUCCEEDED(
            gui::device::state.d2d->CreateWicBitmapRenderTarget(bitmap, &props, &rt));
        rt->QueryInterface(IID_PPV_ARGS(&record.dc));
        rt->Release();
        ASSERT_NE(record.dc, nullptr);
        width = w;
        height = h;
    }
    gui::text_box::Brushes brushes() { return {record.dc, &record}; }
    ID2D1Brush* black() {
        bool kept = false;
        return gui::device::brush(record, 0, kept);
    }
    // The same as a drawing hands it to the text-box module.
    gui::TextBrush* text_brush() { return gui::device::to_handle<gui::TextBrush>(black()); }
    // The pixel as RGB.
    uint32_t pixel(UINT x, UINT y) {
        WICRect r{static_cast<INT>(x), static_cast<INT>(y), 1, 1};
        uint8_t p[4] = {};
        bitmap->CopyPixels(&r, 4, 4, p);
        return p[2] | (p[1] << 8) | (p[0] << 16);
    }
    // Whether the columns [x0, x1) hold ink (anything but white) between the rows y0 and y1.
    bool ink(int x0, int x1, int y0, int y1) {
        for (int x = std::max(x0, 0); x < std::min<int>(x1, width); ++x)
            for (int y = std::max(y0, 0); y < std::min<int>(y1, height); ++y)
                if (pixel(x, y) != 0xFFFFFFu) return true;
        return false;
    }

    IWICImagingFactory* wic = nullptr;
    IWICBitmap* bitmap = nullptr;
    gui::device::Target record;
    UINT width = 0, height = 0;
};

// DirectWrite layouts drawn into a WIC bitmap: metrics against the ink they leave.
class TextLayout : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gui::init(true));
        if (!gui::device::state.dwrite || !gui::device::state.d2d)
            GTEST_SKIP() << "no DirectWrite here";
    }
    void TearDown() override {
        for (auto* l : layouts) l->Release();
    }

    // A layout of the text in DejaVu Sans Mono of 12 points (16 units) in a box; `drawn` lays
    // it out for the canvas, colours and backgrounds included.
    IDWriteTextLayout* lay_out(gui::text_box::Spec spec,
                               const char16_t* family = u"DejaVu Sans Mono", int32_t points = 12,
                               bool drawn = false) {
        gui::FontSpec f;
        f.name = family;
        f.size = points;
        IDWriteTextFormat* format = gui::device::text_format(f, u"Arial", 12);
        EXPECT_NE(format, nullptr);
        const gui::text_box::Brushes brushes = canvas.brushes();
        IDWriteTextLayout* l = gui::text_box::layout(spec, format, drawn ? &brushes : nullptr,
                                                     drawn ? &backdrops : nullptr);
        format->Release();
        EXPECT_NE(l, nullptr);
        layouts.push_back(l);
        return l;
    }
    static gui::text_box::Spec spec(const char16_t* text, float w, float h, uint32_t flags = 16) {
        gui::text_box::Spec s;
        s.text = text;
        s.width = w;
        s.height = h;
        s.flags = flags;
        return s;
    }
    // Draws the layout at the origin, black where no range gives a colour.
    void paint(IDWriteTextLayout* l, float x, float y) {
        canvas.record.dc->BeginDraw();
        canvas.record.dc->Clear(D2D1_COLOR_F{1, 1, 1, 1});
        gui::text_box::draw_backgrounds(canvas.brushes(), l, x, y, backdrops);
        gui::text_box::draw(canvas.record.dc, l, x, y, canvas.black());
        ASSERT_HRESULT_SUCCEEDED(canvas.record.dc->EndDraw());
    }

    std::vector<IDWriteTextLayout*> layouts;
    std::vector<gui::text_box::Backdrop> backdrops;
    WicCanvas canvas;
};

TEST_F(TextLayout, WrappedLinesCaretsAndPointsAgree) {
    // Ten characters of 9.6 units do not fit in 60: the words wrap.
    IDWriteTextLayout* l = lay_out(spec(u"abcd efgh ijkl", 60, 200));
    const uint32_t lines = gui::text_box::line_count(l);
    EXPECT_EQ(lines, 3u);
    float w = 0, h = 0;
    gui::text_box::size(l, w, h);
    EXPECT_LE(w, 60.5f);
    const float line = gui::text_box::line_height(l, 0);
    EXPECT_GT(line, 10);
    EXPECT_NEAR(h, lines * line, 0.01);
    EXPECT_EQ(gui::text_box::line_height(l, 1000), line);
    for (uint32_t pos = 0; pos < 14; ++pos) {
        const gui::text_box::Caret c = gui::text_box::caret(l, pos);
        EXPECT_NEAR(c.y, (pos / 5) * line, 0.01) << pos;
        EXPECT_NEAR(c.x, (pos % 5) * c.width, 0.01) << pos;
        const gui::text_metrics::Hit hit = gui::text_box::hit(l, c.x + 1, c.y + 1);
        EXPECT_EQ(hit.position, pos);
        EXPECT_FALSE(hit.trailing);
        EXPECT_TRUE(gui::text_box::hit(l, c.x + c.width - 1, c.y + 1).trailing) << pos;
    }
}

TEST_F(TextLayout, AlignmentPlacesTheLines) {
    struct Case {
        uint32_t flags;
        float x, y; // of the first caret, in box widths of the free room
    };
    for (const Case& c :
         {Case{0, 0, 0}, Case{gui::text_box::kCenter | gui::text_box::kMiddle, 0.5f, 0.5f},
          Case{gui::text_box::kRight | gui::text_box::kBottom, 1, 1}}) {
        IDWriteTextLayout* l = lay_out(spec(u"abc", 200, 100, c.flags));
        float w = 0, h = 0;
        gui::text_box::size(l, w, h);
        const gui::text_box::Caret first = gui::text_box::caret(l, 0);
        EXPECT_NEAR(first.x, c.x * (200.5f - w), 0.6) << c.flags;
        EXPECT_NEAR(first.y, c.y * (100.5f - h), 0.6) << c.flags;
        EXPECT_EQ(gui::text_box::hit(l, first.x + 1, first.y + 1).position, 0u) << c.flags;
    }
}

TEST_F(TextLayout, StylesChangeWidthsAndHeights) {
    auto with = [&](std::vector<gui::text_metrics::Style> styles) {
        gui::text_box::Spec s = spec(u"abcdef", 0, 0);
        s.styles = std::move(styles);
        return lay_out(s, u"Liberation Sans");
    };
    using S = gui::text_metrics::Style;
    IDWriteTextLayout* plain = with({});
    IDWriteTextLayout* bold = with({style(S::kBold, 0, 3)});
    IDWriteTextLayout* big = with({style(S::kSize, 3, 3, 0, 24)});
    const float plain_end = gui::text_box::caret(plain, 6).x;
    EXPECT_GT(gui::text_box::caret(bold, 3).x, gui::text_box::caret(plain, 3).x);
    EXPECT_GT(gui::text_box::caret(big, 6).x - gui::text_box::caret(big, 3).x,
              plain_end - gui::text_box::caret(plain, 3).x);
    EXPECT_GT(gui::text_box::line_height(big, 0), gui::text_box::line_height(plain, 0) * 1.5f);
}

TEST_F(TextLayout, TabStopsAndUniformLineSpacing) {
    gui::text_box::Spec s = spec(u"a\tb\nc", 0, 0);
    s.has_tabs = true;
    s.tabs = 100;
    s.has_spacing = true;
    s.spacing = 40;
    IDWriteTextLayout* l = lay_out(s);
    EXPECT_EQ(l->GetIncrementalTabStop(), 100);
    // Wine 8 lays a tab out with no width; where it is laid out, the text after it starts at
    // the stop.
    if (gui::text_box::metrics_box(l).clusters.at(1).width > 0) {
        EXPECT_NEAR(gui::text_box::caret(l, 2).x, 100, 0.01);
    }
    EXPECT_NEAR(gui::text_box::caret(l, 4).y, 40, 0.01);
    EXPECT_NEAR(gui::text_box::line_height(l, 4), 40, 0.01);
    // A spacing below the font's own line height is raised to it.
    s.spacing = 1;
    EXPECT_GT(gui::text_box::line_height(lay_out(s), 0), 10);
}

TEST_F(TextLayout, InkLiesBetweenTheCaretsAndRangesGetTheirColours) {
    ASSERT_NO_FATAL_FAILURE(canvas.open(200, 60));
    gui::text_box::Spec s = spec(u"MWMW", 0, 0);
    using S = gui::text_metrics::Style;
    s.styles = {style(S::kColor, 1, 1, 0x0000FF), style(S::kBackdrop, 3, 1, 0xFF0000)};
    IDWriteTextLayout* l = lay_out(s, u"DejaVu Sans Mono", 12, true);
    ASSERT_EQ(backdrops.size(), 1u);
    paint(l, 10, 5);
    const float line = gui::text_box::line_height(l, 0);
    for (uint32_t pos = 0; pos < 4; ++pos) {
        const float x0 = gui::text_box::caret(l, pos).x + 10,
                    x1 = gui::text_box::caret(l, pos + 1).x + 10;
        EXPECT_TRUE(canvas.ink(static_cast<int>(x0), static_cast<int>(x1) + 1, 5,
                               5 + static_cast<int>(line)))
            << pos;
    }
    // The ink of the second character is red; the fourth stands on a blue background.
    const gui::text_metrics::Rect back = gui::text_box::range(l, 3, 1).at(0);
    EXPECT_EQ(
        canvas.pixel(static_cast<UINT>(back.left + 10 + 1), static_cast<UINT>(back.top + 5 + 1)),
        0xFF0000u);
    bool red = false;
    for (int x = static_cast<int>(gui::text_box::caret(l, 1).x) + 10;
         x < gui::text_box::caret(l, 2).x + 10; ++x)
        for (int y = 5; y < 5 + line; ++y)
            if (canvas.pixel(x, y) == 0x0000FFu) red = true;
    EXPECT_TRUE(red);
    // Nothing before the text, nothing after it.
    EXPECT_FALSE(canvas.ink(0, 9, 0, 60));
    EXPECT_FALSE(canvas.ink(static_cast<int>(gui::text_box::caret(l, 4).x) + 12, 200, 0, 60));
}

TEST_F(TextLayout, EmptyAndHugeInputs) {
    IDWriteTextLayout* empty = lay_out(spec(u"", 100, 100));
    EXPECT_EQ(gui::text_box::line_count(empty), 1u);
    EXPECT_EQ(gui::text_box::caret(empty, 5).x, 0);
    EXPECT_EQ(gui::text_box::hit(empty, 50, 50).position, 0u);
    // A family that the system lacks is stood for by one it has.
    EXPECT_FALSE(gui::device::family_exists(u"No Such Font Family 1234"));
    const std::u16string stand_in = gui::device::usable_family(u"No Such Font Family 1234", u"");
    EXPECT_TRUE(gui::device::family_exists(stand_in));
    EXPECT_EQ(gui::text_box::line_count(lay_out(spec(u"abc", 0, 0), stand_in.c_str())), 1u);
    // In a style range, such a family leaves the text's own.
    gui::text_box::Spec named = spec(u"abc", 0, 0);
    named.styles = {style(gui::text_metrics::Style::kFamily, 0, 3)};
    named.styles[0].family = u"No Such Font Family 1234";
    IDWriteTextLayout* kept = lay_out(named);
    EXPECT_EQ(gui::text_box::line_count(kept), 1u);
    EXPECT_GT(gui::text_box::caret(kept, 3).x, 20);
    // Ranges beyond the text style nothing.
    gui::text_box::Spec s = spec(u"abc", 0, 0);
    s.styles = {style(gui::text_metrics::Style::kBold, 100, 5)};
    EXPECT_EQ(gui::text_box::line_count(lay_out(s)), 1u);
}

// A text drawn into a GDI device context through a render target bound to it.
TEST_F(TextLayout, TextOnADeviceContext) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 100;
    info.bmiHeader.biHeight = -40;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    SelectObject(dc, dib);
    std::fill_n(static_cast<uint32_t*>(bits), 100 * 40, 0xFFFFFFFFu);
    gui::FontSpec f;
    f.name = u"DejaVu Sans Mono";
    f.size = 12;
    IDWriteTextFormat* format = gui::device::text_format(f, u"Arial", 12);
    const RECT rect{0, 0, 100, 40};
    // Centred both ways in red: ink in the middle, none at the left edge.
    EXPECT_TRUE(gui::text_box::draw_text_on_dc(
        dc, u"MM", format, gui::text_box::kCenter | gui::text_box::kMiddle, rect, 0x0000FF));
    format->Release();
    // The red ink (a DIB holds B, G, R from the low byte) is centred in the rectangle. (Wine's
    // DC render target writes its whole rectangle back, the text's background included, so
    // only the ink is checked.)
    auto at = [&](int x, int y) { return static_cast<uint32_t*>(bits)[y * 100 + x] & 0xFFFFFF; };
    int x0 = 100, x1 = -1, y0 = 40, y1 = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            if (at(x, y) == 0xFF0000u) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    ASSERT_GE(x1, 0);
    EXPECT_NEAR((x0 + x1) / 2.0, 50, 3);
    EXPECT_NEAR((y0 + y1) / 2.0, 20, 4);
    EXPECT_FALSE(gui::text_box::draw_text_on_dc(dc, u"MM", nullptr, 0, rect, -1));
    DeleteDC(dc);
    DeleteObject(dib);
}

// A face's text box drawn on a drawing's record: its colour over its size, its background
// ranges, its text; a rich-text face keeps its layout.
TEST_F(TextBox, AFaceIsDrawnWithItsColourBackdropsAndText) {
    if (!gui::init(true) || !gui::device::state.d2d) GTEST_SKIP() << "no Direct2D here";
    WicCanvas canvas;
    ASSERT_NO_FATAL_FAILURE(canvas.open(140, 50));
    Cell* face =
        eval_text("tb-face: make face! [type: 'rich-text size: 100x30 color: 0.255.0 text: {MWM}"
                  " data: [2x1 backdrop 0.0.255] tabs: none line-spacing: none handles: none"
                  " font: make font! [name: {DejaVu Sans Mono} size: 12]]");
    auto paint = [&](bool fill) {
        canvas.record.dc->BeginDraw();
        canvas.record.dc->Clear(D2D1_COLOR_F{1, 1, 1, 1});
        text_box::draw(face, canvas.record, 10, 5, canvas.text_brush(), fill);
        canvas.record.dc->EndDraw();
    };
    paint(true);
    EXPECT_EQ(canvas.pixel(5, 5), 0xFFFFFFu);    // outside the face
    EXPECT_EQ(canvas.pixel(105, 30), 0x00FF00u); // its colour
    EXPECT_EQ(canvas.pixel(22, 7), 0xFF0000u);   // the second character's background
    EXPECT_TRUE(canvas.ink(10, 20, 5, 25));      // the first character
    Cell* kept =
        eval_text("reduce [handle? tb-face/handles/1 tb-face/handles/3 tb-face/handles/4]");
    EXPECT_EQ(cell::type(block::cell_at(kept, 0)), kTypeLogic);
    EXPECT_EQ(block::cell_at(kept, 0)->w1, 1u);
    EXPECT_EQ(block::cell_at(kept, 2)->w1, 0u); // no new layout needed
    // Without the fill, as a window paints a face's own text: the ranges, not the colour.
    paint(false);
    EXPECT_EQ(canvas.pixel(105, 30), 0xFFFFFFu);
    EXPECT_EQ(canvas.pixel(22, 7), 0xFF0000u);
    EXPECT_TRUE(canvas.ink(10, 20, 5, 25));
    // A bad style block is raised before anything is drawn.
    eval_text("tb-face/data: [1x1 heavy]");
    canvas.record.dc->BeginDraw();
    canvas.record.dc->Clear(D2D1_COLOR_F{1, 1, 1, 1});
    EXPECT_TRUE(raises_draw_invalid(
        [&] { text_box::draw(face, canvas.record, 10, 5, canvas.text_brush(), true); }));
    canvas.record.dc->EndDraw();
    EXPECT_FALSE(canvas.ink(0, 140, 0, 50));
    stack::top = face;
}

// A window painted before the graphics device is ready is drawn through GDI (a drawing with no
// record): the face's colour, its background ranges and its text in its style's colour reach
// the paint's device context; a frame that asks for what GDI does not draw is not shown.
TEST_F(TextBox, AFaceIsDrawnWithoutTheGraphicsDevice) {
    if (!gui::init(true) || !gui::device::state.dwrite) GTEST_SKIP() << "no DirectWrite here";
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 280, 100, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 280, 100);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const UINT dpi = GetDpiForWindow(hwnd);
    const float f = dpi ? static_cast<float>(dpi) / 96.0f : 1.0f;
    // The colour at a point (in units) as R, G, B from bit 0, as a COLORREF holds it.
    auto pixel = [&](float x, float y) {
        return GetPixel(dc, static_cast<int>(x * f), static_cast<int>(y * f)) & 0xFFFFFF;
    };
    // Whether some pixel of the units' rectangle is near a colour.
    auto ink = [&](float x0, float x1, float y0, float y1, uint32_t colour) {
        for (float y = y0; y < y1; y += 1 / f)
            for (float x = x0; x < x1; x += 1 / f) {
                const uint32_t p = pixel(x, y);
                bool alike = true;
                for (int c = 0; c < 24; c += 8)
                    alike = alike && std::abs(static_cast<int>((p >> c) & 0xFF) -
                                              static_cast<int>((colour >> c) & 0xFF)) < 100;
                if (alike) return true;
            }
        return false;
    };
    Cell* face =
        eval_text("tb-plain: make face! [type: 'rich-text size: 100x30 color: 0.255.0 text: {MWM}"
                  " data: [2x1 backdrop 0.0.255 3x1 255.0.0] tabs: none line-spacing: none"
                  " handles: none font: make font! [name: {DejaVu Sans Mono} size: 12]]");
    // A paint as the window procedure opens it before the device is ready; true when its
    // frame reached the device context.
    auto paint = [&](auto&& draw) {
        gui::backend::plain_paint = {hwnd, dc, false};
        {
            std::unique_ptr<gui::draw::Drawing> d =
                gui::draw::open_window(reinterpret_cast<uintptr_t>(hwnd), false);
            EXPECT_NE(d, nullptr);
            if (!d) return false;
            EXPECT_EQ(d->record(), nullptr);
            d->clear(0xFFFFFF);
            draw(*d);
        }
        const bool drawn = gui::backend::plain_paint.drawn;
        gui::backend::plain_paint = {};
        return drawn;
    };
    EXPECT_TRUE(paint([&](gui::draw::Drawing& d) { text_box::draw(face, d, 10, 5, false, true); }));
    EXPECT_EQ(pixel(5, 5), 0xFFFFFFu);         // outside the face
    EXPECT_EQ(pixel(105, 30), 0x00FF00u);      // its colour
    EXPECT_EQ(pixel(22, 7), 0xFF0000u);        // the second character's background (blue)
    EXPECT_TRUE(ink(10, 18, 8, 22, 0));        // the first character, in the colour of text
    EXPECT_TRUE(ink(28, 38, 8, 22, 0x0000FF)); // the third, in its style's red
    EXPECT_FALSE(ink(10, 18, 8, 22, 0x0000FF));
    // An ellipse is not drawn through GDI: the frame is left to the device.
    EXPECT_FALSE(paint([&](gui::draw::Drawing& d) {
        d.clear(0);
        d.ellipse({50, 20}, 10, 10);
    }));
    EXPECT_EQ(pixel(105, 30), 0x00FF00u);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyWindow(hwnd);
    stack::top = face;
}

// A font object keeps its text format in its state, made again when the font changes.
TEST_F(TextBox, AFontKeepsItsTextFormat) {
    if (!gui::init(true) || !gui::device::state.dwrite) GTEST_SKIP() << "no DirectWrite here";
    Cell* font = eval_text("tb-font: make font! [name: {DejaVu Sans Mono} size: 12 style: [bold]]");
    // The format behind the handle a font gives.
    auto format_of = [](const Cell* f) { return gui::device::native(text_box::font_format(f)); };
    IDWriteTextFormat* first = format_of(font);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetFontSize(), 16);
    EXPECT_EQ(first->GetFontWeight(), DWRITE_FONT_WEIGHT_BOLD);
    IDWriteTextFormat* again = format_of(font);
    EXPECT_EQ(again, first);
    again->Release();
    first->Release();
    Cell* state = eval_text("reduce [block? tb-font/state handle? tb-font/state/2]");
    EXPECT_EQ(block::cell_at(state, 0)->w1, 1u);
    EXPECT_EQ(block::cell_at(state, 1)->w1, 1u);
    eval_text("tb-font/size: 24");
    IDWriteTextFormat* bigger = format_of(eval_text("tb-font"));
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(bigger->GetFontSize(), 32);
    bigger->Release();
    // A family the system lacks is stood for by one it has; what is not a font has none.
    IDWriteTextFormat* missing = format_of(eval_text("make font! [name: {No Such Family 1234}]"));
    ASSERT_NE(missing, nullptr);
    WCHAR family[64] = {};
    missing->GetFontFamilyName(family, 64);
    missing->Release();
    EXPECT_TRUE(gui::device::family_exists(reinterpret_cast<const char16_t*>(family)));
    EXPECT_EQ(text_box::font_format(eval_text("none")), nullptr);
    stack::top = font;
}
#endif

} // namespace
