// The draw backend on Direct2D: one Drawing per drawing (the draw context), on a window's
// render target (the shared device context of the graphics device, drawing into the window's
// swap-chain bitmap) or on an image (a WIC bitmap render target of its own). Every call here
// runs inside a window procedure or a routine: nothing throws, a failing platform call leaves
// the drawing as it is.
#include <windows.h>

#include <d2d1_1.h>
#include <d2d1effects.h>
#include <dwrite.h>
#include <wincodec.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "gui-backend/backend.h"
#include "gui-backend/device.h"
#include "gui-backend/draw.h"
#include "gui-backend/text-box.h"
#include "runtime-core/dyn-print.h"

namespace gui::draw {

namespace {

using device::color_f;

// An owned reference to a COM object.
template <class T> class Com {
public:
    // An empty holder: reset() and the destructor do nothing while the pointer is null.
    Com() = default;
    // Copying shares the object: each holder then owns one reference and releases only its own.
    Com(const Com& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    // The incoming object gains its reference before the old one is released, so assigning a
    // holder to itself, or to a holder of the same object, never drops the last reference in
    // between.
    Com& operator=(const Com& o) {
        if (o.p_) o.p_->AddRef();
        reset();
        p_ = o.p_;
        return *this;
    }
    ~Com() { reset(); }
    // Takes another reference to an object held elsewhere.
    static Com share(T* p) {
        // Unlike out(), this adds a reference, so the caller's own reference stays the caller's to
        // release.
        Com c;
        c.p_ = p;
        if (p) p->AddRef();
        return c;
    }
    // Releases at most once: the pointer is nulled, so a second reset() or the destructor does
    // nothing more.
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // For creation calls that write a new reference: the old one is released first, and the
    // pointer written there is then owned by the holder with no further AddRef.
    T** out() {
        reset();
        return &p_;
    }
    // get() and -> lend the pointer; no reference passes to the caller.
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Prints a diagnostic through the runtime's print call, passing the text with its length in bytes.
void say(const char* text) {
    dyn_print::call_print(text, static_cast<int32_t>(std::strlen(text)), 1);
}

D2D1_POINT_2F pf(Point p) {
    return {p.x, p.y};
}

// The six fields go over in order: m11, m12, m21, m22, then the translation dx, dy as Direct2D's
// _31 and _32. from_d2d below is the exact reverse, so a round trip loses nothing.
D2D1_MATRIX_3X2_F to_d2d(const matrix::Matrix& m) {
    return {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
}

matrix::Matrix from_d2d(const D2D1_MATRIX_3X2_F& m) {
    return {m._11, m._12, m._21, m._22, m._31, m._32};
}

// The reset value for the drawing transform and for brush transforms, and the start value of each
// saved transform.
const D2D1_MATRIX_3X2_F kIdentity{1, 0, 0, 1, 0, 0};
// A text longer than this (UTF-16 units) is drawn line by line in pieces of this length, and
// at most kTextBudget units of it are laid out.
constexpr size_t kLongText = 16384;
// 1 << 20 is 1,048,576 UTF-16 units, counted over all lines and pieces of one long text.
constexpr size_t kTextBudget = size_t{1} << 20;
// The scale effect's factor property (D2D1_SCALE_PROP_SCALE), which the headers lack.
constexpr UINT32 kScaleProperty = 0;

// Orders the two corners, so either pair of opposite corners gives the same rectangle: (5, 8) and
// (1, 2) give left 1, top 2, right 5, bottom 8.
D2D1_RECT_F rect_of(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Premultiplied copies of image pixels (the layout of B8G8R8A8 with premultiplied alpha).
std::vector<uint32_t> premultiplied(const uint32_t* words, size_t count) {
    // One output word per input pixel, in the same order.
    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = words[i], a = w >> 24;
        // An opaque pixel is already premultiplied, so it is copied as it is.
        if (a == 255) {
            out[i] = w;
            continue;
        }
        // Each channel is scaled by alpha with rounding: channel 255 at alpha 128 gives (32640 +
        // 127) / 255 = 128, and alpha 0 makes every channel 0.
        const auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
        out[i] = a << 24 | mul((w >> 16) & 0xFF) << 16 | mul((w >> 8) & 0xFF) << 8 | mul(w & 0xFF);
    }
    return out;
}

// Undoes premultiplied(): alpha stays, and each colour channel is divided by it with rounding and
// capped at 255. A fully transparent pixel becomes 0 whatever its channels held.
uint32_t straight(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    // Example: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128. Small values do not survive
    // a round trip: 1 at alpha 128 premultiplies to 1 and comes back as 2, so end() writes back
    // only pixels the drawing changed.
    const auto div = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return a << 24 | div((p >> 16) & 0xFF) << 16 | div((p >> 8) & 0xFF) << 8 | div(p & 0xFF);
}

// The WIC factory is made once per process, on the first image drawing. A failure is remembered
// through `tried`, so later calls answer null without trying again.
IWICImagingFactory* wic_factory() {
    static IWICImagingFactory* factory = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // COM is initialised on the calling thread, which CoCreateInstance needs. Its result is
        // not examined: only the outcome of the creation decides.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
            factory = nullptr;
    }
    return factory;
}

// The open window drawings: one at a time holds the shared device context.
std::unordered_map<HWND, Drawing*> open_windows;

// Pen or fill: the brush plus what the drawing needs to know about it. `solid` marks a brush that
// set_solid may re-colour in place. `color` keeps the last solid colour, which pop_state and the
// text colour read back.
struct Paint {
    Com<ID2D1Brush> brush;
    int kind = 0;       // 0 off, 1 solid, 2 placed gradient, 3 fitted gradient, 4 bitmap
    bool solid = false; // the brush is a solid-colour brush
    bool radial = false;
    Color color = 0;
};

// What push-state saves and pop-state puts back.
struct Style {
    // Copying a Style shares its brushes, because Com copies add references rather than
    // duplicating objects. A change made in place on a brush therefore also shows in a saved copy,
    // which is why pop_state puts colours and transforms back.
    Paint pen, fill;
    // Example: a solid pen set to width 0 has kind 0 while `parked` holds 1; setting a nonzero
    // width again makes its kind 1.
    int parked = 1; // the pen's kind while the line width is 0
    // Null stands for Direct2D's default line style (see make_stroke); the draw calls pass it as
    // it is.
    Com<ID2D1StrokeStyle> stroke;
    Com<IDWriteTextFormat> format;
    Color text_color = 0;
    bool text_fixed = false; // by the font's colour
    Join join = Join::miter;
    Cap cap = Cap::flat;
    std::vector<float> dashes;
    float width = 1;
    std::vector<Shadow> shadows; // active while not empty
};

// One push_state entry. The block holds Direct2D's own drawing state, such as the transform and
// antialias modes. Brush transforms are saved apart, because they live on the shared brush
// objects. `layers` is the clip depth to pop back to.
struct Saved {
    Style style;
    Com<ID2D1DrawingStateBlock> block;
    D2D1_MATRIX_3X2_F pen_transform = kIdentity, fill_transform = kIdentity;
    size_t layers = 0;
};

// A pushed clip: an axis-aligned one, or a layer (with the shape path as its mask).
struct Layer {
    // Aligned clips pair PushAxisAlignedClip with PopAxisAlignedClip; the others pair PushLayer
    // with PopLayer.
    bool aligned;
    bool shape; // masked by a shape path (else bounded by the rectangle)
    D2D1_RECT_F rect;
    Com<ID2D1Geometry> mask;
    Com<ID2D1Layer> layer;
    // The drawing transform when the clip was pushed, so target_so_far can push the clip again in
    // the same place.
    D2D1_MATRIX_3X2_F transform;
};

// A pattern being recorded: the target it replaces, and how deep the states and layers were.
struct PatternFrame {
    // The target drawing went to before the pattern; pattern_end makes it current again.
    ID2D1RenderTarget* previous;
    // Null when the pattern's target could not be made: drawing then goes on to the previous
    // target, and pattern_end makes no brush.
    Com<ID2D1BitmapRenderTarget> target;
    // The size of layers_ at pattern_begin; clips pushed inside the pattern are popped down to it
    // before its target ends.
    size_t layers;
    Point size, start, end;
};

// A Direct2D drawing, opened by open_image or open_window, drawn through the Drawing calls, and
// finished by end(), which the destructor also calls.
class Direct2D final : public Drawing {
public:
    // Ends the frame when the caller has not, so a BeginDraw never stays open.
    ~Direct2D() override { end(nullptr); }

    // --- Opening ---------------------------------------------------------------------------

    bool open_image(const uint32_t* pixels, int32_t width, int32_t height) {
        // warm_up() may still be making the Direct2D objects on its own thread, so settle() waits
        // for it before the factory is read.
        device::settle();
        IWICImagingFactory* wic = wic_factory();
        // Width and height must be positive. A missing factory also answers false, and the public
        // open_image reports that.
        if (!device::state.d2d || !wic || width <= 0 || height <= 0) return false;
        width_ = width;
        height_ = height;
        // Kept premultiplied in input_: the WIC bitmap is made from these words, the first frame
        // is drawn from them, and end() compares the finished pixels with them.
        input_ = premultiplied(pixels, static_cast<size_t>(width) * height);
        // Four bytes per pixel with packed rows: a 100-pixel row is 400 bytes, and the whole
        // buffer is stride × height.
        const UINT stride = static_cast<UINT>(width) * 4;
        if (FAILED(wic->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height),
                                               GUID_WICPixelFormat32bppPBGRA, stride,
                                               stride * static_cast<UINT>(height),
                                               reinterpret_cast<BYTE*>(input_.data()), wic_.out())))
            return false;
        // All fields are zero, so the WIC target takes its defaults.
        D2D1_RENDER_TARGET_PROPERTIES props{};
        if (FAILED(device::state.d2d->CreateWicBitmapRenderTarget(wic_.get(), &props,
                                                                  image_rt_.out())))
            return false;
        // rt_ and main_ both start on the image's target; rt_ moves to a pattern's target while
        // one is being recorded.
        rt_ = main_ = image_rt_.get();
        // The device-context interface may be missing. dc_ then stays null, and shadows and
        // perspective images take their plain paths.
        rt_->QueryInterface(__uuidof(ID2D1DeviceContext), reinterpret_cast<void**>(dc_.out()));
        // An image has no window record, so it gets one of its own for the text-box module's brush
        // cache, reached through record(); end() releases the record's brushes.
        own_record_ = std::make_unique<device::Target>();
        own_record_->dc = dc_.get();
        record_ = own_record_.get();
        // Grayscale text antialiasing, the same as for a layered window.
        rt_->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
        // From here a frame is open: BeginDraw, the clip to the image's bounds, the identity
        // transform and a black pen.
        begin_frame();
        // Not every platform starts a WIC target from its bitmap's pixels: they are drawn in.
        Com<ID2D1Bitmap> start;
        // At 96 DPI one bitmap pixel is one device-independent unit, matching the image's size.
        const D2D1_BITMAP_PROPERTIES props1{
            {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96, 96};
        if (FAILED(rt_->CreateBitmap({static_cast<UINT32>(width), static_cast<UINT32>(height)},
                                     input_.data(), stride, &props1, start.out())))
            return false;
        // Cleared to transparent first, then the pixels are drawn with nearest-neighbour sampling,
        // so each lands on its own pixel.
        rt_->Clear(D2D1_COLOR_F{0, 0, 0, 0});
        rt_->DrawBitmap(start.get(), nullptr, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR,
                        nullptr);
        return true;
    }

    bool open_window(HWND hwnd, bool layered) {
        // render_target makes the window's record, and the device, when needed. Null means there
        // is no device or the swap chain cannot be made.
        record_ = device::render_target(hwnd);
        if (!record_ || !record_->bitmap || !device::state.context) return false;
        hwnd_ = hwnd;
        layered_ = layered;
        // The shared device context gains a reference for this drawing; end() detaches the target
        // and drops that reference.
        dc_ = Com<ID2D1DeviceContext>::share(device::state.context);
        rt_ = main_ = dc_.get();
        // The shared context draws into this window's target bitmap until end() calls
        // SetTarget(nullptr).
        dc_->SetTarget(record_->bitmap);
        // GetDpiForWindow answers 0 for a handle that is not a window, in which case the backend's
        // DPI is used.
        UINT dpi = GetDpiForWindow(hwnd);
        if (dpi == 0) dpi = static_cast<UINT>(gui::dpi());
        dc_->SetDpi(static_cast<float>(dpi), static_cast<float>(dpi));
        // ClearType for an ordinary window; grayscale for a layered one, whose pixels are composed
        // with alpha.
        rt_->SetTextAntialiasMode(layered ? D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE
                                          : D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
        // Registered before anything is drawn, so open_window and window_drawing see that the
        // shared context is in use.
        open_windows[hwnd] = this;
        begin_frame();
        // The paint of a band of the window draws into the band alone: the rest of the
        // target bitmap keeps the frame drawn before.
        if (const backend::Win* w = backend::win_of(hwnd); w && w->banded) {
            // The band is in pixels and drawing coordinates are in device-independent units. At
            // 144 DPI the unit is 2/3, so a band from 150 to 300 clips from 100 to 200.
            const float unit = 96.0f / static_cast<float>(dpi);
            rt_->PushAxisAlignedClip({w->band.left * unit, w->band.top * unit, w->band.right * unit,
                                      w->band.bottom * unit},
                                     D2D1_ANTIALIAS_MODE_ALIASED);
            // end() pops this clip before EndDraw.
            banded_ = true;
        }
        return true;
    }

    // --- Drawing ----------------------------------------------------------------------------

    void end(uint32_t* pixels) override;

    // Used by text_format when a font has no name or size of its own.
    void default_font(std::u16string_view name, int32_t size) override {
        default_name_ = name;
        default_size_ = size;
    }

    void pen_color(Brush which, Color c) override {
        // The brush is made or re-coloured even while the pen is parked at width 0, so it is ready
        // once a width returns.
        Paint& p = paint(which);
        set_solid(p, c);
        if (which == Brush::pen && s_.width == 0)
            s_.parked = 1;
        else
            p.kind = 1;
        // Text follows the pen's colour unless font() fixed the text colour.
        if (which == Brush::pen && !s_.text_fixed) s_.text_color = c;
    }

    void pen_off(Brush which) override {
        // A parked pen stays off: `parked` records 0, so a later width keeps it off.
        if (which == Brush::pen && s_.width == 0)
            s_.parked = 0;
        else
            paint(which).kind = 0;
    }

    void gradient(Brush which, const Gradient& g) override {
        // One Direct2D stop per gradient stop, with offset and colour as given.
        std::vector<D2D1_GRADIENT_STOP> stops;
        for (const Stop& s : g.stops) stops.push_back({s.offset, color_f(s.color)});
        // Repeat wraps, reflect mirrors, and any other spread clamps to the end colours.
        const D2D1_EXTEND_MODE extend = g.spread == Spread::repeat    ? D2D1_EXTEND_MODE_WRAP
                                        : g.spread == Spread::reflect ? D2D1_EXTEND_MODE_MIRROR
                                                                      : D2D1_EXTEND_MODE_CLAMP;
        Com<ID2D1GradientStopCollection> collection;
        // Any failure from here on leaves the pen or fill as it was.
        if (FAILED(rt_->CreateGradientStopCollection(stops.data(),
                                                     static_cast<UINT32>(stops.size()),
                                                     D2D1_GAMMA_2_2, extend, collection.out())))
            return;
        // The gradient's own transform goes into the brush, where transform() and Fit change it
        // later.
        const D2D1_BRUSH_PROPERTIES props{1.0f, to_d2d(g.transform)};
        Paint p;
        if (g.radial) {
            Com<ID2D1RadialGradientBrush> b;
            const D2D1_RADIAL_GRADIENT_BRUSH_PROPERTIES rp{pf(g.centre), pf(g.origin_offset), g.rx,
                                                           g.ry};
            if (FAILED(rt_->CreateRadialGradientBrush(&rp, &props, collection.get(), b.out())))
                return;
            // Shared into the Paint; b releases its own reference when it leaves scope, leaving
            // the Paint as owner.
            p.brush = Com<ID2D1Brush>::share(b.get());
        } else {
            Com<ID2D1LinearGradientBrush> b;
            const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES lp{pf(g.start), pf(g.end)};
            if (FAILED(rt_->CreateLinearGradientBrush(&lp, &props, collection.get(), b.out())))
                return;
            p.brush = Com<ID2D1Brush>::share(b.get());
        }
        p.radial = g.radial;
        // A placed gradient (2) keeps its given geometry; any other becomes fitted (3) and is
        // refitted to each shape's bounds by Fit.
        set_paint(which, p, g.placed ? 2 : 3);
    }

    bool bitmap_pen(Brush which, const Pixels& image, Point start, Point end, Tile tile) override {
        // The source rectangle, inside the image.
        const auto clampi = [](float v, int32_t hi) {
            return static_cast<int32_t>(std::clamp(v, 0.0f, static_cast<float>(hi)));
        };
        // Example: start (-5, 2) and end (300, 10) on a 200 × 20 image give columns 0 to 200 and
        // rows 2 to 10, a 200 × 8 bitmap. An empty or reversed range answers false.
        const int32_t x0 = clampi(start.x, image.width), y0 = clampi(start.y, image.height);
        const int32_t x1 = clampi(end.x, image.width), y1 = clampi(end.y, image.height);
        if (x1 <= x0 || y1 <= y0) return false;
        std::vector<uint32_t> part;
        part.reserve(static_cast<size_t>(x1 - x0) * (y1 - y0));
        // Copies, for each row from y0 up to y1, the columns from x0 up to x1 into a packed buffer
        // of the part's width.
        for (int32_t y = y0; y < y1; ++y)
            part.insert(part.end(), image.words + static_cast<size_t>(y) * image.width + x0,
                        image.words + static_cast<size_t>(y) * image.width + x1);
        Com<ID2D1Bitmap> bitmap = make_bitmap(part.data(), x1 - x0, y1 - y0);
        // False when the bitmap or the brush cannot be made; the pen or fill then stays as it was.
        return bitmap && brush_of_bitmap(which, bitmap.get(), tile);
    }

    void pattern_begin(Point size, Point start, Point end) override {
        // The frame is pushed even when its target cannot be made, so pattern_end always has one
        // to pop. The current clip depth is kept so that clips made inside the pattern can be
        // popped.
        PatternFrame f{rt_, {}, layers_.size(), size, start, end};
        // The tile runs from start to end, cut at size, and is at least 1 unit each way: size 100
        // × 100, start (10, 10) and end (200, 50) make a 90 × 40 tile.
        const D2D1_SIZE_F tile{std::max(1.0f, std::min(end.x, size.x) - start.x),
                               std::max(1.0f, std::min(end.y, size.y) - start.y)};
        const bool made = SUCCEEDED(rt_->CreateCompatibleRenderTarget(
            &tile, nullptr, nullptr, D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE, f.target.out()));
        if (made) {
            rt_ = f.target.get();
            rt_->BeginDraw();
            // Shifted by -start, so the pattern's point `start` lands on the tile's origin.
            rt_->SetTransform(D2D1_MATRIX_3X2_F{1, 0, 0, 1, -start.x, -start.y});
        }
        patterns_.push_back(f);
        // Called after rt_ has switched, so the saved drawing state is the pattern target's, and
        // pattern_end restores it on that same target.
        push_state();
    }

    void pattern_end(Brush which, Tile tile, bool apply) override {
        if (patterns_.empty()) return;
        // The state is popped, and the clips made inside the pattern are popped, while rt_ is
        // still the pattern's target, where they were pushed.
        pop_state();
        PatternFrame f = patterns_.back();
        patterns_.pop_back();
        pop_layers(f.layers);
        if (!f.target) return;
        // EndDraw finishes the tile's bitmap. A failure, or apply being false as in end(), gives
        // no brush.
        const bool drawn = SUCCEEDED(rt_->EndDraw());
        rt_ = f.previous;
        Com<ID2D1Bitmap> bitmap;
        if (drawn && apply && SUCCEEDED(f.target->GetBitmap(bitmap.out())))
            brush_of_bitmap(which, bitmap.get(), tile);
    }

    // Width 0 parks the pen: its kind moves into `parked` and the pen draws nothing, and leaving 0
    // brings the kind back. Example: a solid pen (kind 1) set to width 0 gets parked 1 and kind 0;
    // width 3 then restores kind 1.
    void line_width(float width) override {
        if (width == s_.width) return;
        if (width == 0) {
            s_.parked = s_.pen.kind;
            s_.pen.kind = 0;
        } else if (s_.width == 0) {
            s_.pen.kind = s_.parked;
        }
        s_.width = width;
    }

    void line_join(Join join) override {
        // Join, cap and dashes are all fixed inside a stroke style object, so each change makes
        // that object again.
        s_.join = join;
        make_stroke();
    }
    void line_cap(Cap cap) override {
        s_.cap = cap;
        make_stroke();
    }
    void line_pattern(std::span<const float> dashes) override {
        s_.dashes.assign(dashes.begin(), dashes.end());
        // Negative dash lengths become 0.
        for (float& d : s_.dashes) d = std::max(d, 0.0f);
        make_stroke();
    }

    void anti_alias(bool on) override {
        // Per-primitive antialiasing or aliased edges. The mode belongs to the drawing state that
        // push_state saves.
        rt_->SetAntialiasMode(on ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE : D2D1_ANTIALIAS_MODE_ALIASED);
    }

    // A kept format is written straight into the holder. A new one comes from device::text_format
    // as a new reference, or null without DirectWrite, in which case text() tries the default
    // font.
    void font(const FontSpec& font, TextFormat* kept, std::optional<Color> color) override {
        if (kept) {
            s_.format.reset();
            *s_.format.out() = device::native(kept);
        } else {
            s_.format.reset();
            *s_.format.out() = device::text_format(font, default_name_, default_size_);
        }
        // When a colour is given, the text colour stays fixed against later pen colours; otherwise
        // it takes the pen's current colour.
        s_.text_fixed = color.has_value();
        s_.text_color = color ? *color : s_.pen.color;
    }

    void shadow_off() override { s_.shadows.clear(); }
    // Shadows are drawn only by box and ellipse, through with_shadows.
    void shadow_add(const Shadow& shadow) override { s_.shadows.push_back(shadow); }

    void line(Point a, Point b) override {
        // Nothing is drawn when the pen is off or has no brush.
        if (!on(s_.pen)) return;
        // A fitted pen gradient spans the line's bounding box; a horizontal line gives a box of
        // height 0.
        Fit fit(s_.pen, rect_of(a, b));
        rt_->DrawLine(pf(a), pf(b), s_.pen.brush.get(), s_.width, s_.stroke.get());
    }

    void lines(std::span<const Point> points, bool closed) override {
        // An empty list draws nothing; a single point makes a figure with no segments.
        if (points.empty()) return;
        Com<ID2D1PathGeometry> path;
        Com<ID2D1GeometrySink> sink;
        if (!open_path(path, sink)) return;
        // The figure is marked filled only while the fill is on, matching draw_geometry's `filled`
        // flag.
        const bool filled = s_.fill.kind != 0;
        sink->BeginFigure(pf(points[0]),
                          filled ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
        for (size_t i = 1; i < points.size(); ++i) sink->AddLine(pf(points[i]));
        sink->EndFigure(closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
        if (FAILED(sink->Close())) return;
        // Fitted gradients are refitted to the path's widened bounds.
        draw_geometry(path.get(), filled, true);
    }

    void box(Point a, Point b, float radius) override {
        // Corners are ordered by rect_of. A negative radius counts by its size, and 0 makes a
        // plain rectangle.
        const D2D1_RECT_F r = rect_of(a, b);
        radius = std::fabs(radius);
        // Drawn on t, which is the current target or, with shadows, the shadow bitmap's target.
        // The fill comes before the pen, so the pen lies over the fill's edge.
        with_shadows(r, [&](ID2D1RenderTarget* t) {
            const D2D1_ROUNDED_RECT rr{r, radius, radius};
            if (on(s_.fill)) {
                Fit fit(s_.fill, r);
                if (radius > 0)
                    t->FillRoundedRectangle(rr, s_.fill.brush.get());
                else
                    t->FillRectangle(r, s_.fill.brush.get());
            }
            if (on(s_.pen)) {
                Fit fit(s_.pen, r);
                if (radius > 0)
                    t->DrawRoundedRectangle(rr, s_.pen.brush.get(), s_.width, s_.stroke.get());
                else
                    t->DrawRectangle(r, s_.pen.brush.get(), s_.width, s_.stroke.get());
            }
        });
    }

    void ellipse(Point centre, float rx, float ry) override {
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        // The bounding rectangle, the centre ± the radii, serves shadows and fitted gradients.
        const D2D1_RECT_F r{centre.x - rx, centre.y - ry, centre.x + rx, centre.y + ry};
        with_shadows(r, [&](ID2D1RenderTarget* t) {
            const D2D1_ELLIPSE e{pf(centre), rx, ry};
            if (on(s_.fill)) {
                Fit fit(s_.fill, r);
                t->FillEllipse(e, s_.fill.brush.get());
            }
            if (on(s_.pen)) {
                Fit fit(s_.pen, r);
                t->DrawEllipse(e, s_.pen.brush.get(), s_.width, s_.stroke.get());
            }
        });
    }

    void arc(Point centre, Point radii, float begin, float sweep, bool closed) override {
        // arc_figure gives the end points and the direction and size flags; a full sweep draws the
        // whole ellipse instead.
        const ArcFigure f = arc_figure(centre, radii, begin, sweep);
        if (f.full) {
            ellipse(centre, radii.x, radii.y);
            return;
        }
        Com<ID2D1PathGeometry> path;
        Com<ID2D1GeometrySink> sink;
        if (!open_path(path, sink)) return;
        // Closed, the arc is a pie: from the centre to the arc's start, along the arc, and back to
        // the centre. Open, it is the arc alone, hollow.
        if (closed) {
            sink->BeginFigure(pf(centre), D2D1_FIGURE_BEGIN_FILLED);
            sink->AddLine(pf(f.start));
        } else {
            sink->BeginFigure(pf(f.start), D2D1_FIGURE_BEGIN_HOLLOW);
        }
        sink->AddArc(
            {pf(f.end),
             {std::fabs(radii.x), std::fabs(radii.y)},
             0,
             f.clockwise ? D2D1_SWEEP_DIRECTION_CLOCKWISE : D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE,
             f.large ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL});
        sink->EndFigure(closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
        if (FAILED(sink->Close())) return;
        // Fitted gradients are not refitted for arcs: they draw with the brush's own geometry.
        draw_geometry(path.get(), closed, false);
    }

    void curve(Point p0, Point c1, Point c2, Point p3) override {
        Com<ID2D1PathGeometry> path;
        Com<ID2D1GeometrySink> sink;
        if (!open_path(path, sink)) return;
        // Hollow and open: a curve is only stroked, never filled.
        sink->BeginFigure(pf(p0), D2D1_FIGURE_BEGIN_HOLLOW);
        sink->AddBezier({pf(c1), pf(c2), pf(p3)});
        sink->EndFigure(D2D1_FIGURE_END_OPEN);
        if (FAILED(sink->Close())) return;
        draw_geometry(path.get(), false, true);
    }

    bool image(const Pixels& image, std::span<const Point> points, const Crop* crop) override;

    void text(Point at, std::u16string_view text) override {
        if (!device::state.dwrite) return;
        // With no font set, the default one is made here and kept in the style for later texts.
        if (!s_.format)
            *s_.format.out() = device::text_format(FontSpec{}, default_name_, default_size_);
        if (!s_.format) return;
        // Up to kLongText units are laid out in one go.
        if (text.size() <= kLongText) {
            draw_text(text, at);
            return;
        }
        // A long text goes line by line, each line in pieces, and only what can be seen: one
        // layout of it all takes very long, and a run of glyphs beyond 65535 is more than some
        // platforms can draw.
        const D2D1_RECT_F seen = visible();
        // One line's height comes from a layout of "I" in the current font, and each line steps
        // down by it; if that fails the step is 1.
        float height = 0;
        if (Com<IDWriteTextLayout> one = layout_of(u"I"); one) {
            DWRITE_TEXT_METRICS m{};
            if (SUCCEEDED(one->GetMetrics(&m))) height = m.height;
        }
        if (!(height > 0)) height = 1;
        size_t budget = kTextBudget;
        float y = at.y;
        // `pos <= size` lets a text ending in a newline give one more, empty, line. The loop ends
        // past the visible bottom or once the budget is spent.
        for (size_t pos = 0; pos <= text.size() && y <= seen.bottom && budget > 0;) {
            size_t end = text.find(u'\n', pos);
            const bool last = end == std::u16string_view::npos;
            if (last) end = text.size();
            std::u16string_view line = text.substr(pos, end - pos);
            // CR LF line endings lose their CR.
            if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
            // Lines above the visible top are not drawn but still move y down.
            if (y + height >= seen.top) {
                float x = at.x;
                for (size_t p = 0; p < line.size() && x <= seen.right && budget > 0;) {
                    // Each piece is drawn after the previous piece's width. Pieces that start
                    // right of the visible area are not drawn.
                    size_t n = std::min(kLongText, line.size() - p);
                    if (n < line.size() - p && line[p + n - 1] >= 0xD800 &&
                        line[p + n - 1] < 0xDC00)
                        --n; // a surrogate pair stays whole
                    // The budget counts down by each piece and never goes below 0.
                    budget -= std::min(budget, n);
                    // draw_text skips a piece that ends left of the visible area but still answers
                    // its width, so x keeps advancing.
                    x += draw_text(line.substr(p, n), {x, y}, seen.left);
                    p += n;
                }
            }
            y += height;
            if (last) break;
            pos = end + 1;
        }
    }

    void clear(std::optional<Color> color) override {
        // No colour clears to transparent black.
        rt_->Clear(color ? color_f(*color) : D2D1_COLOR_F{0, 0, 0, 0});
    }

    // --- The shape path -----------------------------------------------------------------------

    void shape_begin(bool clip) override {
        // Starts a new shape path with no figure open and the current point at the origin. When
        // the path cannot be made, the sink is null and every shape call up to shape_end does
        // nothing.
        shape_clip_ = clip;
        shape_figure_ = false;
        shape_current_ = {0, 0};
        if (!open_path(shape_path_, shape_sink_)) shape_sink_.reset();
    }
    void shape_move(Point p) override {
        if (!shape_sink_) return;
        // A move ends the open figure, open, and starts a filled one at p.
        if (shape_figure_) shape_sink_->EndFigure(D2D1_FIGURE_END_OPEN);
        shape_sink_->BeginFigure(pf(p), D2D1_FIGURE_BEGIN_FILLED);
        shape_figure_ = true;
        shape_current_ = p;
    }
    void shape_line(Point p) override {
        // figure() opens a figure at the current point when none is open, so a line with no move
        // before it starts at (0, 0) or where the last figure ended.
        if (!figure()) return;
        shape_sink_->AddLine(pf(p));
        shape_current_ = p;
    }
    void shape_arc(Point end, float rx, float ry, float angle, bool sweep, bool large) override {
        if (!figure()) return;
        // angle is the ellipse's rotation in degrees; sweep chooses clockwise.
        shape_sink_->AddArc(
            {pf(end),
             {std::fabs(rx), std::fabs(ry)},
             angle,
             sweep ? D2D1_SWEEP_DIRECTION_CLOCKWISE : D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE,
             large ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL});
        shape_current_ = end;
    }
    void shape_curve(Point c1, Point c2, Point end) override {
        if (!figure()) return;
        shape_sink_->AddBezier({pf(c1), pf(c2), pf(end)});
        shape_current_ = end;
    }
    void shape_qcurve(Point c, Point end) override {
        if (!figure()) return;
        shape_sink_->AddQuadraticBezier({pf(c), pf(end)});
        shape_current_ = end;
    }
    void shape_close() override {
        // Without an open figure nothing happens; the next segment starts a new figure from the
        // current point.
        if (!shape_sink_ || !shape_figure_) return;
        shape_sink_->EndFigure(D2D1_FIGURE_END_CLOSED);
        shape_figure_ = false;
    }
    void shape_end() override {
        if (!shape_sink_) return;
        // A last figure still open is ended open.
        if (shape_figure_) shape_sink_->EndFigure(D2D1_FIGURE_END_OPEN);
        shape_figure_ = false;
        const bool closed = SUCCEEDED(shape_sink_->Close());
        shape_sink_.reset();
        // The path is taken out of the member first, so the next shape_begin starts clean whatever
        // happens below.
        Com<ID2D1PathGeometry> path = shape_path_;
        shape_path_.reset();
        // A path the sink refused neither draws nor clips.
        if (!closed) return;
        // As a clip, the path masks a layer until pop_state or end() pops it; otherwise it is
        // filled and stroked, with fitted gradients refitted.
        if (shape_clip_)
            push_layer({}, path.get());
        else
            draw_geometry(path.get(), true, true);
    }

    // --- Transforms, clips and states --------------------------------------------------------

    void transform(Space space, const matrix::Matrix& m) override {
        D2D1_MATRIX_3X2_F current;
        // For the drawing space, matrix::multiply combines the current transform with m.
        if (space == Space::drawing) {
            rt_->GetTransform(&current);
            rt_->SetTransform(to_d2d(matrix::multiply(from_d2d(current), m, true)));
            return;
        }
        // Pen or fill space moves the brush, and only gradient and bitmap brushes (kind above 1):
        // a solid brush has no geometry to move, and an off paint is left alone.
        Paint& p = space == Space::pen ? s_.pen : s_.fill;
        if (p.kind <= 1 || !p.brush) return;
        p.brush->GetTransform(&current);
        p.brush->SetTransform(to_d2d(matrix::multiply(from_d2d(current), m, true)));
    }

    void reset_matrix(Space space) override {
        if (space == Space::drawing) {
            rt_->SetTransform(kIdentity);
            return;
        }
        Paint& p = space == Space::pen ? s_.pen : s_.fill;
        // Same rule as transform(): only gradient and bitmap brushes are reset.
        if (p.kind > 1 && p.brush) p.brush->SetTransform(kIdentity);
    }

    void invert_matrix(Space space) override {
        D2D1_MATRIX_3X2_F current;
        bool ok = false;
        // The inverse that matrix::invert gives replaces the current transform.
        if (space == Space::drawing) {
            rt_->GetTransform(&current);
            rt_->SetTransform(to_d2d(matrix::invert(from_d2d(current), ok)));
            return;
        }
        Paint& p = space == Space::pen ? s_.pen : s_.fill;
        if (p.kind <= 1 || !p.brush) return;
        p.brush->GetTransform(&current);
        p.brush->SetTransform(to_d2d(matrix::invert(from_d2d(current), ok)));
    }

    // A rectangle clip, popped with the state that was current when it was pushed, or at end().
    void clip_rect(Point a, Point b) override { push_layer(rect_of(a, b), nullptr); }

    void push_state() override {
        Saved saved;
        // The block records Direct2D's own drawing state. When it cannot be made a message is
        // printed, and pop_state restores only the style.
        if (FAILED(
                device::state.d2d->CreateDrawingStateBlock(nullptr, nullptr, saved.block.out()))) {
            say("OS-draw-state-push failed");
            saved.block.reset();
        } else {
            rt_->SaveDrawingState(saved.block.get());
        }
        // The style copy shares its brushes, so their transforms are saved next, apart from it.
        saved.style = s_;
        if (s_.pen.brush) s_.pen.brush->GetTransform(&saved.pen_transform);
        if (s_.fill.brush) s_.fill.brush->GetTransform(&saved.fill_transform);
        // Clips pushed after this point are popped by the matching pop_state.
        saved.layers = layers_.size();
        saved_.push_back(std::move(saved));
    }

    void pop_state() override {
        // A pop with no matching push does nothing.
        if (saved_.empty()) return;
        Saved saved = std::move(saved_.back());
        saved_.pop_back();
        // Clips pushed since the matching push_state are popped before the drawing state comes
        // back.
        pop_layers(saved.layers);
        if (saved.block) rt_->RestoreDrawingState(saved.block.get());
        s_ = saved.style;
        // A solid brush may have been re-coloured in place, a brush moved, meanwhile.
        if (s_.pen.brush) {
            s_.pen.brush->SetTransform(saved.pen_transform);
            // set_solid re-colours a solid brush in place, which changes it in every copy that
            // shares it, so the saved colour is put back here.
            if (s_.pen.solid) solid(s_.pen)->SetColor(color_f(s_.pen.color));
        }
        if (s_.fill.brush) {
            s_.fill.brush->SetTransform(saved.fill_transform);
            if (s_.fill.solid) solid(s_.fill)->SetColor(color_f(s_.fill.color));
        }
    }

    // --- For the text-box module --------------------------------------------------------------

    device::Target* record() override { return target(); }

    // The brush for the text colour, or with `system` for the window-text colour that GetSysColor
    // gives.
    TextBrush* text_brush(bool system) override {
        if (!system) return device::to_handle<TextBrush>(brush_of(s_.text_color));
        return device::to_handle<TextBrush>(brush_of(rgb(GetSysColor(COLOR_WINDOWTEXT))));
    }

    void text_layout(TextLayout* layout, Point at, std::optional<Color> color) override {
        // Without a brush the layout is not drawn.
        if (ID2D1Brush* brush = brush_of(color.value_or(s_.text_color)))
            rt_->DrawTextLayout(pf(at), device::native(layout), brush,
                                D2D1_DRAW_TEXT_OPTIONS_ENABLE_COLOR_FONT);
    }

private:
    // --- State ------------------------------------------------------------------------------
    ID2D1RenderTarget* rt_ = nullptr;   // drawn on: the window's or image's target, or a pattern's
    // Compared with rt_ to tell whether a pattern is being recorded, for shadows and perspective
    // images.
    ID2D1RenderTarget* main_ = nullptr; // the window's or image's target
    // Set for an image drawing only; begin_frame, target_so_far and end() use it to tell an image
    // from a window.
    Com<ID2D1RenderTarget> image_rt_;
    Com<ID2D1DeviceContext> dc_; // of the window or image target (effects, perspective)
    // The WIC bitmap an image is drawn into; end() reads its pixels back.
    Com<IWICBitmap> wic_;
    std::vector<uint32_t> input_; // the image's pixels as they came in, premultiplied
    // The image's size, used by the bounds clip and the read-back.
    int32_t width_ = 0, height_ = 0;
    device::Target* record_ = nullptr; // an image's own, or the window's when it was opened
    // Owns record_ for an image; null for a window.
    std::unique_ptr<device::Target> own_record_;
    // Set for a window only, which makes target() look the record up afresh.
    HWND hwnd_ = nullptr;
    // The record drawn on. A window's is read again at each use: a paint held open runs user
    // code (the face's `drawing` event), which may destroy the window and with it its record,
    // or turn the face transparent, which makes its record anew.
    device::Target* target() const { return hwnd_ ? device::find_target(hwnd_) : record_; }
    // end() does not present a layered window: its frame is read back by layered_surface and shown
    // by the window's own painting.
    bool layered_ = false;
    bool banded_ = false; // a window's drawing clipped to the band being painted
    // Set by the first end(), so the destructor's later call does nothing.
    bool ended_ = false;
    std::u16string default_name_ = u"Segoe UI";
    // In points; text_format takes 0 or below as this default.
    int32_t default_size_ = 9;

    Style s_;
    // Each entry holds one reference until end().
    std::vector<Com<ID2D1SolidColorBrush>> extra_brushes_; // text brushes beyond the cache
    // The push_state stack, innermost last.
    std::vector<Saved> saved_;
    // The pushed clips, innermost last; pop_layers pops from the back.
    std::vector<Layer> layers_;
    // The patterns being recorded, innermost last.
    std::vector<PatternFrame> patterns_;

    // The shape path and its open sink between shape_begin and shape_end; null otherwise.
    Com<ID2D1PathGeometry> shape_path_;
    Com<ID2D1GeometrySink> shape_sink_;
    bool shape_clip_ = false, shape_figure_ = false;
    // The last point reached, where figure() starts a figure after a close or when no move came
    // first.
    Point shape_current_{0, 0};

    // --- Helpers ------------------------------------------------------------------------------

    Paint& paint(Brush which) { return which == Brush::pen ? s_.pen : s_.fill; }
    // A paint draws only when it is on and has a brush, so a failed brush creation leaves it
    // drawing nothing.
    static bool on(const Paint& p) { return p.kind != 0 && p.brush; }
    // Only for a paint whose `solid` is true.
    static ID2D1SolidColorBrush* solid(const Paint& p) {
        return static_cast<ID2D1SolidColorBrush*>(p.brush.get());
    }

    void set_solid(Paint& p, Color c) {
        // An existing solid brush is re-coloured rather than replaced, which keeps the very object
        // that saved style copies share.
        if (p.brush && p.solid) {
            solid(p)->SetColor(color_f(c));
        } else {
            Com<ID2D1SolidColorBrush> b;
            const D2D1_COLOR_F f = color_f(c);
            // When creation fails the paint keeps its old brush and colour.
            if (FAILED(rt_->CreateSolidColorBrush(&f, nullptr, b.out()))) return;
            p.brush = Com<ID2D1Brush>::share(b.get());
            p.solid = true;
        }
        p.color = c;
    }

    // A solid brush of a colour for text: the pen's when it is that colour, else one of the
    // record's cache, or one kept with the drawing when the cache is full.
    ID2D1Brush* brush_of(Color c) {
        // The pen's own brush serves when it is solid and already of that colour.
        if (s_.pen.brush && s_.pen.solid && s_.pen.color == c) return s_.pen.brush.get();
        bool kept = true;
        device::Target* t = target();
        // The record's cache, reached through target() because a window's record may have gone
        // meanwhile; an image uses its own record.
        ID2D1SolidColorBrush* b = t && t->dc ? device::brush(*t, c, kept) : nullptr;
        if (b && kept) return b;
        Com<ID2D1SolidColorBrush> own;
        // The full cache made a brush it did not keep: the holder takes over its reference, and
        // extra_brushes_ keeps it alive until end().
        if (b) {
            *own.out() = b;
        } else {
            // Without a record or a cached brush, a brush is made on the current target and kept
            // the same way.
            const D2D1_COLOR_F f = color_f(c);
            if (FAILED(rt_->CreateSolidColorBrush(&f, nullptr, own.out()))) return nullptr;
        }
        extra_brushes_.push_back(own);
        return own.get();
    }

    // A new brush of a kind for the pen or the fill; the pen's is parked while its width is 0.
    void set_paint(Brush which, Paint p, int kind) {
        // The old colour stays with the paint, so the text colour and pop_state still find the
        // last solid colour.
        Paint& to = paint(which);
        p.color = to.color;
        // A pen parked at width 0 takes the new brush but stays off; `parked` records the kind it
        // comes back to.
        if (which == Brush::pen && s_.width == 0) {
            p.kind = 0;
            s_.parked = kind;
        } else {
            p.kind = kind;
        }
        to = p;
    }

    bool brush_of_bitmap(Brush which, ID2D1Bitmap* bitmap, Tile tile) {
        // flip_xy mirrors both ways.
        const bool flip_x = tile == Tile::flip_x || tile == Tile::flip_xy;
        const bool flip_y = tile == Tile::flip_y || tile == Tile::flip_xy;
        // Tile::clamp clamps both axes. Otherwise a flipped axis mirrors and the other wraps, so
        // flip_x mirrors x and wraps y.
        const auto mode = [tile](bool flip) {
            return tile == Tile::clamp ? D2D1_EXTEND_MODE_CLAMP
                   : flip              ? D2D1_EXTEND_MODE_MIRROR
                                       : D2D1_EXTEND_MODE_WRAP;
        };
        const D2D1_BITMAP_BRUSH_PROPERTIES props{mode(flip_x), mode(flip_y),
                                                 D2D1_BITMAP_INTERPOLATION_MODE_LINEAR};
        // Full opacity and the identity transform; transform() may move the brush later.
        const D2D1_BRUSH_PROPERTIES brush_props{1.0f, kIdentity};
        Com<ID2D1BitmapBrush> b;
        if (FAILED(rt_->CreateBitmapBrush(bitmap, &props, &brush_props, b.out()))) return false;
        Paint p;
        p.brush = Com<ID2D1Brush>::share(b.get());
        // Kind 4 is a bitmap brush; a recorded pattern comes here too.
        set_paint(which, p, 4);
        return true;
    }

    // A bitmap of image pixels (straight alpha), or none.
    Com<ID2D1Bitmap> make_bitmap(const uint32_t* words, int32_t width, int32_t height) {
        Com<ID2D1Bitmap> bitmap;
        // The image's straight-alpha words are premultiplied, as the bitmap's format needs.
        const std::vector<uint32_t> data =
            premultiplied(words, static_cast<size_t>(width) * height);
        // At 96 DPI one pixel is one device-independent unit.
        const D2D1_BITMAP_PROPERTIES props{
            {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96, 96};
        if (FAILED(rt_->CreateBitmap({static_cast<UINT32>(width), static_cast<UINT32>(height)},
                                     data.data(), static_cast<UINT32>(width) * 4, &props,
                                     bitmap.out())))
            bitmap.reset();
        return bitmap;
    }

    // The stroke style of the line style; none for the platform's own default (flat caps,
    // miter joins with a limit of 10, solid), which draws the same.
    void make_stroke() {
        // The default line style needs no stroke object: a null stroke is passed to the draw
        // calls.
        if (s_.cap == Cap::flat && s_.join == Join::miter && s_.dashes.empty()) {
            s_.stroke.reset();
            return;
        }
        // One cap for the start, the end and the dashes; a miter limit of 10; dash offset 0.
        const D2D1_STROKE_STYLE_PROPERTIES props{static_cast<D2D1_CAP_STYLE>(s_.cap),
                                                 static_cast<D2D1_CAP_STYLE>(s_.cap),
                                                 static_cast<D2D1_CAP_STYLE>(s_.cap),
                                                 static_cast<D2D1_LINE_JOIN>(s_.join),
                                                 10.0f,
                                                 s_.dashes.empty() ? D2D1_DASH_STYLE_SOLID
                                                                   : D2D1_DASH_STYLE_CUSTOM,
                                                 0.0f};
        // When the style is refused, a solid one with the same caps and join is tried.
        if (FAILED(device::state.d2d->CreateStrokeStyle(
                props, s_.dashes.empty() ? nullptr : s_.dashes.data(),
                static_cast<UINT32>(s_.dashes.size()), s_.stroke.out()))) {
            // Dashes the platform refuses (all of them 0, say) draw solid.
            D2D1_STROKE_STYLE_PROPERTIES plain = props;
            plain.dashStyle = D2D1_DASH_STYLE_SOLID;
            // If this fails too, the stroke stays null and lines draw in the default style.
            device::state.d2d->CreateStrokeStyle(plain, nullptr, 0, s_.stroke.out());
        }
    }

    Com<IDWriteTextLayout> layout_of(std::u16string_view text) {
        Com<IDWriteTextLayout> layout;
        // The layout is unbounded both ways, so the text breaks only at its own line breaks.
        if (FAILED(device::state.dwrite->CreateTextLayout(
                reinterpret_cast<const wchar_t*>(text.data()), static_cast<UINT32>(text.size()),
                s_.format.get(), FLT_MAX, FLT_MAX, layout.out())))
            layout.reset();
        return layout;
    }

    // Draws a text in the current font, unless it ends left of `left`; answers its width.
    float draw_text(std::u16string_view text, Point at, float left = -FLT_MAX) {
        // Without a layout (no font, or a failure) nothing is drawn and the answer is width 0.
        Com<IDWriteTextLayout> layout = layout_of(text);
        if (!layout) return 0;
        DWRITE_TEXT_METRICS m{};
        // The text is measured only when `left` is given; without it the text is drawn and the
        // answer is 0.
        const bool measured = left > -FLT_MAX && SUCCEEDED(layout->GetMetrics(&m));
        // Example: at.x 10, width 30 and left 50: the text ends at 40, left of 50, so it is
        // skipped, and its width 30 is still answered.
        if (!measured || at.x + m.widthIncludingTrailingWhitespace >= left)
            text_layout(device::to_handle<TextLayout>(layout.get()), at, std::nullopt);
        return m.widthIncludingTrailingWhitespace;
    }

    // The part of the user space that the target shows: its bounds taken back through the
    // transform (nothing when that has no inverse).
    D2D1_RECT_F visible() {
        // The target's size in device-independent units.
        const D2D1_SIZE_F size = rt_->GetSize();
        D2D1_MATRIX_3X2_F current;
        rt_->GetTransform(&current);
        bool ok = false;
        const matrix::Matrix back = matrix::invert(from_d2d(current), ok);
        // A transform without an inverse shows no user space: an empty rectangle, with right below
        // left.
        if (!ok) return {0, 0, -1, -1};
        D2D1_RECT_F r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        // The bounds of the four corners taken back through the inverse: under a scale of 2, an
        // 800 × 600 target shows 0 to 400 by 0 to 300.
        for (const Point corner : {Point{0, 0}, Point{size.width, 0}, Point{0, size.height},
                                   Point{size.width, size.height}}) {
            const Point p = matrix::apply(back, corner);
            r = {std::min(r.left, p.x), std::min(r.top, p.y), std::max(r.right, p.x),
                 std::max(r.bottom, p.y)};
        }
        return r;
    }

    bool open_path(Com<ID2D1PathGeometry>& path, Com<ID2D1GeometrySink>& sink) {
        // Both steps must succeed; the sink is then open for figures.
        return SUCCEEDED(device::state.d2d->CreatePathGeometry(path.out())) &&
               SUCCEEDED(path->Open(sink.out()));
    }

    // The shape path's figure, begun at the current point when none is open.
    bool figure() {
        if (!shape_sink_) return false;
        if (!shape_figure_) {
            shape_sink_->BeginFigure(pf(shape_current_), D2D1_FIGURE_BEGIN_FILLED);
            shape_figure_ = true;
        }
        return true;
    }

    // A gradient fitted to a shape's bounds while it is drawn: a linear one runs across the
    // width, a radial one is centred with the half sizes as radii, and the brush is moved to
    // the shape's corner; its transform is put back afterwards.
    class Fit {
    public:
        // Only a fitted gradient (kind 3) is changed; for any other paint the Fit does nothing.
        Fit(const Paint& p, D2D1_RECT_F bounds) : brush_(p.kind == 3 ? p.brush.get() : nullptr) {
            if (!brush_) return;
            brush_->GetTransform(&saved_);
            // Example: bounds (20, 30) to (120, 80) give w 100 and h 50. A linear gradient runs
            // from 0 to 100 across, a radial one is centred at (50, 25) with radii 50 and 25, and
            // the brush transform then moves it by (20, 30) onto the shape.
            const float w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
            if (p.radial) {
                auto* r = static_cast<ID2D1RadialGradientBrush*>(brush_);
                r->SetCenter({w / 2, h / 2});
                r->SetRadiusX(w / 2);
                r->SetRadiusY(h / 2);
            } else {
                auto* l = static_cast<ID2D1LinearGradientBrush*>(brush_);
                l->SetStartPoint({0, 0});
                l->SetEndPoint({w, 0});
            }
            // Built from the brush's saved transform through matrix::translate, so earlier brush
            // moves still apply.
            brush_->SetTransform(
                to_d2d(matrix::translate(from_d2d(saved_), bounds.left, bounds.top, false)));
        }
        ~Fit() {
            // Put back when the Fit leaves scope, so the brush keeps its own geometry between
            // shapes.
            if (brush_) brush_->SetTransform(saved_);
        }

    private:
        ID2D1Brush* brush_;
        D2D1_MATRIX_3X2_F saved_ = kIdentity;
    };

    // Fills a geometry (when its figures are filled and the fill is on), then strokes it.
    void draw_geometry(ID2D1Geometry* g, bool filled, bool fit) {
        D2D1_RECT_F bounds{};
        // Bounds are measured only when asked for and some paint is fitted; they include the pen's
        // width, widened with the stroke style. When measuring fails, neither paint is fitted.
        const bool fitted =
            fit && (s_.fill.kind == 3 || s_.pen.kind == 3) &&
            SUCCEEDED(g->GetWidenedBounds(s_.width, s_.stroke.get(), nullptr, 0.25f, &bounds));
        const D2D1_RECT_F none{};
        if (filled && on(s_.fill)) {
            // Paint{} has kind 0, so the Fit does nothing when the drawing is not fitted.
            Fit f(fitted ? s_.fill : Paint{}, fitted ? bounds : none);
            rt_->FillGeometry(g, s_.fill.brush.get());
        }
        if (on(s_.pen)) {
            Fit f(fitted ? s_.pen : Paint{}, fitted ? bounds : none);
            rt_->DrawGeometry(g, s_.pen.brush.get(), s_.width, s_.stroke.get());
        }
    }

    // Draws a shape with the drop shadows of the list: the shape is drawn into a bitmap of its
    // bounds (and the pen's width), each shadow is that bitmap enlarged by its spread,
    // blurred and tinted, drawn at its offset; then the bitmap itself at the shape's place.
    template <class Draw> void with_shadows(D2D1_RECT_F r, Draw&& draw) {
        // Shadows need the device context's effects and are drawn only on the main target; inside
        // a pattern, or without dc_, the shape is drawn without them.
        if (s_.shadows.empty() || !dc_ || rt_ != main_) {
            draw(rt_);
            return;
        }
        // The bitmap takes half the pen's width on each side: rectangle (10, 10) to (50, 30) with
        // a pen of width 4 gives area (8, 8) to (52, 32), a 44 × 24 bitmap.
        const float half = on(s_.pen) ? s_.width / 2 : 0;
        const D2D1_RECT_F area{r.left - half, r.top - half, r.right + half, r.bottom + half};
        const D2D1_SIZE_F size{std::max(1.0f, area.right - area.left),
                               std::max(1.0f, area.bottom - area.top)};
        Com<ID2D1BitmapRenderTarget> shot;
        Com<ID2D1Bitmap> bitmap;
        Com<ID2D1Effect> shadow;
        // When the bitmap target or the shadow effect cannot be made, the shape is drawn without
        // shadows.
        if (FAILED(rt_->CreateCompatibleRenderTarget(
                &size, nullptr, nullptr, D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE, shot.out())) ||
            FAILED(dc_->CreateEffect(CLSID_D2D1Shadow, shadow.out()))) {
            draw(rt_);
            return;
        }
        shot->BeginDraw();
        // Shifted by the area's corner, so the shape lands in the bitmap from (0, 0) onward.
        shot->SetTransform({1, 0, 0, 1, -area.left, -area.top});
        draw(shot.get());
        // When the shot cannot be finished, the shape is drawn plainly on the target instead.
        if (FAILED(shot->EndDraw()) || FAILED(shot->GetBitmap(bitmap.out()))) {
            draw(rt_);
            return;
        }
        // One shadow effect serves every shadow in turn: its input is reset to the bitmap each
        // time, so a previous shadow's scale effect is not left as input.
        for (const Shadow& s : s_.shadows) {
            Com<ID2D1Effect> scale;
            shadow->SetInput(0, bitmap.get());
            // A spread enlarges the bitmap by `spread` on every side: spread 4 on a width of 100
            // scales by (8 + 100) / 100 = 1.08, and the draw point moves back by the spread to
            // keep it centred. With spread 0 the bitmap feeds the shadow directly.
            if (s.spread != 0 && SUCCEEDED(dc_->CreateEffect(CLSID_D2D1Scale, scale.out()))) {
                scale->SetInput(0, bitmap.get());
                const D2D1_VECTOR_2F factor{(2 * s.spread + size.width) / size.width,
                                            (2 * s.spread + size.height) / size.height};
                scale->SetValue(kScaleProperty, factor);
                shadow->SetInputEffect(0, scale.get());
            }
            shadow->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, s.blur / 1.8799711f);
            const D2D1_COLOR_F c = color_f(s.color);
            // The shadow's colour, opacity included, as a vector of four.
            shadow->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1_VECTOR_4F{c.r, c.g, c.b, c.a});
            const D2D1_POINT_2F at{area.left + s.offset.x - s.spread,
                                   area.top + s.offset.y - s.spread};
            // dc_ is the main target under its device-context interface, as rt_ == main_ was
            // checked above.
            dc_->DrawImage(shadow.get(), &at, nullptr, D2D1_INTERPOLATION_MODE_LINEAR,
                           D2D1_COMPOSITE_MODE_SOURCE_OVER);
        }
        // The shape itself comes last, over its shadows, at its area.
        rt_->DrawBitmap(bitmap.get(), area, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
    }

    // A clip: an axis-aligned one when the transform keeps rectangles upright, else a layer
    // bounded by the rectangle, or masked by a shape path.
    void push_layer(D2D1_RECT_F rect, ID2D1Geometry* mask) {
        // The rectangle is not used for a shape mask, whose layer bounds are infinite.
        Layer l{false, mask != nullptr, rect, {}, {}, kIdentity};
        rt_->GetTransform(&l.transform);
        // Aligned only for a rectangle under a transform that matrix::keeps_rectangles accepts.
        // Otherwise the clip is a layer masked by the rectangle's geometry, which the transform
        // then turns.
        l.aligned = !mask && matrix::keeps_rectangles(from_d2d(l.transform));
        if (mask) {
            l.mask = Com<ID2D1Geometry>::share(mask);
        } else if (!l.aligned) {
            Com<ID2D1RectangleGeometry> g;
            // When the rectangle geometry cannot be made, the layer has no mask and is bounded by
            // its rectangle alone.
            if (SUCCEEDED(device::state.d2d->CreateRectangleGeometry(rect, g.out())))
                l.mask = Com<ID2D1Geometry>::share(g.get());
        }
        // Without a layer object nothing is pushed and no clip applies.
        if (!l.aligned && FAILED(rt_->CreateLayer(nullptr, l.layer.out()))) return;
        // Applied first, then stored, so pop_layers finds only clips that were pushed.
        apply_layer(l);
        layers_.push_back(std::move(l));
    }

    void apply_layer(const Layer& l) {
        if (l.aligned) {
            // The clip's edges follow the target's current antialias mode.
            rt_->PushAxisAlignedClip(l.rect, rt_->GetAntialiasMode());
            return;
        }
        const D2D1_RECT_F infinite{-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
        // A shape layer is bounded by its mask alone, a rectangle layer by its rectangle too. The
        // mask gets per-primitive antialiasing, at full opacity, with the layer prepared for
        // ClearType text.
        const D2D1_LAYER_PARAMETERS params{l.shape ? infinite : l.rect,
                                           l.mask.get(),
                                           D2D1_ANTIALIAS_MODE_PER_PRIMITIVE,
                                           kIdentity,
                                           1.0f,
                                           nullptr,
                                           D2D1_LAYER_OPTIONS_INITIALIZE_FOR_CLEARTYPE};
        rt_->PushLayer(params, l.layer.get());
    }

    void pop_layers(size_t depth) {
        // Pops down to `depth`, innermost first, each clip the way it was pushed; a depth at or
        // above the size pops nothing.
        while (layers_.size() > depth) {
            if (layers_.back().aligned)
                rt_->PopAxisAlignedClip();
            else
                rt_->PopLayer();
            layers_.pop_back();
        }
    }

    void begin_frame() {
        // Every frame starts the same way: per-primitive antialiasing, the identity transform, the
        // default line style, and an opaque black solid pen switched on.
        rt_->BeginDraw();
        rt_->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
        // An image is clipped to its bounds for the whole frame; end() and target_so_far pop this
        // clip.
        if (image_rt_)
            rt_->PushAxisAlignedClip(
                {0, 0, static_cast<float>(width_), static_cast<float>(height_)},
                D2D1_ANTIALIAS_MODE_ALIASED);
        rt_->SetTransform(kIdentity);
        make_stroke();
        // Colour 0 is RGB black with transparency 0, which is opaque.
        set_solid(s_.pen, 0);
        s_.pen.kind = 1;
    }

    // The image drawn into, as drawn so far: the frame is ended (the clips popped) so that
    // the bitmap holds it, and begun again with the clips and the transform as they were.
    Com<ID2D1Bitmap> target_so_far() {
        Com<ID2D1Bitmap> bitmap;
        // Only for an image, and not while a pattern is recorded, when rt_ is the pattern's
        // target.
        if (!image_rt_ || !patterns_.empty()) return bitmap;
        D2D1_MATRIX_3X2_F transform;
        rt_->GetTransform(&transform);
        // A copy of the clips, pushed again once the frame has begun anew.
        std::vector<Layer> layers = layers_;
        pop_layers(0);
        rt_->PopAxisAlignedClip();
        // Ending the frame puts the drawing into the WIC bitmap, from which the Direct2D bitmap is
        // then made.
        rt_->EndDraw();
        rt_->CreateBitmapFromWicBitmap(wic_.get(), nullptr, bitmap.out());
        rt_->BeginDraw();
        rt_->PushAxisAlignedClip({0, 0, static_cast<float>(width_), static_cast<float>(height_)},
                                 D2D1_ANTIALIAS_MODE_ALIASED);
        for (Layer& l : layers) {
            // Each clip is pushed under the transform it was made with, because aligned clips are
            // taken in the current transform; the drawing's transform comes back afterwards.
            rt_->SetTransform(l.transform);
            apply_layer(l);
            layers_.push_back(std::move(l));
        }
        rt_->SetTransform(transform);
        return bitmap;
    }
};

bool Direct2D::image(const Pixels& image, std::span<const Point> points, const Crop* crop) {
    // A same-size image marked as the target is the drawing's own image, so its current pixels are
    // used rather than the words given. Otherwise, or when that fails, the given words are made
    // into a bitmap.
    Com<ID2D1Bitmap> bitmap = image.target && image.width == width_ && image.height == height_
                                  ? target_so_far()
                                  : Com<ID2D1Bitmap>{};
    if (!bitmap) bitmap = make_bitmap(image.words, image.width, image.height);
    if (!bitmap) return false;
    D2D1_RECT_F src{0, 0, static_cast<float>(image.width), static_cast<float>(image.height)};
    if (crop) {
        // The crop is clamped to the image: offset (-10, 5) with size (50, 500) on a 100 × 100
        // image gives the source (0, 5) to (40, 100). An empty crop draws nothing but still
        // answers true.
        src = {std::clamp(crop->offset.x, 0.0f, src.right),
               std::clamp(crop->offset.y, 0.0f, src.bottom),
               std::clamp(crop->offset.x + crop->size.x, 0.0f, src.right),
               std::clamp(crop->offset.y + crop->size.y, 0.0f, src.bottom)};
        if (src.right <= src.left || src.bottom <= src.top) return true;
    }
    const float w = src.right - src.left, h = src.bottom - src.top;
    const auto interpolation = D2D1_BITMAP_INTERPOLATION_MODE_LINEAR;
    // With no point the image is drawn at the origin in its own size; with one point, its top-left
    // goes there at the same size; with two, it is stretched into that rectangle.
    if (points.size() <= 2) {
        D2D1_RECT_F dst{0, 0, w, h};
        if (points.size() == 1) dst = {points[0].x, points[0].y, points[0].x + w, points[0].y + h};
        if (points.size() == 2) dst = {points[0].x, points[0].y, points[1].x, points[1].y};
        rt_->DrawBitmap(bitmap.get(), dst, 1.0f, interpolation, &src);
        return true;
    }
    // Three points make a parallelogram (the fourth corner follows), drawn through an affine
    // transform; a fourth point off it needs the perspective mapping of the device context.
    const Point p0 = points[0], p1 = points[1], p2 = points[2];
    // Without a fourth point, the parallelogram's fourth corner is p1 + p2 − p0.
    const Point p3 = points.size() > 3 ? points[3] : Point{p1.x + p2.x - p0.x, p1.y + p2.y - p0.y};
    // A fourth point within 1e-3 of that corner counts as the parallelogram itself.
    const bool affine = std::fabs(p3.x - (p1.x + p2.x - p0.x)) < 1e-3f &&
                        std::fabs(p3.y - (p1.y + p2.y - p0.y)) < 1e-3f;
    // Perspective is drawn only on the main target with a device context. Elsewhere a fourth point
    // off the parallelogram is not used, and the first three points decide.
    if (!affine && dc_ && rt_ == main_) {
        const Point corners[4] = {p0, p1, p2, p3};
        const matrix::Matrix4 m = matrix::perspective(corners, w, h);
        D2D1_MATRIX_4X4_F m4;
        // Copied as raw bytes into Direct2D's 4 × 4 matrix.
        std::memcpy(&m4, m.data(), sizeof m4);
        const D2D1_RECT_F dst{0, 0, w, h};
        dc_->DrawBitmap(bitmap.get(), &dst, 1.0f, D2D1_INTERPOLATION_MODE_LINEAR, &src, &m4);
        return true;
    }
    D2D1_MATRIX_3X2_F current;
    rt_->GetTransform(&current);
    // Maps the source's (0, 0), (w, 0) and (0, h) onto p0, p1 and p2: w 100, h 50, p0 (10, 10), p1
    // (110, 10) and p2 (10, 60) give unit scale and a move of (10, 10).
    const matrix::Matrix onto{
        (p1.x - p0.x) / w, (p1.y - p0.y) / w, (p2.x - p0.x) / h, (p2.y - p0.y) / h, p0.x, p0.y};
    rt_->SetTransform(to_d2d(matrix::multiply(from_d2d(current), onto, true)));
    rt_->DrawBitmap(bitmap.get(), {0, 0, w, h}, 1.0f, interpolation, &src);
    // The caller's transform comes back after the single draw.
    rt_->SetTransform(current);
    return true;
}

void Direct2D::end(uint32_t* pixels) {
    // Runs once, and a drawing that was never opened (rt_ null) has nothing to end.
    if (ended_ || !rt_) return;
    ended_ = true;
    // Patterns left open (an error in their block) end first, on their own targets.
    while (!patterns_.empty()) pattern_end(Brush::fill, Tile::tile, false);
    // Open patterns have ended first on their own targets, making no brushes. Then all clips are
    // popped and saved states dropped: none outlive the frame.
    pop_layers(0);
    saved_.clear();
    if (image_rt_) {
        // The image-bounds clip that begin_frame pushed.
        rt_->PopAxisAlignedClip();
        if (const HRESULT hr = rt_->EndDraw(); FAILED(hr)) {
            char text[48];
            std::snprintf(text, sizeof text, "draw-end error: %08lX",
                          static_cast<unsigned long>(hr));
            say(text);
        }
        // Each cached brush of the image's own record holds a reference, released here along with
        // the record.
        if (own_record_)
            for (int32_t i = 0; i < own_record_->brush_count; ++i)
                own_record_->brushes[i].brush->Release();
        extra_brushes_.clear();
        own_record_.reset();
        record_ = nullptr;
        // Resetting the style releases the pen, fill, stroke and format references.
        s_ = Style{};
        WICRect all{0, 0, width_, height_};
        Com<IWICBitmapLock> lock;
        UINT size = 0;
        BYTE* data = nullptr;
        UINT stride = 0;
        // A null `pixels` skips the read-back, and a failed lock leaves the caller's pixels
        // unchanged.
        if (pixels && SUCCEEDED(wic_->Lock(&all, WICBitmapLockRead, lock.out())) &&
            SUCCEEDED(lock->GetDataPointer(&size, &data)) && SUCCEEDED(lock->GetStride(&stride))) {
            // A pixel the drawing left as it came keeps its exact straight-alpha value.
            for (int32_t y = 0; y < height_; ++y) {
                // Rows are read at the lock's stride, which may exceed width × 4.
                const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
                for (int32_t x = 0; x < width_; ++x) {
                    const size_t i = static_cast<size_t>(y) * width_ + x;
                    // Only changed pixels are written back, converted to straight alpha.
                    if (row[x] != input_[i]) pixels[i] = straight(row[x]);
                }
            }
        }
        image_rt_.reset();
        dc_.reset();
        wic_.reset();
        rt_ = nullptr;
        return;
    }
    // A window.
    if (banded_) rt_->PopAxisAlignedClip();
    // The band clip, if any, was popped just before; EndDraw's result is kept for the lost-device
    // test below.
    const HRESULT drawn = rt_->EndDraw();
    // The shared context lets go of this window's bitmap, so another window can draw through it.
    dc_->SetTarget(nullptr);
    s_ = Style{};
    extra_brushes_.clear();
    // Frees the shared context for the next window drawing.
    open_windows.erase(hwnd_);
    rt_ = nullptr;
    dc_.reset();
    // Only the record the drawing began on is presented: the window may have gone, or its
    // record been made anew, while user code ran.
    device::Target* t = target();
    // The record must be the very object the drawing began on.
    const bool same = t && t == record_;
    record_ = nullptr;
    // A layered window is not presented: layered_surface reads its frame back for the window's own
    // painting.
    if (layered_ || !same) return;
    // A target lost at EndDraw is handled as a removed device.
    HRESULT hr =
        drawn == static_cast<HRESULT>(D2DERR_RECREATE_TARGET) ? DXGI_ERROR_DEVICE_REMOVED : S_OK;
    if (hr == S_OK && t->swap_chain) {
        // While the window was last found hidden, a present only tests whether it shows again;
        // success clears the mark.
        hr = t->swap_chain->Present(0, t->occluded ? DXGI_PRESENT_TEST : 0);
        if (hr == DXGI_STATUS_OCCLUDED) {
            t->occluded = true;
            return;
        }
        if (SUCCEEDED(hr)) t->occluded = false;
    }
    // A lost device remakes the device and factories with the last driver choice and the current
    // DPI, and this window is invalidated so it paints again on the new device.
    if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) {
        // Every window's record goes with the old device; this one paints again on the new.
        device::create(device::state.gpu, gui::dpi());
        InvalidateRect(hwnd_, nullptr, FALSE);
    } else if (FAILED(hr)) {
        char text[48];
        std::snprintf(text, sizeof text, "draw-end error: %08lX", static_cast<unsigned long>(hr));
        say(text);
    }
}

} // namespace

// Null on failure, after printing which step failed.
std::unique_ptr<Drawing> open_image(const uint32_t* pixels, int32_t width, int32_t height) {
    auto d = std::make_unique<Direct2D>();
    if (!d->open_image(pixels, width, height)) {
        say("CreateWicBitmapRenderTarget failed in draw-begin");
        return nullptr;
    }
    return d;
}

namespace {

// --- Drawings without the graphics device ------------------------------------------------------

// Draws a layout's glyph runs into a DirectWrite bitmap target (GDI memory), each in the
// colour of its plain colour effect, else in the default colour; underlines and strikethroughs
// are filled rectangles.
class GlyphPainter final : public backend::ComObject<IDWriteTextRenderer> {
public:
    // Pointers borrowed from the drawing with no references taken, so the painter is used only
    // while the drawing holds them.
    GlyphPainter(IDWriteBitmapRenderTarget* target, IDWriteRenderingParams* params, float scale,
                 Color color)
        : target_(target), params_(params), scale_(scale), color_(color) {}

    // Pixel snapping stays on.
    HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void*, BOOL* disabled) override {
        *disabled = FALSE;
        return S_OK;
    }
    // The identity transform: layout coordinates arrive in device-independent units and are scaled
    // only by pixels per DIP.
    HRESULT STDMETHODCALLTYPE GetCurrentTransform(void*, DWRITE_MATRIX* m) override {
        *m = DWRITE_MATRIX{1, 0, 0, 1, 0, 0};
        return S_OK;
    }
    // The drawing's DPI scale, so glyphs are rendered at the window's pixel size.
    HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void*, FLOAT* pixels) override {
        *pixels = scale_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawGlyphRun(void*, FLOAT x, FLOAT y, DWRITE_MEASURING_MODE mode,
                                           const DWRITE_GLYPH_RUN* run,
                                           const DWRITE_GLYPH_RUN_DESCRIPTION*,
                                           IUnknown* effect) override {
        // The bitmap target renders each glyph run itself, in the effect's colour or in the
        // default one.
        return target_->DrawGlyphRun(x, y, mode, run, params_, colour(effect), nullptr);
    }
    HRESULT STDMETHODCALLTYPE DrawUnderline(void*, FLOAT x, FLOAT y, const DWRITE_UNDERLINE* line,
                                            IUnknown* effect) override {
        // An underline is a filled rectangle at its offset from the baseline.
        fill(x, y + line->offset, line->width, line->thickness, effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawStrikethrough(void*, FLOAT x, FLOAT y,
                                                const DWRITE_STRIKETHROUGH* line,
                                                IUnknown* effect) override {
        fill(x, y + line->offset, line->width, line->thickness, effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawInlineObject(void* context, FLOAT x, FLOAT y,
                                               IDWriteInlineObject* object, BOOL sideways, BOOL rtl,
                                               IUnknown* effect) override {
        // Inline objects draw back through this same painter; a null object draws nothing.
        return object ? object->Draw(context, this, x, y, sideways, rtl, effect) : S_OK;
    }

private:
    // The interfaces this painter answers to when asked.
    bool offers(REFIID id) const override {
        return id == __uuidof(IUnknown) || id == __uuidof(IDWritePixelSnapping) ||
               id == __uuidof(IDWriteTextRenderer);
    }
    COLORREF colour(IUnknown* effect) const {
        uint32_t c = color_;
        // effect_color replaces c when the effect carries a colour; otherwise the default colour
        // stays.
        text_box::effect_color(effect, c);
        return rgb(c);
    }
    void fill(float x, float y, float width, float height, IUnknown* effect) {
        // Scaled to pixels and rounded, with a height of at least one pixel: a thickness of 0.5 at
        // scale 1 becomes 1 pixel.
        const RECT r{std::lround(x * scale_), std::lround(y * scale_),
                     std::lround((x + width) * scale_),
                     std::lround((y + std::max(height, 1 / scale_)) * scale_)};
        SetDCBrushColor(target_->GetMemoryDC(), colour(effect));
        // The stock DC brush takes its colour from SetDCBrushColor, so no brush object is made or
        // freed.
        FillRect(target_->GetMemoryDC(), &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }

    IDWriteBitmapRenderTarget* target_;
    IDWriteRenderingParams* params_;
    float scale_;
    Color color_;
};

// A window's frame drawn before the graphics device is ready (backend::plain_paint): through
// GDI into a DirectWrite bitmap target, copied into the paint's device context at the end. It
// draws what a face's background and its text need (clears, solid pens and fills, boxes
// without rounding, lines, text); a frame that asks for anything else (gradients, images,
// curves, transforms, clips...) is not shown at all, and the device's paint that follows draws
// it.
class GdiDrawing final : public Drawing {
public:
    // Ends, and so copies, a frame the caller left open.
    ~GdiDrawing() override { end(nullptr); }

    bool open(HWND hwnd, HDC dc) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        IDWriteFactory* dwrite = device::state.dwrite;
        Com<IDWriteGdiInterop> interop;
        // Fails without DirectWrite, without a paint device context, with an empty client area, or
        // when the bitmap target or the rendering parameters cannot be made; the caller then gets
        // null.
        if (!dwrite || !dc || rc.right <= 0 || rc.bottom <= 0 ||
            FAILED(dwrite->GetGdiInterop(interop.out())) ||
            FAILED(interop->CreateBitmapRenderTarget(dc, static_cast<UINT32>(rc.right),
                                                     static_cast<UINT32>(rc.bottom),
                                                     target_.out())) ||
            FAILED(dwrite->CreateRenderingParams(params_.out())))
            return false;
        UINT dpi = GetDpiForWindow(hwnd);
        if (dpi == 0) dpi = static_cast<UINT>(gui::dpi());
        // 144 DPI gives a scale of 1.5.
        scale_ = static_cast<float>(dpi) / 96.0f;
        target_->SetPixelsPerDip(scale_);
        memory_ = target_->GetMemoryDC();
        hwnd_ = hwnd;
        dc_ = dc;
        width_ = rc.right;
        height_ = rc.bottom;
        // Registered like a Direct2D drawing, so a second window waits and window_drawing finds
        // this one.
        open_windows[hwnd] = this;
        return true;
    }

    void end(uint32_t*) override {
        if (!memory_) return;
        open_windows.erase(hwnd_);
        // A frame that made any unsupported call is not shown, so the device's paint that follows
        // draws it; a window destroyed meanwhile is skipped too.
        if (!unsupported_ && IsWindow(hwnd_)) {
            BitBlt(dc_, 0, 0, width_, height_, memory_, 0, 0, SRCCOPY);
            // Records in plain_paint that this paint showed a frame.
            backend::plain_paint.drawn = true;
        }
        memory_ = nullptr;
        target_.reset();
    }

    void default_font(std::u16string_view name, int32_t size) override {
        default_name_ = name;
        default_size_ = size;
    }

    // --- Pens, fills, line style: solid colours and widths --------------------------------
    void pen_color(Brush which, Color c) override {
        (which == Brush::pen ? s_.pen : s_.fill) = c;
        (which == Brush::pen ? s_.pen_on : s_.fill_on) = true;
        // The pen and fill are on as soon as they get a colour; text follows the pen's colour
        // unless font() fixed it.
        if (which == Brush::pen && !s_.text_fixed) s_.text_color = c;
    }
    void pen_off(Brush which) override { (which == Brush::pen ? s_.pen_on : s_.fill_on) = false; }
    // Anything beyond solid colours marks the frame unsupported, though the calls still return.
    void gradient(Brush, const Gradient&) override { unsupported(); }
    bool bitmap_pen(Brush, const Pixels&, Point, Point, Tile) override {
        unsupported();
        // Answers true, so the caller goes on with the frame as if the brush were made.
        return true;
    }
    void pattern_begin(Point, Point, Point) override { unsupported(); }
    // Nothing to end: pattern_begin has already marked the frame.
    void pattern_end(Brush, Tile, bool) override {}
    void line_width(float width) override { s_.width = width; }
    void line_join(Join) override {}
    void line_cap(Cap) override {}
    void line_pattern(std::span<const float> dashes) override {
        // Dashes are not drawn here; an empty pattern, which is solid, is.
        if (!dashes.empty()) unsupported();
    }
    void anti_alias(bool) override {}
    void font(const FontSpec& font, TextFormat* kept, std::optional<Color> color) override {
        // The same font rules as the Direct2D drawing: a kept format, else a new one from the
        // defaults.
        s_.format.reset();
        *s_.format.out() =
            kept ? device::native(kept) : device::text_format(font, default_name_, default_size_);
        s_.text_fixed = color.has_value();
        s_.text_color = color ? *color : s_.pen;
    }
    void shadow_off() override {}
    void shadow_add(const Shadow&) override { unsupported(); }

    // --- Primitives ---------------------------------------------------------------------------
    void line(Point a, Point b) override {
        if (!stroked()) return;
        // Pen width in pixels, at least 1: width 1 at scale 1.5 gives lround(1.5) = 2.
        HPEN pen = CreatePen(
            PS_SOLID, std::max(1, static_cast<int>(std::lround(s_.width * scale_))), rgb(s_.pen));
        HGDIOBJ old = SelectObject(memory_, pen);
        MoveToEx(memory_, px(a.x), px(a.y), nullptr);
        LineTo(memory_, px(b.x), px(b.y));
        SelectObject(memory_, old);
        DeleteObject(pen);
    }
    void lines(std::span<const Point>, bool) override { unsupported(); }
    void box(Point a, Point b, float radius) override {
        // Rounded corners are not drawn here.
        if (radius > 0) return unsupported();
        const RECT r{px(std::min(a.x, b.x)), px(std::min(a.y, b.y)), px(std::max(a.x, b.x)),
                     px(std::max(a.y, b.y))};
        if (s_.fill_on) {
            // A translucent fill would need blending, so it marks the frame.
            if (!opaque(s_.fill)) return unsupported();
            fill(r, s_.fill);
        }
        if (!stroked()) return;
        // A thin pen only: a wider one is centred on the edges, which GDI does not draw so.
        if (s_.width * scale_ > 1.5f) return unsupported();
        // Example: width 1 at scale 1.5 is 1.5 and is framed; width 2 at scale 1 is 2 and marks
        // the frame. FrameRect draws a one-pixel border just inside r.
        SetDCBrushColor(memory_, rgb(s_.pen));
        FrameRect(memory_, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    void ellipse(Point, float, float) override { unsupported(); }
    void arc(Point, Point, float, float, bool) override { unsupported(); }
    void curve(Point, Point, Point, Point) override { unsupported(); }
    bool image(const Pixels&, std::span<const Point>, const Crop*) override {
        unsupported();
        return true;
    }
    void text(Point at, std::u16string_view text) override {
        if (!s_.format)
            *s_.format.out() = device::text_format(FontSpec{}, default_name_, default_size_);
        Com<IDWriteTextLayout> layout;
        // No font, more than kLongText units, or a failed layout marks the frame unsupported.
        if (!s_.format || text.size() > kLongText ||
            FAILED(device::state.dwrite->CreateTextLayout(
                reinterpret_cast<const wchar_t*>(text.data()), static_cast<UINT32>(text.size()),
                s_.format.get(), FLT_MAX, FLT_MAX, layout.out())))
            return unsupported();
        text_layout(device::to_handle<TextLayout>(layout.get()), at, std::nullopt);
    }
    void clear(std::optional<Color> color) override {
        // A clear to transparent, or with a translucent colour, would need alpha, so it marks the
        // frame.
        if (!color || !opaque(*color)) return unsupported();
        fill(RECT{0, 0, width_, height_}, *color);
    }

    // --- The shape path, transforms, clips: not drawn so ---------------------------------------
    void shape_begin(bool) override { unsupported(); }
    // shape_begin has already marked the frame, so the other shape calls need do nothing.
    void shape_move(Point) override {}
    void shape_line(Point) override {}
    void shape_arc(Point, float, float, float, bool, bool) override {}
    void shape_curve(Point, Point, Point) override {}
    void shape_qcurve(Point, Point) override {}
    void shape_close() override {}
    void shape_end() override {}
    void transform(Space, const matrix::Matrix&) override { unsupported(); }
    // Any transform has already marked the frame, so these need do nothing.
    void reset_matrix(Space) override {}
    void invert_matrix(Space) override {}
    void clip_rect(Point, Point) override { unsupported(); }
    // Saves colours, width and format; the format is shared between the copies.
    void push_state() override { saved_.push_back(s_); }
    void pop_state() override {
        if (saved_.empty()) return;
        s_ = saved_.back();
        saved_.pop_back();
    }

    // --- For the text-box module: no Direct2D objects -----------------------------------------
    device::Target* record() override { return nullptr; }
    // No Direct2D brush exists here; the text-box module's text goes through text_layout below.
    TextBrush* text_brush(bool) override { return nullptr; }
    void text_layout(TextLayout* handle, Point at, std::optional<Color> color) override {
        IDWriteTextLayout* layout = device::native(handle);
        if (!memory_ || !layout) return;
        // A painter for this one layout, in the given colour or the text colour.
        GlyphPainter* painter =
            new GlyphPainter(target_.get(), params_.get(), scale_, color.value_or(s_.text_color));
        // A failed draw marks the frame unsupported.
        if (FAILED(layout->Draw(nullptr, painter, at.x, at.y))) unsupported();
        painter->Release();
    }

private:
    // The pen starts on, in opaque black, with width 1; the fill starts off.
    struct State {
        Color pen = 0, fill = 0, text_color = 0;
        bool pen_on = true, fill_on = false, text_fixed = false;
        float width = 1;
        Com<IDWriteTextFormat> format;
    };

    // Drawing goes on after a mark, but end() will not show the frame.
    void unsupported() { unsupported_ = true; }
    // Whether the pen draws; a colour with a transparency is not drawn so (it would need
    // blending).
    bool stroked() {
        // A pen that is off, or of zero or NaN width, draws nothing without marking the frame; a
        // translucent pen marks it and draws nothing.
        if (!s_.pen_on || !(s_.width > 0)) return false;
        if (!opaque(s_.pen)) unsupported();
        return !unsupported_;
    }
    // Opaque means the transparency bits 24 to 31 are zero.
    static bool opaque(Color c) { return (c >> 24) == 0; }
    // Scaled and rounded to a pixel: 10.3 at scale 1.25 is 12.875, giving 13.
    int px(float v) const { return static_cast<int>(std::lround(v * scale_)); }
    void fill(const RECT& r, Color c) {
        SetDCBrushColor(memory_, rgb(c));
        FillRect(memory_, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }

    Com<IDWriteBitmapRenderTarget> target_;
    Com<IDWriteRenderingParams> params_;
    HDC memory_ = nullptr; // the bitmap target's
    HDC dc_ = nullptr;     // the paint's
    HWND hwnd_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    float scale_ = 1;
    bool unsupported_ = false;
    State s_;
    std::vector<State> saved_;
    std::u16string default_name_ = u"Segoe UI";
    int32_t default_size_ = 9;
};

} // namespace

std::unique_ptr<Drawing> open_window(uintptr_t window, bool layered) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    // The shared context serves one window drawing at a time. While another is open, this window
    // is invalidated and paints later.
    if (!open_windows.empty()) {
        // The shared device context is drawing another window: this one paints later.
        InvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    }
    // The plain paint of a window before the device is ready uses GDI; a layered window never
    // does.
    if (!layered && hwnd == backend::plain_paint.hwnd) {
        auto d = std::make_unique<GdiDrawing>();
        if (!d->open(hwnd, backend::plain_paint.dc)) return nullptr;
        return d;
    }
    auto d = std::make_unique<Direct2D>();
    // Null when the window has no record, no target bitmap, or there is no device context.
    if (!d->open_window(hwnd, layered)) return nullptr;
    return d;
}

Drawing* window_drawing(uintptr_t window) {
    // The open drawing of the window, Direct2D or GDI, or null.
    auto it = open_windows.find(reinterpret_cast<HWND>(window));
    return it == open_windows.end() ? nullptr : it->second;
}

} // namespace gui::draw
