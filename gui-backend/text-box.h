// Text boxes: a text laid out by DirectWrite in a box, with the paragraph settings of a face
// (alignment, wrapping, tab stops, line spacing) and style ranges (colour, background, weight,
// italic, underline, strikethrough, family, size); the metrics asked of it (caret of a
// position, position at a point, line height, size, line count, rectangles of a range); and
// its drawing, backgrounds first. Also the default GUI font, and a text drawn into a GDI
// device context.
//
// The backend knows no language value: the glue above reads a face into a Spec. Positions
// are UTF-16 units. Hit-testing asks DirectWrite first and computes the same answers from
// cluster and line metrics when DirectWrite cannot answer (text-metrics.h).
//
// Nothing here raises or throws: these run inside window procedures and paints. Windows
// build only.
#pragma once
#include "gui-backend/device.h"
#include "gui-backend/text-metrics.h"

namespace gui::text_box {

// Paragraph flags of a text box.
enum Flag : uint32_t {
    kCenter = 1, // horizontal: centred; else kRight: trailing; else leading
    kRight = 2,
    kMiddle = 4, // vertical: centred; else kBottom: far; else near
    kBottom = 8,
    kWrap = 16, // words wrap at the box's width
};

// Where the brushes of colours come from: a render target's cached brushes (its record's),
// else new brushes of the render target.
struct Brushes {
    ID2D1RenderTarget* target = nullptr;
    device::Target* record = nullptr;
    // Where no brush can be made (a drawing without the graphics device): a layout gets each
    // colour as a plain colour effect, which effect_color reads back.
    bool plain = false;
    // A brush of the colour, or null; `owned`: the caller releases it.
    ID2D1Brush* get(uint32_t color, bool& owned) const;
};

// The colour (as Brushes::get takes it) of a layout's drawing effect that is a plain colour;
// false for anything else.
bool effect_color(IUnknown* effect, uint32_t& color);

// A background range of a layout: UTF-16 start and length, and its colour.
struct Backdrop {
    uint32_t start = 0, length = 0, color = 0;
};

// What a text is laid out from.
struct Spec {
    std::u16string text;
    uint32_t flags = kWrap;
    float width = 0, height = 0; // the box; 0 or less, or not finite: no limit
    bool has_tabs = false;
    float tabs = 0; // incremental tab stop
    bool has_spacing = false;
    float spacing = 0;  // uniform line spacing, raised to the font's natural line height
    int32_t color = -1; // the whole text's colour (RGB, transparency in bits 24-31), -1 none
    std::vector<text_metrics::Style> styles; // applied in order, after the colour
};

// --- Text formats and layouts ---------------------------------------------------------------

// The default GUI font: its family name and size in points.
void default_font(std::u16string& name, int32_t& points);
// Draws a text into a GDI device context through a render target bound to it: the format,
// the paragraph flags, a layout of the rectangle's size (as layout() makes it), ClearType, in
// the colour (-1: black). False when nothing could be drawn.
bool draw_text_on_dc(HDC dc, const std::u16string& text, IDWriteTextFormat* format, uint32_t flags,
                     const RECT& rect, int32_t color);

// The layout of a text box (a new reference, or null): paragraph settings from the spec (the
// format is shared: its own settings are put back; alignment along an axis without a limit
// is leading), then the colour and the styles. Colours take their brushes from `brushes`,
// background ranges go to `backdrops`; without them (a layout measured, not drawn) both are
// left out: they change no metric.
IDWriteTextLayout* layout(const Spec& spec, IDWriteTextFormat* format, const Brushes* brushes,
                          std::vector<Backdrop>* backdrops);

// --- Metrics --------------------------------------------------------------------------------

// The caret at a position: its x and y, and its cluster's width and line's height.
struct Caret {
    float x = 0, y = 0, width = 0, height = 0;
};
Caret caret(IDWriteTextLayout* layout, uint32_t position);
// The cluster under a point (position, trailing side, inside).
text_metrics::Hit hit(IDWriteTextLayout* layout, float x, float y);
// The height of the line holding a position (the last line's beyond the text).
float line_height(IDWriteTextLayout* layout, uint32_t position);
// The laid-out text's width (without trailing whitespace) and height.
void size(IDWriteTextLayout* layout, float& width, float& height);
uint32_t line_count(IDWriteTextLayout* layout);
// The rectangles of a range, one per line, relative to the layout's origin.
std::vector<text_metrics::Rect> range(IDWriteTextLayout* layout, uint32_t start, uint32_t length);
// The box of cluster and line metrics that hit-testing is computed from (for tests).
text_metrics::Box metrics_box(IDWriteTextLayout* layout);

// --- Drawing --------------------------------------------------------------------------------

// What the background ranges of a layout drawn at (x, y) fill: each line's rectangle of a
// range, rounded to whole units, in the range's colour.
struct Fill {
    float left, top, right, bottom;
    uint32_t color;
};
std::vector<Fill> backdrop_fills(IDWriteTextLayout* layout, float x, float y,
                                 const std::vector<Backdrop>& backdrops);
// Fills the background ranges of the layout drawn at the origin (each line's rectangle of a
// range rounded to whole units).
void draw_backgrounds(const Brushes& brushes, IDWriteTextLayout* layout, float x, float y,
                      const std::vector<Backdrop>& backdrops);
// Draws the layout at the origin, in the brush where no range has its own colour.
void draw(ID2D1RenderTarget* target, IDWriteTextLayout* layout, float x, float y,
          ID2D1Brush* brush);

// Releases a COM object held in an external-resource row.
void release_com(uintptr_t object);

} // namespace gui::text_box
