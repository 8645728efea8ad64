// The draw backend as the draw dialect sees it: a canvas that takes one call per command
// (pens and fills, line style, primitives, the shape sub-dialect's path, transforms, clips,
// drawing states, shadows, text and images) with plain coordinates and colours, and the
// geometry the dialect's curves and arcs are made of.
//
// The Windows build draws through Direct2D (draw-win32.cpp): a drawing is opened on a
// window's render target or on an image (a WIC bitmap render target) and keeps its state in
// the canvas, the draw context of one drawing. The dialect walker (gui-layer/draw-dialect)
// reads language values and calls a canvas; its unit tests give it a canvas that records the
// calls, so everything here but the Windows part is portable.
//
// Coordinates are device-independent units (a window's logical units, an image's pixels).
// A colour is 32 bits as tuples pack them: R, G, B in bits 0-23 and the fourth byte, a
// transparency (0 opaque), in bits 24-31.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gui-backend/gui.h"
#include "gui-backend/matrix.h"

namespace gui {
// Opaque handles of the backend's text objects, for the layers above it: the text format a
// font keeps, a brush that text is drawn in, and a laid-out text. Only the Windows files see
// the objects they stand for (gui::device::native and to_handle, in device.h).
struct TextFormat;
struct TextBrush;
struct TextLayout;
} // namespace gui

namespace gui::device {
struct Target;
}

namespace gui::draw {

using Point = matrix::Point;
using Color = uint32_t;

// A colour's red, green and blue without its transparency. These are the bits of a Windows
// COLORREF (0x00BBGGRR), so the same answer turns a COLORREF (a system colour) into an opaque
// colour. Never collects.
constexpr uint32_t rgb(uint32_t color) {
    return color & 0xFFFFFF;
}

enum class Brush : uint8_t { pen, fill };
// What a transform command changes: the drawing's transform or a brush's.
enum class Space : uint8_t { drawing, pen, fill };
enum class Join : uint8_t { miter, bevel, round, miter_bevel };
enum class Cap : uint8_t { flat, square, round };
enum class Spread : uint8_t { pad, repeat, reflect };
enum class Tile : uint8_t { tile, flip_x, flip_y, flip_xy, clamp };

struct Stop {
    Color color;
    float offset;
};

// A gradient brush. Placed gradients have their positions; the others are fitted to the
// bounds of each shape they paint (a linear one across its width from its left edge, a
// radial one centred with the half width and height as radii).
struct Gradient {
    bool radial = false; // linear otherwise; a diamond gradient is drawn radial
    bool placed = false;
    Point start{}, end{};     // linear
    Point centre{};           // radial
    float rx = 0, ry = 0;     // radial
    Point origin_offset{};    // radial: the focal point's offset from the centre
    matrix::Matrix transform; // of the brush
    Spread spread = Spread::pad;
    std::span<const Stop> stops;
};

// An image's pixels, as image! keeps them (opacity in bits 24-31, then R, G, B; straight
// alpha), valid for the length of the call.
struct Pixels {
    const uint32_t* words = nullptr;
    int32_t width = 0, height = 0;
    bool target = false; // the image this drawing draws into
};

// A source rectangle of an image (offset and size, as the dialect's `crop` gives them).
struct Crop {
    Point offset, size;
};

struct Shadow {
    Point offset;
    float blur = 0, spread = 0;
    Color color = 0;
    bool inset = false;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // --- Pens, fills and line style ------------------------------------------------------
    virtual void pen_color(Brush which, Color color) = 0;
    virtual void pen_off(Brush which) = 0;
    virtual void gradient(Brush which, const Gradient& gradient) = 0;
    // The image as a brush: the source rectangle from `start` to `end` (clamped to the
    // image), repeated by the tile mode. False when no brush could be made of it.
    virtual bool bitmap_pen(Brush which, const Pixels& image, Point start, Point end,
                            Tile tile) = 0;
    // A pattern: what is drawn between pattern_begin and pattern_end (which always follow
    // each other, also when an error ends the drawing in between: `apply` is then false)
    // becomes a tiled brush: the part from `start` to `end` of a tile of `size`.
    virtual void pattern_begin(Point size, Point start, Point end) = 0;
    virtual void pattern_end(Brush which, Tile tile, bool apply) = 0;
    // 0 switches the pen off until a width is set again.
    virtual void line_width(float width) = 0;
    virtual void line_join(Join join) = 0;
    virtual void line_cap(Cap cap) = 0;
    // Dash lengths; none makes lines solid again.
    virtual void line_pattern(std::span<const float> dashes) = 0;
    virtual void anti_alias(bool on) = 0;
    // A font: the format the font object keeps (a new reference, which the drawing takes
    // over), or null to make one of the description; the font's colour, when it has one,
    // fixes the colour of text against later pen colours.
    virtual void font(const FontSpec& font, TextFormat* kept, std::optional<Color> color) = 0;
    virtual void shadow_off() = 0;
    virtual void shadow_add(const Shadow& shadow) = 0;

    // --- Primitives ------------------------------------------------------------------------
    virtual void line(Point a, Point b) = 0;
    // An open polyline, or a closed polygon.
    virtual void lines(std::span<const Point> points, bool closed) = 0;
    // The rectangle between two corners; rounded with a radius above 0.
    virtual void box(Point a, Point b, float radius) = 0;
    virtual void ellipse(Point centre, float rx, float ry) = 0;
    // An arc of the ellipse about `centre` from the angle `begin` over `sweep` (degrees);
    // `closed` makes it a pie.
    virtual void arc(Point centre, Point radii, float begin, float sweep, bool closed) = 0;
    // A cubic Bezier curve.
    virtual void curve(Point p0, Point c1, Point c2, Point p3) = 0;
    // An image at its natural size at a point (one point), stretched into a box (two), or
    // mapped onto a figure (three or four points: top-left, top-right, bottom-left,
    // bottom-right corners). False when no bitmap could be made of it.
    virtual bool image(const Pixels& image, std::span<const Point> points, const Crop* crop) = 0;
    // A string in the current font at a point, in the colour of text.
    virtual void text(Point at, std::u16string_view text) = 0;
    // Fills the whole target with a colour; none clears it to transparent.
    virtual void clear(std::optional<Color> color) = 0;

    // --- The shape sub-dialect's path (absolute coordinates) -------------------------------
    // `clip`: the path becomes the clip of what follows (shape_end pushes it as a layer);
    // otherwise it is filled and stroked.
    virtual void shape_begin(bool clip) = 0;
    virtual void shape_move(Point p) = 0;
    virtual void shape_line(Point p) = 0;
    virtual void shape_arc(Point end, float rx, float ry, float angle, bool sweep, bool large) = 0;
    virtual void shape_curve(Point c1, Point c2, Point end) = 0;
    virtual void shape_qcurve(Point c, Point end) = 0;
    virtual void shape_close() = 0;
    virtual void shape_end() = 0;

    // --- Transforms, clips and states ------------------------------------------------------
    // Applies `m` before the space's current transform (a brush that is off or a solid
    // colour has none: nothing happens).
    virtual void transform(Space space, const matrix::Matrix& m) = 0;
    virtual void reset_matrix(Space space) = 0;
    virtual void invert_matrix(Space space) = 0;
    // Clips what follows to the rectangle between two corners, until the drawing state that
    // was current ends.
    virtual void clip_rect(Point a, Point b) = 0;
    // Saves the drawing state (transform, pens, fills, font, line style, shadows; the clips
    // pushed after it are popped with it).
    virtual void push_state() = 0;
    virtual void pop_state() = 0;

    // --- For the text-box module (null where the canvas has no such object) --------------
    // The render-target record drawn on: its device context, brush cache and background
    // ranges.
    virtual device::Target* record() = 0;
    // A brush of the colour of text (or, with `system`, of the system's window text), valid
    // until the drawing ends.
    virtual TextBrush* text_brush(bool system) = 0;
    // Draws a laid-out text at a point in a colour, by default the colour of text.
    virtual void text_layout(TextLayout* layout, Point at,
                             std::optional<Color> color = std::nullopt) = 0;
};

// --- The geometry of curves (portable) ------------------------------------------------------

// The endpoints and flags of an arc segment; `full` when the sweep covers the whole ellipse
// (359.999 degrees or more either way), which is then drawn as an ellipse.
struct ArcFigure {
    bool full = false;
    Point start{}, end{};
    bool clockwise = true, large = false;
};
ArcFigure arc_figure(Point centre, Point radii, float begin, float sweep);

// The points of a uniform Catmull-Rom spline through `points`, 25 steps per segment: an open
// spline repeats its ends, a closed one wraps around (the figure is then to be closed).
std::vector<Point> spline_points(std::span<const Point> points, bool closed);

// --- Drawings (the Windows build's draw-win32.cpp) ------------------------------------------

// An open drawing: a canvas ended once, by end or else by its destructor.
class Drawing : public Canvas {
public:
    // Ends the drawing: pops the clips and states still pushed and ends the frame. An image
    // drawing writes its pixels back into `pixels` (the image's, re-read by the caller since
    // the drawing opened; null: not written back); a window drawing presents its frame, but
    // a layered one leaves that to its caller.
    virtual void end(uint32_t* pixels) = 0;
    // The font of text before a `font` command: the system's face name and size in points.
    virtual void default_font(std::u16string_view name, int32_t size) = 0;
};

// A drawing into an image's pixels (a WIC bitmap render target), copied in here; null when
// the target cannot be made ("CreateWicBitmapRenderTarget failed in draw-begin" is printed).
std::unique_ptr<Drawing> open_image(const uint32_t* pixels, int32_t width, int32_t height);
// A drawing on a window's render target, cleared by the caller; null when the window has none
// or while another window drawing holds the shared device context (the window is then
// invalidated, to be painted again once that one has ended).
std::unique_ptr<Drawing> open_window(uintptr_t window, bool layered);
// The window drawing open on a window (while its face's `drawing` actor runs), or null.
Drawing* window_drawing(uintptr_t window);

} // namespace gui::draw
