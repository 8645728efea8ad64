// Text-box geometry that does not need the platform: the style ranges a text box is laid out
// with, the conversion between character indexes and UTF-16 positions, and hit-testing
// computed from a layout's cluster and line metrics.
//
// The platform's layout engine answers hit-tests itself where it can. Where it cannot (some
// implementations answer "not implemented"), the same answers are computed here from what
// every implementation gives: the width and text length of each cluster, the length and
// height of each line, where each line starts and where the first line's top is. The rules
// follow the platform's: a position inside a cluster hits the whole cluster; a point hits the
// line under it (the first or last line when above or below the text) and the cluster under
// it, on its trailing side from the cluster's middle on; a point beyond a line's end hits its
// last character on the trailing side (a line that holds only a break: the break, leading).
//
// Portable: unit-tested on every build.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gui::text_metrics {

// A style range of a text box, in UTF-16 positions of its text.
struct Style {
    enum Kind : uint8_t {
        kColor,     // text colour
        kBackdrop,  // background colour
        kBold,      // weight 700
        kItalic,    // italic style
        kUnderline, // underline on
        kStrike,    // strikethrough on
        kFamily,    // font family name
        kSize,      // font size in points
    };
    Kind kind = kColor;
    uint32_t start = 0, length = 0;
    uint32_t color = 0; // kColor, kBackdrop: RGB in bits 0-23, transparency (0 opaque) in 24-31
    float size = 0;     // kSize
    std::u16string family;
};

// The UTF-16 position of a character index (0-based) of a text: characters above U+FFFF
// take two units. An index beyond the text gives the text's length.
uint32_t utf16_index(std::u16string_view text, uint32_t characters);
// The character index of a UTF-16 position (the second half of a pair counts with its
// first); beyond the text, the number of characters.
uint32_t character_index(std::u16string_view text, uint32_t position);

// What a layout tells of its text.
struct Cluster {
    float width = 0;
    uint32_t length = 0; // UTF-16 units
    bool newline = false;
};
struct Line {
    uint32_t length = 0;              // UTF-16 units, trailing whitespace and line break included
    uint32_t trailing_whitespace = 0; // of those, units of trailing whitespace (the break too)
    float height = 0;
};
struct Box {
    std::vector<Cluster> clusters;
    std::vector<Line> lines;
    std::vector<float> line_left; // x of each line's first cluster
    float top = 0;                // y of the first line
};

// Places the lines of a box horizontally as the layout aligns them: alignment 0 leading,
// 1 trailing, 2 centred (3, justified, as leading) in a box `max_width` wide; a line's width
// leaves its trailing whitespace out. `left` is the layout's own left edge (the leftmost
// line's x): the places are moved together so that the leftmost one is there.
void align(Box& box, int alignment, float max_width, float left);

// A hit: the cluster's first position and length, its rectangle (left and width of the
// cluster, top and height of its line) and the point's side.
struct Hit {
    uint32_t position = 0, length = 0;
    float left = 0, top = 0, width = 0, height = 0;
    bool trailing = false, inside = false;
};

// The caret at a UTF-16 position: its cluster; the caret's x is `left`, or left + width with
// `trailing`. Positions at or beyond the text's end give a caret after the last character
// (at the start of an empty last line), of width 0.
Hit at_position(const Box& box, uint32_t position, bool trailing);
// The cluster under a point.
Hit at_point(const Box& box, float x, float y);

// The rectangles of a UTF-16 range: one per line it touches, from the caret at its start
// (or the line's start) to the caret at its end (or the line's end).
struct Rect {
    float left = 0, top = 0, width = 0, height = 0;
};
std::vector<Rect> range(const Box& box, uint32_t start, uint32_t length);

} // namespace gui::text_metrics
