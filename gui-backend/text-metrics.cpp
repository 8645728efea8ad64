/*
 * Hit-testing geometry worked out from a layout's cluster and line metrics alone, plus
 * surrogate-aware conversion between character indexes and UTF-16 positions. Each query first
 * rebuilds the line spans from the box (which clusters and positions each line holds) and then
 * walks them. `align` must fill `line_left` before carets are asked for: a line with no entry
 * there sits at x 0. Nothing here allocates beyond the span list or keeps state between calls.
 */
#include "gui-backend/text-metrics.h"

#include <algorithm>

namespace gui::text_metrics {

namespace {

// A lone high surrogate, one not followed by a low one, counts as a character of its own in both
// conversions below.
bool high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A line of a box with the positions and clusters it holds.
struct LineSpan {
    uint32_t start = 0, end = 0; // UTF-16 positions
    size_t first = 0, last = 0;  // clusters [first, last)
    float top = 0;
};

// The lines with their clusters: a cluster belongs to the line its first position is in.
std::vector<LineSpan> spans(const Box& box) {
    std::vector<LineSpan> out;
    out.reserve(box.lines.size());
    uint32_t pos = 0, cluster_pos = 0;
    size_t c = 0;
    float top = box.top;
    for (const Line& line : box.lines) {
        LineSpan s;
        s.start = pos;
        s.end = pos + line.length;
        s.first = c;
        while (c < box.clusters.size() && cluster_pos < s.end)
            cluster_pos += box.clusters[c++].length;
        s.last = c;
        s.top = top;
        top += line.height;
        pos = s.end;
        out.push_back(s);
    }
    return out;
}

float line_left(const Box& box, size_t line) {
    return line < box.line_left.size() ? box.line_left[line] : 0;
}

// The width of a line's clusters up to (not including) cluster `upto`; line breaks count
// nothing.
float width_before(const Box& box, const LineSpan& s, size_t upto) {
    float w = 0;
    for (size_t k = s.first; k < upto && k < s.last; ++k)
        if (!box.clusters[k].newline) w += box.clusters[k].width;
    return w;
}

// The x of the caret at a position of a line: the leading edge of the cluster holding it, or
// the line's end.
float caret_x(const Box& box, const LineSpan& s, size_t line, uint32_t position) {
    // A position inside a multi-unit cluster snaps to that cluster's leading edge.
    uint32_t p = s.start;
    for (size_t k = s.first; k < s.last; ++k) {
        if (position < p + box.clusters[k].length)
            return line_left(box, line) + width_before(box, s, k);
        p += box.clusters[k].length;
    }
    return line_left(box, line) + width_before(box, s, s.last);
}

} // namespace

// Example: in "a", a pair, "b", character index 2 is unit 3. An index beyond the text stops at
// `text.size()`.
uint32_t utf16_index(std::u16string_view text, uint32_t characters) {
    size_t i = 0;
    for (uint32_t n = 0; n < characters && i < text.size(); ++n)
        i += high_surrogate(text[i]) && i + 1 < text.size() && low_surrogate(text[i + 1]) ? 2 : 1;
    return static_cast<uint32_t>(i);
}

uint32_t character_index(std::u16string_view text, uint32_t position) {
    uint32_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t step =
            high_surrogate(text[i]) && i + 1 < text.size() && low_surrogate(text[i + 1]) ? 2 : 1;
        // A position on the second unit of a pair gives the pair's character index.
        if (position < i + step) return n;
        i += step;
        ++n;
    }
    return n;
}

void align(Box& box, int alignment, float max_width, float left) {
    const std::vector<LineSpan> lines = spans(box);
    box.line_left.assign(lines.size(), 0);
    if (lines.empty()) return;
    float least = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSpan& s = lines[i];
        // The min keeps a count of trailing whitespace larger than the line from underflowing
        // `s.end`.
        const uint32_t visible_end =
            s.end - std::min(box.lines[i].trailing_whitespace, s.end - s.start);
        float width = 0;
        uint32_t p = s.start;
        // A cluster that starts before the visible end counts whole, even if it reaches into the
        // whitespace.
        for (size_t k = s.first; k < s.last && p < visible_end; ++k) {
            width += box.clusters[k].width;
            p += box.clusters[k].length;
        }
        float shift = 0;
        if (alignment == 1) shift = max_width - width;
        if (alignment == 2) shift = (max_width - width) / 2;
        box.line_left[i] = shift;
        least = i == 0 ? shift : std::min(least, shift);
    }
    // Example: `max_width` 100, trailing alignment, line widths 60 and 80 give shifts of 40 and
    // 20. The least is 20, so with `left` 5 the lines land at 25 and 5. A line wider than the box
    // gives a negative shift, and this step still puts it at `left`.
    for (float& x : box.line_left) x += left - least;
}

Hit at_position(const Box& box, uint32_t position, bool trailing) {
    Hit hit;
    hit.trailing = trailing;
    const std::vector<LineSpan> lines = spans(box);
    if (lines.empty()) {
        hit.top = box.top;
        return hit;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSpan& s = lines[i];
        uint32_t p = s.start;
        for (size_t k = s.first; k < s.last; ++k) {
            const Cluster& c = box.clusters[k];
            // The first cluster whose range reaches past `position` wins, so any position inside
            // it reports the cluster's first position.
            if (position < p + c.length) {
                hit.position = p;
                hit.length = c.length;
                hit.left = line_left(box, i) + width_before(box, s, k);
                hit.width = c.width;
                hit.top = s.top;
                hit.height = box.lines[i].height;
                hit.inside = true;
                return hit;
            }
            p += c.length;
        }
    }
    // After the text: the end of the last line, or the start of an empty last line.
    const size_t i = lines.size() - 1;
    const LineSpan& s = lines[i];
    hit.position = s.end;
    hit.left = line_left(box, i) + width_before(box, s, s.last);
    hit.top = s.top;
    hit.height = box.lines[i].height;
    hit.trailing = false;
    return hit;
}

Hit at_point(const Box& box, float x, float y) {
    Hit hit;
    const std::vector<LineSpan> lines = spans(box);
    if (lines.empty()) {
        hit.top = box.top;
        return hit;
    }
    size_t i = lines.size() - 1;
    bool inside = false;
    // Above the text the point takes the first line, and below it the last; in both cases `inside`
    // stays false.
    if (y >= box.top) {
        for (size_t k = 0; k < lines.size(); ++k) {
            if (y < lines[k].top + box.lines[k].height) {
                i = k;
                inside = true;
                break;
            }
        }
    } else {
        i = 0;
    }
    const LineSpan& s = lines[i];
    hit.top = s.top;
    hit.height = box.lines[i].height;
    const float start_x = line_left(box, i);
    // The clusters that are not a line break; a line without one hits its start (its break).
    size_t last_text = s.first;
    for (size_t k = s.first; k < s.last; ++k)
        if (!box.clusters[k].newline) last_text = k + 1;
    if (last_text == s.first) {
        hit.position = s.start;
        hit.length = s.last > s.first ? box.clusters[s.first].length : 0;
        hit.left = start_x;
        return hit;
    }
    uint32_t p = s.start;
    float cx = start_x;
    for (size_t k = s.first; k < last_text; ++k) {
        const Cluster& c = box.clusters[k];
        // The last text cluster catches any x beyond the line's end.
        if (x < cx + c.width || k + 1 == last_text) {
            hit.position = p;
            hit.length = c.length;
            hit.left = cx;
            hit.width = c.width;
            if (x < start_x) {
                hit.trailing = false;
                hit.inside = false;
            } else if (x >= cx + c.width) {
                hit.trailing = true; // beyond the line's end
                hit.inside = false;
            } else {
                // The trailing side starts at the middle: a cluster at 10, 8 wide, hit at x 14 is
                // trailing.
                hit.trailing = x >= cx + c.width / 2;
                hit.inside = inside;
            }
            return hit;
        }
        p += c.length;
        cx += c.width;
    }
    return hit;
}

std::vector<Rect> range(const Box& box, uint32_t start, uint32_t length) {
    std::vector<Rect> out;
    const std::vector<LineSpan> lines = spans(box);
    // The sum is widened to 64 bits so that start + length cannot wrap around.
    const uint64_t end64 = static_cast<uint64_t>(start) + length;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSpan& s = lines[i];
        // A range of length 0 inside a line still yields a zero-width rectangle at its caret; one
        // at a line's start touches no line.
        if (end64 <= s.start || start >= s.end) continue;
        const float x0 = caret_x(box, s, i, std::max(start, s.start));
        // A range running past the line's end is clipped to that line's caret end; line-break
        // clusters add no width there.
        const float x1 = end64 >= s.end ? caret_x(box, s, i, s.end)
                                        : caret_x(box, s, i, static_cast<uint32_t>(end64));
        out.push_back({x0, s.top, x1 - x0, box.lines[i].height});
    }
    return out;
}

} // namespace gui::text_metrics
