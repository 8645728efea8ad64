/*
 * Keeps the process-wide Direct2D and Direct3D drawing state and one render record per window.
 * make_factories runs once, from prepare; the device is then made either on a background thread by
 * warm_up or on demand by ensure_device, and ensure_device, release and create_dc_target call
 * settle() first, so the device fields are final before they are used. render_target gives a
 * top-level window a swap chain and a child or layered window a target bitmap, and layered_surface
 * copies either into a GDI DIB section. release drops every record and the device so that prepare
 * can start over, while windows painted during the warm-up are queued under a critical section and
 * repainted when it ends.
 */
#include "gui-backend/device.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace gui::device {

// The process-wide drawing state: factories, device objects, dpi and the gpu choice that prepare
// records.
State state;

namespace {

ID2D1Device* d2d_device = nullptr;
// Sized for the longest locale name Windows returns (LOCALE_NAME_MAX_LENGTH is 85); every text
// format is made with this locale.
wchar_t locale[85] = L"en-us";
// One record per window, owned through this map and freed only by free_target, from release or
// release_target.
std::unordered_map<HWND, Target*> targets;
// The thread that makes the device in the background (warm_up), until settle() has waited
// for it.
HANDLE warming = nullptr;

// Nulls the pointer after releasing it, so calling it twice on the same slot releases only once.
template <class T> void release_ref(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The factories, once: DirectWrite and the locale name are looked up at run time; without
// DirectWrite or a 1.1 factory, drawing has no Direct2D at all.
void make_factories() {
    // Set before anything can fail, so a missing DirectWrite or Direct2D is not looked for again,
    // however often prepare runs.
    static bool tried = false;
    if (tried) return;
    tried = true;
    HMODULE dw = LoadLibraryW(L"DWrite.dll");
    using Create = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
    auto create = dw ? reinterpret_cast<Create>(
                           reinterpret_cast<void*>(GetProcAddress(dw, "DWriteCreateFactory")))
                     : nullptr;
    // On failure it returns before the Direct2D factory is made, so state.d2d stays null and
    // warm_up and make_device both decline.
    if (!create || FAILED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                 reinterpret_cast<IUnknown**>(&state.dwrite)))) {
        state.no_direct2d = true;
        return;
    }
    using LocaleName = int(WINAPI*)(LPWSTR, int);
    // When the function is absent the locale stays as initialised; when the call fails, en-us is
    // copied back in case the buffer was partly written.
    if (auto get = reinterpret_cast<LocaleName>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetUserDefaultLocaleName"))))
        if (get(locale, 85) <= 0) std::wcscpy(locale, L"en-us");
    // Only the function's address is kept; make_device reports whether it was found.
    if (HMODULE dc = LoadLibraryW(L"dcomp.dll"))
        state.dcomp = GetProcAddress(dc, "DCompositionCreateDevice2");
    D2D1_FACTORY_OPTIONS options{};
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1),
                                 &options, reinterpret_cast<void**>(&state.d2d))))
        state.no_direct2d = true;
}

// The target bitmap on the swap chain's back buffer.
bool make_swap_chain_bitmap(Target& t) {
    IDXGISurface* surface = nullptr;
    if (FAILED(
            t.swap_chain->GetBuffer(0, __uuidof(IDXGISurface), reinterpret_cast<void**>(&surface))))
        return false;
    // t.dc is the shared context, so its dpi is set again to match the bitmap's properties below.
    t.dc->SetDpi(state.dpi, state.dpi);
    D2D1_BITMAP_PROPERTIES1 props{};
    props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    props.dpiX = props.dpiY = state.dpi;
    // The bitmap can only be drawn into, not drawn from.
    props.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
    const HRESULT hr = t.dc->CreateBitmapFromDxgiSurface(surface, &props, &t.bitmap);
    surface->Release();
    return SUCCEEDED(hr);
}

bool make_swap_chain(HWND hwnd, Target& t) {
    RECT r{};
    GetClientRect(hwnd, &r);
    DXGI_SWAP_CHAIN_DESC1 desc{};
    // A 0x0 client area, as when minimised, gets a 1x1 buffer; resize gives it the real size
    // later.
    desc.Width = static_cast<UINT>(r.right > 0 ? r.right : 1);
    desc.Height = static_cast<UINT>(r.bottom > 0 ? r.bottom : 1);
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_NONE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    HRESULT hr =
        state.dxgi->CreateSwapChainForHwnd(state.d3d, hwnd, &desc, nullptr, nullptr, &t.swap_chain);
    if (FAILED(hr)) {
        // Systems before Windows 8 know only stretching.
        desc.Scaling = DXGI_SCALING_STRETCH;
        hr = state.dxgi->CreateSwapChainForHwnd(state.d3d, hwnd, &desc, nullptr, nullptr,
                                                &t.swap_chain);
    }
    if (FAILED(hr)) return false;
    // Kept so that ResizeBuffers in resize passes the same flags the chain was made with.
    t.swap_flags = desc.Flags;
    return make_swap_chain_bitmap(t);
}

// Zero width and height make layered_surface build the DIB section again at its next call.
void release_surface(Target& t) {
    release_ref(t.staging);
    release_ref(t.readable);
    release_ref(t.readable_band);
    if (t.memory_dc) DeleteDC(t.memory_dc);
    if (t.dib) DeleteObject(t.dib);
    t.memory_dc = nullptr;
    t.dib = nullptr;
    t.bits = nullptr;
    t.width = t.height = 0;
}

// t->dc is not released: it is the shared state.context, which release frees once.
void free_target(Target* t) {
    for (int32_t i = 0; i < t->brush_count; ++i) release_ref(t->brushes[i].brush);
    release_ref(t->bitmap);
    release_ref(t->swap_chain);
    release_surface(*t);
    delete t;
}

} // namespace

// The colour word is 0xTTBBGGRR, with the top byte a transparency, inverted into alpha: 0x00FF0000
// gives blue with alpha 1, and 0xFF000000 gives alpha 0.
D2D1_COLOR_F color_f(uint32_t c) {
    return {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
            static_cast<float>((c >> 16) & 0xFF) / 255.0f,
            static_cast<float>(255 - ((c >> 24) & 0xFF)) / 255.0f};
}

// settle comes first, so a warm-up thread cannot still be filling in the objects freed here.
void release() {
    settle();
    // The records hold objects of the old device: they are made again on the next drawing,
    // which their windows are asked for.
    for (auto& [hwnd, t] : targets) {
        free_target(t);
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    targets.clear();
    // Clearing and flushing the immediate context before the releases lets the device's objects
    // actually be destroyed.
    if (state.immediate) {
        state.immediate->ClearState();
        state.immediate->Flush();
    }
    release_ref(state.context);
    release_ref(d2d_device);
    release_ref(state.immediate);
    release_ref(state.d3d);
    release_ref(state.dxgi);
}

namespace {
// The kind of device prepare() asked for, and whether ensure_device() tried to make it since.
bool wanted_gpu = true;
// Stays true after a failure, so ensure_device does not retry until prepare resets it.
bool device_tried = false;

// Makes the Direct3D device, the device context and the DXGI factory: a description.
std::string make_device() {
    // The request is copied at the start, because prepare may change wanted_gpu only after settle
    // has waited for this call.
    device_tried = true;
    const bool gpu = wanted_gpu;
    if (!state.dwrite) return "no DirectWrite";
    if (!state.d2d) return "no Direct2D 1.1 factory";
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                        D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    HRESULT hr = E_FAIL;
    std::string report;
    // For gpu the hardware driver is tried and then WARP; otherwise WARP is simply tried twice.
    const D3D_DRIVER_TYPE kinds[] = {gpu ? D3D_DRIVER_TYPE_HARDWARE : D3D_DRIVER_TYPE_WARP,
                                     D3D_DRIVER_TYPE_WARP};
    for (D3D_DRIVER_TYPE kind : kinds) {
        // BGRA support is what Direct2D needs to draw on the device; the single-threaded flag
        // holds because the warm-up thread and the GUI thread never use it at the same time.
        hr =
            D3D11CreateDevice(nullptr, kind, nullptr,
                              D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_SINGLETHREADED,
                              levels, 4, D3D11_SDK_VERSION, &state.d3d, nullptr, &state.immediate);
        if (SUCCEEDED(hr)) {
            report = kind == D3D_DRIVER_TYPE_HARDWARE ? "hardware" : "warp";
            break;
        }
    }
    if (FAILED(hr)) return "no Direct3D 11 device";
    IDXGIDevice1* dxgi_device = nullptr;
    if (SUCCEEDED(state.d3d->QueryInterface(__uuidof(IDXGIDevice1),
                                            reinterpret_cast<void**>(&dxgi_device)))) {
        // Only the device context is kept in state; the Direct2D device itself is released right
        // after.
        if (SUCCEEDED(state.d2d->CreateDevice(dxgi_device, &d2d_device)))
            d2d_device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &state.context);
        if (state.context) state.context->SetDpi(state.dpi, state.dpi);
        IDXGIAdapter* adapter = nullptr;
        if (SUCCEEDED(dxgi_device->GetAdapter(&adapter))) {
            // Without this DXGI 1.2 factory, render_target returns null for every window, even
            // though the context exists.
            adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&state.dxgi));
            adapter->Release();
        }
        dxgi_device->Release();
    }
    release_ref(d2d_device);
    // A full report reads, for example, "hardware d2d-context dxgi1.2 dcomp".
    report += state.context ? " d2d-context" : " no-d2d-context";
    report += state.dxgi ? " dxgi1.2" : " no-dxgi1.2";
    report += state.dcomp ? " dcomp" : " no-dcomp";
    return report;
}
} // namespace

namespace {

// Draws a little text and a rectangle into a small bitmap and reads it back: the platform
// compiles what drawing needs at its first use, which would otherwise delay the first paint.
void first_drawing() {
    // Draws text with ClearType and a filled rectangle, then copies and maps the result, so the
    // read-back path is run as well.
    if (!state.context || !state.dwrite) return;
    ID2D1Bitmap1* target = create_bitmap(state.context, 64, 32, D2D1_BITMAP_OPTIONS_TARGET);
    ID2D1Bitmap1* readable = create_bitmap(
        state.context, 64, 32, D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW);
    IDWriteTextFormat* format = nullptr;
    ID2D1SolidColorBrush* brush = nullptr;
    const D2D1_COLOR_F black{0, 0, 0, 1};
    if (target && readable &&
        SUCCEEDED(state.dwrite->CreateTextFormat(
            L"Segoe UI", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
            DWRITE_FONT_STRETCH_NORMAL, 12.0f, locale, &format)) &&
        SUCCEEDED(state.context->CreateSolidColorBrush(&black, nullptr, &brush))) {
        state.context->SetTarget(target);
        state.context->BeginDraw();
        state.context->Clear(D2D1_COLOR_F{1, 1, 1, 1});
        state.context->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
        state.context->DrawText(L"Zan", 3, format, D2D1_RECT_F{0, 0, 64, 32}, brush);
        state.context->FillRectangle(D2D1_RECT_F{40, 4, 48, 20}, brush);
        state.context->EndDraw();
        state.context->SetTarget(nullptr);
        D2D1_MAPPED_RECT map{};
        if (SUCCEEDED(readable->CopyFromBitmap(nullptr, target, nullptr)) &&
            SUCCEEDED(readable->Map(D2D1_MAP_OPTIONS_READ, &map)))
            readable->Unmap();
    }
    release_ref(brush);
    release_ref(format);
    release_ref(readable);
    release_ref(target);
}

// The windows whose paint waits for the warm-up (paint_later), and whether it is over.
CRITICAL_SECTION waiting_lock;
// Each window appears at most once; paint_later checks before adding.
std::vector<HWND> waiting;
bool warmed = false;

// The background thread's body: the device, then the first drawing, then the repaint of windows
// that were turned away meanwhile.
DWORD WINAPI warm(void*) {
    make_device();
    first_drawing();
    // The windows that were shown meanwhile are painted now.
    EnterCriticalSection(&waiting_lock);
    // Set under the lock before the list is taken, so a later paint_later answers false and the
    // window paints itself, while every window added earlier is in the list.
    warmed = true;
    std::vector<HWND> ready;
    ready.swap(waiting);
    LeaveCriticalSection(&waiting_lock);
    // The invalidations happen outside the lock, so the GUI thread's paint_later is not held up by
    // them.
    for (HWND hwnd : ready) InvalidateRect(hwnd, nullptr, FALSE);
    return 0;
}

} // namespace

// Blocks until the warm-up thread ends; afterwards the device fields in state no longer change
// behind the caller.
void settle() {
    if (!warming) return;
    WaitForSingleObject(warming, INFINITE);
    CloseHandle(warming);
    warming = nullptr;
}

// The order matters: the thread is waited for, the old device freed, the factories made, the dpi
// set (96 when it is not positive), and device_tried cleared, so that the next warm_up or
// ensure_device makes a device.
void prepare(bool gpu, int32_t dpi) {
    settle();
    release();
    make_factories();
    state.dpi = static_cast<float>(dpi > 0 ? dpi : 96);
    state.gpu = gpu;
    wanted_gpu = gpu;
    device_tried = false;
}

void warm_up() {
    // No thread is started when one is running, when a device was already tried since prepare, or
    // when there is no Direct2D factory.
    if (warming || device_tried || !state.d2d) return;
    static bool lock_made = false;
    // The lock is initialised at the first warm-up and kept for the rest of the process.
    if (!lock_made) InitializeCriticalSection(&waiting_lock);
    lock_made = true;
    warmed = false;
    // Set before the thread starts, so ensure_device cannot make a second device alongside it;
    // cleared again when the thread cannot be created.
    device_tried = true;
    warming = CreateThread(nullptr, 0, warm, nullptr, 0, nullptr);
    if (!warming) device_tried = false;
}

// True tells the caller to skip this paint: the window is queued and repainted when the warm-up
// ends.
bool paint_later(HWND hwnd) {
    if (!warming) return false;
    EnterCriticalSection(&waiting_lock);
    const bool later = !warmed;
    if (later && std::find(waiting.begin(), waiting.end(), hwnd) == waiting.end())
        waiting.push_back(hwnd);
    LeaveCriticalSection(&waiting_lock);
    return later;
}

// When a warm-up ran, it has already tried the device, so this only waits for it.
bool ensure_device() {
    settle();
    if (!device_tried) make_device();
    return state.context != nullptr;
}

// Makes the device at once, on the calling thread, and returns make_device's description.
std::string create(bool gpu, int32_t dpi) {
    prepare(gpu, dpi);
    return make_device();
}

Target* find_target(HWND hwnd) {
    auto it = targets.find(hwnd);
    return it == targets.end() ? nullptr : it->second;
}

// A window keeps its record until release or release_target, so only the first call pays for
// creation.
Target* render_target(HWND hwnd) {
    if (Target* t = find_target(hwnd)) return t;
    if (!IsWindow(hwnd) || !ensure_device() || !state.dxgi) return nullptr;
    auto* t = new Target;
    t->dc = state.context;
    // A top-level window presents through a swap chain. A child window, or a layered one
    // (which may refuse a swap chain), draws into a target bitmap whose frame is read back and
    // shown through GDI: a child's swap chain is not shown on every system (Wine's).
    const bool child = (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) != 0;
    const bool layered = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
    if (child || layered) {
        RECT r{};
        GetClientRect(hwnd, &r);
        t->bitmap = create_bitmap(t->dc, r.right > 0 ? r.right : 1, r.bottom > 0 ? r.bottom : 1,
                                  D2D1_BITMAP_OPTIONS_TARGET);
    } else {
        make_swap_chain(hwnd, *t);
    }
    // A failed swap chain, or a failed bitmap, leaves t->bitmap null, and the half-made record is
    // freed rather than stored.
    if (!t->bitmap) {
        free_target(t);
        return nullptr;
    }
    targets[hwnd] = t;
    return t;
}

// Brushes are cached per record by their exact colour word, up to kBrushes of them; when kept
// comes back false, the brush is not cached and the caller has to release it.
ID2D1SolidColorBrush* brush(Target& t, uint32_t color, bool& kept) {
    kept = true;
    for (int32_t i = 0; i < t.brush_count; ++i)
        if (t.brushes[i].color == color) return t.brushes[i].brush;
    ID2D1SolidColorBrush* b = nullptr;
    const D2D1_COLOR_F c = color_f(color);
    if (!t.dc || FAILED(t.dc->CreateSolidColorBrush(&c, nullptr, &b))) return nullptr;
    if (t.brush_count < Target::kBrushes)
        t.brushes[t.brush_count++] = {color, b};
    else
        kept = false;
    return b;
}

void resize(HWND hwnd, int32_t width, int32_t height) {
    Target* t = find_target(hwnd);
    if (!t) return;
    // The target is released before the buffers are, since the buffers cannot resize while the
    // context still refers to them.
    if (t->dc) t->dc->SetTarget(nullptr); // the buffers cannot resize while referenced
    release_ref(t->bitmap);
    release_surface(*t);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // A count of 0 keeps the swap chain's two buffers.
    if (t->swap_chain) {
        if (FAILED(t->swap_chain->ResizeBuffers(0, static_cast<UINT>(width),
                                                static_cast<UINT>(height),
                                                DXGI_FORMAT_B8G8R8A8_UNORM, t->swap_flags))) {
            // On failure the bitmap is made again on the unchanged buffers, so the window keeps
            // drawing at its old size.
            OutputDebugStringW(L"resizing failed");
            make_swap_chain_bitmap(*t);
            return;
        }
        make_swap_chain_bitmap(*t);
    } else {
        // After a resize, the record's bitmap is also GDI-compatible.
        t->bitmap = create_bitmap(t->dc, width, height,
                                  D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_GDI_COMPATIBLE);
    }
}

// 32 bits per pixel and a negative height give top-down rows of exactly w*4 bytes, the stride the
// read-back copies assume.
HBITMAP make_dib(HDC dc, int32_t w, int32_t h, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// The DIB section that holds a window's last frame, made (again) for the size.
static bool make_surface(Target& t, int32_t w, int32_t h) {
    // Anything left from the earlier size goes first, including the staging texture and the
    // readable bitmaps.
    release_surface(t);
    t.memory_dc = CreateCompatibleDC(nullptr);
    t.dib = t.memory_dc ? make_dib(t.memory_dc, w, h, &t.bits) : nullptr;
    if (!t.dib) {
        release_surface(t);
        return false;
    }
    SelectObject(t.memory_dc, t.dib);
    t.width = w;
    t.height = h;
    return true;
}

// The swap chain's back buffer copied into the surface (through a staging texture).
static bool read_swap_chain(Target& t, int32_t w, int32_t h) {
    // The staging texture is made at the first read with that read's size; make_surface drops it
    // whenever the size changes.
    if (!t.staging) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(w);
        desc.Height = static_cast<UINT>(h);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        if (FAILED(state.d3d->CreateTexture2D(&desc, nullptr, &t.staging))) return false;
    }
    ID3D11Texture2D* back = nullptr;
    if (FAILED(
            t.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
        return false;
    // The back buffer may be smaller than the client area until the next resize.
    D3D11_TEXTURE2D_DESC back_desc{};
    back->GetDesc(&back_desc);
    // For example, an 800x600 back buffer under an 820x600 client area copies 800 columns, and the
    // last 20 columns of each DIB row keep their old pixels.
    const UINT cw = back_desc.Width < static_cast<UINT>(w) ? back_desc.Width : w;
    const UINT ch = back_desc.Height < static_cast<UINT>(h) ? back_desc.Height : h;
    D3D11_BOX box{0, 0, 0, cw, ch, 1};
    state.immediate->CopySubresourceRegion(t.staging, 0, 0, 0, 0, back, 0, &box);
    back->Release();
    D3D11_MAPPED_SUBRESOURCE map{};
    if (FAILED(state.immediate->Map(t.staging, 0, D3D11_MAP_READ, 0, &map))) return false;
    auto* to = static_cast<uint8_t*>(t.bits);
    const auto* from = static_cast<const uint8_t*>(map.pData);
    // The copy goes row by row because the mapped RowPitch can be wider than w*4.
    for (UINT y = 0; y < ch; ++y)
        std::memcpy(to + static_cast<size_t>(y) * w * 4,
                    from + static_cast<size_t>(y) * map.RowPitch, static_cast<size_t>(cw) * 4);
    state.immediate->Unmap(t.staging, 0);
    return true;
}

// A CPU-readable bitmap of the size, kept in `slot` (made again for another size).
static ID2D1Bitmap1* readable_of(Target& t, ID2D1Bitmap1*& slot, UINT width, UINT height) {
    // A bitmap of another size is replaced, so each slot matches the last read that used it.
    if (slot) {
        const D2D1_SIZE_U had = slot->GetPixelSize();
        if (had.width != width || had.height != height) release_ref(slot);
    }
    if (!slot)
        slot = create_bitmap(t.dc, static_cast<int32_t>(width), static_cast<int32_t>(height),
                             D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW);
    return slot;
}

// The target bitmap of a record without a swap chain copied into the surface: its rows from
// `top` to `bottom` (the whole bitmap when bottom is 0). Reading back costs with the pixels
// read, so a band is read alone.
static bool read_bitmap(Target& t, int32_t w, int32_t h, UINT top, UINT bottom) {
    if (!t.bitmap || !t.dc) return false;
    const D2D1_SIZE_U size = t.bitmap->GetPixelSize();
    const UINT cw = size.width < static_cast<UINT>(w) ? size.width : w;
    UINT ch = size.height < static_cast<UINT>(h) ? size.height : h;
    // For example, on a 300-row bitmap a band with top 100 and bottom 0 reads rows 100 to 300 into
    // a band bitmap 200 rows high.
    if (bottom == 0 || bottom > ch) bottom = ch;
    if (top >= bottom) return true;
    const bool whole = top == 0 && bottom == ch;
    ID2D1Bitmap1* readable = whole ? readable_of(t, t.readable, size.width, size.height)
                                   : readable_of(t, t.readable_band, size.width, bottom - top);
    if (!readable) return false;
    const D2D1_RECT_U rows{0, top, size.width, bottom};
    const D2D1_POINT_2U at{0, 0};
    D2D1_MAPPED_RECT map{};
    const bool read = SUCCEEDED(readable->CopyFromBitmap(&at, t.bitmap, &rows)) &&
                      SUCCEEDED(readable->Map(D2D1_MAP_OPTIONS_READ, &map));
    if (read) {
        auto* to = static_cast<uint8_t*>(t.bits);
        for (UINT y = top; y < bottom; ++y)
            std::memcpy(to + static_cast<size_t>(y) * w * 4,
                        map.bits + static_cast<size_t>(y - top) * map.pitch,
                        static_cast<size_t>(cw) * 4);
        readable->Unmap();
    }
    return read;
}

// Returns the memory DC holding the window's frame, or null when there is nothing to read or
// reading fails.
HDC layered_surface(HWND hwnd, const RECT* band) {
    Target* t = find_target(hwnd);
    if (!state.d3d || !t || (!t->swap_chain && !t->bitmap)) return nullptr;
    RECT r{};
    GetClientRect(hwnd, &r);
    const int32_t w = r.right, h = r.bottom;
    if (w <= 0 || h <= 0) return nullptr;
    // A band is read into a surface that holds the rest of the frame already.
    if (!t->memory_dc || w != t->width || h != t->height) {
        band = nullptr;
        if (!make_surface(*t, w, h)) return nullptr;
    }
    // A band edge that is not positive reads as 0, and a bottom of 0 means the last row.
    const UINT top = band && band->top > 0 ? static_cast<UINT>(band->top) : 0;
    const UINT bottom = band && band->bottom > 0 ? static_cast<UINT>(band->bottom) : 0;
    const bool read =
        t->swap_chain ? read_swap_chain(*t, w, h) : read_bitmap(*t, w, h, top, bottom);
    return read ? t->memory_dc : nullptr;
}

void release_target(HWND hwnd) {
    auto it = targets.find(hwnd);
    if (it == targets.end()) return;
    free_target(it->second);
    targets.erase(it);
}

// Null when there is no context; the bitmaps have premultiplied BGRA pixels at the current dpi.
ID2D1Bitmap1* create_bitmap(ID2D1DeviceContext* dc, int32_t width, int32_t height,
                            D2D1_BITMAP_OPTIONS options) {
    if (!dc) return nullptr;
    D2D1_BITMAP_PROPERTIES1 props{};
    props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    props.dpiX = props.dpiY = state.dpi;
    props.bitmapOptions = options;
    ID2D1Bitmap1* bitmap = nullptr;
    const D2D1_SIZE_U size{static_cast<UINT32>(width), static_cast<UINT32>(height)};
    return SUCCEEDED(dc->CreateBitmap(size, nullptr, 0, &props, &bitmap)) ? bitmap : nullptr;
}

// The target is bound to the given DC and rectangle; when binding fails, it is released and null
// is returned.
ID2D1DCRenderTarget* create_dc_target(HDC dc, const RECT& rect) {
    settle();
    if (!state.d2d) return nullptr;
    D2D1_RENDER_TARGET_PROPERTIES props{};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    props.dpiX = props.dpiY = state.dpi;
    props.usage = D2D1_RENDER_TARGET_USAGE_GDI_COMPATIBLE;
    props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
    ID2D1DCRenderTarget* target = nullptr;
    if (FAILED(state.d2d->CreateDCRenderTarget(&props, &target))) return nullptr;
    if (FAILED(target->BindDC(dc, &rect))) release_ref(target);
    return target;
}

// Answers are remembered, negative ones too, and so is the false answer given when DirectWrite is
// missing.
bool family_exists(const std::u16string& name) {
    static std::unordered_map<std::u16string, bool> known;
    if (auto it = known.find(name); it != known.end()) return it->second;
    IDWriteFontCollection* fonts = nullptr;
    UINT32 index = 0;
    BOOL exists = FALSE;
    if (state.dwrite && SUCCEEDED(state.dwrite->GetSystemFontCollection(&fonts, FALSE))) {
        fonts->FindFamilyName(reinterpret_cast<const WCHAR*>(name.c_str()), &index, &exists);
        fonts->Release();
    }
    return known[name] = exists != 0;
}

// When neither the name nor any fallback exists, the first family of the system collection is
// used; if that cannot be read, the name is returned as asked.
std::u16string usable_family(const std::u16string& name, const std::u16string& default_name) {
    if (family_exists(name)) return name;
    for (const std::u16string& other :
         {default_name, std::u16string(u"Segoe UI"), std::u16string(u"Tahoma"),
          std::u16string(u"Arial"), std::u16string(u"Liberation Sans"),
          std::u16string(u"DejaVu Sans")})
        if (family_exists(other)) return other;
    IDWriteFontCollection* fonts = nullptr;
    std::u16string first = name;
    if (state.dwrite && SUCCEEDED(state.dwrite->GetSystemFontCollection(&fonts, FALSE))) {
        IDWriteFontFamily* family = nullptr;
        IDWriteLocalizedStrings* names = nullptr;
        // A family name of 100 characters or more makes GetString fail, and the asked-for name is
        // kept.
        WCHAR text[100] = {};
        if (fonts->GetFontFamilyCount() > 0 && SUCCEEDED(fonts->GetFontFamily(0, &family)) &&
            SUCCEEDED(family->GetFamilyNames(&names)) && SUCCEEDED(names->GetString(0, text, 100)))
            first.assign(reinterpret_cast<const char16_t*>(text));
        if (names) names->Release();
        if (family) family->Release();
        fonts->Release();
    }
    return first;
}

IDWriteTextFormat* text_format(const FontSpec& font, const std::u16string& default_name,
                               int32_t default_size) {
    if (!state.dwrite) return nullptr;
    // Points become device-independent pixels at 96 per inch: 12 pt becomes 16.
    const int32_t points = font.size > 0 ? font.size : default_size;
    std::u16string name = font.name.empty() ? default_name : font.name;
    if (name.size() > 31) name.resize(31);
    // wchar_t is 16 bits on Windows, so each UTF-16 unit is copied as it is.
    const std::wstring wname(name.begin(), name.end());
    IDWriteTextFormat* format = nullptr;
    if (FAILED(state.dwrite->CreateTextFormat(
            wname.c_str(), nullptr, font.bold ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
            font.italic ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL,
            DWRITE_FONT_STRETCH_NORMAL, static_cast<float>(points) * 96.0f / 72.0f, locale,
            &format)))
        return nullptr;
    return format;
}

} // namespace gui::device

namespace gui {

// Starts the background device creation.
void warm_up_drawing() {
    device::warm_up();
}

} // namespace gui
