// Draw speed: 100,000 line and box commands drawn into a 1000x1000 image with the draw dialect
// (`draw img cmds`), against the same drawing done by a C++ loop calling Direct2D directly: a
// WIC bitmap render target over the image's pixels, the pixels drawn in first (not every
// platform starts the target from its bitmap), the lines and boxes (a box is a fill and an
// outline), the pixels read back. The dialect's overhead is its walk over the block and the
// conversions of the image's pixels in and out; the goal is at most twice the direct time.
//
// Windows build only, run under Wine on a display, the graphics device on WARP:
//     cmake -S . -B build/windows64 -DZAN_BENCH=ON
//     cmake --build build/windows64 --target zan-bench-draw
//     DISPLAY=:N scripts/wine-run build/windows64/bench/zan-bench-draw.exe [COMMANDS [RUNS]]
// (100000 commands and 3 runs by default; ZAN_WINE_TIMEOUT=1200 for long runs.)
// Both are run in turn, the median of each and their ratio are printed, and the walk over the
// block alone (onto a canvas that draws nothing), which is the dialect's own part of the time.
#include <windows.h>

#include <d2d1_1.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/context.h"
#include "datatypes/symbol.h"
#include "evaluator/evaluator.h"
#include "gui-backend/device.h"
#include "gui-backend/draw.h"
#include "gui-backend/gui.h"
#include "gui-layer/draw-dialect.h"
#include "wine-bench.h"

namespace {

using namespace wine_bench;

constexpr int kSide = 1000;
int kCommands = 100000;

struct Command {
    bool box;
    float x1, y1, x2, y2;
};

std::vector<Command> commands() {
    std::vector<Command> out;
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) % kSide);
    };
    for (int i = 0; i < kCommands; ++i) {
        const float x1 = next(), y1 = next();
        out.push_back({i % 2 == 1, x1, y1, x1 + static_cast<float>(static_cast<int>(next()) % 60),
                       y1 + static_cast<float>(static_cast<int>(next()) % 60)});
    }
    return out;
}

// The direct drawing: the same commands, the pixels in and out.
bool direct(const std::vector<Command>& cmds, std::vector<uint32_t>& pixels) {
    static IWICImagingFactory* wic = nullptr;
    if (!wic && FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&wic))))
        return false;
    ID2D1Factory1* factory = gui::device::state.d2d;
    const UINT stride = kSide * 4;
    IWICBitmap* bitmap = nullptr;
    ID2D1RenderTarget* rt = nullptr;
    if (FAILED(wic->CreateBitmapFromMemory(kSide, kSide, GUID_WICPixelFormat32bppPBGRA, stride,
                                           stride * kSide, reinterpret_cast<BYTE*>(pixels.data()),
                                           &bitmap)))
        return false;
    D2D1_RENDER_TARGET_PROPERTIES props{};
    if (FAILED(factory->CreateWicBitmapRenderTarget(bitmap, &props, &rt))) return false;
    const D2D1_BITMAP_PROPERTIES bp{
        {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96, 96};
    ID2D1Bitmap* start = nullptr;
    rt->CreateBitmap({kSide, kSide}, pixels.data(), stride, &bp, &start);
    ID2D1SolidColorBrush *pen = nullptr, *fill = nullptr;
    const D2D1_COLOR_F black{0, 0, 0, 1}, red{1, 0, 0, 1};
    rt->CreateSolidColorBrush(&black, nullptr, &pen);
    rt->CreateSolidColorBrush(&red, nullptr, &fill);
    rt->BeginDraw();
    rt->Clear(D2D1_COLOR_F{0, 0, 0, 0});
    rt->DrawBitmap(start, nullptr, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, nullptr);
    for (const Command& c : cmds) {
        if (c.box) {
            const D2D1_RECT_F r{c.x1, c.y1, c.x2, c.y2};
            rt->FillRectangle(r, fill);
            rt->DrawRectangle(r, pen, 1.0f, nullptr);
        } else {
            rt->DrawLine({c.x1, c.y1}, {c.x2, c.y2}, pen, 1.0f, nullptr);
        }
    }
    const bool drawn = SUCCEEDED(rt->EndDraw());
    WICRect all{0, 0, kSide, kSide};
    IWICBitmapLock* lock = nullptr;
    UINT size = 0;
    BYTE* data = nullptr;
    if (SUCCEEDED(bitmap->Lock(&all, WICBitmapLockRead, &lock)) &&
        SUCCEEDED(lock->GetDataPointer(&size, &data))) {
        std::memcpy(pixels.data(), data, std::min<size_t>(size, pixels.size() * 4));
        lock->Release();
    }
    pen->Release();
    fill->Release();
    start->Release();
    rt->Release();
    bitmap->Release();
    return drawn;
}

// A canvas that draws nothing: the walk over the block alone.
class Nothing : public gui::draw::Canvas {
public:
    using Point = gui::draw::Point;
    void pen_color(gui::draw::Brush, gui::draw::Color) override {}
    void pen_off(gui::draw::Brush) override {}
    void gradient(gui::draw::Brush, const gui::draw::Gradient&) override {}
    bool bitmap_pen(gui::draw::Brush, const gui::draw::Pixels&, Point, Point,
                    gui::draw::Tile) override {
        return true;
    }
    void pattern_begin(Point, Point, Point) override {}
    void pattern_end(gui::draw::Brush, gui::draw::Tile, bool) override {}
    void line_width(float) override {}
    void line_join(gui::draw::Join) override {}
    void line_cap(gui::draw::Cap) override {}
    void line_pattern(std::span<const float>) override {}
    void anti_alias(bool) override {}
    void font(const gui::FontSpec&, gui::TextFormat*, std::optional<gui::draw::Color>) override {}
    void shadow_off() override {}
    void shadow_add(const gui::draw::Shadow&) override {}
    void line(Point, Point) override { ++count; }
    void lines(std::span<const Point>, bool) override {}
    void box(Point, Point, float) override { ++count; }
    void ellipse(Point, float, float) override {}
    void arc(Point, Point, float, float, bool) override {}
    void curve(Point, Point, Point, Point) override {}
    bool image(const gui::draw::Pixels&, std::span<const Point>, const gui::draw::Crop*) override {
        return true;
    }
    void text(Point, std::u16string_view) override {}
    void clear(std::optional<gui::draw::Color>) override {}
    void shape_begin(bool) override {}
    void shape_move(Point) override {}
    void shape_line(Point) override {}
    void shape_arc(Point, float, float, float, bool, bool) override {}
    void shape_curve(Point, Point, Point) override {}
    void shape_qcurve(Point, Point) override {}
    void shape_close() override {}
    void shape_end() override {}
    void transform(gui::draw::Space, const gui::matrix::Matrix&) override {}
    void reset_matrix(gui::draw::Space) override {}
    void invert_matrix(gui::draw::Space) override {}
    void clip_rect(Point, Point) override {}
    void push_state() override {}
    void pop_state() override {}
    gui::device::Target* record() override { return nullptr; }
    gui::TextBrush* text_brush(bool) override { return nullptr; }
    void text_layout(gui::TextLayout*, Point, std::optional<gui::draw::Color>) override {}
    int count = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) kCommands = std::max(1, std::atoi(argv[1]));
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    runtime::init();
    boot::run();
    if (!gui::init(false)) {
        std::puts("no GUI here");
        return 1;
    }
    const std::vector<Command> cmds = commands();
    std::string text = "cmds: [pen 0.0.0 fill-pen 255.0.0";
    char item[96];
    for (const Command& c : cmds) {
        std::snprintf(item, sizeof item, " %s %dx%d %dx%d", c.box ? "box" : "line",
                      static_cast<int>(c.x1), static_cast<int>(c.y1), static_cast<int>(c.x2),
                      static_cast<int>(c.y2));
        text += item;
    }
    text += "] img: make image! 1000x1000";
    if (!eval(text)) return 1;
    std::vector<uint32_t> pixels(static_cast<size_t>(kSide) * kSide, 0xFFFFFFFF);
    std::vector<double> ours, peer, walk, ours_cpu, peer_cpu;
    Cell* block = stack::push(*context::value_cell(symbol::make("cmds"), context::global));
    for (int run = 0; run < 5; ++run) {
        Nothing nothing;
        const double t = seconds();
        draw_dialect::walk(nothing, block, nullptr);
        walk.push_back(seconds() - t);
        if (nothing.count != kCommands) return 1;
    }
    // One drawing of each first, untimed: the platform loads and warms up on its first.
    if (!eval("draw img cmds") || !direct(cmds, pixels)) return 1;
    for (int run = 0; run < runs; ++run) {
        double t = seconds(), c = cpu_seconds();
        if (!eval("draw img cmds")) return 1;
        ours.push_back(seconds() - t);
        ours_cpu.push_back(cpu_seconds() - c);
        t = seconds();
        c = cpu_seconds();
        if (!direct(cmds, pixels)) return 1;
        peer.push_back(seconds() - t);
        peer_cpu.push_back(cpu_seconds() - c);
        say("run %d: dialect %.1f ms (processor %.1f ms), direct %.1f ms (processor %.1f ms)\n",
            run + 1, ours.back() * 1e3, ours_cpu.back() * 1e3, peer.back() * 1e3,
            peer_cpu.back() * 1e3);
    }
    const double a = median(ours), b = median(peer), w = median(walk);
    say("the walk alone: %.1f ms (%.3f us a command)\n", w * 1e3, w * 1e6 / kCommands);
    say("draw dialect: %.1f ms (%.2f us a command)\n", a * 1e3, a * 1e6 / kCommands);
    say("direct calls: %.1f ms (%.2f us a command)\n", b * 1e3, b * 1e6 / kCommands);
    say("ratio: %.2f; of processor times %.2f; the walk added to the direct calls: %.3f\n", a / b,
        median(ours_cpu) / median(peer_cpu), (b + w) / b);
    print_report();
    return 0;
}
