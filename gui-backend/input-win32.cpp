// Input translation: key, character, mouse, wheel and leave messages turned into event
// facts before they are dispatched, the message records that native events refer to, the
// computed fields of a native event, and the replay of made events into windows.
#include "gui-backend/backend.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <windowsx.h>

namespace gui::backend {

namespace {

// Input state.
int32_t special_key = -1;
// The pending high surrogate of a character split in two, or the whole code point once its low
// half arrives; 0 otherwise.
uint32_t last_char = 0;
// Modifier flags to report in place of the live key state; -1 reads the keyboard at the time of
// each event.
int32_t cached_mods = -1;
// The lParam of the last mouse move handled, so a move to the same point makes no second event; -1
// when none is held, after a leave or a made move.
LPARAM last_pos = -1;
// The window the last over event went to; moving into another window starts leave tracking for it.
HWND over_window = nullptr;
// The client point of the last right press, given as the offset of a menu event.
POINT menu_pos{};

// Message records: events refer to them by number; a ring keeps the last ones, so an event
// read after its message has long passed reads as having no message, never as freed memory.
struct Record {
    uint32_t number = 0;
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wp = 0;
    LPARAM lp = 0;
    POINT pt{};
    int32_t special_key = -1; // the key code when the key yields no character
    uint32_t code_point = 0;  // a character beyond 0xFFFF
    int64_t menu_id = -1;     // a menu item's symbol (the flag word keeps only 16 bits)
};
// Holds 64 records: the record numbered 65 takes the slot of number 1, after which number 1 is no
// longer found.
constexpr uint32_t kRing = 64;
Record ring[kRing];
uint32_t next_record = 1;

// A slot holds a record only if its stored number matches, so an overwritten record and the number
// 0 both answer null.
const Record* find_record(uint32_t number) {
    const Record& r = ring[number % kRing];
    return number != 0 && r.number == number ? &r : nullptr;
}

uint32_t add_record(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const uint32_t number = next_record++;
    // Numbers wrap from 0xFFFFFFFF to 0; 0 is skipped because it means no record.
    if (next_record == 0) next_record = 1;
    Record& r = ring[number % kRing];
    // Clears the slot whole, so code_point and menu_id of the record it replaces do not carry
    // over.
    r = Record{};
    r.number = number;
    r.hwnd = hwnd;
    r.msg = msg;
    r.wp = wp;
    r.lp = lp;
    // The pointer position when the message was sent, in screen coordinates; a leave or a key
    // event reads its offset from here.
    const DWORD pos = GetMessagePos();
    r.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
    // Captures the special_key that fill_flags has just set, since record_event calls fill_flags
    // before add_record.
    r.special_key = special_key;
    return number;
}

// --- Modifier and button flags ------------------------------------------------------------------

uint32_t key_flags(WPARAM keys) {
    // Maps the button and modifier bits of a mouse message's wParam: right button to kFAltDown,
    // either extra button to kFAuxDown. No MK bit reports Alt.
    uint32_t f = 0;
    if (keys & MK_LBUTTON) f |= kFDown;
    if (keys & MK_RBUTTON) f |= kFAltDown;
    if (keys & MK_SHIFT) f |= kFShift;
    if (keys & MK_CONTROL) f |= kFControl;
    if (keys & MK_MBUTTON) f |= kFMidDown;
    if (keys & (MK_XBUTTON1 | MK_XBUTTON2)) f |= kFAuxDown;
    return f;
}

// The high bit of GetKeyState marks a key or button held down; with modifiers_only the buttons are
// not read.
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

uint32_t get_key_flags() {
    // A value set by set_cached_mods or send_event overrides the live keyboard state.
    return cached_mods >= 0 ? static_cast<uint32_t>(cached_mods) : check_extra_keys(false);
}

// Keys whose key-down and key-up carry a character rather than a key word.
bool character_key(uint32_t vk) {
    // Keys in these virtual-key ranges get -1 as special_key in fill_flags and so read as
    // characters, not key words.
    if (vk == 8 || vk == 9 || vk == 13 || vk == 27 || vk == 32) return true;
    if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return true;
    if ((vk >= 96 && vk <= 107) || (vk >= 109 && vk <= 111)) return true;
    if ((vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 223)) return true;
    return vk == 226 || vk == 227 || vk == 228 || (vk >= 233 && vk <= 245);
}

uint32_t translate_key(uint32_t vk, LPARAM data) {
    switch (vk) {
    case VK_SHIFT:
        // Shift does not tell left from right; bits 16-23 of the lParam hold the scan code, which
        // the mapping turns into the side's own key code.
        return MapVirtualKeyW((data >> 16) & 0xFF, 3 /* MAPVK_VSC_TO_VK_EX */);
    case VK_CONTROL:
        // Bit 24 of the lParam is the extended-key flag: with it set, Control and Alt become 0xA3
        // and 0xA5, the right-control and right-alt of event_field's key table, else the left
        // ones.
        return (data & 0x1000000) ? 0xA3 : 0xA2;
    case VK_MENU:
        return (data & 0x1000000) ? 0xA5 : 0xA4;
    default:
        return vk;
    }
}

// --- The event maker --------------------------------------------------------------------------

constexpr uint32_t kNoEvent = 0xFFFFFFFF;

// The flag word of an event of `code` for a message (payload as the caller gives it); kNoEvent
// when the message makes no event.
uint32_t fill_flags(uint32_t code, uint32_t payload, WPARAM wp, LPARAM lp) {
    switch (code) {
    case eOver:
        return payload;
    case eKeyDown:
    case eKeyUp: {
        uint32_t vk = LOWORD(wp);
        // A key-down with this code makes no event and clears special_key.
        if (code == eKeyDown && vk == 229) {
            special_key = -1;
            return kNoEvent;
        }
        // A key that is not a character key keeps its translated code in special_key, which the
        // record then carries as the key word.
        special_key = character_key(vk) ? -1 : static_cast<int32_t>(translate_key(vk, lp));
        if (special_key == -1) {
            // For a character key the low 16 bits carry the key's character when the mapping gives
            // one, else the virtual-key code.
            const uint32_t c = MapVirtualKeyW(vk, 2 /* MAPVK_VK_TO_CHAR */) & 0xFFFF;
            if (c != 0) vk = c;
        }
        return get_key_flags() | (vk & 0xFFFF);
    }
    case eKey: {
        uint32_t mods = get_key_flags();
        uint32_t c = static_cast<uint32_t>(wp);
        // A high surrogate makes no event of its own: it waits in last_char for its low half.
        if (c >= 0xD800 && c <= 0xDBFF) {
            last_char = c;
            return kNoEvent;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            // Joins the halves: 0xD83D then 0xDE00 give ((0x3D << 10) | 0x200) + 0x10000 =
            // 0x1F600, kept whole in last_char for the record.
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
    case eSelect:
        // Adds one so an index of -1 (0xFFFFFFFF) becomes 0 and index 0 becomes 1; event_field
        // reads the picked field from these low 16 bits.
        return (payload + 1) & 0xFFFF;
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
        // The button flags of the message come as payload; the live key and button state is added,
        // including Alt.
        return payload | check_extra_keys(false);
    case eClick:
        return check_extra_keys(true);
    case eMenu:
        return payload & 0xFFFF;
    default:
        return 0;
    }
}

// An event recorded and handed to the layer above; a menu event keeps the id of its item
// (-1 for none) in its record.
int record_event(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t payload, uint32_t code,
                 int64_t menu_id) {
    // Runs first because it sets special_key and last_char, which add_record and the code_point
    // line below read.
    const uint32_t flags = fill_flags(code, payload, wp, lp);
    // A message that makes no event answers 1 and leaves no record.
    if (flags == kNoEvent) return 1;
    const uint32_t number = add_record(hwnd, msg, wp, lp);
    // Only a joined surrogate pair leaves last_char above 0xFFFF, and only then does the record
    // keep the full code point.
    if (code == eKey && last_char > 0xFFFF) ring[number % kRing].code_point = last_char;
    if (code == eMenu) ring[number % kRing].menu_id = menu_id;
    if (!hooks.event) return 1;
    // The hook may run language code that ends a nested loop; a drop in the loop count means it
    // owes a quit.
    const int32_t loops = pump.loops;
    const int result = hooks.event(code, number, flags);
    // A window closed during the event owes its loop a quit.
    if (pump.loops < loops) post_quit(false);
    // A throw kept during the hook also posts a quit, so the pump returns and the code can be
    // raised again.
    if (pump.pending_throw) post_quit(true);
    return result;
}

} // namespace

int make_event(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t payload, uint32_t code) {
    return record_event(hwnd, msg, wp, lp, payload, code, -1);
}

int make_menu_event(HWND hwnd, int64_t id) {
    // An id of -1 becomes payload 0xFFFF; another keeps only its low 16 bits here, e.g. 70000
    // gives 4464, while the record keeps 70000.
    const uint32_t payload = id < 0 ? 0xFFFF : static_cast<uint32_t>(id) & 0xFFFF;
    return record_event(hwnd, WM_COMMAND, 0, 0, payload, eMenu, id);
}

// --- Input translation (before dispatch) ---------------------------------------------------------

int process_input(MSG& m) {
    // Adds the modifier keys to the wParam bits, since key_flags has no bit for Alt.
    const uint32_t mouse_flags = key_flags(m.wParam) | check_extra_keys(true);
    switch (m.message) {
    case WM_KEYDOWN: {
        // A key-down whose hook answered 0 makes no following key event.
        int r = make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKeyDown);
        // A key that yields no character also makes a key event of its word, except the excluded
        // shift and control codes and codes 160-165.
        if (r != 0 && special_key >= 0 && special_key != VK_SHIFT && special_key != VK_CONTROL &&
            !(special_key >= 160 && special_key <= 165))
            r = make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKey);
        return r;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKeyUp);
    case WM_CHAR:
        // Clears any key word left by a key-down, so the character's record reads as a character.
        special_key = -1;
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKey);
    case WM_SYSKEYDOWN:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eKeyDown);
    case WM_MOUSEMOVE: {
        // A move to the same point as the last one answers 0 and makes no event.
        if (m.lParam == last_pos) return 0;
        last_pos = m.lParam;
        if (IsWindowEnabled(m.hwnd)) {
            Win* w = win_of(m.hwnd);
            const bool all_over = w && (w->flags & kAllOver);
            // An over event is made on entering a window, or on every move when the face has the
            // all-over flag.
            if (m.hwnd != over_window || all_over) {
                if (m.hwnd != over_window) {
                    // Asks for a leave message for the newly entered window, which makes the away
                    // over event.
                    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m.hwnd, 0};
                    TrackMouseEvent(&t);
                }
                make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eOver);
            }
            over_window = m.hwnd;
        }
        return 1;
    }
    case WM_LBUTTONDOWN:
        clear_menu_records();
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eDown);
    case WM_LBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eUp);
    case WM_LBUTTONDBLCLK:
        clear_menu_records();
        // The press comes with payload 0, so its flags are only the live keys and buttons; both
        // events are made whatever the hook answers.
        make_event(m.hwnd, m.message, m.wParam, m.lParam, 0, eDown);
        make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eDblClick);
        return 1;
    // The window class asks for double clicks, so a second press soon after the first comes
    // as a double click of its button; only the left button has a double-click event, and for
    // the others such a press is a press (it used to be lost: no event, no context menu).
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: {
        // While a window holds the mouse capture the press makes no event.
        if (GetCapture()) return 1;
        // Stored in client coordinates for the offset of a later menu event; the screen copy
        // places the context menu.
        menu_pos = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        POINT screen = menu_pos;
        ClientToScreen(m.hwnd, &screen);
        clear_menu_records();
        const int r = make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAltDown);
        // The face's context menu, when it has one, takes the press.
        if (IsWindow(m.hwnd) && show_context_menu(m.hwnd, screen)) return 0;
        return r;
    }
    case WM_RBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAltUp);
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eMidDown);
    case WM_MBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eMidUp);
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAuxDown);
    case WM_XBUTTONUP:
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags, eAuxUp);
    case WM_MOUSEWHEEL:
        // The wheel flags come from the low word of wParam alone, not from the merged mouse flags.
        return make_event(m.hwnd, m.message, m.wParam, m.lParam, key_flags(LOWORD(m.wParam)),
                          eWheel);
    case WM_MOUSELEAVE:
        // Clears the last position so the first move back into a window is not dropped as a
        // repeat.
        last_pos = -1;
        // kFAway marks the over event as a leave; event_field then takes its offset from the
        // message position.
        make_event(m.hwnd, m.message, m.wParam, m.lParam, mouse_flags | kFAway, eOver);
        if (m.hwnd == over_window) over_window = nullptr;
        return 1;
    default:
        return 1;
    }
}

// Answers the previous value so the caller can restore it; -1 returns to the live key state.
int32_t set_cached_mods(int32_t mods) {
    const int32_t saved = cached_mods;
    cached_mods = mods;
    return saved;
}

// Clears the over window when it is destroyed, so a later window given the same handle still gets
// its first over event.
void forget_window(HWND hwnd) {
    if (over_window == hwnd) over_window = nullptr;
}

} // namespace gui::backend

namespace gui {

using namespace backend;

namespace {
Field word_field(const char* name) {
    Field f;
    f.kind = Field::kWord;
    f.word = name;
    return f;
}
Field face_field(uint32_t slot) {
    Field f;
    f.kind = Field::kFace;
    f.face = slot;
    return f;
}
} // namespace

Field event_field(uint32_t number, uint32_t code, uint32_t flags, int32_t field) {
    Field out;
    // An event whose record has been overwritten in the ring answers kNone for every field.
    const Record* r = find_record(number);
    if (!r) return out;
    HWND target = target_window(r->hwnd);
    switch (field) {
    case 2:
        if (target) out = face_field(face_slot(target));
        return out;
    case 3:
        if (target) {
            // The face of the target's root window; none when that root has no face.
            const uint32_t wf = face_slot(root_window(target));
            if (wf) out = face_field(wf);
        }
        return out;
    case 4: {
        POINT p{};
        if (code == eWheel) {
            // A wheel message's lParam holds screen coordinates, so they are turned into client
            // ones.
            p = POINT{GET_X_LPARAM(r->lp), GET_Y_LPARAM(r->lp)};
            ScreenToClient(r->hwnd, &p);
        } else if ((code >= eDown && code <= eDblClick) || code == eOver ||
                   (code >= eMove && code <= eResizing)) {
            // A leave message carries no point of its own; the message position is used instead.
            if (flags & kFAway) {
                p = r->pt;
                ScreenToClient(r->hwnd, &p);
            } else {
                p = POINT{GET_X_LPARAM(r->lp), GET_Y_LPARAM(r->lp)};
            }
        } else if (code == eKey || code == eKeyDown || code == eKeyUp) {
            p = r->pt;
            ScreenToClient(r->hwnd, &p);
        } else if (code == eMenu) {
            // Menu events take the client point of the last right press.
            p = menu_pos;
        } else {
            return out;
        }
        const bool pair =
            (code == eResize || code == eResizing) && win_of(r->hwnd) && win_of(r->hwnd)->size_pair;
        out.kind = pair ? Field::kPair : Field::kPoint;
        out.x = unscale(p.x);
        out.y = unscale(p.y);
        return out;
    }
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
            if (sk < 0) {
                out.kind = Field::kChar;
                // A joined surrogate pair answers its full code point; any other character its low
                // 16 bits.
                out.integer = r->code_point > 0xFFFF ? r->code_point : (flags & 0xFFFF);
                return out;
            }
            // Codes 112 to 123 answer F1 to F12 in order.
            if (sk >= 112 && sk <= 123) return word_field(kF[sk - 112]);
            for (const auto& [vk, name] : kKeys)
                if (vk == sk) return word_field(name);
            // A key event of a key with no word answers none; a key-down or key-up answers its low
            // 16 bits as a character.
            if (code == eKey) return out;
            out.kind = Field::kChar;
            out.integer = flags & 0xFFFF;
            return out;
        }
        if (code == eWheel) return word_field("wheel");
        if (code == eScroll) {
            const bool vertical = r->msg == WM_VSCROLL;
            // The low word of the scroll message's wParam chooses the word; any request other than
            // 0, 1, 2, 3 or 5 reads as end.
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
    case 6: {
        if (code == eWheel) {
            // The wheel delta is the signed high word of wParam; after the shift below it is
            // divided by 120, so 240 gives 2.0 and -120 gives -1.0.
            int32_t d = static_cast<int16_t>(HIWORD(r->wp));
            if (d < -24000) d += 30720;
            if (d > 24000) d -= 30720;
            out.kind = Field::kFloat;
            out.x = d / 120.0;
            return out;
        }
        if (code == eScroll) {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_POS | SIF_TRACKPOS;
            // The track position is read from the window now, not from when the message came.
            GetScrollInfo(r->hwnd, r->msg == WM_VSCROLL ? SB_VERT : SB_HORZ, &si);
            out.kind = Field::kInteger;
            out.integer = si.nTrackPos;
            return out;
        }
        if (code == eMenu) {
            // A menu event with neither an id nor a payload answers none.
            if ((flags & 0xFFFF) == 0xFFFF && r->menu_id < 0) return out;
            out.kind = Field::kSymbol;
            out.integer = r->menu_id >= 0 ? r->menu_id : (flags & 0xFFFF);
            return out;
        }
        out.kind = Field::kInteger;
        // Other events give the signed low 16 bits of the flags: a select of index 2 carries 3 and
        // answers 3.
        out.integer = static_cast<int16_t>(flags & 0xFFFF);
        return out;
    }
    case 15:
        if (code == eScroll) return word_field(r->msg == WM_VSCROLL ? "vertical" : "horizontal");
        return out;
    default:
        return out;
    }
}

bool send_event(uintptr_t window, uint32_t code, uint32_t flags, double x, double y, int32_t picked,
                bool queued) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    // Windows that no longer exist and codes without a message mapping both answer false.
    if (!IsWindow(hwnd)) return false;
    UINT msg = 0;
    WPARAM wp = 0;
    bool mouse = true;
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
        wp = 0x10020;
        break;
    case eAuxUp:
        msg = WM_XBUTTONUP;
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
        // The low byte of VkKeyScanW's answer is the key code that types the character in the
        // flags.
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
    LPARAM lp = 0;
    POINT screen{};
    if (mouse) {
        if (flags & kFControl) wp |= MK_CONTROL;
        if (flags & kFShift) wp |= MK_SHIFT;
        if (flags & kFDown) wp |= MK_LBUTTON;
        if (flags & kFAltDown) wp |= MK_RBUTTON;
        if (flags & kFMidDown) wp |= MK_MBUTTON;
        if (flags & kFAuxDown) wp |= MK_XBUTTON1;
        // The offset is given in logical units and scaled to pixels; the wheel's lParam takes
        // screen coordinates instead of client ones.
        POINT p{scale(x), scale(y)};
        screen = p;
        ClientToScreen(hwnd, &screen);
        if (code == eWheel) p = screen;
        lp = MAKELPARAM(p.x & 0xFFFF, p.y & 0xFFFF);
        // Adds picked times 120 to the high word, since 0x780000 is 120 << 16: picked 2 adds a
        // delta of 240.
        if (code == eWheel) wp += static_cast<WPARAM>(picked) * 0x780000;
        // Clears the last position so a made move to the pointer's present point still makes an
        // event.
        if (msg == WM_MOUSEMOVE) last_pos = -1;
    }
    // A queued event is posted, and the answer is whether the post succeeded; it is translated
    // when the pump reaches it.
    if (queued) return PostMessageW(hwnd, msg, wp, lp) != 0;
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.pt = screen;
    const int32_t saved = cached_mods;
    // A made key event takes these flag bits as its modifiers instead of the live keyboard;
    // restored after translation.
    if (!mouse) cached_mods = static_cast<int32_t>(flags & 0x73C00000);
    // Only the input translation runs here: the message is not passed on to the window procedure.
    process_input(m);
    cached_mods = saved;
    return true;
}

} // namespace gui
