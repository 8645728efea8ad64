// Windows: the engine record of each window, the window classes, the window procedures of
// our own classes, rate timers and the message pump with its nested loops.
#include "gui-backend/backend.h"
#include "gui-backend/draw.h"

#include "gui-backend/device.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <vector>

namespace gui::backend {

std::unordered_map<HWND, Win> windows;
Pump pump;

void post_quit(bool for_throw) {
    PostQuitMessage(0);
    if (!for_throw)
        pump.quit = QueuedQuit::for_loop;
    else if (pump.quit == QueuedQuit::none)
        pump.quit = QueuedQuit::for_throw;
}

Win* win_of(HWND hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
}

uint32_t face_slot(HWND hwnd) {
    if (!hwnd) return 0;
    if (Win* w = win_of(hwnd)) return w->face;
    return 0;
}

// The target of a message: the window when it carries a face, else its parent when that
// does.
HWND target_window(HWND hwnd) {
    if (face_slot(hwnd)) return hwnd;
    HWND parent = hwnd ? GetParent(hwnd) : nullptr;
    if (parent && face_slot(parent)) return parent;
    return nullptr;
}

HWND root_window(HWND hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOTOWNER);
    return root ? root : hwnd;
}

// The window face that holds a control.
uint32_t window_face_of(HWND hwnd) {
    return face_slot(GetAncestor(hwnd, GA_ROOT));
}

std::u16string window_text(HWND hwnd) {
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, buffer.data(), n + 1);
    return narrow16(buffer.data(), static_cast<size_t>(got < 0 ? 0 : got));
}

namespace {

// The frame of a window: the outer rectangle of an empty client area at 0x0 (its left and
// top are the frame's negative extents).
RECT frame_of(HWND hwnd) {
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    return r;
}

// The default font at the (new) DPI, then the window face's pane placed again.
void relayout(HWND hwnd) {
    make_default_font();
    if (Win* w = win_of(hwnd); w && hooks.relayout) hooks.relayout(w->face);
}

void report_point(HWND hwnd, bool size, int32_t x, int32_t y) {
    Win* w = win_of(hwnd);
    if (!w || !hooks.set_point) return;
    hooks.set_point(w->face, size, unscale(x), unscale(y), w->size_pair);
}

LRESULT window_proc_body(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = win_of(hwnd);
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    const bool window_face = w->type == "window";
    if (LRESULT result = 0; menu_message(hwnd, msg, wp, lp, result)) return result;
    switch (msg) {
    case WM_SIZE:
        device::resize(hwnd, LOWORD(lp), HIWORD(lp));
        InvalidateRect(hwnd, nullptr, TRUE);
        if (!window_face || wp == SIZE_MINIMIZED) return 0;
        report_point(hwnd, true, LOWORD(lp), HIWORD(lp));
        make_event(hwnd, msg, wp, lp, 0, eResize);
        // The event ran user code, which may have destroyed the window: its record is read again.
        if ((w = win_of(hwnd)) && (!w->size_move || wp == SIZE_MAXIMIZED))
            make_event(hwnd, msg, wp, lp, 0, eResize);
        return 0;
    case WM_MOVE: {
        if (!window_face || IsIconic(hwnd)) return 0;
        // A window face's offset is where its client area sits on the screen (make_view and
        // update_view place it so), so the move writes back the client origin, never the
        // frame's corner: the offset would otherwise creep by the frame at every show.
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        report_point(hwnd, false, origin.x, origin.y);
        make_event(hwnd, msg, wp, MAKELPARAM(origin.x, origin.y), 0, eMove);
        return 0;
    }
    case WM_SIZING:
    case WM_MOVING: {
        if (!window_face || !lp) break;
        // Reported as WM_SIZE and WM_MOVE report: the client area's origin and size, which
        // the event's record carries as its second parameter (the offset of the event).
        const RECT& r = *reinterpret_cast<const RECT*>(lp);
        const RECT frame = frame_of(hwnd);
        const bool sizing = msg == WM_SIZING;
        w->last_code = sizing ? eResizing : eMoving;
        const int32_t x =
            sizing ? (r.right - r.left) - (frame.right - frame.left) : r.left - frame.left;
        const int32_t y =
            sizing ? (r.bottom - r.top) - (frame.bottom - frame.top) : r.top - frame.top;
        report_point(hwnd, sizing, x, y);
        make_event(hwnd, msg, wp, MAKELPARAM(x, y), 0, sizing ? eResizing : eMoving);
        return 1;
    }
    case WM_ENTERSIZEMOVE:
        if (window_face) w->size_move = true;
        break;
    case WM_EXITSIZEMOVE: {
        if (!window_face) break;
        w->size_move = false;
        // The last event of a move or a resize carries where the client area ended.
        const bool moved = w->last_code == eMoving;
        RECT client{};
        GetClientRect(hwnd, &client);
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        const LPARAM at =
            moved ? MAKELPARAM(origin.x, origin.y) : MAKELPARAM(client.right, client.bottom);
        make_event(hwnd, msg, wp, at, 0, moved ? eMove : eResize);
        return 0;
    }
    case WM_ACTIVATE:
        if (!window_face) break;
        if (LOWORD(wp) != WA_INACTIVE) {
            HWND focus = w->focus;
            make_event(hwnd, msg, wp, lp, 0, eFocus);
            // The keyboard focus goes to the window's selected face.
            if (focus && IsWindow(focus) && IsChild(hwnd, focus)) SetFocus(focus);
            return 0;
        }
        make_event(hwnd, msg, wp, lp, 0, eUnfocus);
        break;
    case WM_COMMAND:
        notify_command(wp, lp);
        break;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (notify_header(wp, lp, result)) return result;
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (HWND control = reinterpret_cast<HWND>(lp))
            notify_scroll(control, msg, wp, lp);
        else
            make_event(hwnd, msg, wp, lp, 0, eScroll);
        return 0;
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(hwnd, &rc);
        HDC dc = reinterpret_cast<HDC>(wp);
        if (w->color >= 0) {
            HBRUSH b = CreateSolidBrush(draw::rgb(w->color));
            FillRect(dc, &rc, b);
            DeleteObject(b);
        } else {
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        }
        paint_background_image(hwnd, dc);
        return 1;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        Win* c = win_of(reinterpret_cast<HWND>(lp));
        if (!c) break;
        HDC dc = reinterpret_cast<HDC>(wp);
        if (c->font_color >= 0) SetTextColor(dc, draw::rgb(c->font_color));
        if (c->color >= 0) {
            if (c->font_color < 0) SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, draw::rgb(c->color));
            SetDCBrushColor(dc, draw::rgb(c->color));
            return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
        }
        if (c->font_color >= 0 && msg != WM_CTLCOLORBTN) {
            if (msg == WM_CTLCOLORSTATIC) {
                SetBkMode(dc, TRANSPARENT);
                if (w->color < 0) return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            } else {
                SetDCBrushColor(dc, GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
            }
        }
        if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN) {
            // Static texts and buttons on a coloured parent show the parent's colour.
            if (w->color >= 0) {
                SetBkMode(dc, TRANSPARENT);
                SetDCBrushColor(dc, draw::rgb(w->color));
                return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
            }
        }
        break;
    }
    case WM_CLOSE:
        if (!window_face) break;
        if (make_event(hwnd, msg, wp, lp, 0, eClose) == 0) post_quit(false);
        return 0;
    case WM_GETMINMAXINFO: {
        if (!window_face || !lp || w->client.cx <= 0) break;
        // A window may be as large as its face asks, even beyond the screen.
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        const RECT frame = frame_of(hwnd);
        const LONG cx = w->client.cx + (frame.right - frame.left);
        const LONG cy = w->client.cy + (frame.bottom - frame.top);
        bool raised = false;
        for (POINT* p : {&info->ptMaxSize, &info->ptMaxTrackSize}) {
            if (p->x < cx) p->x = cx, raised = true;
            if (p->y < cy) p->y = cy, raised = true;
        }
        if (raised) return 0;
        break;
    }
    case WM_SETCURSOR: {
        // The cursor of the face under the pointer, when its options name one; base faces
        // set their own.
        Win* under = win_of(reinterpret_cast<HWND>(wp));
        if (!under || !under->cursor) break;
        if (under->type == "base" || under->type == "rich-text") return 0;
        SetCursor(under->cursor);
        return 1;
    }
    case WM_DISPLAYCHANGE:
        if (hooks.refresh_screens) hooks.refresh_screens();
        break;
    case WM_DPICHANGED: {
        // The window went to a display of another DPI: it takes the suggested rectangle and
        // its faces are placed again at the new DPI.
        const int32_t dpi = LOWORD(wp);
        if (dpi > 0) current_dpi = dpi;
        if (const RECT* r = reinterpret_cast<const RECT*>(lp))
            SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        if (window_face) relayout(hwnd);
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        return 0;
    }
    case WM_THEMECHANGED:
        if (window_face) relayout(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

constexpr WNDPROC window_proc = guarded_proc<window_proc_body>;

VOID CALLBACK timer_proc(HWND hwnd, UINT, UINT_PTR, DWORD) {
    try {
        make_event(hwnd, WM_TIMER, 1, 0, 0, eTime);
    } catch (...) {
    }
}

// --- Classes -----------------------------------------------------------------------------------

void register_own(const wchar_t* name, WNDPROC proc, int brush) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = kExtraBytes;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(brush));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

} // namespace

WNDPROC make_super_class(const wchar_t* name, const wchar_t* base, WNDPROC proc, bool system) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(system ? nullptr : instance, base, &wc)) {
        OutputDebugStringW(L"*** Error in GetClassInfoEx");
        return nullptr;
    }
    const WNDPROC own = wc.lpfnWndProc;
    if (proc) wc.lpfnWndProc = proc;
    wc.cbSize = sizeof wc;
    wc.cbWndExtra = wc.cbWndExtra > kExtraBytes ? wc.cbWndExtra : kExtraBytes;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
    return own;
}

void register_classes() {
    register_own(L"ZanWindow", window_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanPanel", window_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanBase", base_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanBaseInternal", internal_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanCamera", camera_proc, 2);
    register_widget_classes();
}

void focus_child(HWND hwnd, uintptr_t focus) {
    HWND child = reinterpret_cast<HWND>(focus);
    if (child && IsWindow(child) && IsChild(hwnd, child) && GetFocus() != child) SetFocus(child);
}

} // namespace gui::backend

namespace gui {

using namespace backend;

namespace {

// Paints the base faces among a window's descendants that wait for a paint, each before
// those inside it. They are found among the window records: a walk of the window tree asks
// the system for the children of every descendant, which costs more than the paints in a
// window of many widgets.
void paint_bases(HWND hwnd) {
    std::vector<std::pair<int32_t, HWND>> bases;
    for (const auto& [child, w] : windows) {
        if (w.type != "base" && w.type != "rich-text") continue;
        int32_t depth = 0;
        HWND above = child;
        while (above && above != hwnd) {
            above = GetAncestor(above, GA_PARENT);
            ++depth;
        }
        if (above) bases.emplace_back(depth, child);
    }
    std::stable_sort(bases.begin(), bases.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, child] : bases)
        if (IsWindow(child)) UpdateWindow(child);
}

// Makes a hidden top-level window layered with no opacity given yet, so that showing it puts
// nothing on the screen until its opacity is set. (A window shown before keeps its style from
// then: its layering is reset, as a change of the style resets the opacity given.)
void hold_off_screen(HWND hwnd) {
    const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
    if (ex & WS_EX_LAYERED) SetWindowLongW(hwnd, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
    SetWindowLongW(hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
}

} // namespace

void show_window(uintptr_t window, uintptr_t focus) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return;
    if (Win* w = win_of(hwnd)) w->shown = true;
    // A window appearing is painted before it is seen. Some systems put a window on the
    // screen as soon as it is shown and its pixels only when its thread next waits for input,
    // showing it black meanwhile (Wine: the whole window, for as long as the first paint
    // takes); none puts a layered window on the screen before its opacity is given. So the
    // window is shown layered, painted, its base faces too, then given full opacity, and its
    // pixels are handed over at once (a wait of no time).
    const bool appearing = !IsWindowVisible(hwnd);
    if (appearing) hold_off_screen(hwnd);
    ShowWindow(hwnd, SW_SHOWDEFAULT);
    UpdateWindow(hwnd);
    paint_bases(hwnd);
    if (appearing) {
        SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
        // Pixels handed over before the display has put the window up can be lost (Wine sends
        // them on another connection than the one that asks for the window), and the window
        // then shows black until the repaint the display asks for runs. That repaint is run
        // here when it is asked for soon (waiting 30 ms at most), not after the code that
        // follows the showing.
        const DWORD end = GetTickCount() + 30;
        while (IsWindow(hwnd) && GetTickCount() < end) {
            MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_PAINT, 0);
            if (HIWORD(GetQueueStatus(QS_PAINT)) & QS_PAINT) {
                RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
                break;
            }
        }
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
    if (!IsWindow(hwnd)) return;
    SetForegroundWindow(hwnd);
    if (focus)
        focus_child(hwnd, focus);
    else if (Win* w = win_of(hwnd); w && w->focus)
        focus_child(hwnd, reinterpret_cast<uintptr_t>(w->focus));
}

void redraw(uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return;
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

bool redraw_band(uintptr_t window, double top, double height) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    Win* w = win_of(hwnd);
    RECT client{};
    if (!w || !IsWindow(hwnd) || !GetClientRect(hwnd, &client)) return false;
    // The band alone is painted only when nothing else of the window waits for a paint.
    if (GetUpdateRect(hwnd, nullptr, FALSE)) return false;
    RECT band{0, scale(top), client.right, scale(top + height)};
    if (!IntersectRect(&band, &band, &client)) return true;
    InvalidateRect(hwnd, &band, FALSE);
    UpdateWindow(hwnd);
    return true;
}

bool painted_band(uintptr_t window, double& top, double& bottom) {
    Win* w = win_of(reinterpret_cast<HWND>(window));
    if (!w || !w->banded) return false;
    top = unscale(w->band.top);
    bottom = unscale(w->band.bottom);
    return true;
}

void refresh(uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (IsWindow(hwnd)) UpdateWindow(hwnd);
}

bool is_window(uintptr_t window) {
    return IsWindow(reinterpret_cast<HWND>(window)) && win_of(reinterpret_cast<HWND>(window));
}

uint32_t face_of(uintptr_t window) {
    return face_slot(reinterpret_cast<HWND>(window));
}

bool set_rate(uintptr_t window, FaceSpec::Rate kind, double rate) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    switch (kind) {
    case FaceSpec::Rate::none:
        KillTimer(hwnd, 1);
        return true;
    case FaceSpec::Rate::ticks: {
        if (!(rate >= 1)) return false;
        SetTimer(hwnd, 1, static_cast<UINT>(1000 / static_cast<int64_t>(rate)), timer_proc);
        return true;
    }
    case FaceSpec::Rate::period: {
        if (!(rate > 0) || !(rate < 2147483.0)) return false;
        SetTimer(hwnd, 1, static_cast<UINT>(rate * 1000), timer_proc);
        return true;
    }
    default:
        return false;
    }
}

bool window_info(uintptr_t window, WindowInfo& info) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return false;
    wchar_t name[64];
    const int n = GetClassNameW(hwnd, name, 64);
    info.class_name = narrow16(name, static_cast<size_t>(n > 0 ? n : 0));
    info.text = window_text(hwnd);
    info.style = static_cast<uint32_t>(GetWindowLongW(hwnd, GWL_STYLE));
    info.ex_style = static_cast<uint32_t>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    RECT rc;
    GetClientRect(hwnd, &rc);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    if (HWND parent = GetParent(hwnd); parent && (info.style & WS_CHILD))
        ScreenToClient(parent, &origin);
    info.x = origin.x;
    info.y = origin.y;
    info.w = rc.right;
    info.h = rc.bottom;
    info.visible = IsWindowVisible(hwnd) != 0;
    info.enabled = IsWindowEnabled(hwnd) != 0;
    return true;
}

bool capture(uintptr_t window, bool screen, int32_t screen_w, int32_t screen_h,
             std::vector<uint32_t>& pixels, int32_t& width, int32_t& height) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (screen) {
        width = screen_w;
        height = screen_h;
    } else {
        RECT r;
        if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &r)) return false;
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
    HDC source = GetDC(screen ? nullptr : hwnd);
    HDC memory = CreateCompatibleDC(source);
    void* bits = nullptr;
    HBITMAP dib = device::make_dib(memory, width, height, &bits);
    bool done = false;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        if (screen)
            done = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY | CAPTUREBLT) != 0;
        else
            done = PrintWindow(hwnd, memory, 2 /* PW_RENDERFULLCONTENT */) != 0;
        GdiFlush();
        if (done) {
            const auto* p = static_cast<const uint32_t*>(bits);
            pixels.assign(p, p + static_cast<size_t>(width) * height);
            for (uint32_t& word : pixels) word |= 0xFF000000u;
        }
        SelectObject(memory, old);
    }
    if (dib) DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(screen ? nullptr : hwnd, source);
    return done;
}

namespace {

// Takes the quit asked of the thread, if any, off its queue.
void drop_quits() {
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    pump.quit = QueuedQuit::none;
}

} // namespace

bool do_events(bool no_wait) {
    const int32_t saved_mods = set_cached_mods(-1);
    if (!no_wait) ++pump.loops;
    bool any = false;
    MSG m;
    for (;;) {
        if (no_wait) {
            if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) break;
            if (m.message == WM_QUIT) {
                // A quit belongs to a blocking loop: leave it for that loop.
                if (pump.loops > 0)
                    PostQuitMessage(static_cast<int>(m.wParam));
                else
                    pump.quit = QueuedQuit::none;
                break;
            }
        } else if (GetMessageW(&m, nullptr, 0, 0) <= 0) {
            pump.quit = QueuedQuit::none;
            break;
        }
        any = true;
        if (process_input(m) >= 1) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (no_wait || pump.pending_throw) break;
    }
    // A throw ends this loop: the quits asked on its way (the one posted to leave any modal
    // loop the throw met, and those of the language code it unwound) were asked of this
    // loop. Left queued they would end the next loop at once.
    if (pump.pending_throw) drop_quits();
    if (!no_wait) {
        // The count of running loops drops with each loop that ends (a closed window has
        // already moved its loop's count to the owed quits); an owed quit is paid here, and
        // while debts remain the next outer loop ends too. Neither count goes below 0.
        if (pump.owed_quits > 0) {
            --pump.owed_quits;
            if (pump.owed_quits > 0) post_quit(false);
        } else if (pump.loops > 0) {
            --pump.loops;
        }
    }
    set_cached_mods(saved_mods);
    return any;
}

void exit_event_loop() {
    // With no blocking loop running there is no loop to end: a quit posted now would end
    // the next one (the next read) the moment it starts.
    if (pump.loops > 0) post_quit(false);
}

uint32_t take_pending_throw() {
    const uint32_t code = pump.pending_throw;
    pump.pending_throw = 0;
    // Taken where no loop ran (a repaint asked by the code, a window moved by it), the throw
    // leaves behind the quit that would have carried it out of a loop: dropped, it cannot end
    // the next loop (the next read of a line) the moment it starts.
    if (code && pump.quit == QueuedQuit::for_throw) drop_quits();
    return code;
}

void set_pending_throw(uint32_t code) {
    pump.pending_throw = code;
}

} // namespace gui
