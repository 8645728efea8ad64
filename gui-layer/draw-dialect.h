// The draw dialect: a block of commands that paints on a face's window or into an image.
//
// walk reads the block value by value, checks each command's arguments by datatype and
// calls one canvas operation per command (gui-backend/draw.h); nested blocks, the bodies of
// `push`, `clip`, the transform commands and pattern pens, and the shape sub-dialect go
// through the same walk. Command words compare by symbol, without regard to case; the first
// walk in a runtime makes them.
//
// Arguments: point = pair! or point2D!; number = integer! or float!; factor = integer!,
// float! or percent!; colour = tuple! of three or four components, or a word! whose value is
// one (three components are opaque). A number or point that is not finite (NaN, infinite, or
// too big for a single float) is not of its class. A missing or wrong mandatory argument
// raises script/draw-invalid with the draw block positioned where it was expected; an
// optional one is taken only when the next value has its class. A block that is walked
// while it is being walked raises script/draw-infinite. A set-word is set to the draw block
// positioned after it.
//
// With `system/view/silent?` true, an invalid block ends the drawing quietly (the walk
// throws the draw code, which the runs here take).
//
// The platform part (draw-dialect-win32.cpp, -posix.cpp) opens the drawings: into an
// image! for the `draw-image` routine, on a face's window for its paint, and into the
// drawing a window holds open while its face's `drawing` actor runs (`draw-face`). On a
// build without a GUI backend those raise "GUI not available in this build".
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gui-backend/draw.h"
#include "runtime-core/cell.h"

namespace draw_dialect {

// Walks a block onto a canvas and answers normally or by a thrown code: a language error,
// or the draw code of a quiet stop. `target` is the image being drawn into (a cell the
// collector follows; null for a window): an `image` command of an image with its pixels
// draws what the drawing holds so far. May collect and run user code (a set-word whose
// object has a change handler).
void walk(gui::draw::Canvas& canvas, const Cell* block, const Cell* target);

// walk under the dialect's error rule: a quiet stop ends the walk; an error ends it and is
// dropped with `catch_errors` (a window's paint), passed on otherwise. Answers whether the
// walk ran to its end.
bool run(gui::draw::Canvas& canvas, const Cell* block, const Cell* target, bool catch_errors);

// --- What the text modules provide ----------------------------------------------------------

// Draws a face's text laid out as a text box with its top-left corner at (x, y) on a
// drawing: with `fill`, the face's colour over its size first; then its background ranges
// and the text, in the drawing's colour of text (with `system`, the system's window-text
// colour) where neither its font nor its style block gives a colour. A bad style block raises
// draw-invalid. The face is a cell the collector follows. The `text` command draws a
// rich-text face so, filled; a window's paint draws its face's own text so, unfilled, in the
// system's colour.
using TextBoxDrawer = void (*)(const Cell* face, gui::draw::Canvas& canvas, float x, float y,
                               bool system, bool fill);
// The text format a font object keeps, made on first use: a new reference, or null.
using FontFormat = gui::TextFormat* (*)(const Cell* font);
// Until they are installed, rich text draws nothing and a drawing makes the text formats of
// its fonts itself.
void set_text_box_drawer(TextBoxDrawer drawer);
void set_font_format(FontFormat format);
TextBoxDrawer text_box_drawer();

// A colour: a tuple! of three components (opaque) or four, or a word! whose value is one;
// none for another value or null. Never collects.
std::optional<gui::draw::Color> color_of(const Cell* value);

// --- Drawings (platform part) ---------------------------------------------------------------

// Renders a draw block into an image (the `draw-image` routine): a dialect error reaches the
// caller after the drawing has ended; an image with no pixels is left as it is. `image` is
// a cell on the data stack. The image's owner is told of the change. May collect.
void draw_image(Cell* image, const Cell* block);
// Runs a draw block into the drawing held open on a window while its face's `drawing`
// actor runs (`draw-face`); nothing when there is none. Errors end the block quietly.
void draw_face(uintptr_t window, const Cell* block);
// Paints a face's window: its colour (transparent without one), its image stretched to its
// size, its text (not for a `window` face), then `block` when it is a block, whose errors
// end the paint quietly. A layered window's frame is left for the caller to compose.
void paint_window(uintptr_t window, const Cell* face, const Cell* block, bool layered);

// A paint of a face's window held open, its background painted as by paint_window, while the
// face's `drawing` actor runs: draw-face draws into it. The paint ends with the object. Nothing
// is held when the window has no render target, or on a build without a backend.
class HeldPaint {
public:
    HeldPaint(uintptr_t window, const Cell* face, bool layered);
    ~HeldPaint();
    HeldPaint(const HeldPaint&) = delete;
    HeldPaint& operator=(const HeldPaint&) = delete;

private:
    std::unique_ptr<gui::draw::Drawing> drawing_;
};

} // namespace draw_dialect
