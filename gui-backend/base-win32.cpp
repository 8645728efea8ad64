// Base faces: the windows of `base` and `rich-text` faces ("ZanBase"), which the system paints
// itself, and their layered twin class ("ZanBaseInternal"), which the mouse passes through.
//
// An opaque base face is a child window painted on WM_PAINT (drawn into its render target's
// bitmap, then shown through GDI). A transparent one (its colour
// has a transparency, or it has none) is a layered window: its frame is drawn and pushed with
// UpdateLayeredWindow whenever it is redrawn, at most once per 16.6 ms (a redraw asked for
// sooner is done when that time is up). Child windows can be layered on every system the
// program runs on (Windows 8 and later), so a face that becomes transparent keeps its window
// and only gains the layered style.
//
// The painting itself is the layer above's (Hooks::paint): the face's draw block, or, without
// one, its background with a drawing held open while the face's `drawing` event runs, its
// actor drawing into it. One paint runs at a time: a paint asked for during another is done
// when that one ends.
#include <windows.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "gui-backend/backend.h"
#include "gui-backend/device.h"
#include "gui-backend/draw.h"

// The GDI+ flat entries used here (gdiplus.dll, started by the runtime); declared here to keep
// the C++ GDI+ headers out.
extern "C" {
struct GpBitmap;
struct GpGraphics;
int WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, INT format, BYTE* scan0,
                                     GpBitmap** bitmap);
int WINAPI GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
int WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpBitmap* image, INT x, INT y, INT width,
                              INT height);
int WINAPI GdipDisposeImage(GpBitmap* image);
int WINAPI GdipDeleteGraphics(GpGraphics* graphics);
}

namespace gui::backend {

PlainPaint plain_paint;

namespace {

constexpr INT kPixelFormat32bppARGB = 0x26200A;

// Paints in progress never nest; the windows that asked meanwhile are painted afterwards.
bool painting = false;
std::vector<HWND> asked_while_painting;

// The last layered frame pushed, and when (milliseconds).
HWND last_painted = nullptr;
double last_paint_ms = 0;
constexpr double kFrameMs = 16.6;
constexpr UINT_PTR kFrameTimer = 2; // the rate timer is 1

double now_ms() {
    static LARGE_INTEGER frequency{};
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

bool is_layered(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
}

// The `drawing` event of a face whose paint holds a drawing open.
void drawing_event(uintptr_t window) {
    make_event(reinterpret_cast<HWND>(window), WM_PAINT, 0, 0, 0, eDrawing);
}

// Paints through the layer above; without it, the colour and text with GDI.
void paint_face(HWND hwnd, Win& w, HDC dc, bool layered) {
    if (hooks.paint) {
        hooks.paint(w.face, reinterpret_cast<uintptr_t>(hwnd), layered, drawing_event);
        return;
    }
    if (!dc) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    if (w.color >= 0) {
        HBRUSH b = CreateSolidBrush(draw::rgb(w.color));
        FillRect(dc, &rc, b);
        DeleteObject(b);
    }
    if (!w.text.empty()) {
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = SelectObject(dc, w.font ? w.font : default_font);
        std::wstring t = wide(w.text);
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &rc,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
    }
    if (!w.has_draw) drawing_event(reinterpret_cast<uintptr_t>(hwnd));
}

// A child window's frame (drawn into its record's bitmap) shown through GDI: its band alone
// when one is given.
void show_frame(HWND hwnd, HDC dc, const RECT* band = nullptr) {
    const device::Target* t = device::find_target(hwnd);
    if (!dc || !t || t->swap_chain) return;
    HDC frame = device::layered_surface(hwnd, band);
    if (frame) {
        if (band)
            BitBlt(dc, band->left, band->top, band->right - band->left, band->bottom - band->top,
                   frame, band->left, band->top, SRCCOPY);
        else
            BitBlt(dc, 0, 0, t->width, t->height, frame, 0, 0, SRCCOPY);
    }
}

// Runs a paint unless one runs already (the window is then painted after it).
template <class Body> void one_paint(HWND hwnd, Body&& body) {
    if (painting) {
        if (std::find(asked_while_painting.begin(), asked_while_painting.end(), hwnd) ==
            asked_while_painting.end())
            asked_while_painting.push_back(hwnd);
        return;
    }
    painting = true;
    struct Done {
        ~Done() {
            painting = false;
            std::vector<HWND> again;
            again.swap(asked_while_painting);
            for (HWND h : again)
                if (IsWindow(h)) update_base(h);
        }
    } done;
    body();
}

VOID CALLBACK frame_timer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    try {
        update_base(hwnd);
    } catch (...) {
    }
}

// The frames of layered windows whose picture is their colour alone (a caret): filled in
// place, without the graphics device, whose every use costs more than such a frame.
struct PlainFrame {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    uint32_t* bits = nullptr;
    int32_t width = 0, height = 0;
};
std::unordered_map<HWND, PlainFrame> plain_frames;

void release_plain(HWND hwnd) {
    auto it = plain_frames.find(hwnd);
    if (it == plain_frames.end()) return;
    if (it->second.dc) DeleteDC(it->second.dc);
    if (it->second.dib) DeleteObject(it->second.dib);
    plain_frames.erase(it);
}

// The window's frame of one colour (RGB in bits 0-23, transparency in 24-31), premultiplied
// as the layered window takes it; null when no bitmap can be made.
HDC plain_frame(HWND hwnd, int32_t width, int32_t height, uint32_t color) {
    PlainFrame& f = plain_frames[hwnd];
    if (!f.dc || f.width != width || f.height != height) {
        if (f.dc) DeleteDC(f.dc);
        if (f.dib) DeleteObject(f.dib);
        f = PlainFrame{};
        f.dc = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        f.dib = f.dc ? device::make_dib(f.dc, width, height, &bits) : nullptr;
        if (!f.dib) {
            release_plain(hwnd);
            return nullptr;
        }
        SelectObject(f.dc, f.dib);
        f.bits = static_cast<uint32_t*>(bits);
        f.width = width;
        f.height = height;
    }
    const uint32_t alpha = 255 - (color >> 24);
    const auto scaled = [alpha](uint32_t v) { return (v * alpha + 127) / 255; };
    const uint32_t pixel = alpha << 24 | scaled(color & 0xFF) << 16 |
                           scaled((color >> 8) & 0xFF) << 8 | scaled((color >> 16) & 0xFF);
    std::fill(f.bits, f.bits + static_cast<size_t>(width) * height, pixel);
    GdiFlush();
    return f.dc;
}

// Draws a layered window's frame and pushes it to the screen.
void push_layered(HWND hwnd) {
    Win* w = win_of(hwnd);
    if (!w) return;
    const double now = now_ms();
    if (hwnd == last_painted && now - last_paint_ms < kFrameMs) {
        // Too soon after its last frame: the next frame comes when the time is up.
        SetTimer(hwnd, kFrameTimer, static_cast<UINT>(kFrameMs - (now - last_paint_ms)) + 1,
                 frame_timer);
        return;
    }
    one_paint(hwnd, [&] {
        last_painted = hwnd;
        last_paint_ms = now;
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (rc.right <= 0 || rc.bottom <= 0) return;
        uint32_t color = 0;
        HDC surface = nullptr;
        if (hooks.plain_color && hooks.plain_color(w->face, color)) {
            surface = plain_frame(hwnd, rc.right, rc.bottom, color);
        } else {
            paint_face(hwnd, *w, nullptr, true);
            surface = device::layered_surface(hwnd);
        }
        if (!surface) return;
        POINT from{0, 0};
        SIZE size{rc.right, rc.bottom};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        UpdateLayeredWindow(hwnd, nullptr, nullptr, &size, surface, &from, 0, &blend, ULW_ALPHA);
    });
}

LRESULT base_proc_body(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = win_of(hwnd);
    if (LRESULT result = 0; w && menu_message(hwnd, msg, wp, lp, result)) return result;
    switch (msg) {
    case WM_PRINTCLIENT: {
        // A capture of the face (PrintWindow) draws what a paint would, into its DC.
        if (!w) break;
        HDC dc = reinterpret_cast<HDC>(wp);
        one_paint(hwnd, [&] {
            paint_face(hwnd, *w, dc, false);
            show_frame(hwnd, dc);
        });
        return 0;
    }
    case WM_PAINT: {
        if (!w) break;
        if (is_layered(hwnd)) {
            ValidateRect(hwnd, nullptr);
            push_layered(hwnd);
            return 0;
        }
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (device::paint_later(hwnd)) {
            // The graphics device is still being made: the face is drawn without it where its
            // frame allows, else it shows its colour rather than what lay there before; it is
            // painted again once the device is ready.
            bool drawn = false;
            one_paint(hwnd, [&] {
                const PlainPaint outer = plain_paint;
                plain_paint = PlainPaint{hwnd, dc, false};
                paint_face(hwnd, *w, dc, false);
                drawn = plain_paint.drawn;
                plain_paint = outer;
            });
            // The paint ran user code, which may have destroyed the window.
            w = win_of(hwnd);
            if (!drawn && w && w->color >= 0 && !transparent_color(w->color)) {
                HBRUSH b = CreateSolidBrush(draw::rgb(w->color));
                FillRect(dc, &ps.rcPaint, b);
                DeleteObject(b);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        // A paint of a part of the window (a band that redraw_band asked for) draws into that
        // part alone, the rest of the frame staying as it was drawn.
        RECT client{};
        GetClientRect(hwnd, &client);
        const bool part = (ps.rcPaint.left > 0 || ps.rcPaint.top > 0 ||
                           ps.rcPaint.right < client.right || ps.rcPaint.bottom < client.bottom) &&
                          device::find_target(hwnd);
        const RECT band = ps.rcPaint;
        one_paint(hwnd, [&] {
            w->banded = part;
            w->band = band;
            paint_face(hwnd, *w, dc, false);
            if (Win* after = win_of(hwnd)) after->banded = false;
            show_frame(hwnd, dc, part ? &band : nullptr);
        });
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        device::resize(hwnd, LOWORD(lp), HIWORD(lp));
        update_base(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        hold_mouse(hwnd, msg);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (!lp) make_event(hwnd, msg, wp, lp, 0, eScroll);
        return 0;
    case WM_COMMAND:
        notify_command(wp, lp);
        return 0;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (notify_header(wp, lp, result)) return result;
        break;
    }
    case WM_DESTROY:
        KillTimer(hwnd, kFrameTimer);
        if (last_painted == hwnd) last_painted = nullptr;
        release_plain(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT internal_proc_body(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_NCHITTEST:
        return HTTRANSPARENT; // the mouse reaches what is below
    case WM_DESTROY:
        device::release_target(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

const WNDPROC base_proc = guarded_proc<base_proc_body>;
const WNDPROC internal_proc = guarded_proc<internal_proc_body>;

void paint_background_image(HWND hwnd, HDC dc) {
    Win* w = win_of(hwnd);
    const uint32_t* words = nullptr;
    int32_t width = 0, height = 0;
    if (!w || !dc || !hooks.background_image ||
        !hooks.background_image(w->face, words, width, height) || !words || width <= 0 ||
        height <= 0)
        return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    // The pixels are read while the image is drawn (stretched to the client area, blended by
    // their opacity); nothing runs in between that could move them.
    GpBitmap* bitmap = nullptr;
    GpGraphics* graphics = nullptr;
    if (GdipCreateBitmapFromScan0(width, height, width * 4, kPixelFormat32bppARGB,
                                  reinterpret_cast<BYTE*>(const_cast<uint32_t*>(words)),
                                  &bitmap) == 0 &&
        GdipCreateFromHDC(dc, &graphics) == 0)
        GdipDrawImageRectI(graphics, bitmap, 0, 0, rc.right, rc.bottom);
    if (graphics) GdipDeleteGraphics(graphics);
    if (bitmap) GdipDisposeImage(bitmap);
}

bool hold_mouse(HWND hwnd, UINT msg) {
    if (msg == WM_LBUTTONDOWN)
        SetCapture(hwnd);
    else if (msg == WM_LBUTTONUP)
        ReleaseCapture();
    else
        return false;
    return true;
}

bool transparent_color(int32_t color) {
    return color < 0 || (static_cast<uint32_t>(color) >> 24) != 0;
}

void update_base(HWND hwnd) {
    Win* w = win_of(hwnd);
    if (!w) return;
    if (!is_layered(hwnd)) {
        if (!transparent_color(w->color)) {
            InvalidateRect(hwnd, nullptr, TRUE);
            return;
        }
        // Turned transparent: layered from now on, drawn on a render target made anew.
        device::release_target(hwnd);
        SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    }
    push_layered(hwnd);
}

} // namespace gui::backend
