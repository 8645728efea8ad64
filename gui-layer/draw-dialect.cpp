/*
 * Runs the draw dialect: a block of words, set-words and nested blocks is walked, and each command
 * with its arguments becomes calls on a gui::draw::Canvas. The walk and run entry points build a
 * per-runtime table that maps canonical symbol ids to the Word enum, then hand the block to a
 * Walker. The Walker reads arguments through take_* readers (which step only on success) and
 * need_* readers (which raise draw-invalid), over a Cursor that re-reads the held block each time.
 * Trailing blocks of push, clip and the transforms run under a SavedState, and the shape
 * sub-dialect carries its current point in a ShapeState. Errors are raised at the offending block
 * position, or become a quiet draw throw that run always catches while system/view/silent? is set;
 * the text and font commands call the installed text-box drawer and font-format callbacks.
 */
#include "gui-layer/draw-dialect.h"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/cycles.h"
#include "datatypes/float.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "datatypes/system-fields.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "gui-layer/face-values.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/throw.h"
#include "runtime-core/type-traits.h"

namespace draw_dialect {

namespace {

using face_values::field;
using gui::draw::Brush;
using gui::draw::Canvas;
using gui::draw::Color;
using gui::draw::Point;
using gui::draw::Space;
namespace matrix = gui::matrix;

// Callback that the text command hands an object value to, with the face held on the data stack;
// set by set_text_box_drawer and read back through text_box_drawer. While it is null, an object
// after `text` is stepped over and nothing is drawn.
TextBoxDrawer installed_text_box = nullptr;
// Optional callback that turns a font object into a kept gui::TextFormat for the font command;
// when it is null, the canvas gets only the FontSpec.
FontFormat font_format = nullptr;

// Drawings running now (a dialect error inside one may stop it quietly).
int running = 0;

// --- Words ------------------------------------------------------------------------------------

// The dialect's words, one C++ name each: commands first, then the argument words, then the
// words of the shape sub-dialect (`line`, `arc` and `close` are among the commands). A word's
// Word is its place here; the words are found by their canonical symbol ids in a table
// indexed by id.
// clang-format off
#define ZAN_DRAW_COMMANDS(X) \
    X(kLine, "line") X(kTriangle, "triangle") X(kPolygon, "polygon") X(kBox, "box") \
    X(kCircle, "circle") X(kEllipse, "ellipse") X(kArc, "arc") X(kCurve, "curve") \
    X(kSpline, "spline") X(kImage, "image") X(kText, "text") X(kFont, "font") X(kPen, "pen") \
    X(kFillPen, "fill-pen") X(kLineWidth, "line-width") X(kLineJoin, "line-join") \
    X(kLineCap, "line-cap") X(kLinePattern, "line-pattern") X(kAntiAlias, "anti-alias") \
    X(kShadow, "shadow") X(kClip, "clip") X(kShape, "shape") X(kRotate, "rotate") \
    X(kScale, "scale") X(kTranslate, "translate") X(kSkew, "skew") X(kTransform, "transform") \
    X(kMatrix, "matrix") X(kResetMatrix, "reset-matrix") X(kInvertMatrix, "invert-matrix") \
    X(kPush, "push")
// The order here is part of the code: take_word reads ranges of consecutive words, so tile through
// clamp, pad through reflect and replace through exclude must stay adjacent and in this order.
#define ZAN_DRAW_ARGUMENT_WORDS(X) \
    X(kClosed, "closed") X(kOff, "off") X(kBorder, "border") X(kCrop, "crop") X(kInset, "inset") \
    X(kLinear, "linear") X(kRadial, "radial") X(kDiamond, "diamond") X(kPattern, "pattern") \
    X(kBitmap, "bitmap") X(kPad, "pad") X(kRepeat, "repeat") X(kReflect, "reflect") \
    X(kTile, "tile") X(kFlipX, "flip-x") X(kFlipY, "flip-y") X(kFlipXY, "flip-xy") \
    X(kClamp, "clamp") X(kMiter, "miter") X(kMiterBevel, "miter-bevel") X(kRound, "round") \
    X(kBevel, "bevel") X(kFlat, "flat") X(kSquare, "square") X(kReplace, "replace") \
    X(kIntersect, "intersect") X(kUnion, "union") X(kXor, "xor") X(kExclude, "exclude") \
    /* the shape sub-dialect */ \
    X(kMove, "move") X(kHline, "hline") X(kVline, "vline") X(kClose, "close") X(kCurv, "curv") \
    X(kQcurve, "qcurve") X(kQcurv, "qcurv") X(kSweep, "sweep") X(kLarge, "large")
// clang-format on

#define ZAN_DRAW_WORD_ENUM(name, spelling) name,
// kNone is 0, so zero-filled lookup slots and failed lookups both mean no dialect word; commands
// follow as 1..kLastCommand, then the argument words, and kWordCount sizes the per-word arrays.
enum Word : uint8_t {
    kNone,
    ZAN_DRAW_COMMANDS(ZAN_DRAW_WORD_ENUM) ZAN_DRAW_ARGUMENT_WORDS(ZAN_DRAW_WORD_ENUM) kWordCount
};
#undef ZAN_DRAW_WORD_ENUM

#define ZAN_DRAW_WORD_ONE(name, spelling) +1
// Each command adds one to 0, so 31 commands give 31, which is kPush because kLine is 1; walk
// treats any word above it as not a command.
constexpr Word kLastCommand = static_cast<Word>(0 ZAN_DRAW_COMMANDS(ZAN_DRAW_WORD_ONE));
#undef ZAN_DRAW_WORD_ONE

#define ZAN_DRAW_WORD_SPELLING(name, spelling) spelling,
// Indexed by Word, hence the empty spelling in the kNone slot.
constexpr const char* kWordNames[kWordCount] = {
    "", ZAN_DRAW_COMMANDS(ZAN_DRAW_WORD_SPELLING) ZAN_DRAW_ARGUMENT_WORDS(ZAN_DRAW_WORD_SPELLING)};
#undef ZAN_DRAW_WORD_SPELLING

using face_values::symbols;

// Built over the spellings without the empty first one, so entry w-1 of its ids belongs to Word w.
face_values::Names word_names{std::span(kWordNames).subspan(1)};

// Both directions of the word lookup: Word to canonical symbol id, and canonical id back to Word.
struct WordTable {
    std::array<uint32_t, kWordCount> ids{}; // canonical symbol of each word
    std::vector<uint8_t> by_id;             // canonical id -> Word
};
// Shared by every walk and rebuilt by make_table whenever table_valid reports a new runtime's
// symbols.
WordTable table;

// Whether the table names this runtime's symbols (a new runtime starts a new symbol table).
bool table_valid() {
    // Checked by walk before each drawing; false sends the drawing through make_table first.
    return word_names.current();
}

// Makes the table from this runtime's symbols. May collect.
void make_table() {
    // Ids are offset by one from Word because word_names skips the empty kNone spelling.
    const uint32_t* made = word_names.ids();
    table.ids[kNone] = 0;
    uint32_t top = 0;
    for (int w = 1; w < kWordCount; ++w) {
        // Canonical ids, so that word_of, which resolves a cell's symbol the same way, lands on
        // the same slot.
        table.ids[w] = symbol::resolve(made[w - 1]);
        // top is the largest canonical id, so by_id needs top + 1 slots; ids that no dialect word
        // has stay kNone.
        top = std::max(top, table.ids[w]);
    }
    table.by_id.assign(top + 1, kNone);
    for (int w = 1; w < kWordCount; ++w) table.by_id[table.ids[w]] = static_cast<uint8_t>(w);
    // Made here as well, so the symbols that silent and font_spec read exist before the walk
    // starts, and font_spec does not need to make them.
    face_values::made_symbols(); // the fields read of objects: system/view/silent?, a font's
}

// The dialect word a word cell names (any word type), kNone for another value.
Word word_of(const Cell* v) {
    // Only word! and lit-word! are looked up; set-words and every other type give kNone.
    const uint8_t t = cell::type(v);
    if (t != kTypeWord && t != kTypeLitWord) return kNone;
    const uint32_t id = symbol::resolve(v->w2);
    // A symbol made after the table has an id past its end and is no dialect word: with by_id
    // sized 500, id 612 answers kNone rather than reading out of range.
    return id < table.by_id.size() ? static_cast<Word>(table.by_id[id]) : kNone;
}

// --- Values -----------------------------------------------------------------------------------

bool silent() {
    // True only when system/view/silent? exists and is a logic! holding true; a missing field or
    // any other type counts as not silent.
    const Cell* s = system_object::field({symbols.view, symbols.silent_q});
    return s && cell::type(s) == kTypeLogic && s->w1 != 0;
}

// A font object's description (name, size, style words, colour). Never collects.
gui::FontSpec font_spec(const Cell* font) {
    // Starts from FontSpec's defaults; anything but an object returns it with present left unset,
    // and missing or mistyped fields keep their defaults.
    gui::FontSpec f;
    if (!font || cell::type(font) != kTypeObject) return f;
    f.present = true;
    if (const Cell* n = field(font, symbols.name); n && cell::type(n) == kTypeString)
        f.name = face_values::utf16_of(n);
    if (const Cell* s = field(font, symbols.size); s && cell::type(s) == kTypeInteger)
        f.size = integer::get(s);
    // A tuple that color_of refuses, such as one with five components, gives colour 0.
    if (const Cell* c = field(font, symbols.color); c && cell::type(c) == kTypeTuple)
        f.color = static_cast<int32_t>(color_of(c).value_or(0));
    const auto style = [&f](const Cell* w) {
        if (cell::type(w) != kTypeWord) return;
        if (face_values::word_is(w, symbols.bold)) f.bold = true;
        if (face_values::word_is(w, symbols.italic)) f.italic = true;
        if (face_values::word_is(w, symbols.underline)) f.underline = true;
        if (face_values::word_is(w, symbols.strike)) f.strike = true;
    };
    // style may be one word or a block of them read from the block's index; entries that are not
    // word! are ignored, as are words other than the four styles.
    if (const Cell* st = field(font, symbols.style)) {
        if (cell::type(st) == kTypeBlock) {
            const int32_t n = block::length_from_index(st);
            for (int32_t k = 0; k < n; ++k)
                style(block::cell_at(st, series::index(st) + static_cast<uint32_t>(k)));
        } else {
            style(st);
        }
    }
    return f;
}

// Every reader refuses NaN and infinite numbers through this, so they never reach the canvas.
bool finite(float f) {
    return std::isfinite(f);
}

// --- The walk ---------------------------------------------------------------------------------

// A position in a block being walked. The block is held on the data stack, so that the
// collector follows it; every read goes through its node again.
struct Cursor {
    // A data-stack cell holding the block, so the collector keeps it while commands run code.
    Cell* held;
    // Absolute index into the block's buffer; walks start it at the block's own index.
    uint32_t pos;

    const Cell* peek() const {
        memory::Buffer* b = memory::buffer(series::node(held));
        // Null past the end of the buffer, which ends the walk loops and makes every take_* fail.
        return pos < b->length() ? b->cells() + pos : nullptr;
    }
    // The block positioned at an index, for errors and set-words.
    Cell at(uint32_t index) const { return Cell{held->header, index, held->w2, held->w3}; }
};

// Inside a run with system/view/silent? on, the error is replaced by the draw throw, which run
// always catches, so the drawing stops without an error; otherwise the position is pushed on the
// data stack as the error's argument.
[[noreturn]] void raise_at(error::script::Id id, Cell position) {
    if (running > 0 && silent()) runtime::throw_code(runtime::kThrowDraw);
    Cell* arg = stack::push(position);
    error::fire(id, {arg});
}

// A drawing state saved (when `on`) for a scope and put back however the scope ends.
class SavedState {
public:
    // With on false the object does nothing, letting transform and clip use one path whether or
    // not a trailing block follows.
    explicit SavedState(Canvas& canvas, bool on = true) : canvas_(canvas), on_(on) {
        if (on_) canvas_.push_state();
    }
    // Runs on unwinding too, so a throw from a nested block still pops what was pushed and pushes
    // and pops stay paired.
    ~SavedState() {
        if (on_) canvas_.pop_state();
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    Canvas& canvas_;
    bool on_;
};

// Where the shape sub-dialect is along its path.
struct ShapeState {
    // Starts at 0x0, so a relative command before any move is measured from the origin.
    Point current{0, 0};
    bool curved = false; // the last segment was a curve
    Point control{0, 0}; // its last control point
};

// Walks blocks against one canvas; target is the image being drawn into, or null, and is used only
// to tell pixels_of whether a source image is that same image.
class Walker {
public:
    Walker(Canvas& canvas, const Cell* target) : canvas_(canvas), target_(target) {}

    void walk(const Cell* block);

private:
    Canvas& canvas_;
    const Cell* target_;

    // The position is the value that failed, or the end of the block when arguments ran out, since
    // readers that fail do not step.
    [[noreturn]] static void invalid(const Cursor& c) {
        raise_at(error::script::draw_invalid, c.at(c.pos));
    }

    // --- Argument readers: take_* answer whether the next value has the class (and then
    // step over it); need_* raise draw-invalid where it has not.
    static bool take_point(Cursor& c, Point& p) {
        // On failure pos is left where it was, so callers can probe optional arguments in turn.
        const Cell* v = c.peek();
        if (!v) return false;
        // A pair's coordinates are read as signed 32-bit values from w2 and w3.
        if (cell::type(v) == kTypePair) {
            p = {static_cast<float>(static_cast<int32_t>(v->w2)),
                 static_cast<float>(static_cast<int32_t>(v->w3))};
        } else if (cell::type(v) == kTypePoint2D) {
            p = {point::get(v, 0), point::get(v, 1)};
            // A point with a NaN or infinite coordinate is refused rather than read.
            if (!finite(p.x) || !finite(p.y)) return false;
        } else {
            return false;
        }
        ++c.pos;
        return true;
    }
    static Point need_point(Cursor& c) {
        Point p;
        if (!take_point(c, p)) invalid(c);
        return p;
    }
    // percent lets the scale factors take a percent! value; every other caller refuses it.
    static bool take_number(Cursor& c, float& f, bool percent = false) {
        const Cell* v = c.peek();
        if (!v) return false;
        const uint8_t t = cell::type(v);
        if (t == kTypeInteger)
            f = static_cast<float>(integer::get(v));
        else if (t == kTypeFloat || (percent && t == kTypePercent))
            f = static_cast<float>(float_::get(v));
        else
            return false;
        if (!finite(f)) return false;
        ++c.pos;
        return true;
    }
    static float need_number(Cursor& c, bool percent = false) {
        float f;
        if (!take_number(c, f, percent)) invalid(c);
        return f;
    }
    // integer! only: a float in a dash list or a shadow's blur ends the reading rather than being
    // rounded.
    static bool take_integer(Cursor& c, int32_t& i) {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeInteger) return false;
        i = integer::get(v);
        ++c.pos;
        return true;
    }
    // float! only, so an integer after a gradient colour is not taken as its offset.
    static bool take_float(Cursor& c, float& f) {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeFloat) return false;
        f = static_cast<float>(float_::get(v));
        if (!finite(f)) return false;
        ++c.pos;
        return true;
    }
    // Takes whatever color_of accepts, including a word whose value is a colour tuple.
    static bool take_color(Cursor& c, Color& color) {
        const Cell* v = c.peek();
        if (!v) return false;
        const std::optional<Color> got = color_of(v);
        if (!got) return false;
        color = *got;
        ++c.pos;
        return true;
    }
    // A word! of the dialect among [first, last].
    static Word take_word(Cursor& c, Word first, Word last) {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeWord) return kNone;
        const Word w = word_of(v);
        if (w < first || w > last) return kNone;
        ++c.pos;
        return w;
    }
    // True only when the next value is the word w itself, which is then stepped over.
    static bool take_word(Cursor& c, Word w) { return take_word(c, w, w) == w; }
    static bool take_block(Cursor& c, Cell& block) {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeBlock) return false;
        // The cell is copied, so the caller's block does not point into the walked block's buffer.
        block = *v;
        ++c.pos;
        return true;
    }
    static Cell need_block(Cursor& c) {
        Cell b;
        if (!take_block(c, b)) invalid(c);
        return b;
    }
    // The image! a value is, or a word refers to; null for another value.
    static const Cell* image_of(const Cell* v) {
        // One level of lookup: a word whose value is another word is not followed further.
        if (v && cell::type(v) == kTypeWord) v = face_values::word_value(v);
        return v && cell::type(v) == kTypeImage ? v : nullptr;
    }
    // The last field is true when the source image shares its series node with the drawing's
    // target, that is, an image drawn into itself.
    gui::draw::Pixels pixels_of(const Cell* image) const {
        return {image::pixels(image), static_cast<int32_t>(image::width(image)),
                static_cast<int32_t>(image::height(image)),
                target_ != nullptr && series::node(image) == series::node(target_)};
    }

    // A nested block run under a saved drawing state (the trailing block of push, clip and
    // the transform commands).
    void under_state(const Cell& block) {
        SavedState saved(canvas_);
        walk(&block);
    }

    void command(Word w, Cursor& c);
    // most bounds the total size of out, points already there included: curve starts with three
    // and passes 4, so at most one more is read.
    void points(Cursor& c, std::vector<Point>& out, size_t most = SIZE_MAX) {
        Point p;
        while (out.size() < most && take_point(c, p)) out.push_back(p);
    }
    void pen(Cursor& c, Brush which);
    void gradient_stops(Cursor& c, std::vector<gui::draw::Stop>& stops);
    gui::draw::Tile tile(Cursor& c);
    void transform(Word w, Cursor& c);
    void image(Cursor& c);
    void text(Cursor& c);
    void font(Cursor& c);
    void shadow(Cursor& c);
    void clip(Cursor& c);
    void shape(const Cell& block, bool clip);
    void shape_block(const Cell* block, ShapeState& s);
};

// A block already being walked further up raises draw-infinite before anything is pushed.
void Walker::walk(const Cell* block) {
    if (cycles::find(series::node(block))) raise_at(error::script::draw_infinite, *block);
    // Walked through the held copy, so set-words that run code cannot lose the block.
    Cell* held = stack::push(*block);
    // Marks this node as being walked until the function returns, by a throw too.
    cycles::Push on_stack(series::node(held));
    Cursor c{held, series::index(held)};
    while (const Cell* v = c.peek()) {
        switch (cell::type(v)) {
        case kTypeWord: {
            const Word w = word_of(v);
            // Only command words may start a step; argument words and unknown words raise
            // draw-invalid at the word, as do lit-words through the default case.
            if (w == kNone || w > kLastCommand) invalid(c);
            ++c.pos;
            command(w, c);
            break;
        }
        // A set-word gets the block at the next position, marking a place in the drawing; only the
        // set-word is stepped over, so the values after it still run.
        case kTypeSetWord: {
            Cell* word = stack::push(*v);
            Cell* value = stack::push(c.at(c.pos + 1));
            context::set_word(word, value);
            stack::top = word;
            ++c.pos;
            break;
        }
        case kTypeBlock: {
            // A block holding itself is reported at the nested block's own position.
            if (series::node(v) == series::node(held))
                raise_at(error::script::draw_infinite, c.at(c.pos));
            // Copied so the nested walk does not hold a pointer into this block's buffer.
            const Cell nested = *v;
            ++c.pos;
            walk(&nested);
            break;
        }
        default:
            invalid(c);
        }
    }
    // Drops everything this walk pushed, held included.
    stack::top = held;
}

void Walker::command(Word w, Cursor& c) {
    // Scratch list shared by the point-taking commands.
    std::vector<Point> pts;
    switch (w) {
    case kLine:
        pts.push_back(need_point(c));
        pts.push_back(need_point(c));
        points(c, pts);
        // Exactly two points draw one segment; more make an open polyline.
        if (pts.size() == 2)
            canvas_.line(pts[0], pts[1]);
        else
            canvas_.lines(pts, false);
        return;
    case kTriangle:
        // Exactly three points; a fourth is left in the block, where walk then raises draw-invalid
        // on it.
        for (int i = 0; i < 3; ++i) pts.push_back(need_point(c));
        canvas_.lines(pts, true);
        return;
    case kPolygon:
        // At least three points, always closed.
        for (int i = 0; i < 3; ++i) pts.push_back(need_point(c));
        points(c, pts);
        canvas_.lines(pts, true);
        return;
    case kBox: {
        const Point a = need_point(c), b = need_point(c);
        float radius = 0;
        // The optional corner radius defaults to 0.
        take_number(c, radius);
        canvas_.box(a, b, radius);
        return;
    }
    case kCircle: {
        const Point centre = need_point(c);
        const float rx = need_number(c);
        // One radius gives a circle; a second number makes an ellipse with that ry.
        float ry = rx;
        take_number(c, ry);
        canvas_.ellipse(centre, rx, ry);
        return;
    }
    case kEllipse: {
        const Point corner = need_point(c), size = need_point(c);
        // From a corner and a size: corner 10x10 with size 40x20 gives centre 30x20 and radii 20
        // and 10.
        canvas_.ellipse({corner.x + size.x / 2, corner.y + size.y / 2}, size.x / 2, size.y / 2);
        return;
    }
    case kArc: {
        const Point centre = need_point(c), radii = need_point(c);
        const float begin = need_number(c), sweep = need_number(c);
        // The closed word, when present, is taken as the last argument.
        canvas_.arc(centre, radii, begin, sweep, take_word(c, kClosed));
        return;
    }
    case kCurve: {
        for (int i = 0; i < 3; ++i) pts.push_back(need_point(c));
        // Three or four points in all.
        points(c, pts, 4);
        if (pts.size() == 3) {
            // A quadratic curve raised to a cubic one.
            const Point p0 = pts[0], m = pts[1], p3 = pts[2];
            // Each control lies two thirds of the way from an end point toward m: p0 0x0, m 30x30
            // and p3 60x0 give controls 20x20 and 40x20.
            canvas_.curve(p0, {(p0.x + 2 * m.x) / 3, (p0.y + 2 * m.y) / 3},
                          {(2 * m.x + p3.x) / 3, (2 * m.y + p3.y) / 3}, p3);
        } else {
            canvas_.curve(pts[0], pts[1], pts[2], pts[3]);
        }
        return;
    }
    case kSpline: {
        // Needs two points, takes any more, then the optional closed word; the points from
        // spline_points are drawn as line segments.
        pts.push_back(need_point(c));
        pts.push_back(need_point(c));
        points(c, pts);
        const bool closed = take_word(c, kClosed);
        canvas_.lines(gui::draw::spline_points(pts, closed), closed);
        return;
    }
    case kImage:
        image(c);
        return;
    case kText:
        text(c);
        return;
    case kFont:
        font(c);
        return;
    case kPen:
        pen(c, Brush::pen);
        return;
    case kFillPen:
        pen(c, Brush::fill);
        return;
    case kLineWidth: {
        const float width = need_number(c);
        // Steps back so the error names the negative number rather than the value after it.
        if (width < 0) {
            --c.pos;
            invalid(c);
        }
        canvas_.line_width(width);
        return;
    }
    case kLineJoin: {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeWord) invalid(c);
        const Word j = word_of(v);
        ++c.pos;
        // Any word is accepted: words other than bevel, round and miter-bevel, miter itself
        // included, give miter.
        canvas_.line_join(j == kBevel        ? gui::draw::Join::bevel
                          : j == kRound      ? gui::draw::Join::round
                          : j == kMiterBevel ? gui::draw::Join::miter_bevel
                                             : gui::draw::Join::miter);
        return;
    }
    case kLineCap: {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeWord) invalid(c);
        const Word j = word_of(v);
        ++c.pos;
        // Words other than square and round give flat.
        canvas_.line_cap(j == kSquare  ? gui::draw::Cap::square
                         : j == kRound ? gui::draw::Cap::round
                                       : gui::draw::Cap::flat);
        return;
    }
    case kLinePattern: {
        std::vector<float> dashes;
        int32_t i;
        while (take_integer(c, i)) dashes.push_back(static_cast<float>(i));
        // Integers only; with none the canvas gets an empty pattern.
        canvas_.line_pattern(dashes);
        return;
    }
    case kAntiAlias: {
        const Cell* v = c.peek();
        if (!v || cell::type(v) != kTypeWord) invalid(c);
        ++c.pos;
        // Every word but off turns anti-aliasing on.
        canvas_.anti_alias(word_of(v) != kOff);
        return;
    }
    case kShadow:
        shadow(c);
        return;
    case kClip:
        clip(c);
        return;
    case kShape:
        shape(need_block(c), false);
        return;
    case kRotate:
    case kScale:
    case kTranslate:
    case kSkew:
    case kTransform:
    case kMatrix:
    case kResetMatrix:
    case kInvertMatrix:
        transform(w, c);
        return;
    case kPush:
        under_state(need_block(c));
        return;
    // Not reached from walk, which lets only command words through.
    default:
        invalid(c);
    }
}

// --- Pens and fills -----------------------------------------------------------------------------

gui::draw::Tile Walker::tile(Cursor& c) {
    // With no word in the range, and for the tile word itself, the mode is tile.
    switch (take_word(c, kTile, kClamp)) {
    case kFlipX:
        return gui::draw::Tile::flip_x;
    case kFlipY:
        return gui::draw::Tile::flip_y;
    case kFlipXY:
        return gui::draw::Tile::flip_xy;
    case kClamp:
        return gui::draw::Tile::clamp;
    default:
        return gui::draw::Tile::tile;
    }
}

// Colours, each with an optional float offset; at least two. A colour without an offset
// takes the running offset, which then moves on by 1/(n-1); one with an offset sets it.
void Walker::gradient_stops(Cursor& c, std::vector<gui::draw::Stop>& stops) {
    struct Read {
        Color color;
        bool has_offset;
        float offset;
    };
    std::vector<Read> read;
    Color color;
    while (take_color(c, color)) {
        Read r{color, false, 0};
        r.has_offset = take_float(c, r.offset);
        read.push_back(r);
    }
    // Fewer than two colours raise draw-invalid at the value that ended the list.
    if (read.size() < 2) invalid(c);
    // With three colours step is 0.5, so red blue green get offsets 0, 0.5 and 1.
    const float step = 1.0f / static_cast<float>(read.size() - 1);
    float running = 0;
    for (const Read& r : read) {
        // An explicit offset moves the running one to it without adding a step: red 0.2 blue green
        // give 0.2, 0.2 and 0.7.
        if (r.has_offset) {
            running = r.offset;
            stops.push_back({r.color, r.offset});
        } else {
            stops.push_back({r.color, running});
            running += step;
        }
    }
}

void Walker::pen(Cursor& c, Brush which) {
    // An exhausted block raises at its end.
    const Cell* v = c.peek();
    if (!v) invalid(c);
    Color color;
    // A colour is tried first, so a word whose value is a colour tuple is taken as a colour.
    if (take_color(c, color)) {
        canvas_.pen_color(which, color);
        return;
    }
    const Word kind = cell::type(v) == kTypeWord ? word_of(v) : kNone;
    // Only these six words are kinds of pen; any other value raises at itself.
    if (kind != kOff && kind != kLinear && kind != kRadial && kind != kDiamond &&
        kind != kPattern && kind != kBitmap)
        invalid(c);
    ++c.pos;
    switch (kind) {
    case kOff:
        canvas_.pen_off(which);
        return;
    case kLinear:
    case kRadial:
    case kDiamond: {
        gui::draw::Gradient g;
        // Diamond gradients share the radial fields.
        g.radial = kind != kLinear;
        std::vector<gui::draw::Stop> stops;
        Point origin;
        if (take_point(c, origin)) {
            // The positional form: origin, start and stop offsets, then angle and scales.
            int32_t start, stop;
            if (!take_integer(c, start) || !take_integer(c, stop)) invalid(c);
            float angle = 0, sx = 1, sy = 1;
            // sy is read only after both angle and sx; with an angle alone both scales stay 1.
            if (take_number(c, angle) && take_number(c, sx)) take_number(c, sy);
            gradient_stops(c, stops);
            g.placed = true;
            if (g.radial) {
                g.centre = origin;
                // The radius is the distance between the two offsets: 0 and 100 give radius 100
                // about the origin.
                g.rx = g.ry = static_cast<float>(stop - start);
            } else {
                // A horizontal run from the origin: 10x10 with 0 and 100 gives 10x10 to 110x10,
                // which the angle and scales then turn.
                g.start = {origin.x + static_cast<float>(start), origin.y};
                g.end = {origin.x + static_cast<float>(stop), origin.y};
            }
            // Rotation and scaling go into the gradient's own transform only when they differ from
            // the defaults.
            if (angle != 0) g.transform = matrix::rotate(g.transform, angle, 0, 0, true);
            if (sx != 1 || sy != 1) g.transform = matrix::scale(g.transform, sx, sy, 0, 0, true);
        } else {
            // The stops-first form: colours, then optional placement points, then an optional
            // spread word.
            gradient_stops(c, stops);
            Point a, b;
            if (take_point(c, a)) {
                g.placed = true;
                if (kind == kLinear) {
                    g.start = a;
                    // Once a start is given, linear needs an end point.
                    g.end = need_point(c);
                } else if (kind == kRadial) {
                    g.centre = a;
                    g.rx = g.ry = need_number(c);
                    // An optional point after the radius is the focal point, kept as an offset
                    // from the centre.
                    if (take_point(c, b)) g.origin_offset = {b.x - a.x, b.y - a.y};
                } else {
                    // Two corners: 0x0 and 40x20 give centre 20x10 and radii 20 and 10; fabs lets
                    // the corners come in either order.
                    b = need_point(c);
                    g.centre = {(a.x + b.x) / 2, (a.y + b.y) / 2};
                    g.rx = std::fabs(b.x - a.x) / 2;
                    g.ry = std::fabs(b.y - a.y) / 2;
                    Point focal;
                    if (take_point(c, focal))
                        g.origin_offset = {focal.x - g.centre.x, focal.y - g.centre.y};
                }
            }
            // pad, repeat or reflect; no word means pad. The positional form never reads one.
            const Word spread = take_word(c, kPad, kReflect);
            g.spread = spread == kRepeat    ? gui::draw::Spread::repeat
                       : spread == kReflect ? gui::draw::Spread::reflect
                                            : gui::draw::Spread::pad;
        }
        g.stops = stops;
        canvas_.gradient(which, g);
        return;
    }
    case kPattern: {
        const Point size = need_point(c);
        Point start{0, 0}, end = size;
        if (take_point(c, start)) take_point(c, end);
        const gui::draw::Tile t = tile(c);
        const Cell block = need_block(c);
        // Begun only after every argument is parsed, so a parse error leaves no open pattern.
        canvas_.pattern_begin(size, start, end);
        bool done = false;
        // Ends the pattern whether the walk returns or throws; done tells pattern_end which of the
        // two happened.
        struct End {
            Canvas& canvas;
            Brush which;
            gui::draw::Tile tile;
            bool& done;
            ~End() { canvas.pattern_end(which, tile, done); }
        } ending{canvas_, which, t, done};
        walk(&block);
        done = true;
        return;
    }
    case kBitmap: {
        const Cell* img = image_of(c.peek());
        // A literal image! value is refused here: only a word whose value is an image.
        if (!img || cell::type(c.peek()) != kTypeWord) invalid(c);
        // The word's position is kept so the image can be looked up again below.
        const uint32_t at = c.pos++;
        Point start{0, 0}, end{1e30f, 1e30f};
        // end is read only after a start point.
        if (take_point(c, start)) take_point(c, end);
        const gui::draw::Tile t = tile(c);
        // The word's value again: nothing above allocates, but its cell is read afresh.
        Cursor word{c.held, at};
        img = image_of(word.peek());
        // An empty image, or a bitmap pen the canvas cannot make, turns the pen off rather than
        // raising.
        if (image::width(img) == 0 || image::height(img) == 0 ||
            !canvas_.bitmap_pen(which, pixels_of(img), start, end, t))
            canvas_.pen_off(which);
        return;
    }
    default:
        return;
    }
}

// --- Transforms -------------------------------------------------------------------------------

void Walker::transform(Word w, Cursor& c) {
    // Transforms apply to the drawing unless a leading 'pen or 'fill-pen lit-word selects that
    // space; any other lit-word is left, so the argument readers then raise at it.
    Space space = Space::drawing;
    if (const Cell* v = c.peek(); v && cell::type(v) == kTypeLitWord) {
        const uint32_t id = symbol::resolve(v->w2);
        // Compared with the canonical ids of the pen and fill-pen command words, so one symbol
        // serves as command and as space name.
        if (id == table.ids[kPen]) {
            space = Space::pen;
            ++c.pos;
        } else if (id == table.ids[kFillPen]) {
            space = Space::fill;
            ++c.pos;
        }
    }
    const matrix::Matrix id = matrix::identity();
    matrix::Matrix m;
    Point centre{0, 0};
    switch (w) {
    case kRotate: {
        // An angle and an optional centre, 0x0 by default.
        const float angle = need_number(c);
        take_point(c, centre);
        m = matrix::rotate(id, angle, centre.x, centre.y, true);
        break;
    }
    case kScale: {
        // Both factors are required and may be percents.
        const float sx = need_number(c, true), sy = need_number(c, true);
        take_point(c, centre);
        m = matrix::scale(id, sx, sy, centre.x, centre.y, true);
        break;
    }
    case kTranslate: {
        const Point by = need_point(c);
        m = matrix::translate(id, by.x, by.y, true);
        break;
    }
    case kSkew: {
        const float ax = need_number(c);
        // The y angle defaults to 0, and the centre to 0x0.
        float ay = 0;
        take_number(c, ay);
        take_point(c, centre);
        m = matrix::skew(id, ax, ay, centre.x, centre.y, true);
        break;
    }
    case kTransform: {
        // Here the centre comes first and is optional; angle, both scales and the offset are
        // required.
        take_point(c, centre);
        const float angle = need_number(c);
        const float sx = need_number(c, true), sy = need_number(c, true);
        const Point by = need_point(c);
        // Rotation, then scaling, then translation, in the order the coordinates meet them.
        m = matrix::rotate(id, angle, centre.x, centre.y, false);
        m = matrix::scale(m, sx, sy, centre.x, centre.y, false);
        m = matrix::translate(m, by.x, by.y, false);
        break;
    }
    case kMatrix: {
        const Cell* v = c.peek();
        // The block must hold exactly six values from its index, each a finite integer or float;
        // any failure raises at the block, which is stepped over only after all six pass.
        if (!v || cell::type(v) != kTypeBlock || block::length_from_index(v) != 6) invalid(c);
        float f[6];
        for (uint32_t i = 0; i < 6; ++i) {
            const Cell* n = block::cell_at(v, series::index(v) + i);
            const uint8_t t = cell::type(n);
            if (t != kTypeInteger && t != kTypeFloat) invalid(c);
            f[i] = static_cast<float>(t == kTypeInteger ? integer::get(n) : float_::get(n));
            if (!finite(f[i])) invalid(c);
        }
        ++c.pos;
        m = matrix::Matrix{f[0], f[1], f[2], f[3], f[4], f[5]};
        break;
    }
    // These two take no arguments and no trailing block, and return before the scoped code below.
    case kResetMatrix:
        canvas_.reset_matrix(space);
        return;
    case kInvertMatrix:
        canvas_.invert_matrix(space);
        return;
    default:
        return;
    }
    Cell block;
    // With a trailing block the transform holds only inside it and the state is restored after;
    // without one it stays for the rest of the enclosing state.
    const bool scoped = take_block(c, block);
    SavedState saved(canvas_, scoped);
    canvas_.transform(space, m);
    if (scoped) walk(&block);
}

// --- Images, text, fonts, shadows -------------------------------------------------------------

void Walker::image(Cursor& c) {
    // Accepts an image! value or a word whose value is one.
    const Cell* img = image_of(c.peek());
    if (!img) invalid(c);
    // The position is kept to re-read the image after the optional arguments.
    const uint32_t at = c.pos++;
    std::vector<Point> pts;
    // Up to four points; none at all is allowed and passed on as an empty list.
    points(c, pts, 4);
    Color ignored;
    // A colour may follow; it is read and dropped.
    take_color(c, ignored);
    gui::draw::Crop crop{};
    bool cropped = false;
    // border is consumed and then rules out crop; crop needs an offset and a size.
    if (!take_word(c, kBorder) && take_word(c, kCrop)) {
        Point offset = need_point(c), size = need_point(c);
        // Corners in order, whichever way the size points.
        if (size.x < 0) offset.x += size.x, size.x = -size.x;
        if (size.y < 0) offset.y += size.y, size.y = -size.y;
        crop = {offset, size};
        cropped = true;
    }
    Cursor word{c.held, at};
    img = image_of(word.peek());
    // An empty image draws nothing.
    if (image::width(img) == 0 || image::height(img) == 0) return;
    // A failed image draw is reported as internal no-memory.
    if (!canvas_.image(pixels_of(img), pts, cropped ? &crop : nullptr))
        error::fire(error::internal::no_memory);
}

void Walker::text(Cursor& c) {
    // A point, then a string drawn directly or an object handed to the text-box drawer; anything
    // else raises.
    const Point at = need_point(c);
    const Cell* v = c.peek();
    if (!v) invalid(c);
    if (cell::type(v) == kTypeString) {
        ++c.pos;
        canvas_.text(at, face_values::utf16_of(v));
        return;
    }
    if (cell::type(v) != kTypeObject) invalid(c);
    // Held on the data stack for the drawer's call and dropped after it.
    Cell* face = stack::push(*v);
    ++c.pos;
    if (installed_text_box) installed_text_box(face, canvas_, at.x, at.y, false, true);
    stack::top = face;
}

void Walker::font(Cursor& c) {
    const Cell* v = c.peek();
    // A word is looked up once; its value must be an object.
    if (v && cell::type(v) == kTypeWord) v = face_values::word_value(v);
    if (!v || cell::type(v) != kTypeObject) invalid(c);
    Cell* held = stack::push(*v);
    ++c.pos;
    const gui::FontSpec spec = font_spec(held);
    // The kept format comes from font_format when one is installed, else null.
    gui::TextFormat* kept = font_format ? font_format(held) : nullptr;
    std::optional<Color> color;
    // A colour is passed only when the color field is a tuple that color_of accepts; otherwise the
    // canvas gets none.
    if (const Cell* col = field(held, symbols.color); col && cell::type(col) == kTypeTuple)
        color = color_of(col);
    canvas_.font(spec, kept, color);
    stack::top = held;
}

void Walker::shadow(Cursor& c) {
    // shadow off clears the shadows; every other form adds one.
    if (take_word(c, kOff)) {
        canvas_.shadow_off();
        return;
    }
    const Cell* v = c.peek();
    // The offset must be a pair!, checked before need_point, which would also take a point.
    if (!v || cell::type(v) != kTypePair) invalid(c);
    gui::draw::Shadow s;
    s.offset = need_point(c);
    int32_t blur, spread;
    // Blur and then spread are optional integers; spread is read only after a blur.
    if (take_integer(c, blur)) {
        s.blur = static_cast<float>(blur);
        if (take_integer(c, spread)) s.spread = static_cast<float>(spread);
    }
    // The colour and the inset word are optional, in that order.
    take_color(c, s.color);
    s.inset = take_word(c, kInset);
    canvas_.shadow_add(s);
}

void Walker::clip(Cursor& c) {
    Point a, b;
    Cell shape_path;
    // Two points clip to a rectangle; otherwise a shape block gives the clip path.
    const bool rect = take_point(c, a);
    if (rect)
        b = need_point(c);
    else
        shape_path = need_block(c);
    // A mode word from replace to exclude may follow and is stepped over.
    take_word(c, kReplace, kExclude);
    Cell block{kTypeNone, 0, 0, 0};
    const bool scoped = take_block(c, block);
    // Held where the collector follows it: a shape path may run code (its set-words).
    Cell* held = stack::push(block);
    // With a trailing block the clip is undone after it; without one it stays for the rest of the
    // current state.
    SavedState saved(canvas_, scoped);
    if (rect)
        canvas_.clip_rect(a, b);
    else
        shape(shape_path, true);
    if (scoped) walk(held);
    stack::top = held;
}

// --- The shape sub-dialect ----------------------------------------------------------------------

void Walker::shape(const Cell& block, bool clip) {
    // Each path is opened with shape_begin, built by shape_block and closed with shape_end; clip
    // tells the canvas whether the path clips or is drawn.
    canvas_.shape_begin(clip);
    ShapeState s;
    shape_block(&block, s);
    canvas_.shape_end();
}

// Checks cycles, holds the block and walks it as walk does, but with shape commands.
void Walker::shape_block(const Cell* block, ShapeState& s) {
    if (cycles::find(series::node(block))) raise_at(error::script::draw_infinite, *block);
    Cell* held = stack::push(*block);
    cycles::Push on_stack(series::node(held));
    Cursor c{held, series::index(held)};
    const auto plus = [](Point a, Point b) { return Point{a.x + b.x, a.y + b.y}; };
    while (const Cell* v = c.peek()) {
        const uint8_t type = cell::type(v);
        // Set-words work as in walk: the word gets the block at the next position.
        if (type == kTypeSetWord) {
            Cell* word = stack::push(*v);
            Cell* value = stack::push(c.at(c.pos + 1));
            context::set_word(word, value);
            stack::top = word;
            ++c.pos;
            continue;
        }
        // A nested block continues the same path with the same state.
        if (type == kTypeBlock) {
            if (series::node(v) == series::node(held))
                raise_at(error::script::draw_infinite, c.at(c.pos));
            const Cell nested = *v;
            ++c.pos;
            shape_block(&nested, s);
            continue;
        }
        const Word w = word_of(v);
        // A lit-word runs the same command measured from the current point.
        const bool relative = type == kTypeLitWord;
        // Stepped before reading arguments; the default case steps back to report the word itself.
        ++c.pos;
        const Point base = relative ? s.current : Point{0, 0};
        Point p;
        switch (w) {
        case kMove:
            s.current = plus(base, need_point(c));
            // A move breaks the chain of curves, so a following curv or qcurv has nothing to
            // reflect.
            s.curved = false;
            canvas_.shape_move(s.current);
            break;
        case kLine:
            s.current = plus(relative ? s.current : Point{0, 0}, need_point(c));
            canvas_.shape_line(s.current);
            while (take_point(c, p)) {
                s.current = plus(relative ? s.current : Point{0, 0}, p);
                canvas_.shape_line(s.current);
            }
            s.curved = false;
            break;
        case kHline:
            // Only one coordinate changes: 'hline 10 from 5x5 goes to 15x5.
            s.current.x = (relative ? s.current.x : 0) + need_number(c);
            canvas_.shape_line(s.current);
            break;
        case kVline:
            s.current.y = (relative ? s.current.y : 0) + need_number(c);
            canvas_.shape_line(s.current);
            break;
        case kArc: {
            const Point end = plus(base, need_point(c));
            const float rx = need_number(c), ry = need_number(c), angle = need_number(c);
            bool sweep = false, large = false;
            // sweep and large may come in either order, each at most once.
            for (;;) {
                if (!sweep && take_word(c, kSweep))
                    sweep = true;
                else if (!large && take_word(c, kLarge))
                    large = true;
                else
                    break;
            }
            canvas_.shape_arc(end, rx, ry, angle, sweep, large);
            s.current = end;
            break;
        }
        case kCurve:
        case kCurv:
        case kQcurve:
        case kQcurv: {
            // Points per segment read from the block, and the least for the first one.
            const int per = w == kCurve ? 3 : (w == kCurv || w == kQcurve) ? 2 : 1;
            int segments = 0;
            for (;;) {
                Point q[3];
                const uint32_t start = c.pos;
                int got = 0;
                while (got < per && take_point(c, q[got])) ++got;
                // An incomplete first segment raises; a partial later one is rewound so its points
                // stay for the main loop, which then raises at the first of them.
                if (got < per) {
                    if (segments == 0) invalid(c);
                    c.pos = start;
                    break;
                }
                // Relative segments are measured from the end of the previous segment, not from
                // where the command began.
                const Point origin = relative ? s.current : Point{0, 0};
                for (int i = 0; i < per; ++i) q[i] = plus(origin, q[i]);
                // The previous control mirrored through the current point: current 10x10 and
                // control 5x0 give 15x20; when the last segment was no curve it is the current
                // point itself.
                const Point reflected =
                    s.curved ? Point{2 * s.current.x - s.control.x, 2 * s.current.y - s.control.y}
                             : s.current;
                if (w == kCurve) {
                    canvas_.shape_curve(q[0], q[1], q[2]);
                    s.control = q[1];
                    s.current = q[2];
                } else if (w == kCurv) {
                    canvas_.shape_curve(reflected, q[0], q[1]);
                    s.control = q[0];
                    s.current = q[1];
                } else if (w == kQcurve) {
                    canvas_.shape_qcurve(q[0], q[1]);
                    s.control = q[0];
                    s.current = q[1];
                } else {
                    canvas_.shape_qcurve(reflected, q[0]);
                    // The reflected point is stored as the control, so a run of qcurv keeps
                    // mirroring.
                    s.control = reflected;
                    s.current = q[0];
                }
                s.curved = true;
                ++segments;
            }
            break;
        }
        case kClose:
            // Closing leaves the current point where it was.
            canvas_.shape_close();
            break;
        default:
            --c.pos;
            invalid(c);
        }
    }
    stack::top = held;
}

} // namespace

void walk(Canvas& canvas, const Cell* block, const Cell* target) {
    // A stale table is rebuilt first; the block is held and the held copy walked because making
    // the table may collect.
    if (!table_valid()) {
        Cell* held = stack::push(*block);
        make_table();
        Walker(canvas, target).walk(held);
        stack::top = held;
        return;
    }
    Walker(canvas, target).walk(block);
}

bool run(Canvas& canvas, const Cell* block, const Cell* target, bool catch_errors) {
    // Counts this drawing for raise_at and uncounts it on any exit, a throw included.
    struct Running {
        Running() { ++running; }
        ~Running() { --running; }
    } counted;
    const uint32_t code = interp::protected_call(
        [catch_errors](uint32_t code) {
            // The quiet draw throw is always stopped here; language errors are stopped only when
            // catch_errors is set, which the window drawings pass.
            return code == runtime::kThrowDraw || (catch_errors && code == runtime::kThrowError);
        },
        [&] { walk(canvas, block, target); });
    // True only when the walk finished without a throw.
    return code == 0;
}

void set_text_box_drawer(TextBoxDrawer drawer) {
    // Replaces any earlier drawer; null turns object text off.
    installed_text_box = drawer;
}

TextBoxDrawer text_box_drawer() {
    // Read by the window paints to draw a face's own text.
    return installed_text_box;
}

void set_font_format(FontFormat format) {
    // Replaces any earlier callback; null makes font pass no kept format.
    font_format = format;
}

std::optional<Color> color_of(const Cell* v) {
    // A word stands for its value; an unset word is no colour.
    if (v && cell::type(v) == kTypeWord) {
        v = face_values::word_value(v);
        if (!v) return std::nullopt;
    }
    // A drawing's colour has three or four components, no more.
    uint32_t color = 0;
    // Tuples longer than four are refused before face_values::color_of converts the rest; any
    // other type is no colour.
    if (!v || cell::type(v) != kTypeTuple || tuple::length(v) > 4 ||
        !face_values::color_of(v, color))
        return std::nullopt;
    return color;
}

} // namespace draw_dialect
