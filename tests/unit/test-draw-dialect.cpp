// The draw dialect's walk against a canvas that notes its calls: each command's arguments
// by class, the optional ones, the shape sub-dialect's absolute path, transforms with their
// blocks under a saved state, and the errors at their positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/boot.h"
#include "app/init.h"
#include "gui-layer/draw-dialect.h"
#include "runtime-core/error-ids.h"
#include "started-runtime.h"

namespace {

using namespace gui::draw;

// Values within 5e-5 of zero print as 0, so rounding left over from rotations (such as -0 or 1e-8)
// doesn't change the text.
std::string num(float f) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", std::fabs(f) < 5e-5f ? 0.0f : f);
    return b;
}
std::string pt(Point p) {
    return num(p.x) + "," + num(p.y);
}
// A colour is packed with red in bits 0-7, green in 8-15 and blue in 16-23. The top byte is
// printed only when it is nonzero.
std::string col(Color c) {
    std::string s = std::to_string(c & 0xFF) + "." + std::to_string((c >> 8) & 0xFF) + "." +
                    std::to_string((c >> 16) & 0xFF);
    if (c >> 24) s += "." + std::to_string(c >> 24);
    return s;
}
std::string mat(const gui::matrix::Matrix& m) {
    return num(m.m11) + " " + num(m.m12) + " " + num(m.m21) + " " + num(m.m22) + " " + num(m.dx) +
           " " + num(m.dy);
}
const char* brush(Brush b) {
    return b == Brush::pen ? "pen" : "fill";
}
const char* space(Space s) {
    return s == Space::drawing ? "drawing" : s == Space::pen ? "pen" : "fill";
}

// Notes every call as a line of text.
class Recorder : public Canvas {
public:
    std::vector<std::string> calls;
    std::string text() const {
        std::string all;
        for (const std::string& c : calls) all += c + "\n";
        return all;
    }

    void pen_color(Brush b, Color c) override { add(std::string(brush(b)) + " " + col(c)); }
    void pen_off(Brush b) override { add(std::string(brush(b)) + " off"); }
    // An unplaced gradient prints as fitted. The pad spread is left out. The matrix is printed
    // only when its bytes differ from a default Matrix.
    void gradient(Brush b, const Gradient& g) override {
        std::string s = std::string(brush(b)) + (g.radial ? " radial" : " linear");
        for (const Stop& st : g.stops) s += " " + col(st.color) + "@" + num(st.offset);
        if (g.placed) {
            if (g.radial)
                s += " centre " + pt(g.centre) + " radii " + num(g.rx) + "," + num(g.ry) +
                     " offset " + pt(g.origin_offset);
            else
                s += " from " + pt(g.start) + " to " + pt(g.end);
        } else {
            s += " fitted";
        }
        if (g.spread != Spread::pad) s += g.spread == Spread::repeat ? " repeat" : " reflect";
        const gui::matrix::Matrix id;
        if (std::memcmp(&g.transform, &id, sizeof id) != 0) s += " matrix " + mat(g.transform);
        add(s);
    }
    // Returns true, so the walk treats the bitmap pen as set.
    bool bitmap_pen(Brush b, const Pixels& p, Point start, Point end, Tile t) override {
        add(std::string(brush(b)) + " bitmap " + std::to_string(p.width) + "x" +
            std::to_string(p.height) + " " + pt(start) + " " + pt(end) + " tile " +
            std::to_string(static_cast<int>(t)));
        return true;
    }
    void pattern_begin(Point size, Point start, Point end) override {
        add("pattern-begin " + pt(size) + " " + pt(start) + " " + pt(end));
    }
    void pattern_end(Brush b, Tile t, bool apply) override {
        add(std::string("pattern-end ") + brush(b) + " tile " +
            std::to_string(static_cast<int>(t)) + (apply ? "" : " dropped"));
    }
    void line_width(float w) override { add("line-width " + num(w)); }
    void line_join(Join j) override { add("line-join " + std::to_string(static_cast<int>(j))); }
    void line_cap(Cap c) override { add("line-cap " + std::to_string(static_cast<int>(c))); }
    void line_pattern(std::span<const float> d) override {
        std::string s = "line-pattern";
        for (float f : d) s += " " + num(f);
        add(s);
    }
    void anti_alias(bool on) override { add(on ? "anti-alias on" : "anti-alias off"); }
    void font(const gui::FontSpec& f, gui::TextFormat*, std::optional<Color> c) override {
        std::string name(f.name.begin(), f.name.end());
        add("font " + name + " " + std::to_string(f.size) + (f.bold ? " bold" : "") +
            (f.italic ? " italic" : "") + (c ? " " + col(*c) : ""));
    }
    void shadow_off() override { add("shadow off"); }
    void shadow_add(const Shadow& s) override {
        add("shadow " + pt(s.offset) + " " + num(s.blur) + " " + num(s.spread) + " " +
            col(s.color) + (s.inset ? " inset" : ""));
    }
    void line(Point a, Point b) override { add("line " + pt(a) + " " + pt(b)); }
    // More than six points are printed as a count and the two end points, so splines stay short in
    // the text.
    void lines(std::span<const Point> p, bool closed) override {
        std::string s = closed ? "polygon" : "polyline";
        if (p.size() > 6) {
            s +=
                " " + std::to_string(p.size()) + " points " + pt(p.front()) + " .. " + pt(p.back());
        } else {
            for (Point q : p) s += " " + pt(q);
        }
        add(s);
    }
    void box(Point a, Point b, float r) override {
        add("box " + pt(a) + " " + pt(b) + " radius " + num(r));
    }
    void ellipse(Point c, float rx, float ry) override {
        add("ellipse " + pt(c) + " " + num(rx) + " " + num(ry));
    }
    void arc(Point c, Point r, float begin, float sweep, bool closed) override {
        add("arc " + pt(c) + " " + pt(r) + " " + num(begin) + " " + num(sweep) +
            (closed ? " closed" : ""));
    }
    void curve(Point a, Point b, Point c, Point d) override {
        add("curve " + pt(a) + " " + pt(b) + " " + pt(c) + " " + pt(d));
    }
    // Returns image_ok, which a test sets false to make the walk see a bitmap that could not be
    // made.
    bool image(const Pixels& p, std::span<const Point> pts, const Crop* crop) override {
        std::string s = "image " + std::to_string(p.width) + "x" + std::to_string(p.height);
        if (p.target) s += " (target)";
        for (Point q : pts) s += " " + pt(q);
        if (crop) s += " crop " + pt(crop->offset) + " " + pt(crop->size);
        add(s);
        return image_ok;
    }
    void text(Point at, std::u16string_view t) override {
        std::string s;
        // Characters outside ASCII print as '?'.
        for (char16_t ch : t) s += ch < 128 ? static_cast<char>(ch) : '?';
        add("text " + pt(at) + " " + s);
    }
    void clear(std::optional<Color> c) override { add("clear " + (c ? col(*c) : "none")); }
    void shape_begin(bool clip) override { add(clip ? "shape-begin clip" : "shape-begin"); }
    void shape_move(Point p) override { add("move " + pt(p)); }
    void shape_line(Point p) override { add("to " + pt(p)); }
    void shape_arc(Point e, float rx, float ry, float a, bool sweep, bool large) override {
        add("arc-to " + pt(e) + " " + num(rx) + " " + num(ry) + " " + num(a) +
            (sweep ? " sweep" : "") + (large ? " large" : ""));
    }
    void shape_curve(Point a, Point b, Point c) override {
        add("curve-to " + pt(a) + " " + pt(b) + " " + pt(c));
    }
    void shape_qcurve(Point a, Point b) override { add("qcurve-to " + pt(a) + " " + pt(b)); }
    void shape_close() override { add("close"); }
    void shape_end() override { add("shape-end"); }
    void transform(Space s, const gui::matrix::Matrix& m) override {
        add(std::string("transform ") + space(s) + " " + mat(m));
    }
    void reset_matrix(Space s) override { add(std::string("reset-matrix ") + space(s)); }
    void invert_matrix(Space s) override { add(std::string("invert-matrix ") + space(s)); }
    void clip_rect(Point a, Point b) override { add("clip " + pt(a) + " " + pt(b)); }
    void push_state() override { add("push"); }
    void pop_state() override { add("pop"); }
    // A record the walk only hands on, to the text-box module.
    gui::device::Target* record() override {
        // The recorder never reads this buffer. It only gives a fixed, aligned address for the
        // walk to pass on.
        alignas(16) static char some_record[16];
        return reinterpret_cast<gui::device::Target*>(some_record);
    }
    gui::TextBrush* text_brush(bool) override { return nullptr; }
    void text_layout(gui::TextLayout*, Point, std::optional<Color>) override {}

    // Result the image call returns. Set false to force the no_memory path.
    bool image_ok = true;

private:
    void add(std::string s) { calls.push_back(std::move(s)); }
};

class DrawDialect : public testing::Test {
protected:
    // Starts the full runtime once for the suite and defines red, blue, a 4x3 image img and a font
    // f, which the cases name.
    static void SetUpTestSuite() {
        runtime::init();
        boot::run();
        after_full_start_up();
        eval_text("red: 255.0.0 blue: 0.0.255 img: make image! 4x3 "
                  "f: make font! [name: \"Serif\" size: 12 style: [bold italic] color: 1.2.3]");
    }
    static void TearDownTestSuite() { release_full_runtime(); }

    // The calls of a walk of the block that `source` evaluates to.
    static std::string calls(const char* source) {
        Recorder r;
        Cell* block = eval_text(source);
        const uint32_t code = runtime::catch_level(runtime::kThrowError,
                                                   [&] { draw_dialect::walk(r, block, nullptr); });
        runtime::reset_thrown_code();
        EXPECT_EQ(code, 0u) << source;
        stack::top = block;
        return r.text();
    }

    struct Failure {
        uint32_t id = 0;
        uint32_t index = 0;
        bool at_block = false; // the position is in the block that `which` evaluates to
    };
    // The error a walk raises: its id, and its position when it lies in the block that
    // `where` evaluates to (the draw block itself when null).
    static Failure failure(const char* source, const char* where = nullptr,
                           std::string* made = nullptr) {
        Recorder r;
        Cell* block = eval_text(source);
        const uint32_t code = runtime::catch_level(runtime::kThrowError,
                                                   [&] { draw_dialect::walk(r, block, nullptr); });
        runtime::reset_thrown_code();
        EXPECT_EQ(code, runtime::kThrowError) << source;
        if (made) *made = r.text();
        // The recorded error's arguments are followed by the collector, as the stack is.
        const Cell* expected = where ? eval_text(where) : block;
        Failure f;
        const error::Raised& raised = error::last_raised;
        // Only a script error with one argument carries a position. Any other error leaves f
        // zeroed, so an id of 0 means the error was not the expected kind.
        if (raised.category == error::kScript && raised.argc == 1) {
            f.id = raised.id;
            // The argument is a block cell: w1 is the index in it, and w2 names the series, which
            // is compared with the expected block's.
            f.index = raised.args[0].w1;
            f.at_block =
                cell::type(&raised.args[0]) == kTypeBlock && raised.args[0].w2 == expected->w2;
        }
        stack::top = block;
        return f;
    }
};

TEST_F(DrawDialect, EachCommandReadsItsArgumentsByClass) {
    // ellipse takes a corner and a size, so 10x10 and 20x10 give centre 20,15 and radii 10,5. A
    // box without a radius gets 0, and a circle with one radius repeats it. A quadratic curve 0,0
    // 30,30 60,0 becomes a cubic one with controls two thirds of the way to 30,30: 20,20 and
    // 40,20. Unknown join and cap words give 0. A bare shadow has blur 0, spread 0 and black.
    // Nested blocks are walked in place, and only push adds push and pop.
    const struct {
        const char* source;
        const char* calls;
    } cases[] = {
        {"[line 10x10 20x20]", "line 10,10 20,20\n"},
        {"[line 0x0 10x10 (20.5, 0)]", "polyline 0,0 10,10 20.5,0\n"},
        {"[triangle 0x0 10x0 0x10]", "polygon 0,0 10,0 0,10\n"},
        {"[polygon 0x0 10x0 10x10 0x10]", "polygon 0,0 10,0 10,10 0,10\n"},
        {"[box 0x0 10x10 box 0x0 10x10 0 box 1x1 5x5 2.5]",
         "box 0,0 10,10 radius 0\nbox 0,0 10,10 radius 0\nbox 1,1 5,5 radius 2.5\n"},
        {"[circle 50x50 10 circle 50x50 10 5.5]", "ellipse 50,50 10 10\nellipse 50,50 10 5.5\n"},
        {"[ellipse 10x10 20x10]", "ellipse 20,15 10 5\n"},
        {"[arc 50x50 20x10 0 90 arc 50x50 20x10 -45 400 closed]",
         "arc 50,50 20,10 0 90\narc 50,50 20,10 -45 400 closed\n"},
        // Three points: a quadratic curve raised to a cubic one.
        {"[curve 0x0 30x30 60x0 curve 0x0 1x1 2x2 3x3]",
         "curve 0,0 20,20 40,20 60,0\ncurve 0,0 1,1 2,2 3,3\n"},
        {"[spline 0x0 10x10 spline 0x0 10x0 10x10 closed]",
         "polyline 26 points 0,0 .. 10,10\npolygon 76 points 0,0 .. 0,0\n"},
        {"[text 10x10 \"hi\"]", "text 10,10 hi\n"},
        {"[font f]", "font Serif 12 bold italic 1.2.3\n"},
        {"[pen red fill-pen 0.0.255.128 pen off fill-pen blue]",
         "pen 255.0.0\nfill 0.0.255.128\npen off\nfill 0.0.255\n"},
        // Colour words that start-up defines.
        {"[pen navy fill-pen transparent]", "pen 0.0.128\nfill 0.0.0.255\n"},
        {"[line-width 3 line-width 0.5 line-join round line-join miter-bevel line-join other "
         "line-cap square line-cap round line-cap other]",
         "line-width 3\nline-width 0.5\nline-join 2\nline-join 3\nline-join 0\nline-cap 1\n"
         "line-cap 2\nline-cap 0\n"},
        {"[line-pattern 5 2 1 line-pattern]", "line-pattern 5 2 1\nline-pattern\n"},
        {"[anti-alias off anti-alias on]", "anti-alias off\nanti-alias on\n"},
        {"[shadow 2x3 4 1 red inset shadow 1x1 shadow off]",
         "shadow 2,3 4 1 255.0.0 inset\nshadow 1,1 0 0 0.0.0\nshadow off\n"},
        {"[push [pen red]]", "push\npen 255.0.0\npop\n"},
        {"[[box 0x0 1x1] [[line 0x0 1x1]]]", "box 0,0 1,1 radius 0\nline 0,0 1,1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(calls(c.source), c.calls) << c.source;
}

TEST_F(DrawDialect, GradientsSpreadTheirStopsAndTakeTheirPositions) {
    // Colours without offsets spread evenly: three stops fall at 0, 0.5 and 1. A radial gradient
    // at 50x50 with its focus at 60x60 gives an offset of 10,10. diamond over the box 0x0 to
    // 100x50 gives centre 50,25 and radii 50,25. In the positional form, origin 10x20 with start 5
    // and stop 50 gives 15,20 to 60,20. An angle of 90 with scales 2 and 1 gives the matrix 0 2 -1
    // 0.
    const struct {
        const char* source;
        const char* calls;
    } cases[] = {
        {"[fill-pen linear red blue 0.0.0]", "fill linear 255.0.0@0 0.0.255@0.5 0.0.0@1 fitted\n"},
        // An offset sets the running offset; the colours after it go on from there.
        {"[fill-pen linear red 0.2 blue 0.0.0 0x0 100x0 repeat]",
         "fill linear 255.0.0@0.2 0.0.255@0.2 0.0.0@0.7 from 0,0 to 100,0 repeat\n"},
        {"[pen radial red blue 50x50 40 60x60 reflect]",
         "pen radial 255.0.0@0 0.0.255@1 centre 50,50 radii 40,40 offset 10,10 reflect\n"},
        {"[fill-pen diamond red blue 0x0 100x50]",
         "fill radial 255.0.0@0 0.0.255@1 centre 50,25 radii 50,25 offset 0,0\n"},
        // The positional form: origin, start and stop, angle and scales about the origin.
        {"[fill-pen linear 10x20 5 50 red blue]",
         "fill linear 255.0.0@0 0.0.255@1 from 15,20 to 60,20\n"},
        {"[fill-pen radial 10x20 0 40 90 2 red blue]",
         "fill radial 255.0.0@0 0.0.255@1 centre 10,20 radii 40,40 offset 0,0 matrix 0 2 -1 0 "
         "0 0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(calls(c.source), c.calls) << c.source;
}

TEST_F(DrawDialect, PatternAndBitmapPens) {
    // A pattern given only a size runs from 0,0 to that size. flip-xy is tile 3. A bitmap pen with
    // clamp is tile 4, and the end it was not given is sent as 1e+30.
    EXPECT_EQ(calls("[fill-pen pattern 10x10 [box 0x0 5x5]]"),
              "pattern-begin 10,10 0,0 10,10\nbox 0,0 5,5 radius 0\npattern-end fill tile 0\n");
    EXPECT_EQ(calls("[pen pattern 8x8 2x2 6x6 flip-xy [line 0x0 8x8]]"),
              "pattern-begin 8,8 2,2 6,6\nline 0,0 8,8\npattern-end pen tile 3\n");
    EXPECT_EQ(calls("[fill-pen bitmap img 1x1 clamp]"), "fill bitmap 4x3 1,1 1e+30,1e+30 tile 4\n");
    // A pattern whose block fails still ends, its brush dropped.
    std::string made;
    // The inner box is missing its second point, so the pattern block fails and pattern_end gets
    // apply false.
    EXPECT_EQ(failure("[fill-pen pattern 10x10 [box 0x0]]", nullptr, &made).id,
              error::script::draw_invalid);
    EXPECT_EQ(made, "pattern-begin 10,10 0,0 10,10\npattern-end fill tile 0 dropped\n");
}

TEST_F(DrawDialect, TransformsActBeforeTheCurrentOneAndTheirBlocksUnderASavedState) {
    // 50% reads as 0.5, and rotate 90 gives 0 1 -1 0. In the last case the centre 10,10 must map
    // to itself before the move: x' = 10*0 + 10*(-2) + dx = 10 gives dx 30, and y' = 10*1 + dy =
    // 10 gives dy 0. Adding the 5x5 translation gives 35 and 5.
    const struct {
        const char* source;
        const char* calls;
    } cases[] = {
        {"[translate 10x20 scale 2 50% rotate 90 reset-matrix invert-matrix]",
         "transform drawing 1 0 0 1 10 20\ntransform drawing 2 0 0 0.5 0 0\n"
         "transform drawing 0 1 -1 0 0 0\nreset-matrix drawing\ninvert-matrix drawing\n"},
        // Scaling by 2 about 10x10 keeps that point and moves 11x10 to 12x10.
        {"[scale 2 2 10x10]", "transform drawing 2 0 0 2 -10 -10\n"},
        {"[rotate 'pen 30 [box 0x0 10x10]]",
         "push\ntransform pen 0.866025 0.5 -0.5 0.866025 0 0\nbox 0,0 10,10 radius 0\npop\n"},
        {"[skew 'fill-pen 45]", "transform fill 1 0 1 1 0 0\n"},
        {"[matrix [1 0 0 1 5.5 5]]", "transform drawing 1 0 0 1 5.5 5\n"},
        // Rotation about the centre, then scaling about it, then the translation.
        {"[transform 10x10 90 2 1 5x5]", "transform drawing 0 1 -2 0 35 5\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(calls(c.source), c.calls) << c.source;
    // Another lit-word is not a prefix: it is read as the argument (and refused).
    EXPECT_EQ(failure("[rotate 'other 30]").index, 1u);
}

TEST_F(DrawDialect, ClipsHoldForTheirBlockOrUntilTheStateEnds) {
    // A clip with a block saves the state around that block. intersect without a block leaves the
    // clip in place for the rest of the state. A shape clip sends its path between shape-begin
    // clip and shape-end, and the mode word is not passed on.
    EXPECT_EQ(calls("[clip 0x0 10x10 [box 0x0 5x5] box 0x0 1x1]"),
              "push\nclip 0,0 10,10\nbox 0,0 5,5 radius 0\npop\nbox 0,0 1,1 radius 0\n");
    EXPECT_EQ(calls("[clip 0x0 10x10 intersect box 0x0 5x5]"),
              "clip 0,0 10,10\nbox 0,0 5,5 radius 0\n");
    EXPECT_EQ(calls("[clip [move 0x0 line 10x0 10x10] union [line 0x0 1x1]]"),
              "push\nshape-begin clip\nmove 0,0\nto 10,0\nto 10,10\nshape-end\nline 0,0 1,1\n"
              "pop\n");
}

TEST_F(DrawDialect, TheShapeSubDialectGivesAnAbsolutePath) {
    EXPECT_EQ(calls("[shape [move 10x10 'line 5x5 5x0 hline 30 'vline 5 'move 1x1 "
                    "arc 50x50 10 20 30 large sweep close]]"),
              "shape-begin\nmove 10,10\nto 15,15\nto 20,15\nto 30,15\nto 30,20\nmove 31,21\n"
              "arc-to 50,50 10 20 30 sweep large\nclose\nshape-end\n");
    // Relative curves add the point each segment starts at; smooth ones reflect the last
    // control point, or start at the current point after a line.
    EXPECT_EQ(calls("[shape [move 0x0 'curve 0x10 10x10 10x0 10x-10 20x-10 20x0 "
                    "curv 50x10 60x0 qcurve 70x10 80x0 'qcurv 10x0 line 0x0 curv 1x1 2x2]]"),
              "shape-begin\nmove 0,0\ncurve-to 0,10 10,10 10,0\ncurve-to 20,-10 30,-10 30,0\n"
              "curve-to 30,10 50,10 60,0\nqcurve-to 70,10 80,0\nqcurve-to 90,-10 90,0\nto 0,0\n"
              "curve-to 0,0 1,1 2,2\nshape-end\n");
    // A nested block is walked in place, and a set-word inside a shape is passed over.
    EXPECT_EQ(calls("[shape [move 0x0 [line 1x1] a: line 2x2]]"),
              "shape-begin\nmove 0,0\nto 1,1\nto 2,2\nshape-end\n");
}

TEST_F(DrawDialect, ImagesTakeUpToFourPointsAColourAndACrop) {
    // A crop of 3x2 with size -2x2 turns its negative width round: the offset becomes 3 - 2 = 1
    // and the size 2,2. A colour and border after four points are read but reach no call.
    const struct {
        const char* source;
        const char* calls;
    } cases[] = {
        {"[image img]", "image 4x3\n"},
        {"[image img 10x10]", "image 4x3 10,10\n"},
        {"[image img 0x0 20x20 crop 3x2 -2x2]", "image 4x3 0,0 20,20 crop 1,2 2,2\n"},
        {"[image img 0x0 10x0 0x10 10x10 red border]", "image 4x3 0,0 10,0 0,10 10,10\n"},
        // An image with no pixels is passed over.
        {"compose [image (make image! 0x5) box 0x0 1x1]", "box 0,0 1,1 radius 0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(calls(c.source), c.calls) << c.source;
    // A fifth point is not the command's: it is refused where it stands.
    EXPECT_EQ(failure("[image img 0x0 1x0 0x1 1x1 2x2]").index, 6u);
}

TEST_F(DrawDialect, RichTextFacesGoToTheTextBoxModule) {
    // A lambda with no captures can only reach a static. The recorder notes nothing, because the
    // face goes to the text-box drawer instead.
    static std::string seen;
    draw_dialect::set_text_box_drawer(
        [](const Cell* face, gui::draw::Canvas&, float x, float y, bool, bool fill) {
            seen = std::string(cell::type(face) == kTypeObject ? "face" : "?") + " at " +
                   pt({x, y}) + (fill ? " filled" : "");
        });
    EXPECT_EQ(calls("compose [text 5x6 (make object! [type: 'rich-text text: \"a\"])]"), "");
    EXPECT_EQ(seen, "face at 5,6 filled");
    // The drawer is cleared so later walks don't call this lambda.
    draw_dialect::set_text_box_drawer(nullptr);
}

TEST_F(DrawDialect, ASetWordGetsTheBlockAfterIt) {
    Recorder r;
    Cell* block = eval_text("blk: [box 0x0 1x1 a: line 0x0 1x1]");
    // This walk is not under catch_level, so any error here would unwind the test.
    draw_dialect::walk(r, block, nullptr);
    const Cell* a = eval_text("a");
    EXPECT_EQ(cell::type(a), kTypeBlock);
    EXPECT_EQ(a->w2, block->w2);
    // The set-word gets the block at the line after it: box and its two points take 0-2 and a:
    // takes 3, so the index is 4, in the same series.
    EXPECT_EQ(a->w1, 4u);
    stack::top = block;
}

TEST_F(DrawDialect, ColoursAreTuplesOfThreeOrFourComponentsOrWordsOfThem) {
    struct Case {
        const char* value;
        std::optional<Color> color;
    };
    // Only tuples of three or four components, and words naming them, are colours. Five or two
    // components, a string, and a word naming an image give nothing.
    for (const Case& c :
         {Case{"1.2.3", 0x030201u}, Case{"1.2.3.4", 0x04030201u}, Case{"'red", 0x0000FFu},
          Case{"1.2.3.4.5", std::nullopt}, Case{"1.2", std::nullopt},
          Case{"\"1.2.3\"", std::nullopt}, Case{"'img", std::nullopt}}) {
        Cell* v = eval_text(c.value);
        EXPECT_EQ(draw_dialect::color_of(v), c.color) << c.value;
        stack::top = v;
    }
    EXPECT_EQ(draw_dialect::color_of(nullptr), std::nullopt);
}

TEST_F(DrawDialect, ErrorsPointAtWhereTheArgumentWasExpected) {
    const struct {
        const char* source;
        // The index is where the missing or refused argument was expected: the end of the block
        // when it runs out, the command itself when it is unknown, and the number itself when it
        // is NaN, too large, infinite or negative. A malformed matrix block is refused as a whole
        // at index 1.
        uint32_t index;
    } cases[] = {
        {"[line 10x10]", 2},
        {"[line 10x10 \"a\"]", 2},
        {"[polygon 0x0 10x10]", 3},
        {"[box 0x0 10x10 foo]", 3},
        {"[foo]", 0},
        {"[1 box]", 0},
        {"[box 0x0 1x1 'line]", 3},
        {"[matrix [1 0 0 1 0]]", 1},
        {"[matrix [1 0 0 1 0 x]]", 1},
        {"[line-width -1]", 1},
        {"[line-width]", 1},
        {"compose [circle 0x0 (0.0 / 0.0)]", 2},
        {"[circle 0x0 1e40]", 2},
        {"[line (1.#INF, 0) 1x1]", 1},
        {"[pen]", 1},
        {"[pen linear red]", 3},
        {"[pen linear red blue 0x0]", 5},
        {"[pen radial 0x0 1 red blue]", 4},
        {"[pen inset]", 1},
        {"[pen bitmap 5]", 2},
        {"[pen bitmap red]", 2},
        {"[image 5]", 1},
        {"[text 0x0 5]", 2},
        {"[font 5]", 1},
        {"[shadow 1.0]", 1},
        {"[shape 1]", 1},
        {"[clip 0x0]", 2},
        {"[transform 90 1 1]", 4},
    };
    for (const auto& c : cases) {
        const Failure f = failure(c.source);
        EXPECT_EQ(f.id, error::script::draw_invalid) << c.source;
        EXPECT_EQ(f.index, c.index) << c.source;
    }
    // Inside a nested block the position is in that block.
    const Failure nested = failure("inner: [line 0x0] compose/only [push (inner)]", "inner");
    EXPECT_TRUE(nested.at_block);
    EXPECT_EQ(nested.index, 2u);
    // reduce puts the path block itself after shape, so the error lies in it, at index 3 past its
    // last point.
    const Failure in_shape = failure("path: [curve 0x0 10x10] reduce ['shape path]", "path");
    EXPECT_TRUE(in_shape.at_block);
    EXPECT_EQ(in_shape.index, 3u);
}

TEST_F(DrawDialect, ABlockThatContainsItselfIsInfiniteRecursion) {
    // append/only puts b inside itself at index 3, after the box command.
    const Failure direct = failure("b: [box 0x0 1x1] append/only b b", "b");
    EXPECT_EQ(direct.id, error::script::draw_infinite);
    EXPECT_TRUE(direct.at_block);
    EXPECT_EQ(direct.index, 3u);
    // Entering a block already walked: the error names that block at its own index.
    const Failure indirect = failure("c: [line 0x0 1x1] d: reduce [c] append/only c d d", "d");
    EXPECT_EQ(indirect.id, error::script::draw_infinite);
    EXPECT_TRUE(indirect.at_block);
    EXPECT_EQ(indirect.index, 0u);
    const Failure shape = failure("s: [move 0x0] append/only s s reduce ['shape s]", "s");
    EXPECT_EQ(shape.id, error::script::draw_infinite);
}

TEST_F(DrawDialect, RunStopsQuietlyWhenSilentAndDropsErrorsWhenCatching) {
    Recorder r;
    Cell* block = eval_text("[box 0x0 1x1 bad box 0x0 2x2]");
    // With true as the last argument, run draws up to the bad word, then returns false without
    // raising.
    EXPECT_FALSE(draw_dialect::run(r, block, nullptr, true));
    EXPECT_EQ(r.text(), "box 0,0 1,1 radius 0\n");
    const uint32_t raised = runtime::catch_level(
        runtime::kThrowError, [&] { draw_dialect::run(r, block, nullptr, false); });
    runtime::reset_thrown_code();
    EXPECT_EQ(raised, runtime::kThrowError);
    eval_text("system/view/silent?: true");
    // When system/view/silent? is set, the error is dropped and run returns false.
    EXPECT_FALSE(draw_dialect::run(r, block, nullptr, false));
    eval_text("system/view/silent?: false");
    EXPECT_TRUE(draw_dialect::run(r, eval_text("[box 0x0 1x1]"), nullptr, false));
    stack::top = block;
}

TEST_F(DrawDialect, AnImageThatCannotBeMadeABitmapIsOutOfMemory) {
    Recorder r;
    r.image_ok = false;
    Cell* block = eval_text("[image img]");
    // When the canvas can't make a bitmap for the image, the walk raises an internal no_memory
    // error, not a script error.
    runtime::catch_level(runtime::kThrowError, [&] { draw_dialect::walk(r, block, nullptr); });
    runtime::reset_thrown_code();
    EXPECT_EQ(error::last_raised.category, error::kInternal);
    EXPECT_EQ(error::last_raised.id, error::internal::no_memory);
    // The image being drawn into is marked as the target.
    Recorder t;
    Cell* image = eval_text("img");
    // Passing img as the image being drawn into makes the walk mark the matching image as the
    // target.
    draw_dialect::walk(t, eval_text("[image img]"), image);
    EXPECT_EQ(t.text(), "image 4x3 (target)\n");
    stack::top = block;
}

} // namespace
