// Text boxes as the language layer sees them: a face's text, font, para, size, tab stops,
// line spacing and style block read into what the backend lays out (gui-backend/text-box.h),
// the layout kept in a rich-text face's `handles` block, the metric queries of the
// `text-box-metrics` platform routine, the drawing of a face's text for the draw dialect, and
// the text format that a font object keeps in its `state` block.
//
// A style block (a rich-text face's `data`) is a block of entries: a pair start x length
// (1-based character index, length in characters) followed by style values: a tuple (text
// colour), a string (font family), an integer or float (size in points), `bold`, `italic`,
// `underline`, `strike` and `border` (each of the last three may be followed by a tuple and a
// lit-word, which are skipped; `border` changes nothing), `backdrop` and a colour (a tuple, or
// a word whose value is one). Any other value is refused with the draw dialect's error.
//
// The `handles` block of a rich-text face holds [layout record text relayout?]: a handle! of
// the rich-text class naming the external-resource row of the text layout (a collection that
// finds the handle no longer reached releases the layout), the render target's handle or
// none, a copy of the text that was laid out, and a logic! that asks for a new layout when
// true. A font's `state` block holds [GDI-font text-format 96-DPI-font]; its text format is a
// handle! of the font class naming the row of the format.
//
// The parsing of style blocks and the marks that ask for a new layout are portable; the rest
// is the Windows build's (a build without a backend has no layouts: text-box-posix.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui-backend/text-metrics.h"
#include "runtime-core/cell.h"

namespace gui {
struct TextFormat;
struct TextBrush;
} // namespace gui
namespace gui::draw {
class Canvas;
}
namespace gui::device {
struct Target;
}

namespace text_box {

// The paragraph flags of a para object for a text box (gui::text_box::Flag): alignment
// `left` `center` `right`, `v-align` `top` `middle` `bottom`, `wrap?`; what a para leaves out
// is centred for other faces and left and top for rich-text faces. Without a para: 16
// (leading, top, wrapping) for rich-text, 5 (centred both ways, no wrapping) for others.
// Never collects once the GUI symbols are made (face_values::made_symbols).
uint32_t para_flags(const Cell* para, bool rich_text);

// Reads a style block from its index into style ranges over the text (UTF-16). A range is
// cut at the end of the text; an empty one styles nothing. A value that is not a style raises
// script/draw-invalid with the block at that value; with `quiet` (or `system/view/silent?`
// set), reading stops there instead. May collect (to raise, or to make the names).
void parse_styles(const Cell* block, std::u16string_view text,
                  std::vector<gui::text_metrics::Style>& styles, bool quiet = false);

// Asks for a new layout of a rich-text face at its next metric query (the last value of its
// `handles` block becomes true). Never collects once the GUI symbols are made
// (face_values::made_symbols).
void mark_for_layout(const Cell* face);

// --- Windows build --------------------------------------------------------------------------

// The text format a font object keeps in its `state`, made from its name, size and style
// (the defaults of `system/view/fonts`, else of the system, for what it leaves out) and made
// again when those change: a new reference (the caller releases it), or null for anything but
// a font object, or without DirectWrite. May collect.
gui::TextFormat* font_format(const Cell* font);

// Draws a face's text laid out as a text box with its top-left corner at (x, y) on the
// render-target record of a drawing (its device context draws; its cache gives the brushes):
// with `fill`, the face's colour over its size first (when it has both); then its background
// ranges and the text, in `brush` where neither its font nor a style range gives a colour. A
// rich-text face keeps the layout in its `handles`. A bad style block raises draw-invalid
// before anything is drawn. The face is a cell the collector follows. May collect.
void draw(const Cell* face, gui::device::Target& target, float x, float y, gui::TextBrush* brush,
          bool fill);
// The same on a drawing, in its colour of text (with `system`, the system's window-text
// colour): on its record when it has one; else (a drawing made before the graphics device is
// ready) the layout carries plain colours, and the rectangles and the text are the drawing's
// own calls.
void draw(const Cell* face, gui::draw::Canvas& canvas, float x, float y, bool system, bool fill);

// The `text-box-metrics` routine's answer for a rich-text face (its type already checked):
// lays the face out again when asked to, then answers the query `type` for `arg` into
// `result`: 0 the caret's top at a character index (point2D!), 6 its bottom-right corner,
// 1 the caret index nearest to a point, 5 the index of the character under it (integer!),
// 2 the height of the line at an index (float!), 3 the text's size (point2D!), 4 the line
// count (integer!). None when the text is not a string (always, on a build without a
// backend). May collect.
void metrics(const Cell* face, const Cell* arg, int32_t type, Cell* result);

// Start-up: registers the external-resource kinds of text layouts and formats (nothing on a
// build without a backend).
void start();

} // namespace text_box
