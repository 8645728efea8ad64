// What the backend's own files share: the engine record of each window, the event codes and
// flag bits, the pump's counters and the entries one file offers another. The public face of
// the backend is gui.h; this header is for gui-backend/*-win32.cpp only.
//
//   services-win32.cpp  start-up, DPI, screens, platform version, dark mode, native fonts
//   windows-win32.cpp   window records, classes, window procedures, rate timers, the pump
//   input-win32.cpp     key and mouse translation, message records, native event fields
//   widgets-win32.cpp   per face type: the widget made, its shown state, its notifications
//   base-win32.cpp      the windows of base and rich-text faces: painting, layered frames
//   menus-win32.cpp     menu bars, context menus and the `menu` event of the item chosen
//   lists-win32.cpp     the items of list and combo boxes; tab-panels-win32.cpp the tabs and
//                       pages of tab panels; calendar-win32.cpp; button-images-win32.cpp
//   camera-win32.cpp    capture devices, their preview and frames (camera.h: the hand-over)
//   requesters-win32.cpp  the file and folder dialogs
//   device-win32.cpp    the graphics device, render targets, text formats (device.h)
//
// Windows build only.
#pragma once
#include <windows.h>

#include <unknwn.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui-backend/gui.h"

namespace gui::backend {

// --- Process state (services-win32.cpp) -------------------------------------------------------

extern HINSTANCE instance;
extern int32_t current_dpi;
extern HFONT default_font; // the message font at the system DPI
extern LOGFONTW default_logfont;
extern Hooks hooks;

// A GDI font of the description at the DPI (the caller deletes it).
HFONT make_font(const FontSpec& font, int32_t dpi_value);
// Makes the default font again from the system's message font at the current DPI.
void make_default_font();

// --- Windows (windows-win32.cpp) -------------------------------------------------------------

struct WidgetKind; // widgets-win32.cpp

// Engine data of a window (the face slot is also written at extra-data offset kFaceOffset).
struct Win {
    uint32_t face = 0;
    std::string type;
    const WidgetKind* kind = nullptr; // the row of the face type
    uint32_t flags = 0;               // face flags
    bool size_pair = true;
    bool size_move = false;
    int32_t last_code = 0;
    int32_t color = -1;
    HFONT font = nullptr; // owned
    bool has_draw = false;
    bool shown = false; // a window face: shown by show_window
    bool made = false;  // the widget's making is over: later changes are updates
    // A list or tab panel: the 1-based item selected as the face last gave it (-1 none).
    int32_t selected = -1;
    // A calendar: the date it shows as its face last gave it or the user last picked it,
    // year * 10000 + month * 100 + day (0 none).
    int32_t date = 0;
    double steps = 0;         // a scroller: its line step (0: one position)
    double page = 0.1;        // a scroller: its page, a share of the range
    HWND frame = nullptr;     // a group box: its frame control
    HCURSOR cursor = nullptr; // the `cursor` option's cursor, null for the class's
    HWND focus = nullptr;     // a window face: the window of its `selected` face
    SIZE client{};            // a window face: its client size as its face last gave it
    int32_t font_color = -1;  // the font's colour, -1 none
    std::u16string text;      // base faces: the text they paint
    Menu menu;                // a window's menu facet as its menu bar was last made from it
    // Lists and tab panels: the items the control shows, in order (what changes of `data`
    // are compared with); a list box's longest item in characters.
    std::vector<std::u16string> items;
    size_t longest = 0;
    uint64_t image_key = 0; // buttons: the fingerprint of the images their list was made of
    // Base faces, while a paint of a band of the window alone runs: the band (the rest of the
    // window keeps what it shows).
    bool banded = false;
    RECT band{};
};
extern std::unordered_map<HWND, Win> windows;

constexpr int kExtraBytes = 80;
constexpr int kFaceOffset = 60;

Win* win_of(HWND hwnd);
// The face slot of a window, 0 when it carries none.
uint32_t face_slot(HWND hwnd);
// The target of a message: the window when it carries a face, else its parent when that does.
HWND target_window(HWND hwnd);
HWND root_window(HWND hwnd);
// The window face that holds a control.
uint32_t window_face_of(HWND hwnd);
std::u16string window_text(HWND hwnd);
// Gives the keyboard focus to a descendant of the window (its face's `selected` one).
void focus_child(HWND hwnd, uintptr_t focus);

// Registers a class made from a system (or own) class with our extra bytes and, when given,
// our procedure; answers the base class's procedure for chaining (null when the base class
// is unknown).
WNDPROC make_super_class(const wchar_t* name, const wchar_t* base, WNDPROC proc, bool system);
void register_classes();

// What the thread's quit, when one is queued, was posted for: to end a loop (kept until a
// loop takes it), or only to carry a pending throw out of the loops it meets (a pump, a
// menu's or a move's modal loop), which the taker of the throw drops.
enum class QueuedQuit { none, for_loop, for_throw };

// The loops: blocking pumps running, quits owed to them by closed windows, the code thrown
// inside a window procedure that the pump's caller raises again, and the queued quit.
struct Pump {
    int32_t loops = 0;
    int32_t owed_quits = 0;
    uint32_t pending_throw = 0;
    QueuedQuit quit = QueuedQuit::none;
};
extern Pump pump;

// Posts the thread's quit: to end the running loop, or (for_throw) only to carry the pending
// throw out of the loops it meets.
void post_quit(bool for_throw);

// No exception may cross a window procedure: whatever escapes the body is dropped here, the
// message then gets the default handling.
template <LRESULT (*Body)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK guarded_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        return Body(hwnd, msg, wp, lp);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// --- Base faces (base-win32.cpp) --------------------------------------------------------------

// The procedures of "ZanBase" and of its layered twin "ZanBaseInternal".
extern const WNDPROC base_proc;
extern const WNDPROC internal_proc;
// Draws the image of a window or panel face over its background (GDI+), stretched to the
// client area.
void paint_background_image(HWND hwnd, HDC dc);
// Whether a base face of the colour shows what lies below it: a colour with a transparency,
// or none. Its window is then layered.
bool transparent_color(int32_t color);
// Redraws a base face: an opaque one is invalidated; a transparent one becomes layered (in
// place) when it is not yet, and its frame is drawn and pushed.
void update_base(HWND hwnd);
// A base face's window painted while the graphics device is still being made (base-win32.cpp
// sets it for the length of the paint): the window drawing opened on it then draws through
// GDI and DirectWrite's bitmap target (draw-win32.cpp), without the device, into the paint's
// device context; `drawn` tells the paint that the frame reached it. A frame that needs what
// such a drawing cannot do is left to the device's paint (the face shows its colour meanwhile).
struct PlainPaint {
    HWND hwnd = nullptr;
    HDC dc = nullptr;
    bool drawn = false;
};
extern PlainPaint plain_paint;
// A face window keeps the mouse while its left button is down (the release and the moves
// meanwhile reach it even outside it): true when `msg` was that press or release, taken.
bool hold_mouse(HWND hwnd, UINT msg);

// --- Input and events (input-win32.cpp) -------------------------------------------------------

// Event flag bits (as event! keeps them).
constexpr uint32_t kFAuxDown = 0x400000, kFAltDown = 0x800000, kFMidDown = 0x1000000,
                   kFDown = 0x2000000, kFAway = 0x4000000, kFControl = 0x10000000,
                   kFShift = 0x20000000, kFAlt = 0x40000000;

// Event type codes.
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

// Makes the event of `code` for a message (payload as the caller gives it) and hands it to
// awake: 0 when awake stopped it.
int make_event(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t payload, uint32_t code);
// Turns an input message into events before it is dispatched: 0 when it is not to be
// dispatched.
int process_input(MSG& m);
// The modifier flags events read while a pump runs: -1 reads the keyboard. Answers the
// previous value.
int32_t set_cached_mods(int32_t mods);
// The input state forgets a window that is destroyed.
void forget_window(HWND hwnd);

// --- Widgets (widgets-win32.cpp) --------------------------------------------------------------

// A control's notification to its parent (WM_COMMAND, or WM_HSCROLL / WM_VSCROLL from a
// control) handed to the row of the control's face type.
void notify_command(WPARAM wp, LPARAM lp);
void notify_scroll(HWND control, UINT msg, WPARAM wp, LPARAM lp);
// WM_NOTIFY from a control, handed to the row of its face type: answers true with `result`
// when the message is handled (a control without a face gets 0; a button kind with a font
// draws its text itself; a row's notice answers), false when it goes on to the default
// handling.
bool notify_header(WPARAM wp, LPARAM lp, LRESULT& result);
// The text of a face's widget as the face holds it (an area's CR LF read as LF).
std::u16string face_text(HWND hwnd);
// Registers the classes made from system controls, with their subclass procedures.
void register_widget_classes();

// --- Menus (menus-win32.cpp) ---------------------------------------------------------------

// A face's menu is a menu bar when it is a window's non-empty block not starting with `popup`.
bool is_menu_bar(const Menu& menu, const std::string& type);
// A menu bar made from the description (null when it is none).
HMENU make_menu_bar(const Menu& menu);
// A window face's menu bar follows its `menu` facet (made again only when that changed).
void apply_menu_bar(HWND hwnd, Win& w, const Menu& menu);
// On a right-button press in `hwnd` at the screen point: opens the face's context menu;
// false when the face has none (no menu block, or a menu bar).
bool show_context_menu(HWND hwnd, POINT screen);
// The records of the item last selected in a menu (WM_MENUSELECT), cleared when a menu bar's
// loop begins (WM_ENTERMENULOOP that is not a popup's) or the left button is pressed.
void menu_selected(WPARAM wp, LPARAM lp);
void clear_menu_records();
// A command from a menu (WM_COMMAND without a control): makes the `menu` event of the item
// chosen. False when the command is not a menu's.
bool menu_command(HWND hwnd, WPARAM wp, LPARAM lp);
// The menu messages every procedure of a window that may own a menu handles: true when the
// message was one (its result in `result`).
bool menu_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

// --- Input (input-win32.cpp), for the menus ----------------------------------------------------

// Makes the `menu` event of an item with the symbol of its word (-1: none) on the window.
int make_menu_event(HWND hwnd, int64_t id);

// An error of the state a widget is shown in (the row functions cannot raise): the factory
// and the update hand it on as theirs ("cannot-open N": no device N of a camera).
extern std::string widget_error;

// --- The widgets of particular face types -----------------------------------------------------
//
// These are rows' functions (widgets-win32.cpp's kKinds): `made` once after the widget is
// made, `update` with one Change bit at a time (kSize, kData and kSelected also while the
// widget is made, before `made`; `Win::made` tells the two apart), `notice` for WM_NOTIFY.

// The items of a list or tab control brought to `items` (the record's items are what it shows
// now), touching only those that differ: the items both lists start and end with stay.
struct ItemOps {
    void (*reset)(HWND hwnd);
    void (*remove)(HWND hwnd, size_t index);
    void (*insert)(HWND hwnd, size_t index, const std::u16string& item);
};
void set_items(HWND hwnd, Win& w, const std::vector<std::u16string>& items, const ItemOps& ops);
// Lists (lists-win32.cpp): the items of a text-list, drop-list or drop-down from `data` (only
// the items that differ are replaced), its selection from `selected`, a list box's horizontal
// extent from its longest item.
void show_list(HWND hwnd, Win& w, const FaceSpec& face, uint32_t change);
// Tab panels (tab-panels-win32.cpp): the tabs from `data`, the selected tab from `selected`,
// the pages placed over the display area when the size changes; the tab control's
// notifications (the page shown follows the selected tab).
void show_tabs(HWND hwnd, Win& w, const FaceSpec& face, uint32_t change);
LRESULT tab_notice(HWND control, Win& w, const NMHDR& header);
// A page of a tab panel fills the tab control's display area: its offset and size (logical)
// are fitted and written back to the face.
void fit_page(HWND tab, FaceSpec& page);
// Calendars (calendar-win32.cpp): the shown date from a date in `data` (a calendar made
// without one reads the shown date back into `data`), the background from `color`; the
// selection change.
void made_calendar(HWND hwnd, Win& w, const FaceSpec& face);
void show_calendar(HWND hwnd, Win& w, const FaceSpec& face, uint32_t change);
LRESULT calendar_notice(HWND control, Win& w, const NMHDR& header);
// Buttons (button-images-win32.cpp): the image list of a button from its `image` (and its size,
// for a block of images); the list goes with the button.
void show_button_image(HWND hwnd, Win& w, const FaceSpec& face);
void release_button_image(HWND hwnd);
// Cameras (camera-win32.cpp): the device list and the preview of a camera face, its device
// chosen by `selected`, a frame asked for by an `image` of none; the camera window's procedure.
void made_camera(HWND hwnd, Win& w, const FaceSpec& face);
void show_camera(HWND hwnd, Win& w, const FaceSpec& face, uint32_t change);
LRESULT CALLBACK camera_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// --- Small helpers ----------------------------------------------------------------------------

// The reference count and QueryInterface of a COM object of our own that offers `Interface`
// (and IUnknown; a derived class adds the interfaces `offers` names). Made with a count of 1.
template <class Interface> class ComObject : public Interface {
public:
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!offers(id)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool offers(REFIID id) const {
        return id == __uuidof(IUnknown) || id == __uuidof(Interface);
    }

private:
    ULONG refs_ = 1;
};

inline std::wstring wide(const std::u16string& s) {
    return std::wstring(s.begin(), s.end());
}
inline std::u16string narrow16(const wchar_t* s, size_t n) {
    return std::u16string(s, s + n);
}

} // namespace gui::backend
