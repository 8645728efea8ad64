// Backend services: start-up (DPI awareness, common controls, the message font, classes and
// the graphics device), DPI scaling, screens, the platform's version, dark mode and native
// fonts.
#include "gui-backend/backend.h"

#include "gui-backend/device.h"
#include "gui-backend/draw.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <cstring>
#include <cwchar>

namespace gui::backend {

HINSTANCE instance = nullptr;
int32_t current_dpi = 96;
HFONT default_font = nullptr;
LOGFONTW default_logfont{};
Hooks hooks;

// Builds a GDI font from a FontSpec at the given DPI; the caller owns the returned handle and
// deletes it. A size of 0 or below becomes 9 points. The height is negative, asking for the
// character height in pixels, and truncates: 10 points at 120 DPI gives -(1200 / 72) = -16.
HFONT make_font(const FontSpec& f, int32_t dpi_value) {
    LOGFONTW lf{};
    const int32_t size = f.size > 0 ? f.size : 9;
    lf.lfHeight = -(size * dpi_value / 72);
    // The spec's angle is in degrees; the LOGFONT field takes tenths of a degree.
    lf.lfOrientation = f.angle * 10;
    // A weight of 0 leaves the weight to the font mapper, so a non-bold spec gets the face's
    // normal weight.
    lf.lfWeight = f.bold ? 700 : 0;
    lf.lfItalic = f.italic;
    lf.lfUnderline = f.underline;
    lf.lfStrikeOut = f.strike;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = static_cast<BYTE>(f.quality);
    std::wstring name = f.name.empty() ? std::wstring(default_logfont.lfFaceName) : wide(f.name);
    // The face name buffer holds LF_FACESIZE (32) wide characters, so at most 31 are kept to leave
    // room for the terminating nul copied below.
    if (name.size() > 31) name.resize(31);
    std::memcpy(lf.lfFaceName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return CreateFontIndirectW(&lf);
}

// Reads the system message font at current_dpi and makes it the default font; init calls it only
// after current_dpi is set.
void make_default_font() {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    using SpiForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    // Looked up once; where user32 lacks this export, the DPI-independent call below is used,
    // which reports metrics for the system DPI.
    static const auto spi = reinterpret_cast<SpiForDpi>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    if (!(spi && spi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(current_dpi))))
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    HFONT made = CreateFontIndirectW(&ncm.lfMessageFont);
    if (!made) {
        // The stock GUI font stands in; the face name of the message font is kept.
        if (!default_font) default_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        // The logfont is still updated, so make_font and metrics() use the message font's face
        // name and height even though the handle in use is the stock font.
        default_logfont = ncm.lfMessageFont;
        return;
    }
    // The old font stays: widgets of other windows may still hold it.
    default_font = made;
    default_logfont = ncm.lfMessageFont;
}

} // namespace gui::backend

namespace gui {

using namespace backend;

namespace {
bool started_flag = false;
} // namespace

void set_hooks(const Hooks& h) {
    hooks = h;
}

bool init(bool gpu) {
    // A second call does nothing and reports success; every path through init returns true.
    if (started_flag) return true;
    instance = GetModuleHandleW(nullptr);
    // Per-monitor awareness (v2) where the platform has it; its failure is treated as an
    // older system's absence of it.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // The awareness is set before the system DPI is read below, so the DPI read is the real one.
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"))))
        set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
    INITCOMMONCONTROLSEX icc{sizeof icc, 0x413D};
    InitCommonControlsEx(&icc);
    using GetDpi = UINT(WINAPI*)();
    // The system DPI comes from GetDpiForSystem where user32 has it, else from the screen DC's
    // horizontal logical pixels.
    if (auto get = reinterpret_cast<GetDpi>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem"))))
        current_dpi = static_cast<int32_t>(get());
    else {
        HDC dc = GetDC(nullptr);
        current_dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(nullptr, dc);
    }
    // A zero or negative reading falls back to 96, so dpi_factor, scale and unscale never divide
    // by zero.
    if (current_dpi <= 0) current_dpi = 96;
    // The font, the classes and the device all depend on current_dpi, so they come after it;
    // started_flag is set only once all of them have run.
    make_default_font();
    register_classes();
    device::prepare(gpu, current_dpi);
    started_flag = true;
    return true;
}

bool started() {
    return started_flag;
}

int32_t dpi() {
    return current_dpi;
}

double dpi_factor() {
    // 144 DPI gives 1.5.
    return current_dpi / 96.0;
}

int32_t scale(double logical) {
    // Rounds half up: 10.3 logical units at 144 DPI is 15.45, plus 0.5 floors to 15 pixels.
    return static_cast<int32_t>(std::floor(logical * current_dpi / 96.0 + 0.5));
}

double unscale(int32_t pixels) {
    // The inverse of scale, unrounded: 15 pixels at 144 DPI gives 10.0.
    return pixels * 96.0 / current_dpi;
}

namespace {
// EnumDisplayMonitors callback that appends one Screen per monitor to the vector passed through
// `data`; it returns TRUE so that enumeration goes on to the next monitor.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<Screen>*>(data);
    UINT dx = static_cast<UINT>(current_dpi), dy = dx;
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Loaded on the first call and kept for the rest of the process. Where shcore or its
    // GetDpiForMonitor is missing, the factor falls back to current_dpi / 96.
    static HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore)
        if (auto get = reinterpret_cast<GetDpiForMonitor>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor"))))
            if (FAILED(get(monitor, 0, &dx, &dy))) dx = static_cast<UINT>(current_dpi);
    // The rectangle is in virtual screen coordinates. Only the horizontal DPI is used for the
    // factor; the last field holds the monitor handle as an integer.
    list->push_back(Screen{rect->left, rect->top, rect->right - rect->left,
                           rect->bottom - rect->top, dx / 96.0,
                           reinterpret_cast<uintptr_t>(monitor)});
    return TRUE;
}
} // namespace

std::vector<Screen> screens() {
    std::vector<Screen> list;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

uintptr_t current_screen() {
    POINT p{};
    GetCursorPos(&p);
    // MONITOR_DEFAULTTONEAREST makes a cursor outside every monitor still yield the closest
    // monitor's handle.
    return reinterpret_cast<uintptr_t>(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST));
}

void screen_size(int32_t& w, int32_t& h) {
    // These are the pixel sizes reported by the screen DC, not the sum of the monitors listed by
    // screens().
    HDC dc = GetDC(nullptr);
    w = GetDeviceCaps(dc, HORZRES);
    h = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(nullptr, dc);
}

namespace {
OSVERSIONINFOEXW version_record() {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v));
#pragma GCC diagnostic pop
    return v;
}
} // namespace

Version version() {
    const OSVERSIONINFOEXW v = version_record();
    return Version{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber};
}

Metrics metrics() {
    Metrics m;
    // Scroll bar sizes in face units, like every size the layout works with.
    m.scroller_w = static_cast<int32_t>(std::lround(unscale(GetSystemMetrics(SM_CXVSCROLL))));
    m.scroller_h = static_cast<int32_t>(std::lround(unscale(GetSystemMetrics(SM_CYVSCROLL))));
    m.text = static_cast<int32_t>(draw::rgb(GetSysColor(COLOR_WINDOWTEXT)));
    m.window = static_cast<int32_t>(draw::rgb(GetSysColor(COLOR_WINDOW)));
    m.panel = static_cast<int32_t>(draw::rgb(GetSysColor(COLOR_BTNFACE)));
    const wchar_t* name = default_logfont.lfFaceName;
    m.font_name = narrow16(name, wcsnlen(name, LF_FACESIZE));
    // Turns the logfont's pixel height back into points, truncating: -12 at 96 DPI gives 9.
    m.font_size = -(default_logfont.lfHeight * 72 / (current_dpi > 0 ? current_dpi : 96));
    m.product = version_record().wProductType;
    return m;
}

std::string create_device(bool gpu) {
    return device::create(gpu, current_dpi);
}

bool text_size(uintptr_t window, const FontSpec& font, const std::u16string& text, double& w,
               double& h) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    // A handle that is no longer a window falls back to the screen DC; the same test decides which
    // handle ReleaseDC gets.
    HDC dc = GetDC(IsWindow(hwnd) ? hwnd : nullptr);
    HFONT made = font.present ? make_font(font, current_dpi) : nullptr;
    // The font from the spec is used only when the spec is marked present; otherwise the default
    // font is selected.
    HGDIOBJ old = SelectObject(dc, made ? made : default_font);
    // A right edge of 0x7FFFFFFF lets DT_CALCRECT grow the rectangle to the text's extent, so in
    // practice lines break only at the text's own line breaks.
    RECT r{0, 0, 0x7FFFFFFF, 0};
    std::wstring t = wide(text);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
              DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK);
    // The old font is selected back before the made font is deleted, because a font still selected
    // into a DC should not be deleted.
    SelectObject(dc, old);
    if (made) DeleteObject(made);
    ReleaseDC(IsWindow(hwnd) ? hwnd : nullptr, dc);
    // The result is in logical units; the function reports true even when measuring failed.
    w = unscale(r.right - r.left);
    h = unscale(r.bottom - r.top);
    return true;
}

namespace {
// uxtheme's SetWindowTheme, its unnamed export 132 (whether dark mode may be used) and
// dwmapi's DwmSetWindowAttribute, looked up once; null where the platform lacks them.
struct DarkCalls {
    using SetTheme = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    using ShouldDark = bool(WINAPI*)();
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    SetTheme set_theme = nullptr;
    ShouldDark allowed = nullptr;
    SetAttribute set_attribute = nullptr;
};
const DarkCalls& dark_calls() {
    // A function-local static initialised once; it looks up both libraries on the first call, and
    // they stay loaded.
    static const DarkCalls calls = [] {
        DarkCalls c;
        if (HMODULE ux = LoadLibraryW(L"uxtheme.dll")) {
            c.set_theme = reinterpret_cast<DarkCalls::SetTheme>(
                reinterpret_cast<void*>(GetProcAddress(ux, "SetWindowTheme")));
            c.allowed = reinterpret_cast<DarkCalls::ShouldDark>(
                reinterpret_cast<void*>(GetProcAddress(ux, MAKEINTRESOURCEA(132))));
        }
        if (HMODULE dwm = LoadLibraryW(L"dwmapi.dll"))
            c.set_attribute = reinterpret_cast<DarkCalls::SetAttribute>(
                reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
        return c;
    }();
    return calls;
}
} // namespace

bool support_dark_mode() {
    const DarkCalls& c = dark_calls();
    // Dark mode is reported only when all three calls exist, the major version is 10 or higher and
    // high contrast is off.
    if (!c.set_theme || !c.allowed || !c.set_attribute) return false;
    if (version().major < 10) return false;
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) &&
        (hc.dwFlags & HCF_HIGHCONTRASTON))
        return false;
    return true;
}

bool set_dark_mode(uintptr_t window, bool dark, bool is_window_face) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    const DarkCalls& c = dark_calls();
    if (!IsWindow(hwnd) || !c.set_theme) return false;
    // The result is true only if every call made succeeds; the title-bar attribute is set only for
    // window faces and only where dwmapi provides it.
    bool done = SUCCEEDED(c.set_theme(hwnd, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr));
    if (is_window_face && c.set_attribute) {
        const BOOL value = dark ? TRUE : FALSE;
        // Attribute 20: the dark title bar.
        done = SUCCEEDED(c.set_attribute(hwnd, 20, &value, sizeof value)) && done;
    }
    // RDW_FRAME and RDW_ALLCHILDREN make the title bar and the child controls repaint in the new
    // theme.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return done;
}

} // namespace gui
