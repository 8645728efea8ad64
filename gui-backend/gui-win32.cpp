// The Windows backend: window classes and procedures, the message pump and its nested loops,
// input translation, widget notifications, the widget factory and facet updates, fonts, rate
// timers, DPI and screens (the graphics device is in device-win32.cpp).
#include "gui-backend/gui.h"

#include "gui-backend/device.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace gui {

namespace {

// --- State ------------------------------------------------------------------------------------

HINSTANCE instance = nullptr;
// Set by init once its set-up is done; later calls of init return at once, so classes, fonts and
// the device are set up only once per process.
bool started_flag = false;
// The system DPI, read once in init and never below 1; scale and unscale turn logical units into
// pixels with it, and fonts are sized by it.
int32_t current_dpi = 96;
// The system message font, shared by every widget without a font of its own; apply_font never
// deletes it, unlike a widget's own font.
HFONT default_font = nullptr;
// Kept so that make_font can take its face name when a font spec names none.
LOGFONTW default_logfont{};
// Copied in by set_hooks; every hook is checked for being set before each call, so the backend
// runs with none installed.
Hooks hooks;

// The loops: blocking pumps running, and quits owed to them by closed windows.
int32_t loop_count = 0;
// Quits that closed windows still owe their blocking loops: destroy_view moves a loop's count
// here, and each ending loop in do_events pays one back.
int32_t owed_quits = 0;
// A nonzero code makes make_event post a quit and the blocking loop stop after its current
// message, so the caller can fetch it with take_pending_throw.
uint32_t pending_throw = 0;

// Engine data of a window (the face slot is also written at extra-data offset 60).
struct Win {
    // The face slot the window belongs to; 0 means no face, which face_slot and target_window
    // treat as no target.
    uint32_t face = 0;
    // The face's type word as make_view got it; the notification and paint paths choose their
    // handling by it.
    std::string type;
    uint32_t flags = 0; // face flags
    // Whether size points of resize events read as pairs; report_point passes it on and
    // event_field picks its field kind by it.
    bool size_pair = true;
    // True between the start and the end of an interactive move or size drag of a window face;
    // WM_SIZE sends its second resize event only outside a drag or on maximize.
    bool size_move = false;
    // Compared with 31, the value of eMoving, when a drag ends.
    int32_t last_code = 0;
    // A colour in the low 24 bits, or any negative value for none, in which case the system
    // button-face colour is used.
    int32_t color = -1;
    HFONT font = nullptr; // owned
    HBRUSH brush = nullptr;
    // When set, painting a base face makes no drawing event.
    bool has_draw = false;
    std::u16string text; // base faces: the text they paint
};
// The records of live windows, keyed by handle; a handle found here is one this backend made, and
// destroy_view erases it with its children.
std::unordered_map<HWND, Win> windows;

// Each registered class asks for at least this many extra bytes, so that the 4-byte face slot at
// offset 60 fits (60 + 4 is within 80).
constexpr int kExtraBytes = 80;
// make_view writes the face slot here with SetWindowLongW next to the map record.
constexpr int kFaceOffset = 60;

// Null for handles the backend did not make or has already forgotten; pointers stay valid until
// their own entry is erased, even when the map grows.
Win* win_of(HWND hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
}

// Message records: events refer to them by number; a ring keeps the last ones, so an event
// read after its message has long passed reads as having no message, never as freed memory.
struct Record {
    // 0 marks an unused slot; a record is found only by its own number.
    uint32_t number = 0;
    // The window the message came to; event_field derives the target face, the root window and
    // client coordinates from it.
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wp = 0;
    LPARAM lp = 0;
    // The cursor position on screen when the record was made, used for key events and for away
    // events that carry no point.
    POINT pt{};
    int32_t special_key = -1; // the key code when the key yields no character
    uint32_t code_point = 0;  // a character beyond 0xFFFF
};
// 64 slots: record n sits in slot n % 64, so record 5 is overwritten by record 69 and from then on
// reads as absent.
constexpr uint32_t kRing = 64;
Record ring[kRing];
// Starts at 1 and skips 0 when it wraps, since number 0 means no record.
uint32_t next_record = 1;

// Declared ahead because make_event, placed before it, calls it.
uint32_t add_record(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Returns null for 0 and for any number whose slot now holds a later record.
const Record* find_record(uint32_t number) {
    const Record& r = ring[number % kRing];
    return number != 0 && r.number == number ? &r : nullptr;
}

// Input state.
int32_t special_key = -1;
// A pending high surrogate between two WM_CHAR messages, or the whole code point once its low half
// arrives.
uint32_t last_char = 0;
// Modifier and button flags forced by send_event for synthesized key events; -1 means read the
// live key state.
int32_t cached_mods = -1;
// The lParam of the last mouse move; an identical repeat is dropped, and -1 forces the next move
// through.
LPARAM last_pos = -1;
// The window the cursor was last seen over; a move into another window starts leave tracking and
// makes an over event.
HWND over_window = nullptr;
// Set only for the length of a left-button-down event.
HWND pressed_window = nullptr;
// Client point of the last right press outside capture, reported as the point of menu events.
POINT menu_pos{};

// Event flag bits (as event! keeps them).
constexpr uint32_t kFAuxDown = 0x400000, kFAltDown = 0x800000, kFMidDown = 0x1000000,
                   kFDown = 0x2000000, kFAway = 0x4000000, kFControl = 0x10000000,
                   kFShift = 0x20000000, kFAlt = 0x40000000;

// The event codes passed to the event hook; their order matters, since event_field tests ranges
// such as eDown through eDblClick and eMove through eResizing.
enum Code : uint32_t {
    eDown = 1,
    eUp,
    eMidDown,
    eMidUp,
    eAltDown,
    eAltUp,
    eAuxDown,
    eAuxUp,
    eClick,
    eDblClick,
    eWheel,
    eOver,
    eKey,
    eKeyDown,
    eKeyUp,
    eIme,
    eFocus,
    eUnfocus,
    eEnter,
    eZoom,
    ePan,
    eRotate,
    eTwoTap,
    ePressTap,
    eSelect,
    eChange,
    eMenu,
    eClose,
    eMove,
    eResize,
    eMoving,
    eResizing,
    eTime,
    eDrawing,
    eScroll,
};

// --- Small helpers ------------------------------------------------------------------------------

std::wstring wide(const std::u16string& s) {
    // Copies each 16-bit unit over as it is, so UTF-16 text passes through unchanged where wchar_t
    // is 16 bits wide.
    return std::wstring(s.begin(), s.end());
}
// Takes an explicit length, so the text need not end in a null.
std::u16string narrow16(const wchar_t* s, size_t n) {
    return std::u16string(s, s + n);
}
// Keeps only the low 24 bits, so the top byte of the engine's colour never reaches the platform.
COLORREF to_colorref(int32_t c) {
    return static_cast<COLORREF>(c & 0xFFFFFF);
}

// Null handles and handles without a record both give 0.
uint32_t face_slot(HWND hwnd) {
    if (!hwnd) return 0;
    if (Win* w = win_of(hwnd)) return w->face;
    return 0;
}

// The target of a message: the window when it carries a face, else its parent when that
// does.
HWND target_window(HWND hwnd) {
    // Controls inside a face-less container still report to that container when it carries a face;
    // anything further up gives no target.
    if (face_slot(hwnd)) return hwnd;
    HWND parent = hwnd ? GetParent(hwnd) : nullptr;
    if (parent && face_slot(parent)) return parent;
    return nullptr;
}

// Falls back to the window itself when it has no root owner.
HWND root_window(HWND hwnd) {
    HWND root = GetAncestor(hwnd, GA_ROOTOWNER);
    return root ? root : hwnd;
}

// The window face that holds a control.
uint32_t window_face_of(HWND hwnd) {
    // Looks up the top-level ancestor's face, not the owner, so a control reports to the window
    // that contains it.
    return face_slot(GetAncestor(hwnd, GA_ROOT));
}

// --- Modifier and button flags ------------------------------------------------------------------

uint32_t key_flags(WPARAM keys) {
    // Maps the MK_ bits of a mouse message to event flags; either extra button sets the same aux
    // flag.
    uint32_t f = 0;
    if (keys & MK_LBUTTON) f |= kFDown;
    if (keys & MK_RBUTTON) f |= kFAltDown;
    if (keys & MK_SHIFT) f |= kFShift;
    if (keys & MK_CONTROL) f |= kFControl;
    if (keys & MK_MBUTTON) f |= kFMidDown;
    if (keys & (MK_XBUTTON1 | MK_XBUTTON2)) f |= kFAuxDown;
    return f;
}

// Reads the key state at the time of the message being handled; the high bit set means down. With
// modifiers_only the buttons are left out, as click events want.
uint32_t check_extra_keys(bool modifiers_only) {
    uint32_t f = 0;
    if (GetKeyState(VK_CONTROL) & 0x8000) f |= kFControl;
    if (GetKeyState(VK_SHIFT) & 0x8000) f |= kFShift;
    if (GetKeyState(VK_MENU) & 0x8000) f |= kFAlt;
    if (!modifiers_only) {
        if (GetKeyState(VK_LBUTTON) & 0x8000) f |= kFDown;
        if (GetKeyState(VK_RBUTTON) & 0x8000) f |= kFAltDown;
        if (GetKeyState(VK_MBUTTON) & 0x8000) f |= kFMidDown;
        if (GetKeyState(VK_XBUTTON1) & 0x8000) f |= kFAuxDown;
    }
    return f;
}

// Synthesized events use their given modifiers, real ones the live state.
uint32_t get_key_flags() {
    return cached_mods >= 0 ? static_cast<uint32_t>(cached_mods) : check_extra_keys(false);
}

// Keys whose key-down and key-up carry a character rather than a key word.
bool character_key(uint32_t vk) {
    // Backspace, tab, enter, escape, space, digits, letters, number-pad keys and punctuation keys
    // count as characters; everything else, such as arrows or function keys, becomes a special
    // key.
    if (vk == 8 || vk == 9 || vk == 13 || vk == 27 || vk == 32) return true;
    if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return true;
    if ((vk >= 96 && vk <= 107) || (vk >= 109 && vk <= 111)) return true;
    if ((vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 223)) return true;
    return vk == 226 || vk == 227 || vk == 228 || (vk >= 233 && vk <= 245);
}

// Turns the generic Shift, Control and Alt codes into their left or right codes so that
// event_field can name the side.
uint32_t translate_key(uint32_t vk, LPARAM data) {
    switch (vk) {
    case VK_SHIFT:
        // The scan code in bits 16 to 23 tells left Shift from right.
        return MapVirtualKeyW((data >> 16) & 0xFF, 3 /* MAPVK_VSC_TO_VK_EX */);
    case VK_CONTROL:
        // Bit 24 of the key data marks the extended key, the right-hand one.
        return (data & 0x1000000) ? 0xA3 : 0xA2;
    case VK_MENU:
        return (data & 0x1000000) ? 0xA5 : 0xA4;
    default:
        return vk;
    }
}

// --- The event maker
// ------------------------------------------------------------------------------

constexpr uint32_t kNoEvent = 0xFFFFFFFF;

// The flag word of an event of `code` for a message (payload as the caller gives it); kNoEvent
// when the message makes no event.
uint32_t fill_flags(uint32_t code, uint32_t payload, WPARAM wp, LPARAM lp) {
    // Each case returns the event's flag word, whose low 16 bits carry the key, character, index
    // or count and whose high bits carry modifiers and buttons.
    switch (code) {
    case eOver:
        return payload;
    case eKeyDown:
    case eKeyUp: {
        uint32_t vk = LOWORD(wp);
        // Virtual key 229 is the input method's processing key: no event, and no special key is
        // left for the character that follows.
        if (code == eKeyDown && vk == 229) {
            special_key = -1;
            return kNoEvent;
        }
        // Also remembered in add_record, so event_field can name the key later.
        special_key = character_key(vk) ? -1 : static_cast<int32_t>(translate_key(vk, lp));
        if (special_key == -1) {
            // A character key reports the character it yields instead of its key code, when there
            // is one.
            const uint32_t c = MapVirtualKeyW(vk, 2 /* MAPVK_VK_TO_CHAR */) & 0xFFFF;
            if (c != 0) vk = c;
        }
        // Example: key-down of A with Shift held gives kFShift combined with the character code in
        // the low 16 bits.
        return get_key_flags() | (vk & 0xFFFF);
    }
    case eKey: {
        uint32_t mods = get_key_flags();
        uint32_t c = static_cast<uint32_t>(wp);
        // A high surrogate makes no event; it waits in last_char for its low half.
        if (c >= 0xD800 && c <= 0xDBFF) {
            last_char = c;
            return kNoEvent;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            // Example: 0xD83D then 0xDE00 give ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600; the
            // event is sent without modifiers.
            c = (((last_char & 0x3FF) << 10) | (c & 0x3FF)) + 0x10000;
            last_char = c;
            mods = 0;
        } else {
            last_char = 0;
        }
        // Control with a letter already arrives as 1 to 26: a letter that still comes with
        // Control is passed as it is.
        if (special_key == 164 || special_key == 165) special_key = -1;
        // A character beyond 16 bits keeps its low bits here and its whole code point in the
        // message record, so that no bit of it reads as a flag.
        return (c & 0xFFFF) | mods;
    }
    // Selections report a one-based index: list index 0 gives 1.
    case eSelect:
        return (payload + 1) & 0xFFFF;
    // Edit changes pass 0xFFFF, which event_field reads as -1 through its 16-bit sign.
    case eChange:
        return payload & 0xFFFF;
    case eDown:
    case eUp:
    case eMidDown:
    case eMidUp:
    case eAltDown:
    case eAltUp:
    case eDblClick:
    case eWheel:
        // Mouse events join the message's button and key flags with the live state of every button
        // and modifier.
        return payload | check_extra_keys(false);
    case eClick:
        // A click reports only the modifiers held.
        return check_extra_keys(true);
    case eMenu:
        return payload & 0xFFFF;
    default:
        return 0;
    }
}

// Makes the event and hands it to awake: 0 when awake stopped it.
int make_event(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t payload, uint32_t code) {
    // The flag word is computed before the record, so the special key it sets is the one the
    // record stores.
    const uint32_t flags = fill_flags(code, payload, wp, lp);
    if (flags == kNoEvent) return 1;
    const uint32_t number = add_record(hwnd, msg, wp, lp);
    // The record keeps a full code point when the character went past 16 bits; the flag word holds
    // its low bits only.
    if (code == eKey && last_char > 0xFFFF) ring[number % kRing].code_point = last_char;
    // Without an event hook every message counts as passed on.
    if (!hooks.event) return 1;
    // A window destroyed with close_loop during the hook lowers loop_count; the drop is seen by
    // comparing with this saved count.
    const int32_t loops = loop_count;
    const int result = hooks.event(code, number, flags);
    // A window closed during the event owes its loop a quit.
    if (loop_count < loops) PostQuitMessage(0);
    // Ends the current blocking loop so that the pending code reaches the caller soon.
    if (pending_throw) PostQuitMessage(0);
    return result;
}

// Fills the slot of the new number; whatever record was there before is gone.
uint32_t add_record(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const uint32_t number = next_record++;
    if (next_record == 0) next_record = 1;
    Record& r = ring[number % kRing];
    r = Record{};
    r.number = number;
    r.hwnd = hwnd;
    r.msg = msg;
    r.wp = wp;
    r.lp = lp;
    // GetMessagePos gives the cursor position of the message being handled, not the current one.
    const DWORD pos = GetMessagePos();
    r.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
    // Stored as fill_flags last set it, so a later message cannot change what this event reports.
    r.special_key = special_key;
    return number;
}

// --- Facet write-backs
// ----------------------------------------------------------------------------

std::u16string window_text(HWND hwnd) {
    // Reads with room for the terminator and keeps only the units actually copied; a failed read
    // gives an empty text.
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, buffer.data(), n + 1);
    // A negative count from the read is taken as 0.
    return narrow16(buffer.data(), static_cast<size_t>(got < 0 ? 0 : got));
}

// Writes the widget's current text back to its face through set_text; widgets without a face or
// without the hook are skipped.
void read_text_into_face(HWND hwnd) {
    const uint32_t face = face_slot(hwnd);
    if (!face || !hooks.set_text) return;
    const std::u16string text = window_text(hwnd);
    hooks.set_text(face, text, false);
}

// Writes the check state back as 0 for clear, 1 for checked and 2 for indeterminate.
void read_check_into_face(HWND hwnd) {
    const uint32_t face = face_slot(hwnd);
    if (!face || !hooks.set_data_logic) return;
    const LRESULT state = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
    // 2 for indeterminate, 1 for checked, anything else 0.
    hooks.set_data_logic(face, state == BST_INDETERMINATE ? 2 : state == BST_CHECKED ? 1 : 0);
}

// Writes the slider's position back as a fraction from 0 to 1, matching set_range_value.
void read_slider_into_face(HWND hwnd) {
    Win* w = win_of(hwnd);
    if (!w || !hooks.set_data_number) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    const double width = rc.right, height = rc.bottom;
    const double pos = static_cast<double>(SendMessageW(hwnd, TBM_GETPOS, 0, 0));
    const LRESULT max = SendMessageW(hwnd, TBM_GETRANGEMAX, 0, 0);
    double value = 0;
    // Tall sliders count from the bottom: with a range of 200, position 50 gives 0.25 lying flat
    // and 0.75 standing; a range of 0 gives 0.
    if (max > 0) value = height > width ? (max - pos) / max : pos / max;
    hooks.set_data_number(w->face, value);
}

// --- Input translation (before dispatch) ---------------------------------------------------------

int process_input(MSG& m) {
    // Mouse flags come from the message's button bits plus the modifiers held now.
    const uint32_t mouse_flags = key_flags(m.wParam) | check_extra_keys(true);
    switch (m.message) {
    case WM_KEYDOWN: {
        // A result of 0 means the hook stopped the event; the message is then not dispatched to
        // the window.
        int r = make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKeyDown);
        // Non-character keys such as arrows also make a key event, carrying their special key;
        // Shift, Control and the side-specific modifier codes 160 to 165 make none.
        if (r != 0 && special_key >= 0 && special_key != VK_SHIFT && special_key != VK_CONTROL &&
            !(special_key >= 160 && special_key <= 165))
            r = make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKey);
        return r;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKeyUp);
    case WM_CHAR:
        special_key = -1;
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKey);
    case WM_SYSKEYDOWN:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKeyDown);
    case WM_MOUSEMOVE: {
        // A move to the same point repeats no event and is not dispatched.
        if (m.lParam == last_pos) return 0;
        last_pos = m.lParam;
        if (IsWindowEnabled(m.hwnd)) {
            Win* w = win_of(m.hwnd);
            // With the all-over flag, every move inside the window makes an over event, not only
            // the first one into it.
            const bool all_over = w && (w->flags & kAllOver);
            // Leave tracking is asked for only on entering a new window, so each window gets one
            // WM_MOUSELEAVE.
            if (m.hwnd != over_window || all_over) {
                if (m.hwnd != over_window) {
                    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m.hwnd, 0};
                    TrackMouseEvent(&t);
                }
                make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eOver);
            }
            over_window = m.hwnd;
        }
        // Moves are always dispatched, whatever the event hook returned.
        return 1;
    }
    case WM_LBUTTONDOWN: {
        // Set while the press event runs, cleared right after.
        pressed_window = m.hwnd;
        const int r = make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eDown);
        pressed_window = nullptr;
        return r;
    }
    case WM_LBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eUp);
    case WM_LBUTTONDBLCLK:
        // A double click makes a down event first, then the double-click event, and is always
        // dispatched.
        make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eDown);
        make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eDblClick);
        return 1;
    case WM_RBUTTONDOWN:
        // While any window holds the mouse capture, a right press makes no event.
        if (GetCapture()) return 1;
        // Saved in client coordinates for the menu event's point.
        menu_pos = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAltDown);
    case WM_RBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAltUp);
    case WM_MBUTTONDOWN:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eMidDown);
    case WM_MBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eMidUp);
    case WM_XBUTTONDOWN:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAuxDown);
    case WM_XBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAuxUp);
    case WM_MOUSEWHEEL:
        // The low word of the wheel message carries the key state, the high word the delta.
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, key_flags(LOWORD(m.wParam)),
                          eWheel);
    case WM_MOUSELEAVE:
        // The next move into any window then counts again.
        last_pos = -1;
        make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags | kFAway, eOver);
        if (m.hwnd == over_window) over_window = nullptr;
        return 1;
    default:
        return 1;
    }
}

// --- Widget notifications
// ---------------------------------------------------------------------------

void set_window_selected(HWND control) {
    // Tells the window face which of its controls is now selected; a control that is itself the
    // window face is not reported.
    if (!hooks.set_window_selected) return;
    const uint32_t wf = window_face_of(control);
    const uint32_t f = face_slot(control);
    if (wf && f && wf != f) hooks.set_window_selected(wf, f);
}

// Handles command notifications from controls this backend made; a notification from a control
// without a record is ignored.
void process_command(HWND hwnd, WPARAM wp, LPARAM lp) {
    HWND control = reinterpret_cast<HWND>(lp);
    Win* w = win_of(control);
    if (!control || !w) return;
    const UINT code = HIWORD(wp);
    const std::string& type = w->type;
    switch (code) {
    // Reads the button type to decide: push buttons make a click, toggles and checks write their
    // state back first and then make a change.
    case BN_CLICKED: // also EN_/LBN_ code 0
        set_window_selected(control);
        if (type == "button") {
            make_event(control, WM_COMMAND, wp, lp, 0, eClick);
        } else if (type == "toggle") {
            read_check_into_face(control);
            make_event(control, WM_COMMAND, wp, lp, 0, eChange);
        } else if (type == "check") {
            // Three-state checks are stepped here: clear becomes checked, checked becomes
            // indeterminate, indeterminate becomes clear.
            if (w->flags & kTriState) {
                const LRESULT s = SendMessageW(control, BM_GETCHECK, 0, 0);
                // The state that follows the one read: clear, set, indeterminate, clear.
                SendMessageW(control, BM_SETCHECK, s == 0 ? 1 : s == 1 ? 2 : 0, 0);
            }
            read_check_into_face(control);
            make_event(control, WM_COMMAND, wp, lp, 0, eChange);
        } else if (type == "radio") {
            // A radio button reacts only when not yet checked and Tab is not held, so moving focus
            // onto it with Tab selects nothing.
            if ((SendMessageW(control, BM_GETSTATE, 0, 0) & 1) == 0 &&
                !(GetKeyState(VK_TAB) & 0x8000)) {
                SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
                read_check_into_face(control);
                make_event(control, WM_COMMAND, wp, lp, 0, eClick);
            }
        }
        break;
    case EN_CHANGE:
        // With the no-sync flag the text is not written back, but the change event still follows.
        if (!(w->flags & kNoSync)) read_text_into_face(control);
        // Payload 0xFFFF makes field 6 of this change event read -1.
        make_event(control, WM_COMMAND, wp, lp, 0xFFFF, eChange);
        break;
    case EN_SETFOCUS:
    case BN_SETFOCUS:
        set_window_selected(control);
        make_event(control, WM_COMMAND, wp, lp, 0, eFocus);
        break;
    case EN_KILLFOCUS:
    case BN_KILLFOCUS:
        make_event(control, WM_COMMAND, wp, lp, 0, eUnfocus);
        break;
    case LBN_SELCHANGE: { // CBN_SELCHANGE has the same code
        const bool list = type == "text-list";
        // List boxes and combo boxes use different messages to read the current selection.
        const LRESULT index = SendMessageW(control, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
        // A negative index means nothing is selected; no event follows.
        if (index < 0) break;
        const int r =
            make_event(control, WM_COMMAND, wp, lp, static_cast<uint32_t>(index), eSelect);
        // The select event may have destroyed the control; nothing more is done then.
        if (!win_of(control)) break;
        // The face's selection is one-based, like the event's index.
        if (hooks.set_selected) hooks.set_selected(w->face, static_cast<int32_t>(index) + 1);
        // The change event follows only when the select event was not stopped.
        if (r != 0) make_event(control, WM_COMMAND, wp, lp, 0, eChange);
        break;
    }
    default:
        break;
    }
    (void)hwnd;
}

// --- Window procedures
// ----------------------------------------------------------------------------------

void report_point(HWND hwnd, bool size, int32_t x, int32_t y) {
    // Passes the size or position in logical units, with the face's pair setting.
    Win* w = win_of(hwnd);
    if (!w || !hooks.set_point) return;
    // Coordinates are unscaled: at 144 DPI a width of 300 pixels is reported as 200.
    hooks.set_point(w->face, size, unscale(x), unscale(y), w->size_pair);
}

LRESULT window_proc_body(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = win_of(hwnd);
    // Messages that arrive before make_view stores the record, such as those sent during creation,
    // get only default handling.
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    const bool window_face = w->type == "window";
    switch (msg) {
    case WM_SIZE:
        device::resize(hwnd, LOWORD(lp), HIWORD(lp));
        InvalidateRect(hwnd, nullptr, TRUE);
        // Panels and minimized windows make no size events; the device is still resized.
        if (!window_face || wp == SIZE_MINIMIZED) return 0;
        // Writes the new client size back to the face before the event is made.
        report_point(hwnd, true, LOWORD(lp), HIWORD(lp));
        make_event(hwnd, msg, wp, lp, 0, eResize);
        // A second resize event follows when the window still exists and the size came outside a
        // drag, or from maximizing.
        if (win_of(hwnd) && (!w->size_move || wp == SIZE_MAXIMIZED))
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
    case WM_ENTERSIZEMOVE:
        // Size events during the drag then make only one event each.
        if (window_face) w->size_move = true;
        break;
    case WM_EXITSIZEMOVE:
        if (!window_face) break;
        w->size_move = false;
        // The end of a drag makes a single event.
        make_event(hwnd, msg, wp, lp, 0, w->last_code == 31 ? eMove : eResize);
        return 0;
    case WM_ACTIVATE:
        if (!window_face) break;
        // Activation makes a focus event and returns without default handling; deactivation makes
        // an unfocus event and still gets default handling.
        if (LOWORD(wp) != WA_INACTIVE) {
            make_event(hwnd, msg, wp, lp, 0, eFocus);
            return 0;
        }
        make_event(hwnd, msg, wp, lp, 0, eUnfocus);
        break;
    case WM_COMMAND:
        process_command(hwnd, wp, lp);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL: {
        HWND control = reinterpret_cast<HWND>(lp);
        // A scroll message from a control changes that control; one without a control comes from
        // the window's own scroll bars.
        if (control && win_of(control)) {
            if (win_of(control)->type == "slider") read_slider_into_face(control);
            make_event(control, msg, wp, lp, 0, eChange);
        } else if (!control) {
            make_event(hwnd, msg, wp, lp, 0, eScroll);
        }
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(hwnd, &rc);
        // The brush is created and deleted within each erase, so no brush outlives the message.
        HDC dc = reinterpret_cast<HDC>(wp);
        if (w->color >= 0) {
            HBRUSH b = CreateSolidBrush(to_colorref(w->color));
            FillRect(dc, &rc, b);
            DeleteObject(b);
        } else {
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        }
        return 1;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        Win* c = win_of(reinterpret_cast<HWND>(lp));
        if (!c) break;
        HDC dc = reinterpret_cast<HDC>(wp);
        // The stock DC brush takes the colour, so no brush has to be created per message.
        if (c->color >= 0) {
            SetBkColor(dc, to_colorref(c->color));
            SetDCBrushColor(dc, to_colorref(c->color));
            return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
        }
        if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN) {
            // Static texts and buttons on a coloured parent show the parent's colour.
            if (w->color >= 0) {
                SetBkMode(dc, TRANSPARENT);
                SetDCBrushColor(dc, to_colorref(w->color));
                return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
            }
        }
        break;
    }
    case WM_CLOSE:
        if (!window_face) break;
        // The window is never destroyed here, since default handling is skipped; a stopped close
        // event ends the current blocking loop instead.
        if (make_event(hwnd, msg, wp, lp, 0, eClose) == 0) PostQuitMessage(0);
        return 0;
    case WM_GETMINMAXINFO:
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// No exception may cross a window procedure: whatever escapes the body is dropped here, the
// message then gets the default handling.
template <LRESULT (*Body)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK guarded_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Example: an exception from a hook inside the body is dropped, and the message gets
    // DefWindowProcW.
    try {
        return Body(hwnd, msg, wp, lp);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Shared by the window and panel classes; panels run the same body but skip every window-only
// branch.
constexpr WNDPROC window_proc = guarded_proc<window_proc_body>;

// The procedure of base and rich-text faces: it paints their colour and text itself and reports
// drawing.
LRESULT base_proc_body(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = win_of(hwnd);
    switch (msg) {
    case WM_PAINT: {
        if (!w) break;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (w->color >= 0) {
            HBRUSH b = CreateSolidBrush(to_colorref(w->color));
            FillRect(dc, &rc, b);
            DeleteObject(b);
        }
        if (!w->text.empty()) {
            SetBkMode(dc, TRANSPARENT);
            HGDIOBJ old = SelectObject(dc, w->font ? w->font : default_font);
            std::wstring t = wide(w->text);
            DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &rc,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(dc, old);
        }
        EndPaint(hwnd, &ps);
        // Faces with a draw description of their own get no drawing event.
        if (!w->has_draw) make_event(hwnd, msg, wp, lp, 0, eDrawing);
        return 0;
    }
    case WM_ERASEBKGND:
        // The background is left for WM_PAINT, which fills it with the face colour.
        return 1;
    case WM_LBUTTONDOWN:
        // Capture keeps the button-up message coming to this window even when the cursor leaves
        // it.
        SetCapture(hwnd);
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (!lp) make_event(hwnd, msg, wp, lp, 0, eScroll);
        return 0;
    case WM_COMMAND:
        process_command(hwnd, wp, lp);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

constexpr WNDPROC base_proc = guarded_proc<base_proc_body>;

// For the internal base class: clicks neither activate a window nor are caught, since the hit test
// passes them to the window beneath.
LRESULT CALLBACK internal_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_MOUSEACTIVATE:
        // A click leaves the activation as it was.
        return MA_NOACTIVATE;
    case WM_NCHITTEST:
        // Mouse messages go to the window beneath in the same thread.
        return HTTRANSPARENT;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// The base procedures of the superclassed controls, for chaining.
std::unordered_map<std::wstring, WNDPROC> base_procs;
// Set by register_classes and used by the superclass procedures to chain; each is null if its
// class lookup failed.
WNDPROC edit_proc = nullptr, static_proc = nullptr, combo_base = nullptr, calendar_base = nullptr;

// The procedure of text faces: it lets static controls take mouse input and capture the mouse, and
// chains everything else.
LRESULT CALLBACK face_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        switch (msg) {
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            return 0;
        case WM_LBUTTONUP:
            ReleaseCapture();
            return 0;
        // Static controls otherwise report themselves transparent to hit tests unless they ask for
        // notifications; HTCLIENT makes them receive mouse messages.
        case WM_NCHITTEST:
            return HTCLIENT;
        default:
            break;
        }
    } catch (...) {
    }
    return CallWindowProcW(static_proc, hwnd, msg, wp, lp);
}

// The procedure of area and field faces: it reports the selection after keys and clicks and
// filters certain characters before the edit control.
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
            // Control-A arrives as character 1; in a multi-line area it selects all and never
            // reaches the control.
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

// Passes everything to the combo box's own procedure.
LRESULT CALLBACK combo_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return CallWindowProcW(combo_base, hwnd, msg, wp, lp);
}

LRESULT CALLBACK calendar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // A click focuses the calendar before the control handles it.
    if (msg == WM_LBUTTONDOWN) SetFocus(hwnd);
    return CallWindowProcW(calendar_base, hwnd, msg, wp, lp);
}

// Every rate timer uses this callback with id 1; each tick makes a time event for its window.
VOID CALLBACK timer_proc(HWND hwnd, UINT, UINT_PTR, DWORD) {
    try {
        // The timer message has no message record of its own, so the event's record is built from
        // these arguments.
        make_event(hwnd, WM_TIMER, 1, 0, 0, eTime);
    } catch (...) {
    }
}

// --- Classes
// -----------------------------------------------------------------------------------------

void register_own(const wchar_t* name, WNDPROC proc, int brush) {
    // Classes of this backend's own: double clicks enabled, redrawn on any size change, extra
    // bytes for the face slot.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = kExtraBytes;
    wc.hInstance = instance;
    // The icon is resource 1 of the program.
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour index plus 1 is the platform's way to give a class the system brush of that
    // colour.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(brush));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

// Registers a class built on an existing one and returns the base procedure for chaining, or null
// when the base class is unknown.
WNDPROC make_super_class(const wchar_t* name, const wchar_t* base, WNDPROC proc, bool system) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // System classes are looked up without an instance, classes of this backend with its own.
    if (!GetClassInfoExW(system ? nullptr : instance, base, &wc)) {
        OutputDebugStringW(L"*** Error in GetClassInfoEx");
        return nullptr;
    }
    // Saved before it is replaced, so the new procedure can chain to it.
    const WNDPROC own = wc.lpfnWndProc;
    // Without a procedure of its own the new class keeps the base procedure.
    if (proc) wc.lpfnWndProc = proc;
    wc.cbSize = sizeof wc;
    // Keeps the larger of the base's extra bytes and 80, so the face slot at offset 60 fits in any
    // of them.
    wc.cbWndExtra = wc.cbWndExtra > kExtraBytes ? wc.cbWndExtra : kExtraBytes;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
    // Keyed by the new class name.
    base_procs[name] = own;
    return own;
}

// Classes must be registered before make_view can use them, so init calls this before creating any
// window.
void register_classes() {
    register_own(L"ZanWindow", window_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanPanel", window_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanBase", base_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanBaseInternal", internal_proc, COLOR_BTNFACE + 1);
    register_own(L"ZanCamera", DefWindowProcW, 2);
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
    // Registered after ZanArea and from it, so fields run area_proc too with the same extra bytes.
    make_super_class(L"ZanField", L"ZanArea", nullptr, false);
}

// --- Fonts
// -----------------------------------------------------------------------------------------------

HFONT make_font(const FontSpec& f, int32_t dpi_value) {
    // Builds a platform font from a font spec at the given DPI; the caller owns the handle.
    LOGFONTW lf{};
    const int32_t size = f.size > 0 ? f.size : 9;
    // A negative height asks for character height; points turn into pixels: size 9 at 96 DPI gives
    // -(864 / 72) = -12, at 144 DPI -18.
    lf.lfHeight = -(size * dpi_value / 72);
    // The platform counts the angle in tenths of a degree.
    lf.lfOrientation = f.angle * 10;
    // Weight 0 takes the default weight.
    lf.lfWeight = f.bold ? 700 : 0;
    lf.lfItalic = f.italic;
    lf.lfUnderline = f.underline;
    lf.lfStrikeOut = f.strike;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = static_cast<BYTE>(f.quality);
    std::wstring name = f.name.empty() ? std::wstring(default_logfont.lfFaceName) : wide(f.name);
    // A face name takes at most 31 units plus its terminator.
    if (name.size() > 31) name.resize(31);
    std::memcpy(lf.lfFaceName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return CreateFontIndirectW(&lf);
}

// --- Widget factory
// ----------------------------------------------------------------------------------------

struct ClassChoice {
    // A registered class name with the window styles and extended styles its face type adds.
    const wchar_t* name;
    DWORD style;
    DWORD ex_style;
};

// Picks the class and styles for a face type; an unknown type returns false, which make_view
// reports as a face-type error.
bool choose_class(const FaceSpec& f, ClassChoice& c) {
    const std::string& t = f.type;
    // A face taller than wide gets the vertical forms of progress bars, sliders and scroll bars.
    const bool tall = f.h > f.w;
    const bool no_border = (f.flags & kNoBorder) != 0;
    if (t == "button")
        c = {L"ZanButton", BS_MULTILINE, 0};
    else if (t == "toggle")
        c = {L"ZanButton", BS_PUSHLIKE | BS_AUTOCHECKBOX, 0};
    else if (t == "check")
        c = {L"ZanButton",
             static_cast<DWORD>(WS_TABSTOP |
                                ((f.flags & kTriState) ? BS_AUTO3STATE : BS_AUTOCHECKBOX)),
             0};
    else if (t == "radio")
        c = {L"ZanButton", WS_TABSTOP | BS_RADIOBUTTON, 0};
    else if (t == "panel" || t == "group-box")
        c = {L"ZanPanel", 0, 0};
    else if (t == "tab-panel")
        c = {L"ZanTabPanel", 0, 0};
    else if (t == "field")
        c = {L"ZanField",
             static_cast<DWORD>(WS_TABSTOP | ES_AUTOHSCROLL |
                                ((f.flags & kPassword) ? ES_PASSWORD : 0) |
                                (f.has_para ? 0 : ES_NOHIDESEL)),
             static_cast<DWORD>(no_border ? 0 : WS_EX_CLIENTEDGE)};
    else if (t == "area")
        c = {L"ZanArea",
             static_cast<DWORD>(WS_VSCROLL | WS_TABSTOP | ES_AUTOVSCROLL | ES_MULTILINE |
                                (f.has_para ? 0 : WS_HSCROLL | ES_NOHIDESEL | ES_AUTOHSCROLL)),
             static_cast<DWORD>(no_border ? 0 : WS_EX_CLIENTEDGE)};
    else if (t == "text")
        c = {L"ZanFace", 0, 0};
    else if (t == "text-list")
        c = {L"ZanListBox", WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
             static_cast<DWORD>(no_border ? 0 : WS_EX_CLIENTEDGE)};
    else if (t == "drop-down")
        c = {L"ZanCombo", CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_HASSTRINGS, 0};
    else if (t == "drop-list")
        c = {L"ZanCombo", CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0};
    else if (t == "progress")
        c = {L"ZanProgress", static_cast<DWORD>(tall ? PBS_VERTICAL : 0), 0};
    else if (t == "slider")
        c = {L"ZanSlider", static_cast<DWORD>(tall ? TBS_VERT | TBS_DOWNISLEFT : 0), 0};
    else if (t == "scroller")
        c = {L"ZanScroller", static_cast<DWORD>(tall ? SBS_VERT : 0), 0};
    else if (t == "base" || t == "rich-text")
        c = {L"ZanBase", 0, 0};
    else if (t == "camera")
        c = {L"ZanCamera", 0, 0};
    else if (t == "calendar")
        c = {L"ZanCalendar", MCS_NOTODAY | MCS_SHORTDAYSOFWEEK | MCS_NOSELCHANGEONNAV, 0};
    else if (t == "window")
        c = {L"ZanWindow", 0, 0};
    else
        return false;
    return true;
}

// The platform refuses sizes beyond this (and a window of 100,000 pixels is no window).
constexpr double kMaxExtent = 32767.0;

// Negative sizes and NaN become 0, and anything past 32767 is clipped: -5 gives 0, 40000 gives
// 32767.
double clamp_extent(double v) {
    if (!(v >= 0)) return 0;
    return v > kMaxExtent ? kMaxExtent : v;
}

// Infinities and NaN become 0; finite offsets are clipped to plus or minus 32767.
double clamp_offset(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > kMaxExtent) return kMaxExtent;
    if (v < -kMaxExtent) return -kMaxExtent;
    return v;
}

// The check state of check, radio and toggle faces: no data gives indeterminate for three-state
// faces and clear for others, logic data gives checked or clear, any other data gives checked.
void set_check(HWND hwnd, const FaceSpec& f) {
    WPARAM state = 1;
    if (f.data_kind == FaceSpec::Data::none)
        state = (f.flags & kTriState) ? 2 : 0;
    else if (f.data_kind == FaceSpec::Data::logic)
        state = f.data_logic ? 1 : 0;
    SendMessageW(hwnd, BM_SETCHECK, state, 0);
}

// Range widgets count one step per pixel of their longer side: at 96 DPI a face 100 wide and 20
// high has range 0 to 100.
void set_range_value(HWND hwnd, const FaceSpec& f, bool slider) {
    const int32_t w = scale(f.w), h = scale(f.h);
    // max is the larger of the scaled width and height.
    const int32_t max = w > h ? w : h;
    double v = f.data_kind == FaceSpec::Data::number ? f.data_number : 0;
    // Values are clipped to 0 through 1, and NaN becomes 0.
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    if (slider) {
        SendMessageW(hwnd, TBM_SETRANGE, TRUE, MAKELPARAM(0, max));
        // Tall sliders count from the top: value 0.3 on a range of 100 gives position 70, flat
        // ones 30.
        const int32_t pos = static_cast<int32_t>(std::lround(h > w ? (1.0 - v) * max : v * max));
        SendMessageW(hwnd, TBM_SETPOS, TRUE, pos);
    } else {
        // Progress bars are never inverted, whatever their shape.
        SendMessageW(hwnd, PBM_SETRANGE32, 0, max);
        SendMessageW(hwnd, PBM_SETPOS, static_cast<WPARAM>(std::lround(v * max)), 0);
    }
}

// Refills list and combo items from the face's strings and selects its one-based selection.
void fill_list(HWND hwnd, const FaceSpec& f) {
    const bool list = f.type == "text-list";
    // Clearing first means every call leaves exactly the face's items, in its order.
    SendMessageW(hwnd, list ? LB_RESETCONTENT : CB_RESETCONTENT, 0, 0);
    for (const std::u16string& s : f.data_strings) {
        std::wstring item = wide(s);
        SendMessageW(hwnd, list ? LB_ADDSTRING : CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(item.c_str()));
    }
    // Selection 1 selects item 0; 0 or less leaves nothing selected after the reset.
    if (f.selected > 0)
        SendMessageW(hwnd, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(f.selected - 1),
                     0);
}

// The widget's own font is deleted before a new one is made, so each record owns at most one font.
void apply_font(HWND hwnd, Win& w, const FaceSpec& f) {
    if (w.font) {
        DeleteObject(w.font);
        w.font = nullptr;
    }
    // A face without a font spec gets the shared default font, which the record does not own.
    if (f.font.present) w.font = make_font(f.font, current_dpi);
    // The font message asks the widget to redraw with the new font.
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(w.font ? w.font : default_font), TRUE);
}

} // namespace

// --- Public: flags
// ---------------------------------------------------------------------------------------

uint32_t flag_bit(const std::string& word) {
    // Flag words and their bits; unknown words give 0.
    static const std::pair<const char*, uint32_t> kFlags[] = {
        {"all-over", kAllOver},      {"focusable", kFocusable},  {"tri-state", kTriState},
        {"scrollable", kScrollable}, {"password", kPassword},    {"no-sync", kNoSync},
        {"fullscreen", kFullscreen}, {"popup", kPopup},          {"modal", kModal},
        {"resize", kResize},         {"no-buttons", kNoButtons}, {"no-max", kNoMax},
        {"no-min", kNoMin},          {"no-title", kNoTitle},     {"no-border", kNoBorder},
    };
    for (const auto& [name, bit] : kFlags)
        if (word == name) return bit;
    // Unknown words give no bit at all.
    return 0;
}

// Copies the hooks, so the caller's struct need not outlive the call.
void set_hooks(const Hooks& h) {
    hooks = h;
}

// --- Public: start-up, DPI, screens
// ------------------------------------------------------------------------

bool init(bool gpu) {
    // Calls after the first change nothing and return true.
    if (started_flag) return true;
    instance = GetModuleHandleW(nullptr);
    // Per-monitor awareness (v2) where the platform has it; its failure is treated as an
    // older system's absence of it.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"))))
        set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
    // The common-control classes must be loaded before register_classes superclasses them.
    INITCOMMONCONTROLSEX icc{sizeof icc, 0x413D};
    InitCommonControlsEx(&icc);
    using GetDpi = UINT(WINAPI*)();
    // The DPI for the system, read through the newer call where present and from the screen's
    // device caps otherwise.
    if (auto get = reinterpret_cast<GetDpi>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem"))))
        current_dpi = static_cast<int32_t>(get());
    else {
        // The screen device context is released right after the read.
        HDC dc = GetDC(nullptr);
        current_dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(nullptr, dc);
    }
    // A failed read leaves 96 as the DPI.
    if (current_dpi <= 0) current_dpi = 96;
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    using SpiForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    auto spi = reinterpret_cast<SpiForDpi>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SystemParametersInfoForDpi")));
    // Non-client metrics are read for the system DPI where the platform can, else with the plain
    // call.
    if (!(spi && spi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, current_dpi)))
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    // The message font becomes the default widget font.
    default_logfont = ncm.lfMessageFont;
    default_font = CreateFontIndirectW(&default_logfont);
    // Classes come before the device, so any window the device needs can use them.
    register_classes();
    // The device's result text is not looked at here.
    create_device(gpu);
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
    return current_dpi / 96.0;
}

// Rounds half up: at 144 DPI, 10 logical units give 15 pixels; at 96 DPI, 10.5 gives 11.
int32_t scale(double logical) {
    return static_cast<int32_t>(std::floor(logical * current_dpi / 96.0 + 0.5));
}

// Not rounded: at 144 DPI, 15 pixels give 10.0, 16 give about 10.67.
double unscale(int32_t pixels) {
    return pixels * 96.0 / current_dpi;
}

namespace {
// Adds one screen per monitor with its rectangle, its DPI factor and its handle.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<Screen>*>(data);
    UINT dx = static_cast<UINT>(current_dpi), dy = dx;
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Loaded at the first call and kept for the process; if it is missing every monitor uses the
    // system DPI.
    static HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore)
        if (auto get = reinterpret_cast<GetDpiForMonitor>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor"))))
            if (FAILED(get(monitor, 0, &dx, &dy))) dx = static_cast<UINT>(current_dpi);
    // The factor is the monitor DPI over 96: 144 gives 1.5.
    list->push_back(Screen{rect->left, rect->top, rect->right - rect->left,
                           rect->bottom - rect->top, dx / 96.0,
                           reinterpret_cast<uintptr_t>(monitor)});
    return TRUE;
}
} // namespace

// Monitors in the order the platform enumerates them.
std::vector<Screen> screens() {
    std::vector<Screen> list;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

// The monitor under the cursor, or the nearest one when the cursor is between monitors.
uintptr_t current_screen() {
    POINT p{};
    GetCursorPos(&p);
    return reinterpret_cast<uintptr_t>(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST));
}

// The size of the screen's device context in pixels, without unscaling.
void screen_size(int32_t& w, int32_t& h) {
    HDC dc = GetDC(nullptr);
    w = GetDeviceCaps(dc, HORZRES);
    h = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(nullptr, dc);
}

// Major, minor and build as the platform reports them.
Version version() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&v);
#pragma GCC diagnostic pop
    return Version{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber};
}

// The device is made at the current DPI.
std::string create_device(bool gpu) {
    return device::create(gpu, current_dpi);
}

// --- Public: widgets
// -----------------------------------------------------------------------------------------

// The state a widget of the face's type shows: a check mark, a range position, list items.
static void set_value(HWND hwnd, const FaceSpec& f) {
    // Other face types keep no such state; nothing is sent for them.
    const std::string& t = f.type;
    if (t == "check" || t == "radio" || t == "toggle")
        set_check(hwnd, f);
    else if (t == "slider")
        set_range_value(hwnd, f, true);
    else if (t == "progress")
        set_range_value(hwnd, f, false);
    else if (t == "text-list" || t == "drop-list" || t == "drop-down")
        fill_list(hwnd, f);
}

// Creates the platform window for a face and returns its handle as a number; on failure it returns
// 0 and names the failure in error.
uintptr_t make_view(const FaceSpec& f, uintptr_t parent_value, std::string& error) {
    HWND parent = reinterpret_cast<HWND>(parent_value);
    ClassChoice c{};
    // Unknown types and bad rates fail before any window exists.
    if (!choose_class(f, c)) {
        error = "face-type";
        return 0;
    }
    if (f.rate_kind == FaceSpec::Rate::bad) {
        error = "rate";
        return 0;
    }
    const bool window_face = f.type == "window";
    // Child widgets clip their siblings; the class adds its styles.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | c.style;
    DWORD ex = c.ex_style;
    // Window faces start hidden, and show_window shows them.
    if (f.visible && !window_face) style |= WS_VISIBLE;
    // The face's para bits are joined into the style as they stand.
    style |= f.para;
    if (!f.enabled) style |= WS_DISABLED;
    if (f.flags & kScrollable) style |= WS_HSCROLL | WS_VSCROLL;
    // Sizes and offsets are clipped before scaling, so no extreme value reaches the platform.
    double w = clamp_extent(f.w), h = clamp_extent(f.h);
    double x = clamp_offset(f.x), y = clamp_offset(f.y);
    int32_t px = scale(x), py = scale(y), pw = scale(w), ph = scale(h);
    HWND owner_parent = parent;
    if (window_face) {
        // A window face is top-level: the child style is replaced, not joined.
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
        // A negative width or height gives 200 logical units.
        if (f.w < 0) pw = scale(200);
        if (f.h < 0) ph = scale(200);
        RECT r{0, 0, pw, ph};
        // Grows the client rectangle by the frame, so x and y stay the client origin; left and top
        // come out negative and move the frame up and left.
        AdjustWindowRectEx(&r, style, FALSE, ex);
        px += r.left;
        py += r.top;
        pw = r.right - r.left;
        ph = r.bottom - r.top;
        // Modal windows are owned by the active window; others have no owner.
        owner_parent = (f.flags & kModal) ? GetActiveWindow() : nullptr;
    }
    std::wstring text = f.has_text ? wide(f.text) : std::wstring();
    // The text is set at creation; faces without one get an empty string.
    HWND hwnd = CreateWindowExW(ex, c.name, text.c_str(), style, px, py, pw, ph, owner_parent,
                                nullptr, instance, nullptr);
    if (!hwnd) {
        OutputDebugStringW(L"*** View Error: CreateWindowEx failed!");
        error = "create";
        return 0;
    }
    // Stored after creation: messages during creation find no record.
    Win& wd = windows[hwnd];
    wd.face = f.slot;
    wd.type = f.type;
    wd.flags = f.flags;
    wd.size_pair = f.size_is_pair;
    wd.color = f.color;
    wd.has_draw = f.has_draw;
    if (f.type == "base" || f.type == "rich-text") wd.text = f.has_text ? f.text : std::u16string();
    // The face slot is stored in the extra bytes as well as the record.
    SetWindowLongW(hwnd, kFaceOffset, static_cast<LONG>(f.slot));
    apply_font(hwnd, wd, f);
    const std::string& t = f.type;
    set_value(hwnd, f);
    if (t == "field" && !f.hint.empty()) {
        std::wstring hint = wide(f.hint);
        SendMessageW(hwnd, 0x1501 /* EM_SETCUEBANNER */, 0, reinterpret_cast<LPARAM>(hint.c_str()));
    }
    // A limit of 0 lifts the default text limit of edit controls.
    if (t == "field" || t == "area") SendMessageW(hwnd, EM_LIMITTEXT, 0, 0);
    // The rate's result is not checked; the window is returned either way.
    if (f.rate_kind != FaceSpec::Rate::none)
        set_rate(reinterpret_cast<uintptr_t>(hwnd), f.rate_kind, f.rate);
    return reinterpret_cast<uintptr_t>(hwnd);
}

// Gives the keyboard focus to a window's descendant (a face's `selected` window).
void focus_child(HWND hwnd, uintptr_t focus) {
    // Only a live descendant that does not have the focus already gets it, so repeated calls
    // change nothing.
    HWND child = reinterpret_cast<HWND>(focus);
    if (child && IsWindow(child) && IsChild(hwnd, child) && GetFocus() != child) SetFocus(child);
}

// Brings an existing window in line with its face; unknown or dead handles are ignored without
// error.
void update_view(uintptr_t window, const FaceSpec& f, std::string& error) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    Win* wd = win_of(hwnd);
    // The record and the window must both exist.
    if (!wd || !IsWindow(hwnd)) return;
    if (f.rate_kind == FaceSpec::Rate::bad) {
        error = "rate";
        return;
    }
    wd->flags = f.flags;
    wd->color = f.color;
    wd->has_draw = f.has_draw;
    const bool window_face = f.type == "window";
    // Offsets and sizes are clipped and scaled as in make_view.
    int32_t px = scale(clamp_offset(f.x)), py = scale(clamp_offset(f.y));
    int32_t pw = scale(clamp_extent(f.w)), ph = scale(clamp_extent(f.h));
    if (window_face) {
        RECT r{0, 0, pw, ph};
        // Uses the window's current styles, so the frame matches what it has now.
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
        px += r.left; // the offset is the client area's, as make_view places it
        py += r.top;
        pw = r.right - r.left;
        ph = r.bottom - r.top;
    }
    // Neither the stacking order nor activation changes.
    SetWindowPos(hwnd, nullptr, px, py, pw, ph, SWP_NOZORDER | SWP_NOACTIVATE);
    if (window_face) focus_child(hwnd, f.focus);
    if (f.type == "base" || f.type == "rich-text") {
        wd->text = f.has_text ? f.text : std::u16string();
    } else if (f.type != "text-list" && f.type != "drop-list") {
        // Text is set only when it differs, since setting it on an edit control also moves the
        // caret and sends a change notification.
        std::wstring text = f.has_text ? wide(f.text) : std::wstring();
        const std::u16string now = window_text(hwnd);
        if (wide(now) != text) SetWindowTextW(hwnd, text.c_str());
    }
    if (f.type == "field") {
        SendMessageW(hwnd, EM_SETPASSWORDCHAR, (f.flags & kPassword) ? 0x25CF : 0, 0);
    }
    set_value(hwnd, f);
    // Enabling follows the face on each update.
    EnableWindow(hwnd, f.enabled);
    // Child widgets show without activation; window faces keep their visibility.
    if (!window_face) ShowWindow(hwnd, f.visible ? SW_SHOWNA : SW_HIDE);
    // Skipped when the face has no font and never had one, so default widgets are not sent
    // WM_SETFONT every update.
    if (f.font.present || wd->font) apply_font(hwnd, *wd, f);
    // Always called, so a face that lost its rate has its timer killed.
    set_rate(window, f.rate_kind, f.rate);
    InvalidateRect(hwnd, nullptr, TRUE);
}

namespace {
// Collects every descendant, not only the direct children.
BOOL CALLBACK collect_child(HWND child, LPARAM data) {
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
    return TRUE;
}
} // namespace

// Destroys a window, its descendants' records and fonts, and optionally the blocking loop running
// for it.
void destroy_view(uintptr_t window, bool close_loop) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    // The loop's count moves to the owed quits; make_event sees the drop and posts the quit that
    // ends the loop.
    if (close_loop && loop_count > 0) {
        --loop_count;
        ++owed_quits;
    }
    // A handle already gone still loses its record and device target.
    if (!IsWindow(hwnd)) {
        device::release_target(hwnd);
        windows.erase(hwnd);
        return;
    }
    // Timer 1 is the rate timer; killing it first keeps ticks from reaching a dying window.
    KillTimer(hwnd, 1);
    // Children first: their engine data goes with them.
    std::vector<HWND> children;
    // Records go before the window, since destroying it also destroys its descendants.
    EnumChildWindows(hwnd, collect_child, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        KillTimer(child, 1);
        if (Win* w = win_of(child)) {
            if (w->font) DeleteObject(w->font);
            device::release_target(child);
            windows.erase(child);
        }
    }
    if (Win* w = win_of(hwnd)) {
        if (w->font) DeleteObject(w->font);
        device::release_target(hwnd);
        windows.erase(hwnd);
    }
    // A later move is then never compared with a dead handle.
    if (over_window == hwnd) over_window = nullptr;
    DestroyWindow(hwnd);
}

// Shows the window, paints it at once, brings it to the front and then focuses its selected child.
void show_window(uintptr_t window, uintptr_t focus) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return;
    ShowWindow(hwnd, SW_SHOWDEFAULT);
    UpdateWindow(hwnd);
    SetForegroundWindow(hwnd);
    focus_child(hwnd, focus);
}

// Invalidates without erasing and then paints at once.
void redraw(uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return;
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

// Paints only what is already invalid.
void refresh(uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (IsWindow(hwnd)) UpdateWindow(hwnd);
}

// True only for live windows this backend made.
bool is_window(uintptr_t window) {
    return IsWindow(reinterpret_cast<HWND>(window)) && win_of(reinterpret_cast<HWND>(window));
}

uint32_t face_of(uintptr_t window) {
    return face_slot(reinterpret_cast<HWND>(window));
}

// Sets or kills the window's one timer, id 1; a new rate replaces the old one.
bool set_rate(uintptr_t window, FaceSpec::Rate kind, double rate) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    switch (kind) {
    case FaceSpec::Rate::none:
        KillTimer(hwnd, 1);
        return true;
    case FaceSpec::Rate::ticks: {
        // Ticks are counts per second: 30 gives 1000 / 30 = 33 ms; counts below 1 and NaN fail.
        if (!(rate >= 1)) return false;
        // The division is integer division, so rates above 1000 give 0 ms.
        SetTimer(hwnd, 1, static_cast<UINT>(1000 / static_cast<int64_t>(rate)), timer_proc);
        return true;
    }
    case FaceSpec::Rate::period: {
        // Periods are seconds: 0.25 gives 250 ms; the upper bound keeps the millisecond count
        // within 32 bits.
        if (!(rate > 0) || !(rate < 2147483.0)) return false;
        SetTimer(hwnd, 1, static_cast<UINT>(rate * 1000), timer_proc);
        return true;
    }
    default:
        return false;
    }
}

// Measures text in logical units with the face's font, or the default font, at the current DPI.
bool text_size(uintptr_t window, const FontSpec& font, const std::u16string& text, double& w,
               double& h) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    // Dead handles fall back to the screen's device context.
    HDC dc = GetDC(IsWindow(hwnd) ? hwnd : nullptr);
    HFONT made = font.present ? make_font(font, current_dpi) : nullptr;
    HGDIOBJ old = SelectObject(dc, made ? made : default_font);
    // A huge width stops word breaking, so lines break only where the text does.
    RECT r{0, 0, 0x7FFFFFFF, 0};
    std::wstring t = wide(text);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r,
              DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK);
    SelectObject(dc, old);
    if (made) DeleteObject(made);
    ReleaseDC(IsWindow(hwnd) ? hwnd : nullptr, dc);
    // Unscaled: at 144 DPI a 30-pixel width gives 20.
    w = unscale(r.right - r.left);
    h = unscale(r.bottom - r.top);
    return true;
}

// False for dead handles; the text is then left as it was.
bool widget_text(uintptr_t window, std::u16string& text) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return false;
    text = window_text(hwnd);
    return true;
}

// Fills a description of a live window in pixels.
bool window_info(uintptr_t window, WindowInfo& info) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return false;
    wchar_t name[64];
    // Class names longer than 63 units are cut.
    const int n = GetClassNameW(hwnd, name, 64);
    info.class_name = narrow16(name, static_cast<size_t>(n > 0 ? n : 0));
    info.text = window_text(hwnd);
    info.style = static_cast<uint32_t>(GetWindowLongW(hwnd, GWL_STYLE));
    info.ex_style = static_cast<uint32_t>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    RECT rc;
    GetClientRect(hwnd, &rc);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // Children report their client origin relative to the parent; top-level windows on screen.
    if (HWND parent = GetParent(hwnd); parent && (info.style & WS_CHILD))
        ScreenToClient(parent, &origin);
    info.x = origin.x;
    info.y = origin.y;
    // The client rectangle starts at 0, so its right and bottom are the width and height.
    info.w = rc.right;
    info.h = rc.bottom;
    info.visible = IsWindowVisible(hwnd) != 0;
    info.enabled = IsWindowEnabled(hwnd) != 0;
    return true;
}

// Returns a pixel of the client area in the platform's colour order, or -1.
int32_t client_pixel(uintptr_t window, int32_t x, int32_t y) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return -1;
    // Repaints at once, so the pixel read is the current one.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    HDC dc = GetDC(hwnd);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    // Points outside the client area give CLR_INVALID and so -1.
    return c == CLR_INVALID ? -1 : static_cast<int32_t>(c & 0xFFFFFF);
}

namespace {
// uxtheme's SetWindowTheme, its unnamed export 132 (whether dark mode may be used) and
// dwmapi's DwmSetWindowAttribute, looked up once; null where the platform lacks them.
struct DarkCalls {
    using SetTheme = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    using ShouldDark = bool(WINAPI*)();
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Each pointer stays null when its library or entry cannot be found.
    SetTheme set_theme = nullptr;
    ShouldDark allowed = nullptr;
    SetAttribute set_attribute = nullptr;
};
// Looked up once, at the first call, and kept for the process.
const DarkCalls& dark_calls() {
    // The libraries are loaded and never freed.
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

// True only when all three calls exist, the system's major version is 10 or more, and high
// contrast is off.
bool support_dark_mode() {
    const DarkCalls& c = dark_calls();
    if (!c.set_theme || !c.allowed || !c.set_attribute) return false;
    // Uses version(), so the check follows what the version call reports.
    if (version().major < 10) return false;
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    // A failed read of the high-contrast setting counts as off.
    if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) &&
        (hc.dwFlags & HCF_HIGHCONTRASTON))
        return false;
    return true;
}

// Applies the dark or light theme to a window; window faces also get a dark title bar. Returns
// whether every call made succeeded.
bool set_dark_mode(uintptr_t window, bool dark, bool is_window_face) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    const DarkCalls& c = dark_calls();
    if (!IsWindow(hwnd) || !c.set_theme) return false;
    // The theme call decides the result first; the title-bar call can only turn it false.
    bool done = SUCCEEDED(c.set_theme(hwnd, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr));
    // Only window faces get the title-bar attribute.
    if (is_window_face && c.set_attribute) {
        const BOOL value = dark ? TRUE : FALSE;
        // Attribute 20: the dark title bar.
        done = SUCCEEDED(c.set_attribute(hwnd, 20, &value, sizeof value)) && done;
    }
    // Repaints the frame and every child, so the new theme shows at once.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return done;
}

// --- Public: events
// ----------------------------------------------------------------------------------------------

bool do_events(bool no_wait) {
    // Saved and restored, so a call nested in send_event still sees the forced modifiers
    // afterwards.
    const int32_t saved_mods = cached_mods;
    // Inside the loop, events read the live key state.
    cached_mods = -1;
    // A blocking call counts as a running loop until it ends.
    if (!no_wait) ++loop_count;
    bool any = false;
    MSG m;
    for (;;) {
        // Without waiting, at most one message is taken; an empty queue ends the call with false.
        if (no_wait) {
            // Messages are removed as they are read.
            if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) break;
            if (m.message == WM_QUIT) {
                // A quit belongs to a blocking loop: leave it for that loop.
                if (loop_count > 0) PostQuitMessage(static_cast<int>(m.wParam));
                break;
            }
        } else if (GetMessageW(&m, nullptr, 0, 0) <= 0) {
            break;
        }
        // True once any message has been taken.
        any = true;
        // A message whose event was stopped is neither translated nor dispatched.
        if (process_input(m) >= 1) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        // A pending throw ends a blocking loop after its current message.
        if (no_wait || pending_throw) break;
    }
    if (!no_wait) {
        // The count of running loops drops with each loop that ends (a closed window has
        // already moved its loop's count to the owed quits); an owed quit is paid here, and
        // while debts remain the next outer loop ends too. Neither count goes below 0.
        if (owed_quits > 0) {
            // Example: two nested loops, the inner window closed with close_loop: loop_count 2
            // becomes 1 and owed_quits 1; the quit ends the inner loop, owed_quits drops to 0 and
            // loop_count stays 1 for the outer loop.
            --owed_quits;
            if (owed_quits > 0) PostQuitMessage(0);
        } else if (loop_count > 0) {
            --loop_count;
        }
    }
    // Restored for each way out of the loop.
    cached_mods = saved_mods;
    return any;
}

// Ends the innermost blocking loop; a non-waiting call re-posts the quit for it.
void exit_event_loop() {
    PostQuitMessage(0);
}

// Reading clears it, so each code is taken once.
uint32_t take_pending_throw() {
    const uint32_t code = pending_throw;
    pending_throw = 0;
    return code;
}

// A later code replaces an earlier one not yet taken.
void set_pending_throw(uint32_t code) {
    pending_throw = code;
}

namespace {
// A field holding a word.
Field word_field(const char* name) {
    Field f;
    f.kind = Field::kWord;
    f.word = name;
    return f;
}
// A field holding a face slot.
Field face_field(uint32_t slot) {
    Field f;
    f.kind = Field::kFace;
    f.face = slot;
    return f;
}
} // namespace

// Reads one field of an event from its message record; an event whose record has been overwritten
// gives an empty field.
Field event_field(uint32_t number, uint32_t code, uint32_t flags, int32_t field) {
    Field out;
    const Record* r = find_record(number);
    // An unknown or overwritten number gives the empty field.
    if (!r) return out;
    // The face the message belongs to, taking the parent's face for a face-less control.
    HWND target = target_window(r->hwnd);
    switch (field) {
    // The target's own face.
    case 2:
        if (target) out = face_field(face_slot(target));
        return out;
    // The face of the target's root owner; root windows without a face give nothing.
    case 3:
        if (target) {
            const uint32_t wf = face_slot(root_window(target));
            if (wf) out = face_field(wf);
        }
        return out;
    // A point in logical units, in the coordinates of the window that got the message.
    case 4: {
        POINT p{};
        // Wheel messages carry a screen point and are converted.
        if (code == eWheel) {
            p = POINT{GET_X_LPARAM(r->lp), GET_Y_LPARAM(r->lp)};
            ScreenToClient(r->hwnd, &p);
        } else if ((code >= eDown && code <= eDblClick) || code == eOver ||
                   (code >= eMove && code <= eResizing)) {
            // Away events report the cursor position recorded with the message, as the leave
            // carries no point.
            if (flags & kFAway) {
                p = r->pt;
                ScreenToClient(r->hwnd, &p);
            } else {
                p = POINT{GET_X_LPARAM(r->lp), GET_Y_LPARAM(r->lp)};
            }
        } else if (code == eKey || code == eKeyDown || code == eKeyUp) {
            // Key events take the cursor position from when the message was recorded.
            p = r->pt;
            ScreenToClient(r->hwnd, &p);
        } else if (code == eMenu) {
            // Menu events report the last right press.
            p = menu_pos;
        } else {
            // Other codes have no point.
            return out;
        }
        // Sizes read as pairs only for resize events of faces with the pair setting.
        const bool pair =
            (code == eResize || code == eResizing) && win_of(r->hwnd) && win_of(r->hwnd)->size_pair;
        out.kind = pair ? Field::kPair : Field::kPoint;
        out.x = unscale(p.x);
        out.y = unscale(p.y);
        return out;
    }
    // Character keys give their character, named keys give a word, wheels and scrolls give the
    // kind of movement.
    case 5: {
        if (code == eKey || code == eKeyDown || code == eKeyUp) {
            static const std::pair<int, const char*> kKeys[] = {
                {19, "pause"},         {20, "caps-lock"},
                {33, "page-up"},       {34, "page-down"},
                {35, "end"},           {36, "home"},
                {37, "left"},          {38, "up"},
                {39, "right"},         {40, "down"},
                {45, "insert"},        {46, "delete"},
                {91, "left-command"},  {92, "right-command"},
                {144, "num-lock"},     {145, "scroll-lock"},
                {160, "left-shift"},   {161, "right-shift"},
                {162, "left-control"}, {163, "right-control"},
                {164, "left-alt"},     {165, "right-alt"},
            };
            static const char* const kF[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                             "F7", "F8", "F9", "F10", "F11", "F12"};
            const int32_t sk = r->special_key;
            // No special key: the character, taken whole from the record when it was beyond 16
            // bits.
            if (sk < 0) {
                out.kind = Field::kChar;
                out.integer = r->code_point > 0xFFFF ? r->code_point : (flags & 0xFFFF);
                return out;
            }
            // Key codes 112 to 123 are F1 to F12.
            if (sk >= 112 && sk <= 123) return word_field(kF[sk - 112]);
            for (const auto& [vk, name] : kKeys)
                if (vk == sk) return word_field(name);
            // An unnamed special key gives nothing on a key event; on key down or up its code is
            // given as a character.
            if (code == eKey) return out;
            out.kind = Field::kChar;
            out.integer = flags & 0xFFFF;
            return out;
        }
        // Wheel events always give the same word.
        if (code == eWheel) return word_field("wheel");
        // Scrolls are named by the scroll code in the low word: line, page, track, or end for
        // anything else.
        if (code == eScroll) {
            const bool vertical = r->msg == WM_VSCROLL;
            // Scroll codes 0 to 3 are line and page steps, 5 is dragging the thumb.
            switch (LOWORD(r->wp)) {
            case 0:
                return word_field(vertical ? "up" : "left");
            case 1:
                return word_field(vertical ? "down" : "right");
            case 2:
                return word_field(vertical ? "page-up" : "page-left");
            case 3:
                return word_field(vertical ? "page-down" : "page-right");
            case 5:
                return word_field("track");
            default:
                return word_field("end");
            }
        }
        return out;
    }
    // A number: wheel notches, scroll position, or the signed low 16 bits of the flag word.
    case 6: {
        if (code == eWheel) {
            // The wheel delta in the high word is signed.
            int32_t d = static_cast<int16_t>(HIWORD(r->wp));
            if (d < -24000) d += 30720;
            if (d > 24000) d -= 30720;
            out.kind = Field::kFloat;
            out.x = d / 120.0;
            return out;
        }
        // A scroll reads the live track position of the window's own bar, not one saved with the
        // message.
        if (code == eScroll) {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_POS | SIF_TRACKPOS;
            GetScrollInfo(r->hwnd, r->msg == WM_VSCROLL ? SB_VERT : SB_HORZ, &si);
            out.kind = Field::kInteger;
            out.integer = si.nTrackPos;
            return out;
        }
        if (code == eMenu) return out;
        // Example: a list selection of index 2 reads 3; a text change, carrying 0xFFFF, reads -1.
        out.kind = Field::kInteger;
        out.integer = static_cast<int16_t>(flags & 0xFFFF);
        return out;
    }
    // Only scroll events name the direction of the bar.
    case 15:
        if (code == eScroll) return word_field(r->msg == WM_VSCROLL ? "vertical" : "horizontal");
        return out;
    default:
        return out;
    }
}

// Builds the message for an event and posts it, or runs it through input translation at once;
// returns false for dead windows and codes without a message.
bool send_event(uintptr_t window, uint32_t code, uint32_t flags, double x, double y, int32_t picked,
                bool queued) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return false;
    UINT msg = 0;
    WPARAM wp = 0;
    bool mouse = true;
    // Each mouse code picks its message and its own button bit.
    switch (code) {
    case eDown:
        msg = WM_LBUTTONDOWN;
        wp = MK_LBUTTON;
        break;
    case eUp:
        msg = WM_LBUTTONUP;
        break;
    case eMidDown:
        msg = WM_MBUTTONDOWN;
        wp = MK_MBUTTON;
        break;
    case eMidUp:
        msg = WM_MBUTTONUP;
        break;
    case eAltDown:
        msg = WM_RBUTTONDOWN;
        wp = MK_RBUTTON;
        break;
    case eAltUp:
        msg = WM_RBUTTONUP;
        break;
    case eAuxDown:
        msg = WM_XBUTTONDOWN;
        // High word 1 names the first extra button; the low word sets its down bit.
        wp = 0x10020;
        break;
    case eAuxUp:
        msg = WM_XBUTTONUP;
        // Only the high word: the button is named, but up messages carry no down bit.
        wp = 0x10000;
        break;
    case eDblClick:
        msg = WM_LBUTTONDBLCLK;
        wp = MK_LBUTTON;
        break;
    case eWheel:
        msg = WM_MOUSEWHEEL;
        break;
    case eOver:
        msg = (flags & kFAway) ? WM_MOUSELEAVE : WM_MOUSEMOVE;
        break;
    case eKey:
        msg = WM_CHAR;
        wp = flags & 0xFFFF;
        mouse = false;
        break;
    case eKeyDown:
        msg = WM_KEYDOWN;
        // The character is turned back into a key code; only the low byte, the key, is kept.
        wp = VkKeyScanW(static_cast<WCHAR>(flags & 0xFFFF)) & 0xFF;
        mouse = false;
        break;
    case eKeyUp:
        msg = WM_KEYUP;
        wp = VkKeyScanW(static_cast<WCHAR>(flags & 0xFFFF)) & 0xFF;
        mouse = false;
        break;
    default:
        return false;
    }
    // Key events carry no point and keep lParam at 0.
    LPARAM lp = 0;
    POINT screen{};
    if (mouse) {
        if (flags & kFControl) wp |= MK_CONTROL;
        if (flags & kFShift) wp |= MK_SHIFT;
        if (flags & kFDown) wp |= MK_LBUTTON;
        if (flags & kFAltDown) wp |= MK_RBUTTON;
        if (flags & kFMidDown) wp |= MK_MBUTTON;
        if (flags & kFAuxDown) wp |= MK_XBUTTON1;
        // The point is given in logical units and scaled to pixels.
        POINT p{scale(x), scale(y)};
        screen = p;
        ClientToScreen(hwnd, &screen);
        // Wheel messages take screen coordinates.
        if (code == eWheel) p = screen;
        lp = MAKELPARAM(p.x & 0xFFFF, p.y & 0xFFFF);
        // picked counts wheel notches of 120 each, placed in the high word: 2 adds a delta of 240.
        if (code == eWheel) wp += static_cast<WPARAM>(picked) * 0x780000;
        // A synthesized move always passes the repeat check.
        if (msg == WM_MOUSEMOVE) last_pos = -1;
    }
    // A posted event goes through the loop, with translation and dispatch, when it is read.
    if (queued) return PostMessageW(hwnd, msg, wp, lp) != 0;
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.pt = screen;
    const int32_t saved = cached_mods;
    // Key events carry only the forced modifier and button bits, not the away bit, while they are
    // translated.
    if (!mouse) cached_mods = static_cast<int32_t>(flags & 0x73C00000);
    // The message is translated into its events only; it is never dispatched to the window.
    process_input(m);
    cached_mods = saved;
    return true;
}

} // namespace gui
