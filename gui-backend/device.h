// The graphics device of the backend and what draws through it: the process-wide Direct3D 11
// device, DXGI 1.2 factory, Direct2D 1.1 factory and device context, and DirectWrite factory
// (loaded at run time, as are DirectComposition's entry); the render-target record of each
// window drawn with Direct2D (swap chain, target bitmap, brush cache, the read-back surface of
// its last frame); and text formats made from fonts.
//
// Where an interface is missing (no DirectWrite, no 1.1 factory, no device, a swap chain that
// cannot be made) the calls answer null or false and the caller treats the feature as not
// available: nothing here raises or throws, as these run inside window procedures.
//
// Windows build only; included by the backend's own files and the Windows files of the layer
// above (gui-layer/*-win32.cpp), never by portable code.
#pragma once
#include <windows.h>

#include <d2d1_1.h>
#include <d3d11.h>
#include <dwrite.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui-backend/draw.h"
#include "gui-backend/gui.h"

namespace gui::device {

// The process-wide objects; null where not made. The factories are made by prepare(); the
// device objects (d3d, immediate, context, dxgi) on first use: ensure_device() before
// reading them (render_target() does).
struct State {
    ID3D11Device* d3d = nullptr;
    ID3D11DeviceContext* immediate = nullptr;
    IDXGIFactory2* dxgi = nullptr;
    ID2D1Factory1* d2d = nullptr;
    ID2D1DeviceContext* context = nullptr;
    IDWriteFactory* dwrite = nullptr;
    FARPROC dcomp = nullptr;
    bool no_direct2d = false; // DirectWrite or the 1.1 factory missing: GDI only
    bool gpu = true;          // the driver asked for at the last creation (hardware, else WARP)
    float dpi = 96;           // the drawing DPI
};
extern State state;

// Releases the device and makes the factories (on the first call), leaving the device to be
// made on first use: hardware when `gpu`, else WARP, falling back to WARP once. (Making a
// Direct3D device takes long, a second or more under some drivers: a window of widgets
// only never needs one.)
void prepare(bool gpu, int32_t dpi);
// Starts making the device prepare() asked for on a thread of its own, with a first small
// drawing: a window about to draw finds them ready (making them takes long on some systems).
void warm_up();
// Waits for what warm_up() makes, if it runs: before the Direct2D factory is used otherwise.
void settle();
// While warm_up() runs: true, and the window is repainted once it is over (its paint draws
// without the device meanwhile where it can, else shows its background, rather than waiting).
bool paint_later(HWND hwnd);
// Makes the device prepare() asked for when it has not been tried yet (or waits for
// warm_up()); answers whether a device context exists. Whatever reads the device objects,
// or draws through the Direct2D factory, calls it (or render_target()) first.
bool ensure_device();
// prepare() and the device at once. Answers a description of what was made.
std::string create(bool gpu, int32_t dpi);
// Releases the device context, immediate context, device and DXGI factory.
void release();
// A 32-bit top-down DIB section of the size, compatible with `dc` (null: the screen); its
// pixels at `bits`. Null when it cannot be made.
HBITMAP make_dib(HDC dc, int32_t w, int32_t h, void** bits);

// The Direct2D colour of a 32-bit colour: R, G, B in bits 0-23 over 255, and the opacity
// 255 minus bits 24-31 (a transparency) over 255.
D2D1_COLOR_F color_f(uint32_t color);

// The object each opaque handle of draw.h stands for. A handle is the object's pointer under
// another type: native() gives the object, to_handle<Handle>() the handle (no reference is
// taken or given).
template <class Handle> struct Behind;
template <> struct Behind<TextFormat> { using type = IDWriteTextFormat; };
template <> struct Behind<TextBrush> { using type = ID2D1Brush; };
template <> struct Behind<TextLayout> { using type = IDWriteTextLayout; };
template <class Handle> typename Behind<Handle>::type* native(Handle* handle) {
    return reinterpret_cast<typename Behind<Handle>::type*>(handle);
}
template <class Handle> Handle* to_handle(typename Behind<Handle>::type* object) {
    return reinterpret_cast<Handle*>(object);
}

// The render-target record of a window drawn with Direct2D.
struct Target {
    ID2D1DeviceContext* dc = nullptr;
    struct Brush {
        uint32_t color; // RGB in bits 0-23, transparency (0 opaque) in 24-31
        ID2D1SolidColorBrush* brush;
    };
    static constexpr int32_t kBrushes = 64;
    Brush brushes[kBrushes]{};
    int32_t brush_count = 0;
    ID2D1Bitmap1* bitmap = nullptr; // the target bitmap
    IDXGISwapChain1* swap_chain = nullptr;
    UINT swap_flags = 0;
    bool occluded = false; // the last present found the window hidden: the next one only tests
    ID3D11Texture2D* staging = nullptr;    // read-back of the last frame (with a swap chain)
    ID2D1Bitmap1* readable = nullptr;      // read-back of the last frame (without one)
    ID2D1Bitmap1* readable_band = nullptr; // read-back of a band of it (the band's size)
    HDC memory_dc = nullptr;
    HBITMAP dib = nullptr;
    void* bits = nullptr;
    int32_t width = 0, height = 0; // of the read-back surface
};

// The window's record, made on first use: a top-level window's with its swap chain; a child
// or layered window's with a target bitmap only, its frame read back (layered_surface) and
// shown by the window's own painting. Null when no device exists or the swap chain cannot be
// made (the caller reports "cannot create").
Target* render_target(HWND hwnd);
// The record of the window when it has one (never makes one).
Target* find_target(HWND hwnd);
// A cached solid brush of the colour (a full cache makes a brush it does not keep: the
// caller releases a brush whose `kept` is false).
ID2D1SolidColorBrush* brush(Target& target, uint32_t color, bool& kept);
// Follows a new client size: the swap chain's buffers and the target bitmap are made again;
// when the buffers cannot be resized the old ones stay ("resizing failed" is printed).
void resize(HWND hwnd, int32_t width, int32_t height);
// The memory device context holding the window's last frame (a copy of the swap chain's back
// buffer, or of the target bitmap where there is no swap chain), or null: no device, no
// record, or an empty client area. With a band, a target bitmap's band alone is read (the
// rest of the surface keeps what it held).
HDC layered_surface(HWND hwnd, const RECT* band = nullptr);
// Releases everything of the window's record (on its destruction).
void release_target(HWND hwnd);

// A bitmap of B8G8R8A8 with premultiplied alpha at the drawing DPI.
ID2D1Bitmap1* create_bitmap(ID2D1DeviceContext* dc, int32_t width, int32_t height,
                            D2D1_BITMAP_OPTIONS options);
// A render target bound to a GDI device context and rectangle, or null.
ID2D1DCRenderTarget* create_dc_target(HDC dc, const RECT& rect);

// Whether the system's fonts hold a family of that name (answers are kept).
bool family_exists(const std::u16string& name);
// The family itself when the system's fonts hold it, else one to stand for it: the default,
// a usual system family, else the system's first. (Some systems lay a text out in a family
// they lack as nothing at all.)
std::u16string usable_family(const std::u16string& name, const std::u16string& default_name);
// A text format from a font: size in points (0 or below: `default_size`) as size × 96 / 72
// device-independent units, the name (empty: `default_name`) cut to 31 characters, weight 700
// for bold, italic style. A new reference (the caller releases it), or null without
// DirectWrite.
IDWriteTextFormat* text_format(const FontSpec& font, const std::u16string& default_name,
                               int32_t default_size);

} // namespace gui::device
