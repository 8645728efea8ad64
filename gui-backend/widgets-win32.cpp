// Widgets: for each face type, the native widget made for it, what it shows and how its
// notifications reach the face (the kKinds table), with the subclass procedures of the
// controls; making a face's widget, applying its changed facets (one face, or a batch whose
// sibling windows move together), in-place edits of panes, and destruction. The rows of some
// face types hand their work to their own files (lists, tab panels, calendars, button
// images, cameras; menus for every window that may own one).
#include "gui-backend/backend.h"
#include "gui-backend/draw.h"

#include "gui-backend/device.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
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

// What the face's `text` is to its widget.
enum class TextUse {
    window, // the window text
    lines,  // the window text, with the control's CR LF for each line feed (a multi-line edit)
    frame,  // the window text of the widget's frame control (a group box)
    paint,  // painted by the face itself (base faces): kept in the engine record
    none,   // not shown (lists show their data)
};

// What a face type's widget is made of and how it behaves. A new face type gets a row; the
// row is the one place where its widget is chosen, set up, kept in step with the face and
// heard from.
struct WidgetKind {
    const char* type;
    // The class and styles of the face's widget.
    void (*choose)(const FaceSpec& face, ClassChoice& choice);
    TextUse text;
    // Once, after the widget is made and its state shown (may be null).
    void (*made)(HWND hwnd, Win& w, const FaceSpec& face);
    // The type's own part of a change (one Change bit), after the part every widget shares
    // (moving, sizing, enabling, showing); also called with kData and kSelected when the
    // widget is made. May be null.
    void (*update)(HWND hwnd, Win& w, const FaceSpec& face, uint32_t change);
    // A notification of the widget to its parent: WM_COMMAND with its notification code, or
    // WM_HSCROLL / WM_VSCROLL with the scroll request (the change event follows). May be null.
    void (*notify)(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp);
    // A WM_NOTIFY of the widget to its parent, answered with the notification's result; may
    // be null (the parent's default handling then).
    LRESULT (*notice)(HWND control, Win& w, const NMHDR& header) = nullptr;
};

namespace {

// --- Text ---------------------------------------------------------------------------------------

// The control's form of a face's text: CR LF for each line feed.
std::wstring control_lines(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\n') out.push_back(L'\r');
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// The face's form of a control's text: each CR LF becomes a line feed.
std::u16string face_lines(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))
            out.push_back(text[i]);
    return out;
}

bool multi_line(HWND hwnd) {
    wchar_t name[16];
    return GetClassNameW(hwnd, name, 16) > 0 && lstrcmpiW(name, L"ZanArea") == 0 &&
           (GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE) != 0;
}

// --- Facet write-backs --------------------------------------------------------------------------

void read_text_into_face(HWND hwnd) {
    const uint32_t face = face_slot(hwnd);
    if (!face || !hooks.set_text) return;
    hooks.set_text(face, face_text(hwnd), false);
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

double clamp_extent(double v);

void show_check(HWND hwnd, Win&, const FaceSpec& f, uint32_t change) {
    if (change != kData) return;
    WPARAM state = 1;
    if (f.data_kind == FaceSpec::Data::none)
        state = (f.flags & kTriState) ? 2 : 0;
    else if (f.data_kind == FaceSpec::Data::logic)
        state = f.data_logic ? 1 : 0;
    SendMessageW(hwnd, BM_SETCHECK, state, 0);
}

// A button's image list follows its `image`, and its size for a block of images.
void show_button(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    if (change == kImage || change == kSize) show_button_image(hwnd, w, f);
}

void made_button(HWND hwnd, Win& w, const FaceSpec& f) {
    show_button_image(hwnd, w, f);
}

void show_toggle(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    show_button(hwnd, w, f, change);
    show_check(hwnd, w, f, change);
}

void show_radio(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    show_check(hwnd, w, f, change);
    // A radio set to false tells its parent, as a click elsewhere in its group would.
    if (change == kData && f.data_kind == FaceSpec::Data::logic && !f.data_logic)
        if (HWND parent = GetParent(hwnd))
            SendMessageW(parent, WM_COMMAND, MAKEWPARAM(0, 3), reinterpret_cast<LPARAM>(hwnd));
}

// A slider's or progress bar's range runs from 0 to the longer side (face units); the
// position is `data` along it, a vertical slider counting from the bottom.
void set_range_value(HWND hwnd, const FaceSpec& f, bool slider) {
    const int32_t w = static_cast<int32_t>(f.w), h = static_cast<int32_t>(f.h);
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

void show_slider(HWND hwnd, Win&, const FaceSpec& f, uint32_t change) {
    if (change == kData || change == kSize) set_range_value(hwnd, f, true);
}

void show_progress(HWND hwnd, Win&, const FaceSpec& f, uint32_t change) {
    if (change == kData || change == kSize) set_range_value(hwnd, f, false);
}

bool is_text_list(const Win& w) {
    return w.type == "text-list";
}

// The control's position of a face text position: one more for each line break before it
// (the control holds CR LF where the face's text has a line feed).
int32_t control_position(const FaceSpec& f, int32_t position) {
    int32_t breaks = 0;
    for (int32_t i = 0; i < position && i < static_cast<int32_t>(f.text.size()); ++i)
        if (f.text[static_cast<size_t>(i)] == u'\n') ++breaks;
    return position + breaks;
}

void show_edit(HWND hwnd, Win&, const FaceSpec& f, uint32_t change) {
    if (change == kSelected) {
        int32_t start = 0, end = 0;
        if (f.range_first > 0 || f.range_last > 0) {
            start = std::min(f.range_first, f.range_last) - 1;
            end = std::max(f.range_first, f.range_last);
            start = control_position(f, start < 0 ? 0 : start);
            end = control_position(f, end);
        }
        SendMessageW(hwnd, EM_SETSEL, static_cast<WPARAM>(start), end);
    } else if (change == kFlags && f.type == "field") {
        SendMessageW(hwnd, EM_SETPASSWORDCHAR, (f.flags & kPassword) ? 0x25CF : 0, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
        SetFocus(hwnd);
    }
}

void made_edit(HWND hwnd, Win&, const FaceSpec& f) {
    if (f.type == "field" && !f.hint.empty()) {
        std::wstring hint = wide(f.hint);
        SendMessageW(hwnd, 0x1501 /* EM_SETCUEBANNER */, 0, reinterpret_cast<LPARAM>(hint.c_str()));
    }
    SendMessageW(hwnd, EM_LIMITTEXT, 0, 0);
    if (f.type == "area") {
        // One tab stop of 16 dialog units, or the `tabs` option's count of characters.
        UINT stop = f.tabs > 0 ? static_cast<UINT>(f.tabs) * 4 : 16;
        SendMessageW(hwnd, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
        // The text goes in after creation: the control's form of its line breaks.
        const std::wstring text = f.has_text ? control_lines(f.text) : std::wstring();
        SetWindowTextW(hwnd, text.c_str());
    }
}

// A scroller's bar runs from 0 to 100: `data` is its position over that range, `selected`
// the page's share of it (10% when not a number).
constexpr int32_t kScrollRange = 100;

void made_scroller(HWND hwnd, Win& w, const FaceSpec& f) {
    // The write-backs below run the face's change handling, which may destroy this window and
    // its record: the face's slot is read once, before them.
    const uint32_t face = w.face;
    double page = f.fraction;
    if (page < 0) {
        page = 0.1;
        if (hooks.set_fraction) hooks.set_fraction(face, page);
        if (!IsWindow(hwnd)) return;
    }
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = kScrollRange;
    si.nPage = static_cast<UINT>(std::lround(page * kScrollRange));
    si.nPos = 0;
    SetScrollInfo(hwnd, SB_CTL, &si, TRUE);
    if (hooks.set_data_number) hooks.set_data_number(face, 0.0);
}

void show_scroller(HWND hwnd, Win&, const FaceSpec& f, uint32_t change) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE;
    GetScrollInfo(hwnd, SB_CTL, &si);
    const double range = si.nMax - si.nMin;
    if (change == kData && f.data_kind == FaceSpec::Data::number) {
        const double v = std::clamp(std::isnan(f.data_number) ? 0.0 : f.data_number, 0.0, 1.0);
        si.fMask = SIF_POS;
        si.nPos = si.nMin + static_cast<int>(std::lround(v * range));
        SetScrollInfo(hwnd, SB_CTL, &si, TRUE);
    } else if (change == kSelected && f.fraction >= 0) {
        si.fMask = SIF_PAGE;
        si.nPage = static_cast<UINT>(std::lround(std::min(f.fraction, 1.0) * range));
        SetScrollInfo(hwnd, SB_CTL, &si, TRUE);
    }
}

void made_group_box(HWND hwnd, Win& w, const FaceSpec& f) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    const std::wstring text = f.has_text ? wide(f.text) : std::wstring();
    w.frame =
        CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_GROUP | BS_GROUPBOX,
                        0, 0, rc.right, rc.bottom, hwnd, nullptr, instance, nullptr);
    if (w.frame) SendMessageW(w.frame, WM_SETFONT, reinterpret_cast<WPARAM>(default_font), TRUE);
}

void show_group_box(HWND hwnd, Win& w, const FaceSpec&, uint32_t change) {
    if (change != kSize || !w.frame) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    SetWindowPos(w.frame, nullptr, 0, 0, rc.right, rc.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_window_face(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    if (change == kSize) {
        w.client = SIZE{scale(clamp_extent(f.w)), scale(clamp_extent(f.h))};
    } else if (change == kSelected) {
        // A window's `selected` face takes the keyboard focus (now, and when the window is
        // activated again).
        HWND target = reinterpret_cast<HWND>(f.selected_window);
        w.focus = target && IsWindow(target) && IsChild(hwnd, target) ? target : nullptr;
        if (w.focus && w.shown) SetFocus(w.focus);
    }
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
    if (msg != WM_COMMAND) return;
    if (code == BN_CLICKED) {
        if ((SendMessageW(control, BM_GETSTATE, 0, 0) & 1) == 0 &&
            !(GetKeyState(VK_TAB) & 0x8000)) {
            SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
            read_check_into_face(control);
            make_event(control, WM_COMMAND, wp, lp, 0, eClick);
        }
    } else if (code == 3) {
        // Unchecked by its face's data: the change of the radio.
        if (SendMessageW(control, BM_GETCHECK, 0, 0) == 0)
            make_event(control, WM_COMMAND, wp, lp, 0, eChange);
    }
}

// A change of an edit's text (also a drop-down's): the text is read into the face unless
// its flags hold no-sync, then `change`.
void text_changed(HWND control, Win& w, WPARAM wp, LPARAM lp) {
    if (!(w.flags & kNoSync)) read_text_into_face(control);
    make_event(control, WM_COMMAND, wp, lp, 0xFFFF, eChange);
}

void notify_edit(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && code == EN_CHANGE) text_changed(control, w, wp, lp);
}

void notify_list(HWND control, Win& w, UINT msg, UINT code, WPARAM wp, LPARAM lp) {
    if (msg != WM_COMMAND) return;
    if (code == 5) { // CBN_EDITCHANGE: a drop-down's typed text
        if (w.type == "drop-down") text_changed(control, w, wp, lp);
        return;
    }
    if (code != LBN_SELCHANGE) return; // CBN_SELCHANGE has the same code
    const bool list = is_text_list(w);
    const LRESULT index = SendMessageW(control, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
    // The item the face has selected already makes no event.
    if (index < 0 || index + 1 == w.selected) return;
    const uint32_t face = w.face;
    if (w.type == "drop-down" && hooks.set_text) {
        // The chosen item's text becomes the face's text.
        const LRESULT n = SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        if (n >= 0) {
            std::wstring item(static_cast<size_t>(n) + 1, L'\0');
            SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(index),
                         reinterpret_cast<LPARAM>(item.data()));
            hooks.set_text(face, narrow16(item.c_str(), static_cast<size_t>(n)), false);
        }
    }
    const int r = make_event(control, WM_COMMAND, wp, lp, static_cast<uint32_t>(index), eSelect);
    Win* now = win_of(control);
    if (!now) return; // the actor destroyed it
    const LRESULT again = SendMessageW(control, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
    if (again < 0 || again + 1 == now->selected) return;
    now->selected = static_cast<int32_t>(again) + 1;
    if (hooks.set_selected) hooks.set_selected(face, now->selected);
    if (r != 0 && win_of(control)) make_event(control, WM_COMMAND, wp, lp, 0, eChange);
}

void notify_slider(HWND control, Win&, UINT msg, UINT, WPARAM, LPARAM) {
    if (msg == WM_HSCROLL || msg == WM_VSCROLL) read_slider_into_face(control);
}

void notify_scroller(HWND control, Win& w, UINT msg, UINT code, WPARAM, LPARAM) {
    if (msg != WM_HSCROLL && msg != WM_VSCROLL) return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(control, SB_CTL, &si);
    const double range = si.nMax - si.nMin;
    // The highest position the thumb reaches.
    const int last = si.nMax - std::max(static_cast<int>(si.nPage) - 1, 0);
    double pos = si.nPos;
    switch (code) {
    case SB_LINEUP:
        pos -= w.steps > 0 ? range * w.steps : 1;
        break;
    case SB_LINEDOWN:
        pos += w.steps > 0 ? range * w.steps : 1;
        break;
    case SB_PAGEUP:
        pos -= range * w.page;
        break;
    case SB_PAGEDOWN:
        pos += range * w.page;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        pos = si.nTrackPos;
        break;
    case SB_TOP:
        pos = si.nMin;
        break;
    case SB_BOTTOM:
        pos = last;
        break;
    default:
        return;
    }
    // Every move stays on the bar, so that `data` stays within 0 to 1.
    pos = std::clamp(pos, static_cast<double>(si.nMin), static_cast<double>(last));
    si.fMask = SIF_POS;
    si.nPos = static_cast<int>(std::lround(pos));
    SetScrollInfo(control, SB_CTL, &si, TRUE);
    if (hooks.set_data_number && range > 0)
        hooks.set_data_number(w.face, (si.nPos - si.nMin) / range);
}

// --- The face types -----------------------------------------------------------------------------

using C = ClassChoice;
using T = TextUse;

DWORD edge_of(const FaceSpec& f) {
    return (f.flags & kNoBorder) ? 0 : WS_EX_CLIENTEDGE;
}

// clang-format off
const WidgetKind kKinds[] = {
    {"button", [](const FaceSpec&, C& c) { c = {L"ZanButton", BS_MULTILINE, 0}; },
     T::window, made_button, show_button, notify_button},
    {"toggle", [](const FaceSpec&, C& c) { c = {L"ZanButton", BS_PUSHLIKE | BS_AUTOCHECKBOX, 0}; },
     T::window, made_button, show_toggle, notify_toggle},
    {"check",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanButton",
              static_cast<DWORD>(WS_TABSTOP |
                                 ((f.flags & kTriState) ? BS_AUTO3STATE : BS_AUTOCHECKBOX)),
              0};
     },
     T::window, nullptr, show_check, notify_check},
    {"radio", [](const FaceSpec&, C& c) { c = {L"ZanButton", WS_TABSTOP | BS_RADIOBUTTON, 0}; },
     T::window, nullptr, show_radio, notify_radio},
    {"panel", [](const FaceSpec&, C& c) { c = {L"ZanPanel", 0, 0}; },
     T::window, nullptr, nullptr, nullptr},
    {"group-box", [](const FaceSpec&, C& c) { c = {L"ZanPanel", 0, 0}; },
     T::frame, made_group_box, show_group_box, nullptr},
    // The pages of a tab panel are its child windows.
    {"tab-panel", [](const FaceSpec&, C& c) { c = {L"ZanTabpanel", WS_CLIPCHILDREN, 0}; },
     T::window, nullptr, show_tabs, nullptr, tab_notice},
    {"field",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanField",
              static_cast<DWORD>(WS_TABSTOP | ES_AUTOHSCROLL |
                                 ((f.flags & kPassword) ? ES_PASSWORD : 0) |
                                 (f.has_para ? 0 : ES_NOHIDESEL)),
              edge_of(f)};
     },
     T::window, made_edit, show_edit, notify_edit},
    {"area",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanArea",
              static_cast<DWORD>(WS_VSCROLL | WS_TABSTOP | ES_AUTOVSCROLL | ES_MULTILINE |
                                 (f.has_para ? 0 : WS_HSCROLL | ES_NOHIDESEL | ES_AUTOHSCROLL)),
              edge_of(f)};
     },
     T::lines, made_edit, show_edit, notify_edit},
    {"text", [](const FaceSpec&, C& c) { c = {L"ZanFace", 0, 0}; },
     T::window, nullptr, nullptr, nullptr},
    {"text-list",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanListBox", WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
              edge_of(f)};
     },
     T::none, nullptr, show_list, notify_list},
    {"drop-down",
     [](const FaceSpec&, C& c) {
         c = {L"ZanCombo", CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_HASSTRINGS, 0};
     },
     T::window, nullptr, show_list, notify_list},
    {"drop-list",
     [](const FaceSpec&, C& c) { c = {L"ZanCombo", CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0}; },
     T::none, nullptr, show_list, notify_list},
    {"progress",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanProgress", static_cast<DWORD>(f.h > f.w ? PBS_VERTICAL : 0), 0};
     },
     T::window, nullptr, show_progress, nullptr},
    {"slider",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanSlider", static_cast<DWORD>(f.h > f.w ? TBS_VERT | TBS_DOWNISLEFT : 0), 0};
     },
     T::window, nullptr, show_slider, notify_slider},
    {"scroller",
     [](const FaceSpec& f, C& c) {
         c = {L"ZanScroller", static_cast<DWORD>(f.h > f.w ? SBS_VERT : 0), 0};
     },
     T::none, made_scroller, show_scroller, notify_scroller},
    {"base", [](const FaceSpec&, C& c) { c = {L"ZanBase", 0, 0}; },
     T::paint, nullptr, nullptr, nullptr},
    {"rich-text", [](const FaceSpec&, C& c) { c = {L"ZanBase", 0, 0}; },
     T::paint, nullptr, nullptr, nullptr},
    {"camera", [](const FaceSpec&, C& c) { c = {L"ZanCamera", 0, 0}; },
     T::window, made_camera, show_camera, nullptr},
    {"calendar",
     [](const FaceSpec&, C& c) {
         c = {L"ZanCalendar", MCS_NOTODAY | MCS_SHORTDAYSOFWEEK | MCS_NOSELCHANGEONNAV, 0};
     },
     T::none, made_calendar, show_calendar, nullptr, calendar_notice},
    {"window", [](const FaceSpec&, C& c) { c = {L"ZanWindow", 0, 0}; },
     T::window, nullptr, show_window_face, nullptr},
};
// clang-format on

const WidgetKind* find_kind(const std::string& type) {
    for (const WidgetKind& k : kKinds)
        if (type == k.type) return &k;
    return nullptr;
}

// --- Subclass procedures ------------------------------------------------------------------------

WNDPROC edit_proc = nullptr, static_proc = nullptr, combo_base = nullptr, calendar_base = nullptr;

LRESULT CALLBACK face_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (hold_mouse(hwnd, msg)) return 0;
    if (msg == WM_NCHITTEST) return HTCLIENT;
    return CallWindowProcW(static_proc, hwnd, msg, wp, lp);
}

// The face's character offset of a control position: CR LF counts as one character.
int32_t face_position(const std::u16string& control_text, DWORD position) {
    int32_t crs = 0;
    for (DWORD i = 0; i < position && i + 1 < control_text.size(); ++i)
        if (control_text[i] == u'\r' && control_text[i + 1] == u'\n') ++crs;
    return static_cast<int32_t>(position) - crs;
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
                const std::u16string text = multi ? window_text(hwnd) : std::u16string();
                hooks.set_selection(w->face, face_position(text, start), face_position(text, end));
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

bool is_window_face(const Win& w) {
    return w.type == "window";
}

bool paints_itself(const Win& w) {
    return w.type == "base" || w.type == "rich-text";
}

// Kinds that are repainted whole rather than invalidated piecewise.
bool layered_kind(const Win& w) {
    return paints_itself(w) || is_window_face(w) || w.type == "panel";
}

// A layered base face's frame is pushed by the update itself (update_base): a paint asked
// for as well would push it twice.
bool pushed(HWND hwnd, const Win& w) {
    return paints_itself(w) && w.made && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
}

// The frame a window face's client area sits in: the outer rectangle of a client rectangle
// at 0x0 of the given size.
RECT outer_rect(HWND hwnd, int32_t w, int32_t h) {
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)),
                       GetMenu(hwnd) != nullptr,
                       static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    return r;
}

// Gives the widget the face's font (the default font without one); `redraw` repaints it
// (a widget just made paints first with its window).
void set_font(HWND hwnd, Win& w, const FaceSpec& f, bool redraw) {
    if (w.font) {
        DeleteObject(w.font);
        w.font = nullptr;
    }
    if (f.font.present) w.font = make_font(f.font, current_dpi);
    w.font_color = f.font.present ? f.font.color : -1;
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(w.font ? w.font : default_font),
                 redraw);
}

// The system cursor of a `cursor` option word (null: the class's arrow).
HCURSOR cursor_of(const std::string& word) {
    LPCWSTR id = nullptr;
    if (word == "I-beam")
        id = IDC_IBEAM;
    else if (word == "hand")
        id = IDC_HAND;
    else if (word == "cross")
        id = IDC_CROSS;
    else if (word == "resize-ns")
        id = IDC_SIZENS;
    else if (word == "resize-we" || word == "resize-ew")
        id = IDC_SIZEWE;
    else if (!word.empty())
        id = IDC_ARROW;
    return id ? LoadCursorW(nullptr, id) : nullptr;
}

// Where a face's window goes in a batch: filled by the placement changes instead of moving
// the window.
struct Placement {
    int32_t x = 0, y = 0, w = 0, h = 0;
    UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
};

// Applies the change bits `bits` of the face to its window, in the order of the change
// table (a window's menu bar first: it moves the client area); with `place`, the placement
// changes fill it instead of moving the window. Answers false with `error` set when a facet
// cannot be applied (a bad rate, or the error of the state a row's update could not show):
// the facets after it are left. The window's engine record is read again after every step
// that sends messages: an actor may destroy the window meanwhile, which ends the update.
bool apply(HWND hwnd, const FaceSpec& f, uint32_t bits, Placement* place, std::string& error) {
    Win* w = win_of(hwnd);
    if (!w || !IsWindow(hwnd)) return true;
    const WidgetKind* kind = w->kind;
    // False when the update is over: the window went, or the row raised an error.
    auto type_part = [&](uint32_t change) {
        if ((w = win_of(hwnd)) && kind && kind->update) {
            widget_error.clear();
            kind->update(hwnd, *w, f, change);
            if (!widget_error.empty()) error = widget_error;
            widget_error.clear();
        }
        return (w = win_of(hwnd)) != nullptr && error.empty();
    };
    const bool window_face = is_window_face(*w);
    if ((bits & kMenu) && window_face) {
        // A menu bar that comes or goes changes the frame around the client area: the
        // window is placed again, so that its client area keeps its offset and size.
        const bool had = GetMenu(hwnd) != nullptr;
        apply_menu_bar(hwnd, *w, f.menu);
        if (!(w = win_of(hwnd))) return true;
        if (had != (GetMenu(hwnd) != nullptr)) bits |= kOffset | kSize;
    }
    if (bits & kOffset) {
        int32_t x = scale(clamp_offset(f.x)), y = scale(clamp_offset(f.y));
        if (window_face) {
            // The offset is the client area's, as make_view places it.
            const RECT r = outer_rect(hwnd, 0, 0);
            x += r.left;
            y += r.top;
        }
        if (place) {
            place->x = x;
            place->y = y;
            place->flags &= ~SWP_NOMOVE;
        } else {
            SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (!(w = win_of(hwnd))) return true;
    }
    if (bits & kSize) {
        int32_t width = scale(clamp_extent(f.w)), height = scale(clamp_extent(f.h));
        if (window_face) {
            const RECT r = outer_rect(hwnd, width, height);
            width = r.right - r.left;
            height = r.bottom - r.top;
        }
        w->size_pair = f.size_is_pair;
        if (place) {
            place->w = width;
            place->h = height;
            place->flags &= ~SWP_NOSIZE;
        } else {
            SetWindowPos(hwnd, nullptr, 0, 0, width, height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (!(w = win_of(hwnd))) return true;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        if (!type_part(kSize)) return error.empty();
    }
    if (bits & kText) {
        const TextUse use = kind ? kind->text : TextUse::window;
        if (use == TextUse::paint) {
            w->text = f.has_text ? f.text : std::u16string();
            InvalidateRect(hwnd, nullptr, FALSE);
        } else if (use != TextUse::none) {
            HWND target = use == TextUse::frame ? w->frame : hwnd;
            const std::wstring text = !f.has_text             ? std::wstring()
                                      : use == TextUse::lines ? control_lines(f.text)
                                                              : wide(f.text);
            if (target && wide(window_text(target)) != text) SetWindowTextW(target, text.c_str());
        }
        if (!(w = win_of(hwnd))) return true;
    }
    if ((bits & kData) && !type_part(kData)) return error.empty();
    if (bits & kEnabled) {
        EnableWindow(hwnd, f.enabled);
        if (!(w = win_of(hwnd))) return true;
    }
    if (bits & kVisible) {
        if (place) {
            place->flags |= f.visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
        } else if (!f.visible) {
            ShowWindow(hwnd, SW_HIDE);
        } else if (!window_face || w->shown) {
            // A window not shown yet is shown by show_window.
            ShowWindow(hwnd, paints_itself(*w) ? SW_SHOWNA : SW_SHOW);
        }
        if (!(w = win_of(hwnd))) return true;
    }
    if ((bits & kSelected) && !type_part(kSelected)) return error.empty();
    if (bits & kFlags) {
        w->flags = f.flags;
        if (!type_part(kFlags)) return error.empty();
    }
    if ((bits & kDraw) && layered_kind(*w) && !pushed(hwnd, *w))
        InvalidateRect(hwnd, nullptr, FALSE);
    if (bits & kColor) {
        w->color = f.color;
        if (!pushed(hwnd, *w)) InvalidateRect(hwnd, nullptr, !layered_kind(*w));
        if (!type_part(kColor)) return error.empty();
    }
    if (bits & kPane) {
        // A tab panel's pages are shown one at a time by its row.
        if (w->type != "tab-panel") restack(reinterpret_cast<uintptr_t>(hwnd), f.pane);
        if (!type_part(kPane)) return error.empty();
    }
    if (bits & kRate) {
        if (f.rate_kind == FaceSpec::Rate::bad) {
            error = "rate";
            return false;
        }
        set_rate(reinterpret_cast<uintptr_t>(hwnd), f.rate_kind, f.rate);
    }
    if (bits & kFont) {
        set_font(hwnd, *w, f, true);
        if (!(w = win_of(hwnd))) return true;
        InvalidateRect(hwnd, nullptr, !layered_kind(*w));
    }
    if (bits & kPara) InvalidateRect(hwnd, nullptr, !layered_kind(*w));
    if (bits & kImage) {
        if (paints_itself(*w)) InvalidateRect(hwnd, nullptr, FALSE);
        if (!type_part(kImage)) return error.empty();
    }
    if (bits & kOptions) w->cursor = cursor_of(f.cursor);
    return true;
}

// A scroller's line and page steps, kept in the window's record for its scroll requests.
void keep_steps(HWND hwnd, const FaceSpec& f) {
    if (Win* w = win_of(hwnd)) {
        w->steps = f.steps;
        if (f.fraction >= 0) w->page = f.fraction;
    }
}

// Faces whose placement a batch defers: those moved with their siblings in their parent.
bool batch_placed(const Win& w) {
    static const char* const kAlone[] = {"window", "tab-panel", "group-box", "area", "camera"};
    for (const char* t : kAlone)
        if (w.type == t) return false;
    return true;
}

// DwmFlush, where the platform has it: waits for the compositor to show what moved.
void flush_composition() {
    using Flush = HRESULT(WINAPI*)();
    static const Flush flush = [] {
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        return dwm ? reinterpret_cast<Flush>(
                         reinterpret_cast<void*>(GetProcAddress(dwm, "DwmFlush")))
                   : nullptr;
    }();
    if (flush) flush();
}

// Places one parent's children of a batch: one deferred window-position batch (or one move
// each when it cannot be had), then the area that base faces left is redrawn in the parent.
void place_group(HWND parent, const std::vector<BatchItem>& items, size_t from, size_t to) {
    struct Record {
        HWND hwnd;
        Placement p;
    };
    std::vector<Record> records;
    HRGN old_area = CreateRectRgn(0, 0, 0, 0), new_area = CreateRectRgn(0, 0, 0, 0);
    std::string ignored;
    for (size_t k = from; k < to; ++k) {
        HWND hwnd = reinterpret_cast<HWND>(items[k].window);
        Win* w = win_of(hwnd);
        if (!w || !IsWindow(hwnd)) continue;
        Placement p;
        ignored.clear();
        apply(hwnd, items[k].face, items[k].face.changes & kPlacement, &p, ignored);
        if (!(w = win_of(hwnd))) continue;
        if (paints_itself(*w)) {
            RECT r;
            GetWindowRect(hwnd, &r);
            MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
            HRGN old_rect = CreateRectRgnIndirect(&r);
            CombineRgn(old_area, old_area, old_rect, RGN_OR);
            DeleteObject(old_rect);
            if (!(p.flags & SWP_NOMOVE)) OffsetRect(&r, p.x - r.left, p.y - r.top);
            if (!(p.flags & SWP_NOSIZE)) {
                r.right = r.left + p.w;
                r.bottom = r.top + p.h;
            }
            HRGN new_rect = CreateRectRgnIndirect(&r);
            CombineRgn(new_area, new_area, new_rect, RGN_OR);
            DeleteObject(new_rect);
            p.flags |= SWP_NOREDRAW;
        }
        records.push_back({hwnd, p});
    }
    HDWP batch = BeginDeferWindowPos(8);
    for (const Record& r : records) {
        if (!batch) break;
        batch = DeferWindowPos(batch, r.hwnd, nullptr, r.p.x, r.p.y, r.p.w, r.p.h, r.p.flags);
    }
    if (batch)
        EndDeferWindowPos(batch);
    else
        for (const Record& r : records)
            if (IsWindow(r.hwnd))
                SetWindowPos(r.hwnd, nullptr, r.p.x, r.p.y, r.p.w, r.p.h, r.p.flags);
    if (CombineRgn(old_area, old_area, new_area, RGN_DIFF) != NULLREGION && IsWindow(parent))
        RedrawWindow(parent, nullptr, old_area, RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    DeleteObject(old_area);
    DeleteObject(new_area);
}

BOOL CALLBACK collect_child(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
    return TRUE;
}

// Frees what the engine keeps for a window (its record, font, timer, render target).
void forget(HWND hwnd) {
    KillTimer(hwnd, 1);
    if (Win* w = win_of(hwnd)) {
        if (w->image_key) release_button_image(hwnd);
        if (w->font) DeleteObject(w->font);
        device::release_target(hwnd);
        windows.erase(hwnd);
    }
    forget_window(hwnd);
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
    const bool combo = w->type == "drop-down" || w->type == "drop-list";
    switch (code) {
    case BN_CLICKED:
        set_window_selected(control);
        break;
    case 3: // CBN_SETFOCUS; for a radio, unchecked by its data
        if (w->type == "radio") break;
        set_window_selected(control);
        make_event(control, WM_COMMAND, wp, lp, 0, eFocus);
        return;
    case EN_SETFOCUS:
    case 4: // LBN_SETFOCUS; for a combo box CBN_KILLFOCUS
        set_window_selected(control);
        make_event(control, WM_COMMAND, wp, lp, 0, combo ? eUnfocus : eFocus);
        return;
    case EN_KILLFOCUS:
        make_event(control, WM_COMMAND, wp, lp, 0, eUnfocus);
        return;
    case 5: // LBN_KILLFOCUS; for a combo box CBN_EDITCHANGE
        if (is_text_list(*w)) {
            make_event(control, WM_COMMAND, wp, lp, 0, eUnfocus);
            return;
        }
        break;
    default:
        break;
    }
    if ((w = win_of(control)) && w->kind && w->kind->notify)
        w->kind->notify(control, *w, WM_COMMAND, code, wp, lp);
}

void notify_scroll(HWND control, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = win_of(control);
    if (!w) return;
    if (w->kind && w->kind->notify) w->kind->notify(control, *w, msg, LOWORD(wp), wp, lp);
    if (LOWORD(wp) != SB_ENDSCROLL && win_of(control)) make_event(control, msg, wp, lp, 0, eChange);
}

namespace {
bool button_kind(const Win& w) {
    return w.type == "button" || w.type == "toggle" || w.type == "check" || w.type == "radio";
}

// The text of a button kind with a font object, drawn by us so that the font's colour
// shows: transparent, one line, placed by the para's style bits (centred both ways without
// them), a check's or radio's text after its box.
void paint_button_text(HWND control, const Win& w, const NMCUSTOMDRAW& cd) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    RECT r = cd.rc;
    if (w.type == "check" || w.type == "radio") r.left += scale(16);
    UINT flags = DT_SINGLELINE;
    switch (style & 0x300) {
    case BS_LEFT:
        flags |= DT_LEFT;
        break;
    case BS_RIGHT:
        flags |= DT_RIGHT;
        break;
    default:
        flags |= DT_CENTER;
    }
    switch (style & 0xC00) {
    case BS_TOP:
        flags |= DT_TOP;
        break;
    case BS_BOTTOM:
        flags |= DT_BOTTOM;
        break;
    default:
        flags |= DT_VCENTER;
    }
    SetBkMode(cd.hdc, TRANSPARENT);
    SetTextColor(cd.hdc, w.font_color >= 0 ? draw::rgb(w.font_color) : GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(cd.hdc, w.font ? w.font : default_font);
    const std::wstring text = wide(window_text(control));
    DrawTextW(cd.hdc, text.c_str(), static_cast<int>(text.size()), &r, flags);
    SelectObject(cd.hdc, old);
}
} // namespace

bool notify_header(WPARAM, LPARAM lp, LRESULT& result) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
    Win* w = hdr ? win_of(hdr->hwndFrom) : nullptr;
    if (!w) {
        result = 0;
        return true;
    }
    if (hdr->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
        const auto& cd = *reinterpret_cast<const NMCUSTOMDRAW*>(lp);
        if (cd.dwDrawStage == CDDS_PREPAINT && button_kind(*w) && w->font &&
            IsWindowEnabled(hdr->hwndFrom)) {
            paint_button_text(hdr->hwndFrom, *w, cd);
            result = CDRF_SKIPDEFAULT;
            return true;
        }
        return false;
    }
    if (!w->kind || !w->kind->notice) return false;
    result = w->kind->notice(hdr->hwndFrom, *w, *hdr);
    return true;
}

std::u16string face_text(HWND hwnd) {
    return multi_line(hwnd) ? face_lines(window_text(hwnd)) : window_text(hwnd);
}

} // namespace gui::backend

namespace gui {

using namespace backend;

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
    // A base face that shows what lies below it is a layered window.
    if (kind->text == TextUse::paint && transparent_color(f.color)) ex |= WS_EX_LAYERED;
    double w = clamp_extent(f.w), h = clamp_extent(f.h);
    double x = clamp_offset(f.x), y = clamp_offset(f.y);
    int32_t px = scale(x), py = scale(y), pw = scale(w), ph = scale(h);
    HWND owner_parent = parent;
    HMENU menu_bar = nullptr;
    if (window_face) {
        style = WS_CLIPCHILDREN | WS_CAPTION;
        if (!(f.flags & kNoMin)) style |= WS_MINIMIZEBOX;
        if ((f.flags & kResize) && !(f.flags & kNoMax)) style |= WS_MAXIMIZEBOX;
        if (!(f.flags & kNoButtons)) style |= WS_SYSMENU;
        if (f.flags & kResize) style |= WS_THICKFRAME;
        // Each of these replaces the style built so far: with both, a plain popup.
        if (f.flags & kNoTitle) style = WS_CLIPCHILDREN | WS_POPUP | WS_BORDER;
        if (f.flags & kNoBorder) style = WS_CLIPCHILDREN | WS_POPUP;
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
    // An area's text goes in after creation, in the control's form.
    std::wstring text = f.has_text && kind->text != TextUse::lines ? wide(f.text) : std::wstring();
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
    wd.steps = f.steps;
    wd.page = f.fraction >= 0 ? f.fraction : 0.1;
    wd.cursor = cursor_of(f.cursor);
    if (window_face) wd.menu = f.menu;
    if (kind->text == TextUse::paint) wd.text = f.has_text ? f.text : std::u16string();
    SetWindowLongW(hwnd, kFaceOffset, static_cast<LONG>(f.slot));
    // The newest face is on top of its siblings, as it is of its pane (a new child window
    // goes below them). In a window not shown yet (a view being made) there is nothing to
    // repaint and nothing to tell the window of its new place among its siblings.
    if (!window_face) {
        UINT order = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
        if (!IsWindowVisible(parent)) order |= SWP_NOREDRAW | SWP_DEFERERASE | SWP_NOSENDCHANGING;
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, order);
    }
    set_font(hwnd, wd, f, false);
    // The rows say what state they could not show in widget_error, handed on as the
    // factory's error (the widget is made all the same).
    widget_error.clear();
    if (kind->update) {
        // A `selected` that is none selects nothing, as a new widget does already.
        const bool selected = f.selected > 0 || f.range_first > 0 || f.range_last > 0 ||
                              f.fraction >= 0 || f.selected_window;
        for (uint32_t change : {kSize, kData, kSelected})
            if (Win* again = win_of(hwnd); again && (change != kSelected || selected))
                kind->update(hwnd, *again, f, change);
    }
    if (Win* again = win_of(hwnd); again && kind->made) kind->made(hwnd, *again, f);
    if (!widget_error.empty()) error = widget_error;
    widget_error.clear();
    if (Win* again = win_of(hwnd)) again->made = true;
    if (f.rate_kind != FaceSpec::Rate::none)
        set_rate(reinterpret_cast<uintptr_t>(hwnd), f.rate_kind, f.rate);
    // A layered window shows nothing until its first frame is pushed.
    if (ex & WS_EX_LAYERED) update_base(hwnd);
    return reinterpret_cast<uintptr_t>(hwnd);
}

void update_view(uintptr_t window, const FaceSpec& f, std::string& error) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    keep_steps(hwnd, f);
    apply(hwnd, f, f.changes, nullptr, error);
    // A face that paints itself shows its new frame (a layered window is pushed, not painted).
    if (Win* w = win_of(hwnd); w && f.changes && paints_itself(*w)) update_base(hwnd);
}

void update_views(const std::vector<BatchItem>& items, std::vector<uint32_t>& applied,
                  std::string& error) {
    const size_t n = items.size();
    applied.assign(n, 0);
    std::vector<HWND> parents(n, nullptr);
    // First every face's other changes; the placement of faces that move with their
    // siblings waits for the second pass.
    int32_t moved = 0;
    for (size_t i = 0; i < n; ++i) {
        HWND hwnd = reinterpret_cast<HWND>(items[i].window);
        Win* w = win_of(hwnd);
        if (!w || !IsWindow(hwnd)) continue;
        const uint32_t bits = items[i].face.changes;
        if ((bits & kPlacement) && batch_placed(*w)) parents[i] = GetParent(hwnd);
        const uint32_t now = parents[i] ? bits & ~kPlacement : bits;
        keep_steps(hwnd, items[i].face);
        if (!apply(hwnd, items[i].face, now, nullptr, error)) return;
        applied[i] = now;
        if (parents[i] && IsWindowVisible(parents[i])) ++moved;
    }
    if (moved > 1) flush_composition();
    // Then the placements, one deferred batch for each run of faces with the same parent.
    for (size_t i = 0; i < n;) {
        if (!parents[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && parents[j] == parents[i]) ++j;
        place_group(parents[i], items, i, j);
        for (size_t k = i; k < j; ++k) applied[k] |= items[k].face.changes & kPlacement;
        i = j;
    }
    for (size_t i = 0; i < n; ++i) {
        HWND hwnd = reinterpret_cast<HWND>(items[i].window);
        if (Win* w = win_of(hwnd); w && applied[i] && paints_itself(*w)) update_base(hwnd);
    }
}

void restack(uintptr_t window, const std::vector<uintptr_t>& pane) {
    HWND parent = reinterpret_cast<HWND>(window);
    if (!IsWindow(parent)) return;
    // Each window goes to the top in pane order, so that the pane's last face ends topmost.
    HDWP batch = BeginDeferWindowPos(static_cast<int>(pane.size()));
    for (uintptr_t child : pane) {
        HWND hwnd = reinterpret_cast<HWND>(child);
        if (!IsWindow(hwnd) || GetParent(hwnd) != parent) continue;
        if (batch)
            batch = DeferWindowPos(batch, hwnd, HWND_TOP, 0, 0, 0, 0,
                                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        if (!batch)
            SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    if (batch) EndDeferWindowPos(batch);
}

void detach_view(uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd) || !win_of(hwnd)) return;
    ShowWindow(hwnd, SW_HIDE);
    SetParent(hwnd, nullptr);
}

void attach_view(uintptr_t window, uintptr_t parent) {
    HWND hwnd = reinterpret_cast<HWND>(window), owner = reinterpret_cast<HWND>(parent);
    if (!IsWindow(hwnd) || !IsWindow(owner) || !win_of(hwnd)) return;
    if (GetParent(hwnd) != owner) SetParent(hwnd, owner);
    ShowWindow(hwnd, SW_SHOWNA);
}

void set_scroll_bar(uintptr_t window, bool vertical, int32_t field, int32_t position, int32_t page,
                    int32_t max, bool visible) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd) || !win_of(hwnd)) return;
    const int bar = vertical ? SB_VERT : SB_HORZ;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    switch (field) {
    case 0:
        si.fMask = SIF_POS;
        si.nPos = position;
        SetScrollInfo(hwnd, bar, &si, FALSE);
        break;
    case 1:
    case 3:
        si.fMask = SIF_PAGE | SIF_RANGE | SIF_DISABLENOSCROLL;
        si.nMin = 1;
        si.nMax = max;
        si.nPage = static_cast<UINT>(std::max(page, 0));
        SetScrollInfo(hwnd, bar, &si, FALSE);
        break;
    case 4:
        ShowScrollBar(hwnd, bar, visible);
        break;
    default:
        return;
    }
    // The bar is drawn again with the window's next paint, not at once: a console that
    // prints moves its bar at every line, and drawing the frame each time costs more than
    // the line (milliseconds on some systems).
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOERASE);
}

uintptr_t update_para(uintptr_t window, const FaceSpec& f) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    Win* w = win_of(hwnd);
    if (!w || !IsWindow(hwnd)) return window;
    if (w->type == "area") {
        // An edit control's wrapping is fixed at creation: the area is made again in place.
        HWND parent = GetParent(hwnd);
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        FaceSpec again = f;
        again.slot = w->face;
        again.has_text = true;
        again.text = face_text(hwnd);
        std::string error;
        const uintptr_t made = make_view(again, reinterpret_cast<uintptr_t>(parent), error);
        if (!made) return 0;
        SetWindowPos(reinterpret_cast<HWND>(made), hwnd, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        forget(hwnd);
        DestroyWindow(hwnd);
        return made;
    }
    DWORD mask = 0;
    if (paints_itself(*w))
        mask = 0x2F;
    else if (button_kind(*w))
        mask = 0xF00;
    else if (w->type == "field" || w->type == "text")
        mask = 0x40C3;
    if (mask) {
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((style & ~mask) | (f.para & mask)));
    }
    return window;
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
    // Children first: their engine data goes with them.
    std::vector<HWND> children;
    EnumChildWindows(hwnd, collect_child, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) forget(child);
    forget(hwnd);
    DestroyWindow(hwnd);
}

bool widget_text(uintptr_t window, std::u16string& text) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return false;
    text = face_text(hwnd);
    return true;
}

} // namespace gui
