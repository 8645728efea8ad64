#include "gui-backend/text-box.h"

#include <cfloat>
#include <cmath>

#include "gui-backend/backend.h"

namespace gui::text_box {

namespace {

// The box's extent as DirectWrite takes it: + 0.5 when above 0, else no limit.
float extent(float v) {
    return std::isfinite(v) && v > 0 ? v + 0.5f : FLT_MAX;
}

const WCHAR* wide(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

// Paragraph settings on a format or a layout (which is one).
void apply_flags(IDWriteTextFormat* f, uint32_t flags) {
    f->SetTextAlignment(flags & kCenter  ? DWRITE_TEXT_ALIGNMENT_CENTER
                        : flags & kRight ? DWRITE_TEXT_ALIGNMENT_TRAILING
                                         : DWRITE_TEXT_ALIGNMENT_LEADING);
    f->SetParagraphAlignment(flags & kMiddle   ? DWRITE_PARAGRAPH_ALIGNMENT_CENTER
                             : flags & kBottom ? DWRITE_PARAGRAPH_ALIGNMENT_FAR
                                               : DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
    f->SetWordWrapping(flags & kWrap ? DWRITE_WORD_WRAPPING_WRAP : DWRITE_WORD_WRAPPING_NO_WRAP);
}

// The natural height and baseline of a line of the format's font.
bool natural_line(IDWriteTextFormat* format, float& height, float& baseline) {
    IDWriteTextLayout* probe = nullptr;
    if (!device::state.dwrite ||
        FAILED(device::state.dwrite->CreateTextLayout(L"I", 1, format, FLT_MAX, FLT_MAX, &probe)))
        return false;
    DWRITE_LINE_METRICS line{};
    UINT32 count = 0;
    const bool ok = SUCCEEDED(probe->GetLineMetrics(&line, 1, &count)) && count == 1;
    probe->Release();
    height = line.height;
    baseline = line.baseline;
    return ok;
}

DWRITE_TEXT_RANGE text_range(const text_metrics::Style& s) {
    return {s.start, s.length};
}

// Wine's DirectWrite (8.0) fails on a run of more than 65535 characters of one font; a layout
// there gets its long texts cut into runs by sizes that differ by a millionth.
bool on_wine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

void split_long_runs(IDWriteTextLayout* layout, const std::u16string& text) {
    constexpr uint32_t kChunk = 32768;
    const uint32_t n = static_cast<uint32_t>(text.size());
    uint32_t start = 0;
    for (bool odd = false; start < n; odd = !odd) {
        // Chunks end after a blank where there is one near, never inside a surrogate pair.
        uint32_t end = start + kChunk < n ? start + kChunk : n;
        if (end < n) {
            uint32_t blank = end;
            while (blank > end - 1024 && text[blank - 1] != u' ') --blank;
            if (blank > end - 1024) end = blank;
            if (text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;
        }
        for (uint32_t p = start; odd && p < end;) {
            FLOAT size = 0;
            DWRITE_TEXT_RANGE r{};
            if (FAILED(layout->GetFontSize(p, &size, &r)) || r.startPosition + r.length <= p) break;
            const uint32_t e = r.startPosition + r.length < end ? r.startPosition + r.length : end;
            layout->SetFontSize(size * 1.000001f, {p, e - p});
            p = e;
        }
        start = end;
    }
}

// An incremental tab stop, when it is a positive number.
void set_tab_stop(IDWriteTextFormat* format, float tabs) {
    if (format && std::isfinite(tabs) && tabs > 0) format->SetIncrementalTabStop(tabs);
}

// An empty space of a given width in a laid-out text: what a tab becomes where the layout
// left it another width.
class Gap final : public backend::ComObject<IDWriteInlineObject> {
public:
    explicit Gap(float width) : width_(width) {}
    HRESULT STDMETHODCALLTYPE Draw(void*, IDWriteTextRenderer*, FLOAT, FLOAT, BOOL, BOOL,
                                   IUnknown*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMetrics(DWRITE_INLINE_OBJECT_METRICS* m) override {
        *m = {width_, 0, 0, FALSE};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOverhangMetrics(DWRITE_OVERHANG_METRICS* m) override {
        *m = {0, 0, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBreakConditions(DWRITE_BREAK_CONDITION* before,
                                                 DWRITE_BREAK_CONDITION* after) override {
        *before = *after = DWRITE_BREAK_CONDITION_NEUTRAL;
        return S_OK;
    }

private:
    float width_;
};

// The identity of a plain colour among a layout's drawing effects.
// {6E0C3A52-2B7D-4C1F-9A43-5B1D2E8F7C10}
constexpr GUID kColorEffect = {
    0x6e0c3a52, 0x2b7d, 0x4c1f, {0x9a, 0x43, 0x5b, 0x1d, 0x2e, 0x8f, 0x7c, 0x10}};

// A colour as a layout's drawing effect, where no brush is made (Brushes::plain).
class ColorEffect final : public backend::ComObject<IUnknown> {
public:
    explicit ColorEffect(uint32_t color) : color(color) {}
    const uint32_t color;

private:
    bool offers(REFIID id) const override { return id == __uuidof(IUnknown) || id == kColorEffect; }
};

// Gives each tab of a laid-out text the width that takes what follows it to the next tab
// stop (a multiple of `stop` from the line's start), where the layout left it another:
// some DirectWrite implementations (Wine's) lay a tab out as a glyph of no width and ignore
// the tab stops. Such a tab becomes a gap of that width. A wider tab may wrap the line
// elsewhere, so the widths are checked again until they hold (a few passes at most). A
// layout whose tabs reach their stops is left alone.
void place_tabs(IDWriteTextLayout* layout, const std::u16string& text, float stop) {
    if (!std::isfinite(stop) || stop <= 0 || text.find(u'\t') == std::u16string::npos) return;
    std::vector<DWRITE_CLUSTER_METRICS> clusters;
    std::vector<DWRITE_LINE_METRICS> lines;
    for (int pass = 0; pass < 4; ++pass) {
        UINT32 count = 0;
        layout->GetClusterMetrics(nullptr, 0, &count);
        clusters.resize(count);
        if (count && FAILED(layout->GetClusterMetrics(clusters.data(), count, &count))) return;
        layout->GetLineMetrics(nullptr, 0, &count);
        lines.resize(count);
        if (count && FAILED(layout->GetLineMetrics(lines.data(), count, &count))) return;
        bool changed = false;
        size_t c = 0;
        uint32_t position = 0;
        for (const DWRITE_LINE_METRICS& line : lines) {
            const uint32_t end = position + line.length;
            float x = 0;
            for (; c < clusters.size() && position < end; position += clusters[c++].length) {
                const float width = clusters[c].width;
                if (clusters[c].length != 1 || text[position] != u'\t') {
                    x += width;
                    continue;
                }
                const float next = (std::floor(x / stop + 0.001f) + 1) * stop;
                if (std::fabs(next - x - width) > 0.25f) {
                    auto* gap = new Gap(next - x);
                    layout->SetInlineObject(gap, DWRITE_TEXT_RANGE{position, 1});
                    gap->Release(); // the layout holds its own reference
                    changed = true;
                }
                x = next;
            }
        }
        if (!changed) return;
    }
}

// Uniform line spacing of at least the natural line height, with the natural baseline.
void set_line_spacing(IDWriteTextFormat* format, float spacing) {
    float height = 0, baseline = 0;
    if (!format || !natural_line(format, height, baseline)) return;
    if (!std::isfinite(spacing) || spacing < height) spacing = height;
    format->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, spacing, baseline);
}

// A layout of the text with the format's settings in a box of `width` and `height` (as
// extent() takes them): a new reference, or null.
IDWriteTextLayout* create_layout(const std::u16string& text, IDWriteTextFormat* format, float width,
                                 float height) {
    IDWriteTextLayout* made = nullptr;
    if (!format || !device::state.dwrite ||
        FAILED(device::state.dwrite->CreateTextLayout(wide(text), static_cast<UINT32>(text.size()),
                                                      format, extent(width), extent(height),
                                                      &made)))
        return nullptr;
    return made;
}

bool windows8_or_later() {
    const Version v = version();
    return v.major > 6 || (v.major == 6 && v.minor >= 2);
}

} // namespace

void release_com(uintptr_t object) {
    if (object) reinterpret_cast<IUnknown*>(object)->Release();
}

void default_font(std::u16string& name, int32_t& points) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    name = u"Segoe UI";
    points = 9;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0)) return;
    name.assign(reinterpret_cast<const char16_t*>(ncm.lfMessageFont.lfFaceName));
    HDC screen = GetDC(nullptr);
    const int logical = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    const LONG height = ncm.lfMessageFont.lfHeight;
    if (height != 0 && logical > 0)
        points = static_cast<int32_t>(std::lround(std::abs(height) * 72.0 / logical));
}

bool effect_color(IUnknown* effect, uint32_t& color) {
    IUnknown* found = nullptr;
    if (!effect || FAILED(effect->QueryInterface(kColorEffect, reinterpret_cast<void**>(&found))))
        return false;
    color = static_cast<ColorEffect*>(found)->color;
    found->Release();
    return true;
}

ID2D1Brush* Brushes::get(uint32_t color, bool& owned) const {
    owned = false;
    if (record) {
        bool kept = false;
        ID2D1SolidColorBrush* b = device::brush(*record, color, kept);
        owned = b && !kept;
        return b;
    }
    ID2D1SolidColorBrush* b = nullptr;
    const D2D1_COLOR_F c = device::color_f(color);
    if (!target || FAILED(target->CreateSolidColorBrush(&c, nullptr, &b))) return nullptr;
    owned = true;
    return b;
}

IDWriteTextLayout* layout(const Spec& spec, IDWriteTextFormat* format, const Brushes* brushes,
                          std::vector<Backdrop>* backdrops) {
    if (!format) return nullptr;
    // The paragraph settings go on the format, which the layout copies (not every DirectWrite
    // lays a text out again for settings changed on the layout), and the format's own come
    // back after: it is a font's, shared.
    const DWRITE_TEXT_ALIGNMENT align = format->GetTextAlignment();
    const DWRITE_PARAGRAPH_ALIGNMENT paragraph = format->GetParagraphAlignment();
    const DWRITE_WORD_WRAPPING wrapping = format->GetWordWrapping();
    const FLOAT tabs = format->GetIncrementalTabStop();
    DWRITE_LINE_SPACING_METHOD method = DWRITE_LINE_SPACING_METHOD_DEFAULT;
    FLOAT spacing = 0, baseline = 0;
    format->GetLineSpacing(&method, &spacing, &baseline);
    // Without a width (a height) there is nothing to align against: the text starts at the
    // left (the top), not a float's largest value away.
    uint32_t flags = spec.flags;
    if (extent(spec.width) == FLT_MAX) flags &= ~(kCenter | kRight);
    if (extent(spec.height) == FLT_MAX) flags &= ~(kMiddle | kBottom);
    apply_flags(format, flags);
    if (spec.has_tabs) set_tab_stop(format, spec.tabs);
    if (spec.has_spacing) set_line_spacing(format, spec.spacing);
    IDWriteTextLayout* made = create_layout(spec.text, format, spec.width, spec.height);
    format->SetTextAlignment(align);
    format->SetParagraphAlignment(paragraph);
    format->SetWordWrapping(wrapping);
    format->SetIncrementalTabStop(tabs);
    format->SetLineSpacing(method, spacing, baseline);
    if (!made) return nullptr;
    auto set_color = [&](uint32_t color, DWRITE_TEXT_RANGE range) {
        if (!brushes) return;
        if (brushes->plain) {
            ColorEffect* effect = new ColorEffect(color);
            made->SetDrawingEffect(effect, range);
            effect->Release();
            return;
        }
        bool owned = false;
        ID2D1Brush* brush = brushes->get(color, owned);
        if (!brush) return;
        made->SetDrawingEffect(brush, range);
        if (owned) brush->Release(); // the layout holds its own reference
    };
    const UINT32 all = static_cast<UINT32>(spec.text.size());
    if (spec.color >= 0) set_color(static_cast<uint32_t>(spec.color), {0, all});
    for (const text_metrics::Style& s : spec.styles) {
        const DWRITE_TEXT_RANGE r = text_range(s);
        switch (s.kind) {
        case text_metrics::Style::kColor:
            set_color(s.color, r);
            break;
        case text_metrics::Style::kBackdrop:
            if (backdrops) backdrops->push_back({s.start, s.length, s.color});
            break;
        case text_metrics::Style::kBold:
            made->SetFontWeight(DWRITE_FONT_WEIGHT_BOLD, r);
            break;
        case text_metrics::Style::kItalic:
            made->SetFontStyle(DWRITE_FONT_STYLE_ITALIC, r);
            break;
        case text_metrics::Style::kUnderline:
            made->SetUnderline(TRUE, r);
            break;
        case text_metrics::Style::kStrike:
            made->SetStrikethrough(TRUE, r);
            break;
        case text_metrics::Style::kFamily:
            // A family the system lacks keeps the text's own (some systems would lay the
            // range out in nothing).
            if (device::family_exists(s.family)) made->SetFontFamilyName(wide(s.family), r);
            break;
        case text_metrics::Style::kSize:
            made->SetFontSize(s.size * 96.0f / 72.0f, r);
            break;
        }
    }
    if (on_wine() && spec.text.size() > 65535) split_long_runs(made, spec.text);
    place_tabs(made, spec.text, spec.has_tabs && spec.tabs > 0 ? spec.tabs : tabs);
    return made;
}

text_metrics::Box metrics_box(IDWriteTextLayout* layout) {
    text_metrics::Box box;
    if (!layout) return box;
    UINT32 count = 0;
    layout->GetClusterMetrics(nullptr, 0, &count);
    std::vector<DWRITE_CLUSTER_METRICS> clusters(count);
    if (count && FAILED(layout->GetClusterMetrics(clusters.data(), count, &count))) count = 0;
    box.clusters.reserve(count);
    for (UINT32 i = 0; i < count; ++i)
        box.clusters.push_back({clusters[i].width, clusters[i].length, clusters[i].isNewline != 0});
    layout->GetLineMetrics(nullptr, 0, &count);
    std::vector<DWRITE_LINE_METRICS> lines(count);
    if (count && FAILED(layout->GetLineMetrics(lines.data(), count, &count))) count = 0;
    box.lines.reserve(count);
    for (UINT32 i = 0; i < count; ++i)
        box.lines.push_back({lines[i].length, lines[i].trailingWhitespaceLength, lines[i].height});
    DWRITE_TEXT_METRICS m{};
    layout->GetMetrics(&m);
    box.top = m.top;
    const DWRITE_TEXT_ALIGNMENT a = layout->GetTextAlignment();
    text_metrics::align(box,
                        a == DWRITE_TEXT_ALIGNMENT_TRAILING ? 1
                        : a == DWRITE_TEXT_ALIGNMENT_CENTER ? 2
                                                            : 0,
                        layout->GetMaxWidth(), m.left);
    return box;
}

Caret caret(IDWriteTextLayout* layout, uint32_t position) {
    Caret c;
    if (!layout) return c;
    FLOAT x = 0, y = 0;
    DWRITE_HIT_TEST_METRICS m{};
    if (SUCCEEDED(layout->HitTestTextPosition(position, FALSE, &x, &y, &m))) {
        c = {x, y, m.width, m.height};
    } else {
        const text_metrics::Hit h = text_metrics::at_position(metrics_box(layout), position, false);
        c = {h.left, h.top, h.width, h.height};
    }
    return c;
}

text_metrics::Hit hit(IDWriteTextLayout* layout, float x, float y) {
    text_metrics::Hit h;
    if (!layout) return h;
    BOOL trailing = FALSE, inside = FALSE;
    DWRITE_HIT_TEST_METRICS m{};
    if (SUCCEEDED(layout->HitTestPoint(x, y, &trailing, &inside, &m))) {
        h.position = m.textPosition;
        h.length = m.length;
        h.left = m.left;
        h.top = m.top;
        h.width = m.width;
        h.height = m.height;
        h.trailing = trailing != 0;
        h.inside = inside != 0;
        return h;
    }
    return text_metrics::at_point(metrics_box(layout), x, y);
}

float line_height(IDWriteTextLayout* layout, uint32_t position) {
    if (!layout) return 0;
    UINT32 count = 0;
    layout->GetLineMetrics(nullptr, 0, &count);
    std::vector<DWRITE_LINE_METRICS> lines(count);
    if (!count || FAILED(layout->GetLineMetrics(lines.data(), count, &count)) || !count) return 0;
    for (UINT32 i = 0; i < count; ++i) {
        if (position < lines[i].length) return lines[i].height;
        position -= lines[i].length;
    }
    return lines[count - 1].height;
}

void size(IDWriteTextLayout* layout, float& width, float& height) {
    DWRITE_TEXT_METRICS m{};
    if (layout) layout->GetMetrics(&m);
    width = m.width;
    height = m.height;
}

uint32_t line_count(IDWriteTextLayout* layout) {
    DWRITE_TEXT_METRICS m{};
    if (layout) layout->GetMetrics(&m);
    return m.lineCount;
}

std::vector<text_metrics::Rect> range(IDWriteTextLayout* layout, uint32_t start, uint32_t length) {
    std::vector<text_metrics::Rect> out;
    if (!layout || !length) return out;
    UINT32 count = 0;
    HRESULT hr = layout->HitTestTextRange(start, length, 0, 0, nullptr, 0, &count);
    if (hr == E_NOT_SUFFICIENT_BUFFER || (SUCCEEDED(hr) && count)) {
        std::vector<DWRITE_HIT_TEST_METRICS> m(count);
        hr = layout->HitTestTextRange(start, length, 0, 0, m.data(), count, &count);
        if (SUCCEEDED(hr)) {
            for (UINT32 i = 0; i < count; ++i)
                out.push_back({m[i].left, m[i].top, m[i].width, m[i].height});
            return out;
        }
    }
    if (SUCCEEDED(hr)) return out;
    return text_metrics::range(metrics_box(layout), start, length);
}

std::vector<Fill> backdrop_fills(IDWriteTextLayout* layout, float x, float y,
                                 const std::vector<Backdrop>& backdrops) {
    std::vector<Fill> out;
    if (!layout) return out;
    for (const Backdrop& b : backdrops)
        for (const text_metrics::Rect& r : range(layout, b.start, b.length)) {
            const float left = std::trunc(r.left + x + 0.5f);
            const float top = std::trunc(r.top + y + 0.5f);
            out.push_back({left, top, left + std::trunc(r.width + 0.5f),
                           top + std::trunc(r.height + 0.99f), b.color});
        }
    return out;
}

void draw_backgrounds(const Brushes& brushes, IDWriteTextLayout* layout, float x, float y,
                      const std::vector<Backdrop>& backdrops) {
    if (!brushes.target) return;
    for (const Fill& f : backdrop_fills(layout, x, y, backdrops)) {
        bool owned = false;
        ID2D1Brush* brush = brushes.get(f.color, owned);
        if (!brush) continue;
        const D2D1_RECT_F rect{f.left, f.top, f.right, f.bottom};
        brushes.target->FillRectangle(&rect, brush);
        if (owned) brush->Release();
    }
}

void draw(ID2D1RenderTarget* target, IDWriteTextLayout* layout, float x, float y,
          ID2D1Brush* brush) {
    if (!layout || !target || !brush) return;
    // Colour fonts came with Windows 8.
    static const D2D1_DRAW_TEXT_OPTIONS options = windows8_or_later()
                                                      ? D2D1_DRAW_TEXT_OPTIONS_ENABLE_COLOR_FONT
                                                      : D2D1_DRAW_TEXT_OPTIONS_NONE;
    target->DrawTextLayout(D2D1_POINT_2F{x, y}, layout, brush, options);
}

bool draw_text_on_dc(HDC dc, const std::u16string& text, IDWriteTextFormat* format, uint32_t flags,
                     const RECT& rect, int32_t color) {
    Spec spec;
    spec.text = text;
    spec.flags = flags;
    spec.width = static_cast<float>(rect.right - rect.left);
    spec.height = static_cast<float>(rect.bottom - rect.top);
    IDWriteTextLayout* made = layout(spec, format, nullptr, nullptr);
    if (!made) return false;
    ID2D1DCRenderTarget* target = device::create_dc_target(dc, rect);
    bool drawn = false;
    if (target) {
        target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
        target->BeginDraw();
        const D2D1_MATRIX_3X2_F identity{1, 0, 0, 1, 0, 0};
        target->SetTransform(&identity);
        const D2D1_COLOR_F f = device::color_f(color < 0 ? 0 : static_cast<uint32_t>(color));
        ID2D1SolidColorBrush* brush = nullptr;
        if (SUCCEEDED(target->CreateSolidColorBrush(&f, nullptr, &brush))) {
            target->DrawTextLayout(D2D1_POINT_2F{0, 0}, made, brush);
            brush->Release();
        }
        drawn = SUCCEEDED(target->EndDraw());
        target->Release();
    }
    made->Release();
    return drawn;
}

} // namespace gui::text_box
