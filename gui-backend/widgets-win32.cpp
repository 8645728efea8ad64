// Widgets: for each face type, the native widget made for it, the state it shows and how its
// notifications reach the face (the kKinds table), with the subclass procedures of the
// controls; making a face's widget, applying its facets again, and destroying it.
#include "gui-backend/backend.h"

#include "gui-backend/device.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <vector>

namespace gui::backend {

std::string widget_error;

// The class and styles of a face's widget.
struct ClassChoice {
    const wchar_t* name;
    DWORD style;
    DWORD ex_style;
};

// What a face type's widget is made of and how it behaves. A new face type gets a row; the
// row's functions are the one place where its widget is chosen, shown and notified.
struct WidgetKind {
    const char* type;
    // The class and styles of the face's widget.
    void (*choose)(const FaceSpec& face, ClassChoice& choice);
    // After the widget is made, once (may be null).
    void (*made)(HWND hwnd, const FaceSpec& face);
    // The state the widget shows (a check mark, a range position, list items), when it is
    // made and at each update (`update` true then); may be null.
    void (*show)(HWND hwnd, const FaceSpec& face, bool update);
    // A notification of the widget to its parent: WM_COMMAND with its notification code, or
    // WM_HSCROLL / WM_VSCROLL with the scroll request (the change event follows); may be
    // null.
    void (*notify)(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp);
    // A WM_NOTIFY of the widget to its parent, answered with the notification's result; may
    // be null (the parent's default handling then).
    LRESULT (*notice)(HWND control, Win& w, const NMHDR& header) = nullptr;
};

namespace {

// --- Facet write-backs --------------------------------------------------------------------------

void read_text_into_face(HWND hwnd) {
    const uint32_t face = face_slot(hwnd);
    if (!face || !hooks.set_text) return;
    const std::u16string text = window_text(hwnd);
    hooks.set_text(face, text, false);
}

void read_check_into_face(HWND hwnd) {
    const uint32_t face = face_slot(hwnd);
    if (!face || !hooks.set_data_logic) return;
    const LRESULT state = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
    hooks.set_data_logic(face, state == BST_INDETERMINATE ? 2 : state == BST_CHECKED ? 1 : 0);
}

void read_slider_into_face(HWND hwnd) {
    Win* w = win_of(hwnd);
    if (!w || !hooks.set_data_number) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    const double width = rc.right, height = rc.bottom;
    const double pos = static_cast<double>(SendMessageW(hwnd, TBM_GETPOS, 0, 0));
    const LRESULT max = SendMessageW(hwnd, TBM_GETRANGEMAX, 0, 0);
    double value = 0;
    if (max > 0) value = height > width ? (max - pos) / max : pos / max;
    hooks.set_data_number(w->face, value);
}

void set_window_selected(HWND control) {
    if (!hooks.set_window_selected) return;
    const uint32_t wf = window_face_of(control);
    const uint32_t f = face_slot(control);
    if (wf && f && wf != f) hooks.set_window_selected(wf, f);
}

// --- Shown state --------------------------------------------------------------------------------

void set_check(HWND hwnd, const FaceSpec& f, bool) {
    WPARAM state = 1;
    if (f.data_kind == FaceSpec::Data::none)
        state = (f.flags & kTriState) ? 2 : 0;
    else if (f.data_kind == FaceSpec::Data::logic)
        state = f.data_logic ? 1 : 0;
    SendMessageW(hwnd, BM_SETCHECK, state, 0);
}

void set_range_value(HWND hwnd, const FaceSpec& f, bool slider) {
    const int32_t w = scale(f.w), h = scale(f.h);
    const int32_t max = w > h ? w : h;
    double v = f.data_kind == FaceSpec::Data::number ? f.data_number : 0;
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    if (slider) {
        SendMessageW(hwnd, TBM_SETRANGE, TRUE, MAKELPARAM(0, max));
        const int32_t pos = static_cast<int32_t>(std::lround(h > w ? (1.0 - v) * max : v * max));
        SendMessageW(hwnd, TBM_SETPOS, TRUE, pos);
    } else {
        SendMessageW(hwnd, PBM_SETRANGE32, 0, max);
        SendMessageW(hwnd, PBM_SETPOS, static_cast<WPARAM>(std::lround(v * max)), 0);
    }
}

void show_toggle(HWND hwnd, const FaceSpec& f, bool update) {
    show_button_image(hwnd, f, update);
    set_check(hwnd, f, update);
}

// A window's `selected` face has the keyboard focus.
void show_window_face(HWND hwnd, const FaceSpec& f, bool update) {
    HWND focus = reinterpret_cast<HWND>(f.selected_window);
    if (update && focus && IsWindow(focus) && GetAncestor(focus, GA_ROOT) == hwnd &&
        GetFocus() != focus)
        SetFocus(focus);
}

void show_slider(HWND hwnd, const FaceSpec& f, bool) {
    set_range_value(hwnd, f, true);
}

void show_progress(HWND hwnd, const FaceSpec& f, bool) {
    set_range_value(hwnd, f, false);
}

void made_edit(HWND hwnd, const FaceSpec& f) {
    if (f.type == "field" && !f.hint.empty()) {
        std::wstring hint = wide(f.hint);
        SendMessageW(hwnd, 0x1501 /* EM_SETCUEBANNER */, 0, reinterpret_cast<LPARAM>(hint.c_str()));
    }
    SendMessageW(hwnd, EM_LIMITTEXT, 0, 0);
}

void show_field(HWND hwnd, const FaceSpec& f, bool update) {
    if (update) SendMessageW(hwnd, EM_SETPASSWORDCHAR, (f.flags & kPassword) ? 0x25CF : 0, 0);
}

// --- Notifications ------------------------------------------------------------------------------

void notify_button(HWND control, Win&, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && code == BN_CLICKED) make_event(control, WM_COMMAND, wp, lp, 0, eClick);
}

void notify_toggle(HWND control, Win&, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg != WM_COMMAND || code != BN_CLICKED) return;
    read_check_into_face(control);
    make_event(control, WM_COMMAND, wp, lp, 0, eChange);
}

void notify_check(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg != WM_COMMAND || code != BN_CLICKED) return;
    if (w.flags & kTriState) {
        const LRESULT s = SendMessageW(control, BM_GETCHECK, 0, 0);
        // The state that follows the one read: clear, set, indeterminate, clear.
        SendMessageW(control, BM_SETCHECK, s == 0 ? 1 : s == 1 ? 2 : 0, 0);
    }
    read_check_into_face(control);
    make_event(control, WM_COMMAND, wp, lp, 0, eChange);
}

void notify_radio(HWND control, Win&, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg != WM_COMMAND || code != BN_CLICKED) return;
    if ((SendMessageW(control, BM_GETSTATE, 0, 0) & 1) == 0 && !(GetKeyState(VK_TAB) & 0x8000)) {
        SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
        read_check_into_face(control);
        make_event(control, WM_COMMAND, wp, lp, 0, eClick);
    }
}

void notify_edit(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg != WM_COMMAND || code != EN_CHANGE) return;
    if (!(w.flags & kNoSync)) read_text_into_face(control);
    make_event(control, WM_COMMAND, wp, lp, 0xFFFF, eChange);
}

void notify_list(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    // CBN_SELCHANGE has the same code.
    if (msg != WM_COMMAND || code != LBN_SELCHANGE) return;
    const bool list = w.type == "text-list";
    const LRESULT index = SendMessageW(control, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
    if (index < 0) return;
    const uint32_t face = w.face;
    const int r = make_event(control, WM_COMMAND, wp, lp, static_cast<uint32_t>(index), eSelect);
    if (!win_of(control)) return; // the actor destroyed it
    if (hooks.set_selected) hooks.set_selected(face, static_cast<int32_t>(index) + 1);
    if (r != 0) make_event(control, WM_COMMAND, wp, lp, 0, eChange);
}

void notify_slider(HWND control, Win&, UINT msg, UINT, WPARAM, LPARAM) {
    if (msg == WM_HSCROLL || msg == WM_VSCROLL) read_slider_into_face(control);
}

// --- The face types -----------------------------------------------------------------------------

using C = ClassChoice;

// clang-format off
const WidgetKind kKinds[] = {
    {"button", [](const FaceSpec&, C& c) { c = {L"ZanButton", BS_MULTILINE, 0}; },
     nullptr, show_button_image, notify_button},
    {"toggle", [](const FaceSpec&, C& c) { c = {L"ZanButton", BS_PUSHLIKE | BS_AUTOCHECKBOX, 0}; },
     nullptr, show_toggle, notify_toggle},
    {"check",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanButton",
              static_cast<DWORD>(WS_TABSTOP |
                                 ((f.flags & kTriState) ? BS_AUTO3STATE : BS_AUTOCHECKBOX)),
              0};
     },
     nullptr, set_check, notify_check},
    {"radio", [](const FaceSpec&, C& c) { c = {L"ZanButton", WS_TABSTOP | BS_RADIOBUTTON, 0}; },
     nullptr, set_check, notify_radio},
    {"panel", [](const FaceSpec&, C& c) { c = {L"ZanPanel", 0, 0}; }, nullptr, nullptr, nullptr},
    {"group-box", [](const FaceSpec&, C& c) { c = {L"ZanPanel", 0, 0}; },
     nullptr, nullptr, nullptr},
    // The pages of a tab panel are its child windows.
    {"tab-panel", [](const FaceSpec&, C& c) { c = {L"ZanTabPanel", WS_CLIPCHILDREN, 0}; },
     nullptr, show_tabs, nullptr, tab_notice},
    {"field",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanField",
              static_cast<DWORD>(WS_TABSTOP | ES_AUTOHSCROLL |
                                 ((f.flags & kPassword) ? ES_PASSWORD : 0) |
                                 (f.has_para ? 0 : ES_NOHIDESEL)),
              static_cast<DWORD>((f.flags & kNoBorder) ? 0 : WS_EX_CLIENTEDGE)};
     },
     made_edit, show_field, notify_edit},
    {"area",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanArea",
              static_cast<DWORD>(WS_VSCROLL | WS_TABSTOP | ES_AUTOVSCROLL | ES_MULTILINE |
                                 (f.has_para ? 0 : WS_HSCROLL | ES_NOHIDESEL | ES_AUTOHSCROLL)),
              static_cast<DWORD>((f.flags & kNoBorder) ? 0 : WS_EX_CLIENTEDGE)};
     },
     made_edit, nullptr, notify_edit},
    {"text", [](const FaceSpec&, C& c) { c = {L"ZanFace", 0, 0}; }, nullptr, nullptr, nullptr},
    {"text-list",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanListBox", WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
              static_cast<DWORD>((f.flags & kNoBorder) ? 0 : WS_EX_CLIENTEDGE)};
     },
     nullptr, show_list, notify_list},
    {"drop-down",
     [](const FaceSpec&, C& c) {
         c = {L"ZanCombo", CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_HASSTRINGS, 0};
     },
     nullptr, show_list, notify_list},
    {"drop-list",
     [](const FaceSpec&, C& c) { c = {L"ZanCombo", CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0}; },
     nullptr, show_list, notify_list},
    {"progress",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanProgress", static_cast<DWORD>(f.h > f.w ? PBS_VERTICAL : 0), 0};
     },
     nullptr, show_progress, nullptr},
    {"slider",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanSlider", static_cast<DWORD>(f.h > f.w ? TBS_VERT | TBS_DOWNISLEFT : 0), 0};
     },
     nullptr, show_slider, notify_slider},
    {"scroller",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanScroller", static_cast<DWORD>(f.h > f.w ? SBS_VERT : 0), 0};
     },
     nullptr, nullptr, nullptr},
    {"base", [](const FaceSpec&, C& c) { c = {L"ZanBase", 0, 0}; }, nullptr, nullptr, nullptr},
    {"rich-text", [](const FaceSpec&, C& c) { c = {L"ZanBase", 0, 0}; },
     nullptr, nullptr, nullptr},
    {"camera", [](const FaceSpec&, C& c) { c = {L"ZanCamera", 0, 0}; },
     made_camera, show_camera, nullptr},
    {"calendar",
     [](const FaceSpec&, C& c) {
         c = {L"ZanCalendar", MCS_NOTODAY | MCS_SHORTDAYSOFWEEK | MCS_NOSELCHANGEONNAV, 0};
     },
     nullptr, show_calendar, nullptr, calendar_notice},
    {"window", [](const FaceSpec&, C& c) { c = {L"ZanWindow", 0, 0}; },
     nullptr, show_window_face, nullptr},
};
// clang-format on

const WidgetKind* find_kind(const std::string& type) {
    for (const WidgetKind& k : kKinds)
        if (type == k.type) return &k;
    return nullptr;
}

// Types whose text is not the widget's window text: base faces paint their own, lists show
// their data.
bool paints_own_text(const std::string& type) {
    return type == "base" || type == "rich-text";
}
bool text_is_data(const std::string& type) {
    return type == "text-list" || type == "drop-list";
}

// --- Subclass procedures ------------------------------------------------------------------------

WNDPROC edit_proc = nullptr, static_proc = nullptr, combo_base = nullptr, calendar_base = nullptr;

LRESULT CALLBACK face_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        switch (msg) {
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            return 0;
        case WM_LBUTTONUP:
            ReleaseCapture();
            return 0;
        case WM_NCHITTEST:
            return HTCLIENT;
        default:
            break;
        }
    } catch (...) {
    }
    return CallWindowProcW(static_proc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK area_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        const bool multi = (GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE) != 0;
        switch (msg) {
        case WM_KEYUP:
        case WM_LBUTTONUP: {
            // The control handles the message first, so that the selection read is the new one.
            const LRESULT result = CallWindowProcW(edit_proc, hwnd, msg, wp, lp);
            Win* w = win_of(hwnd);
            if (w && hooks.set_selection) {
                DWORD start = 0, end = 0;
                SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                             reinterpret_cast<LPARAM>(&end));
                hooks.set_selection(w->face, static_cast<int32_t>(start),
                                    static_cast<int32_t>(end));
                make_event(hwnd, msg, wp, lp, 0, eSelect);
            }
            return result;
        }
        case WM_CHAR:
            if (multi && wp == 1) {
                SendMessageW(hwnd, EM_SETSEL, 0, -1);
                return 1;
            }
            // A single-line field takes no Enter or Tab character.
            if (!multi && (wp == '\r' || wp == '\n' || wp == '\t')) return 0;
            break;
        default:
            break;
        }
    } catch (...) {
    }
    return CallWindowProcW(edit_proc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK combo_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        if (LRESULT result = 0; menu_message(hwnd, msg, wp, lp, result)) return result;
    } catch (...) {
    }
    return CallWindowProcW(combo_base, hwnd, msg, wp, lp);
}

LRESULT CALLBACK calendar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LBUTTONDOWN) SetFocus(hwnd);
    return CallWindowProcW(calendar_base, hwnd, msg, wp, lp);
}

// --- Geometry -----------------------------------------------------------------------------------

// The platform refuses sizes beyond this (and a window of 100,000 pixels is no window).
constexpr double kMaxExtent = 32767.0;

double clamp_extent(double v) {
    if (!(v >= 0)) return 0;
    return v > kMaxExtent ? kMaxExtent : v;
}

double clamp_offset(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > kMaxExtent) return kMaxExtent;
    if (v < -kMaxExtent) return -kMaxExtent;
    return v;
}

void apply_font(HWND hwnd, Win& w, const FaceSpec& f) {
    if (w.font) {
        DeleteObject(w.font);
        w.font = nullptr;
    }
    if (f.font.present) w.font = make_font(f.font, current_dpi);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(w.font ? w.font : default_font), TRUE);
}

BOOL CALLBACK collect_child(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
    return TRUE;
}

} // namespace

void register_widget_classes() {
    make_super_class(L"ZanButton", L"BUTTON", nullptr, true);
    make_super_class(L"ZanListBox", L"ListBox", nullptr, true);
    make_super_class(L"ZanProgress", PROGRESS_CLASSW, nullptr, true);
    make_super_class(L"ZanSlider", TRACKBAR_CLASSW, nullptr, true);
    make_super_class(L"ZanScroller", L"SCROLLBAR", nullptr, true);
    make_super_class(L"ZanTabpanel", WC_TABCONTROLW, nullptr, true);
    combo_base = make_super_class(L"ZanCombo", L"ComboBox", combo_proc, true);
    static_proc = make_super_class(L"ZanFace", L"STATIC", face_proc, true);
    calendar_base = make_super_class(L"ZanCalendar", MONTHCAL_CLASSW, calendar_proc, true);
    edit_proc = make_super_class(L"ZanArea", L"EDIT", area_proc, true);
    make_super_class(L"ZanField", L"ZanArea", nullptr, false);
}

void notify_command(WPARAM wp, LPARAM lp) {
    HWND control = reinterpret_cast<HWND>(lp);
    Win* w = control ? win_of(control) : nullptr;
    if (!w) return;
    const UINT code = HIWORD(wp);
    switch (code) {
    case EN_SETFOCUS:
    case BN_SETFOCUS:
        set_window_selected(control);
        make_event(control, WM_COMMAND, wp, lp, 0, eFocus);
        return;
    case EN_KILLFOCUS:
    case BN_KILLFOCUS:
        make_event(control, WM_COMMAND, wp, lp, 0, eUnfocus);
        return;
    case BN_CLICKED:
        set_window_selected(control);
        break;
    default:
        break;
    }
    if (w->kind && w->kind->notify) w->kind->notify(control, *w, WM_COMMAND, code, wp, lp);
}

bool notify_notice(const NMHDR& header, LRESULT& result) {
    Win* w = win_of(header.hwndFrom);
    if (!w || !w->kind || !w->kind->notice) return false;
    result = w->kind->notice(header.hwndFrom, *w, header);
    return true;
}

void notify_scroll(HWND control, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = win_of(control);
    if (!w) return;
    if (w->kind && w->kind->notify) w->kind->notify(control, *w, msg, LOWORD(wp), wp, lp);
    make_event(control, msg, wp, lp, 0, eChange);
}

} // namespace gui::backend

namespace gui {

using namespace backend;

uint32_t flag_bit(const std::string& word) {
    static const std::pair<const char*, uint32_t> kFlags[] = {
        {"all-over", kAllOver},      {"focusable", kFocusable},  {"tri-state", kTriState},
        {"scrollable", kScrollable}, {"password", kPassword},    {"no-sync", kNoSync},
        {"fullscreen", kFullscreen}, {"popup", kPopup},          {"modal", kModal},
        {"resize", kResize},         {"no-buttons", kNoButtons}, {"no-max", kNoMax},
        {"no-min", kNoMin},          {"no-title", kNoTitle},     {"no-border", kNoBorder},
    };
    for (const auto& [name, bit] : kFlags)
        if (word == name) return bit;
    return 0;
}

uintptr_t make_view(const FaceSpec& spec, uintptr_t parent_value, std::string& error) {
    HWND parent = reinterpret_cast<HWND>(parent_value);
    FaceSpec fitted;
    const bool page =
        spec.parent_is_tab_panel && (spec.type == "panel" || spec.type == "group-box");
    if (page) {
        // A page fills the display area of its tab panel.
        fitted = spec;
        fit_page(parent, fitted);
    }
    const FaceSpec& f = page ? fitted : spec;
    const WidgetKind* kind = find_kind(f.type);
    if (!kind) {
        error = "face-type";
        return 0;
    }
    if (f.rate_kind == FaceSpec::Rate::bad) {
        error = "rate";
        return 0;
    }
    ClassChoice c{};
    kind->choose(f, c);
    const bool window_face = f.type == "window";
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | c.style;
    DWORD ex = c.ex_style;
    if (f.visible && !window_face) style |= WS_VISIBLE;
    style |= f.para;
    if (!f.enabled) style |= WS_DISABLED;
    if (f.flags & kScrollable) style |= WS_HSCROLL | WS_VSCROLL;
    double w = clamp_extent(f.w), h = clamp_extent(f.h);
    double x = clamp_offset(f.x), y = clamp_offset(f.y);
    int32_t px = scale(x), py = scale(y), pw = scale(w), ph = scale(h);
    HWND owner_parent = parent;
    HMENU menu_bar = nullptr;
    if (window_face) {
        style = WS_CLIPCHILDREN;
        if (f.flags & kNoTitle)
            style |= WS_POPUP | WS_BORDER;
        else if (f.flags & kNoBorder)
            style |= WS_POPUP;
        else {
            style |= WS_CAPTION;
            if (!(f.flags & kNoButtons)) style |= WS_SYSMENU;
            if (!(f.flags & kNoMin)) style |= WS_MINIMIZEBOX;
            if ((f.flags & kResize) && !(f.flags & kNoMax)) style |= WS_MAXIMIZEBOX;
            if (f.flags & kResize) style |= WS_THICKFRAME;
        }
        if (f.flags & kPopup) ex |= WS_EX_TOOLWINDOW;
        if (is_menu_bar(f.menu, f.type)) {
            menu_bar = make_menu_bar(f.menu);
            if (!(f.flags & (kNoTitle | kNoBorder))) style |= WS_SYSMENU;
        }
        if (f.w < 0) pw = scale(200);
        if (f.h < 0) ph = scale(200);
        RECT r{0, 0, pw, ph};
        AdjustWindowRectEx(&r, style, menu_bar != nullptr, ex);
        px += r.left;
        py += r.top;
        pw = r.right - r.left;
        ph = r.bottom - r.top;
        owner_parent = (f.flags & kModal) ? GetActiveWindow() : nullptr;
    }
    std::wstring text = f.has_text ? wide(f.text) : std::wstring();
    HWND hwnd = CreateWindowExW(ex, c.name, text.c_str(), style, px, py, pw, ph, owner_parent,
                                menu_bar, instance, nullptr);
    if (!hwnd) {
        if (menu_bar) DestroyMenu(menu_bar);
        OutputDebugStringW(L"*** View Error: CreateWindowEx failed!");
        error = "create";
        return 0;
    }
    Win& wd = windows[hwnd];
    wd.face = f.slot;
    wd.type = f.type;
    wd.kind = kind;
    wd.flags = f.flags;
    wd.size_pair = f.size_is_pair;
    wd.color = f.color;
    wd.has_draw = f.has_draw;
    if (window_face) wd.menu = f.menu;
    if (paints_own_text(f.type)) wd.text = f.has_text ? f.text : std::u16string();
    SetWindowLongW(hwnd, kFaceOffset, static_cast<LONG>(f.slot));
    apply_font(hwnd, wd, f);
    widget_error.clear();
    if (kind->show) kind->show(hwnd, f, false);
    if (kind->made && IsWindow(hwnd)) kind->made(hwnd, f);
    if (!widget_error.empty()) {
        error = widget_error;
        widget_error.clear();
    }
    if (f.rate_kind != FaceSpec::Rate::none)
        set_rate(reinterpret_cast<uintptr_t>(hwnd), f.rate_kind, f.rate);
    return reinterpret_cast<uintptr_t>(hwnd);
}

void update_view(uintptr_t window, const FaceSpec& f, std::string& error) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    Win* wd = win_of(hwnd);
    if (!wd || !IsWindow(hwnd)) return;
    if (f.rate_kind == FaceSpec::Rate::bad) {
        error = "rate";
        return;
    }
    wd->flags = f.flags;
    wd->color = f.color;
    wd->has_draw = f.has_draw;
    const bool window_face = f.type == "window";
    int32_t px = scale(clamp_offset(f.x)), py = scale(clamp_offset(f.y));
    int32_t pw = scale(clamp_extent(f.w)), ph = scale(clamp_extent(f.h));
    if (window_face) {
        apply_menu_bar(hwnd, *wd, f.menu);
        RECT r{0, 0, pw, ph};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)),
                           GetMenu(hwnd) != nullptr,
                           static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
        px += r.left; // the offset is the client area's, as make_view places it
        py += r.top;
        pw = r.right - r.left;
        ph = r.bottom - r.top;
    }
    SetWindowPos(hwnd, nullptr, px, py, pw, ph, SWP_NOZORDER | SWP_NOACTIVATE);
    if (paints_own_text(f.type)) {
        wd->text = f.has_text ? f.text : std::u16string();
    } else if (!text_is_data(f.type)) {
        std::wstring text = f.has_text ? wide(f.text) : std::wstring();
        const std::u16string now = window_text(hwnd);
        if (wide(now) != text) SetWindowTextW(hwnd, text.c_str());
    }
    widget_error.clear();
    if (wd->kind && wd->kind->show) wd->kind->show(hwnd, f, true);
    if (!widget_error.empty()) {
        error = widget_error;
        widget_error.clear();
    }
    // What the widget's state ran (actors among it) may have taken the window.
    wd = win_of(hwnd);
    if (!wd || !IsWindow(hwnd)) return;
    EnableWindow(hwnd, f.enabled);
    if (!window_face) ShowWindow(hwnd, f.visible ? SW_SHOWNA : SW_HIDE);
    if (f.font.present || wd->font) apply_font(hwnd, *wd, f);
    set_rate(window, f.rate_kind, f.rate);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void destroy_view(uintptr_t window, bool close_loop) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (close_loop && pump.loops > 0) {
        --pump.loops;
        ++pump.owed_quits;
    }
    if (!IsWindow(hwnd)) {
        device::release_target(hwnd);
        windows.erase(hwnd);
        return;
    }
    KillTimer(hwnd, 1);
    // Children first: their engine data goes with them.
    std::vector<HWND> children;
    EnumChildWindows(hwnd, collect_child, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        KillTimer(child, 1);
        if (Win* w = win_of(child)) {
            if (w->image_key) release_button_image(child);
            if (w->font) DeleteObject(w->font);
            device::release_target(child);
            windows.erase(child);
        }
    }
    if (Win* w = win_of(hwnd)) {
        if (w->image_key) release_button_image(hwnd);
        if (w->font) DeleteObject(w->font);
        device::release_target(hwnd);
        windows.erase(hwnd);
    }
    forget_window(hwnd);
    DestroyWindow(hwnd);
}

bool widget_text(uintptr_t window, std::u16string& text) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return false;
    text = window_text(hwnd);
    return true;
}

} // namespace gui
