// View speed: a window of 200 buttons (laid out by `layout` in 20 rows of 10, timed apart)
// shown by `view/no-wait` until it is painted (every paint it asked for done and the pixels handed
// to the display), against the same window built by direct calls: a window of the same client size
// with 200 common-control buttons at the places and sizes layout gave, shown and painted the same
// way. The direct build is what the platform itself costs; the goal is the whole view within 200
// ms.
//
// Windows build only, run under Wine on a display, in the tests' prefix that wine-run takes
// (scripts/wine-prefix: without its unmanaged windows every close waits about 2 s):
//     cmake -S . -B build/windows64 -DZAN_BENCH=ON
//     cmake --build build/windows64 --target zan-bench-view
//     DISPLAY=:N scripts/wine-run build/windows64/bench/zan-bench-view.exe [RUNS]
// (7 runs by default.) Both are run in turn, each once first untimed; the medians, their
// ratio and the processor time of the process (less disturbed by a busy machine than the
// time on the clock) are printed, with the time of `layout` and of `view/no-wait` alone.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/boot.h"
#include "app/init.h"
#include "datatypes/context.h"
#include "datatypes/symbol.h"
#include "gui-layer/face-values.h"
#include "wine-bench.h"

namespace {

using namespace wine_bench;

constexpr int kButtons = 200;

// The text of a global word's string value.
std::u16string global_text(const char* word) {
    return face_values::utf16_of(context::value_cell(symbol::make(word), context::global));
}

// Handles every message waiting, the paints last, as a message loop does; the pixels painted
// then go to the display (a wait for input hands them over where the platform holds them).
void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
}

// The window layout made: its client size and each button's place, in device pixels.
struct Geometry {
    int width = 0, height = 0;
    std::vector<RECT> buttons;
};

Geometry read_geometry(double scale) {
    Geometry g;
    std::string digits;
    for (char16_t c : global_text("geometry")) digits += static_cast<char>(c);
    std::vector<int> v;
    for (const char* p = digits.c_str(); *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        v.push_back(static_cast<int>(n));
        p = end;
    }
    const auto px = [scale](int n) { return static_cast<int>(n * scale + 0.5); };
    if (v.size() < 2) return g;
    g.width = px(v[0]);
    g.height = px(v[1]);
    for (size_t i = 2; i + 3 < v.size(); i += 4)
        g.buttons.push_back({px(v[i]), px(v[i + 1]), px(v[i] + v[i + 2]), px(v[i + 1] + v[i + 3])});
    return g;
}

// The direct build: a window, its buttons, shown and painted.
HWND direct(const Geometry& g, HFONT font) {
    const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r{0, 0, g.width, g.height};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    HWND window = CreateWindowExW(0, L"ZanBenchPeer", L"bench peer", style, 40 + r.left, 40 + r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    wchar_t text[16];
    for (size_t i = 0; i < g.buttons.size(); ++i) {
        const RECT& b = g.buttons[i];
        std::swprintf(text, 16, L"%d", static_cast<int>(i + 1));
        HWND button = CreateWindowExW(0, L"BUTTON", text,
                                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_MULTILINE,
                                      b.left, b.top, b.right - b.left, b.bottom - b.top, window,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    SetForegroundWindow(window);
    pump();
    return window;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    runtime::init();
    boot::run();
    const std::string spec = "spec: collect [keep [title \"bench\"] repeat i " +
                             std::to_string(kButtons) +
                             " [keep 'button keep form i if 0 = remainder i 10 [keep 'return]]]";
    if (!eval(spec) || !eval("win: layout spec")) return 1;
    if (!eval("geometry: form collect [keep reduce [win/size/x win/size/y] foreach f win/pane "
              "[keep reduce [f/offset/x f/offset/y f/size/x f/size/y]]]"))
        return 1;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = L"ZanBenchPeer";
    RegisterClassExW(&wc);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC screen = GetDC(nullptr);
    const double scale = GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    ReleaseDC(nullptr, screen);
    const Geometry geometry = read_geometry(scale);
    if (geometry.buttons.size() != kButtons) return 1;

    std::vector<double> layouts, views, ours, peer, ours_cpu, peer_cpu;
    for (int run = -1; run < runs; ++run) {
        double t = seconds();
        if (!eval("win: layout spec")) return 1;
        const double layout = seconds() - t;
        t = seconds();
        double c = cpu_seconds();
        if (!eval("view/no-wait win")) return 1;
        const double view = seconds() - t;
        pump();
        const double shown = seconds() - t, shown_cpu = cpu_seconds() - c;
        if (!eval("unview/all")) return 1;
        pump();
        t = seconds();
        c = cpu_seconds();
        HWND window = direct(geometry, font);
        const double direct_shown = seconds() - t, direct_cpu = cpu_seconds() - c;
        DestroyWindow(window);
        pump();
        if (run < 0) continue; // the first of each is the platform's warm-up
        layouts.push_back(layout);
        views.push_back(view);
        ours.push_back(shown);
        ours_cpu.push_back(shown_cpu);
        peer.push_back(direct_shown);
        peer_cpu.push_back(direct_cpu);
        say("run %d: layout %.0f ms; view/no-wait %.0f ms, shown %.0f ms (processor %.0f ms); "
            "direct %.0f ms (processor %.0f ms)\n",
            run + 1, layout * 1e3, view * 1e3, shown * 1e3, shown_cpu * 1e3, direct_shown * 1e3,
            direct_cpu * 1e3);
    }
    const double a = median(ours), b = median(peer);
    say("layout of %d buttons: %.0f ms\n", kButtons, median(layouts) * 1e3);
    say("view/no-wait: %.0f ms; to the window painted: %.0f ms (goal 200 ms: %s)\n",
        median(views) * 1e3, a * 1e3, a <= 0.2 ? "met" : "not met");
    say("direct calls to the window painted: %.0f ms\n", b * 1e3);
    say("ratio: %.2f; of processor times %.2f\n", a / b, median(ours_cpu) / median(peer_cpu));
    print_report();
    return 0;
}
