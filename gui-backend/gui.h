// The Windows GUI backend as the layer above sees it: native windows and widgets made,
// changed and destroyed from plain descriptions of faces, window messages turned into event
// facts, the message pump with its nested loops, screens and DPI. The backend knows no
// language value: a face is a slot-table number (runtime-core/slots.h) that the glue above
// reads and writes through the hooks it installs (set_hooks), and an event is a type code,
// a message record number and a flag word.
//
// The Windows build implements it (the *-win32.cpp files); a build without a window system has
// the recording implementation of gui-recording.h, over which the unit tests run the glue.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace gui {

// Face flag bits (the words of a face's `flags` facet).
enum FaceFlag : uint32_t {
    kAllOver = 0x1,
    kFocusable = 0x2,
    kTriState = 0x20000,
    kScrollable = 0x40000,
    kPassword = 0x80000,
    kNoSync = 0x100000,
    kFullscreen = 0x200000,
    kPopup = 0x1000000,
    kModal = 0x2000000,
    kResize = 0x4000000,
    kNoButtons = 0x8000000,
    kNoMax = 0x10000000,
    kNoMin = 0x20000000,
    kNoTitle = 0x40000000,
    kNoBorder = 0x80000000,
};

// The flag bit of a flag word, 0 when the word names none.
uint32_t flag_bit(const std::string& word);

// A font as the backend makes it.
struct FontSpec {
    bool present = false;
    std::u16string name; // empty: the default GUI font's face name
    int32_t size = 0;    // points; 0 or below: the default size
    bool bold = false, italic = false, underline = false, strike = false;
    int32_t angle = 0;   // degrees
    int32_t quality = 0; // 0 default, 4 antialiased, 5 ClearType
    int32_t color = -1;  // RGB (bits 0-23) and transparency (24-31), -1 none
};

// The change bits of a shown face (the second value of its `state` block): bit n-1 stands
// for face field n, set by the language layer's `change-bit` (gui-layer/faces.zan), which
// makes them from the fields' places in face!. The ones the backend applies (a unit test
// checks each against change-bit):
enum Change : uint32_t {
    kOffset = 1u << 1,
    kSize = 1u << 2,
    kText = 1u << 3,
    kImage = 1u << 4,
    kColor = 1u << 5,
    kMenu = 1u << 6,
    kData = 1u << 7,
    kEnabled = 1u << 8,
    kVisible = 1u << 9,
    kSelected = 1u << 10,
    kFlags = 1u << 11,
    kOptions = 1u << 12,
    kPane = 1u << 14,
    kRate = 1u << 16,
    kPara = 1u << 18,
    kFont = 1u << 19,
    kDraw = 1u << 22,
};
// The placement bits (offset, size, visible?) that a batch update moves together.
constexpr uint32_t kPlacement = kOffset | kSize | kVisible;

// A menu as a face's `menu` facet describes it: a string is an item, followed by a block (its
// submenu) or a word (its identifier); the word `---` is a separator; other values are skipped.
struct MenuItem {
    bool separator = false;
    std::u16string text;
    int64_t id = -1; // the symbol of the item's word, -1 when it has none
    bool has_sub = false;
    std::vector<MenuItem> sub;
    bool operator==(const MenuItem&) const = default;
};
struct Menu {
    bool present = false; // the facet is a block
    bool empty = true;    // the block holds no value
    bool popup = false;   // its first value is the word `popup`
    std::vector<MenuItem> items;
    bool operator==(const Menu&) const = default;
};

// An image's pixels from the top-left: words 0xAARRGGBB, AA the opacity (255 opaque).
struct Pixels {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> words;
};

// One face as the widget factory and the updates need it.
struct FaceSpec {
    uint32_t slot = 0;   // the face's slot-table number
    std::string type;    // the type word
    double x = 0, y = 0; // offset, logical units
    double w = 0, h = 0; // size, logical units
    bool size_is_pair = true;
    bool has_text = false;
    std::u16string text;
    int32_t color = -1; // RGB and transparency, -1 none
    uint32_t flags = 0;
    bool enabled = true, visible = true;
    // data: none, a logic, a number (float, percent: 0..1), a block of strings (lists: the
    // string-like values in order), a date.
    enum class Data { none, logic, number, strings, date, other } data_kind = Data::none;
    bool data_logic = false;
    double data_number = 0;
    std::vector<std::u16string> data_strings;
    int32_t year = 0, month = 0, day = 0;    // a date
    int32_t selected = -1;                   // integer selected, -1 none
    bool selected_integer = false;           // `selected` is an integer (held in `selected`)
    int32_t range_first = 0, range_last = 0; // a pair selected: 1-based first and last, else 0
    double fraction = -1;                    // a number selected, 0..1 (a scroller's page); -1
    uintptr_t selected_window = 0;           // a face selected (a window's focus): its window
    Menu menu;
    // image: none, an image (its size), or a block of images (the face's size, or the pair
    // the block holds).
    enum class Image { none, one, several } image_kind = Image::none;
    std::vector<Pixels> images;
    bool image_size_given = false;
    double image_w = 0, image_h = 0;
    // rate: none, ticks per second, or a period in seconds.
    enum class Rate { none, ticks, period, bad } rate_kind = Rate::none;
    double rate = 0;
    uint32_t para = 0; // para style bits of this type (already mapped)
    bool has_para = false;
    FontSpec font;
    std::u16string hint; // options/hint
    std::string cursor;  // options/cursor word
    int32_t tabs = 0;    // options/tabs (area tab stops), 0 when not an integer
    double steps = 0;    // a scroller's line step (its `steps` field), 0 when none
    bool has_draw = false;
    bool parent_is_tab_panel = false;
    std::vector<uintptr_t> pane; // the windows of the pane's shown faces, in pane order
    uint32_t changes = ~0u;      // the change bits update_view applies
};

// What the backend asks of the layer above. Every hook catches its own errors: none may let
// an exception out, as they run inside window procedures.
struct Hooks {
    // An event for awake: answers 0 when awake answered `stop`, else 1.
    int (*event)(uint32_t code, uint32_t record, uint32_t flags) = nullptr;
    // Facet write-backs from the widgets (with change notification).
    void (*set_text)(uint32_t face, const std::u16string& text, bool none) = nullptr;
    void (*set_data_logic)(uint32_t face, int state) = nullptr; // 0 false, 1 true, 2 none
    void (*set_data_number)(uint32_t face, double value) = nullptr;
    void (*set_fraction)(uint32_t face, double value) = nullptr;  // `selected`, a percent!
    void (*set_selected)(uint32_t face, int32_t index) = nullptr; // -1 none
    // The selection of a field or area as character offsets (start, end): `selected` becomes
    // none when it is empty, else the pair of its 1-based first and last characters.
    void (*set_selection)(uint32_t face, int32_t start, int32_t end) = nullptr;
    void (*set_point)(uint32_t face, bool size, double x, double y, bool pair) = nullptr;
    // The window face's `selected` becomes the control's face.
    void (*set_window_selected)(uint32_t window_face, uint32_t face) = nullptr;
    // The displays changed: the screen faces are brought in step (refresh-screens).
    void (*refresh_screens)() = nullptr;
    // The DPI or the theme changed: the metrics are read again and the faces of the window
    // face's pane placed and given their fonts again at the current DPI.
    void (*relayout)(uint32_t window_face) = nullptr;
    // Paints a base face's window: its draw block, or, without one, its background with a
    // drawing held open while `drawing_event(window)` makes the face's `drawing` event. A
    // layered window's frame is left drawn, for the backend to push.
    void (*paint)(uint32_t face, uintptr_t window, bool layered,
                  void (*drawing_event)(uintptr_t window)) = nullptr;
    // Whether the face's picture is its colour alone (RGB in bits 0-23, transparency in
    // 24-31): no draw block, image, text or drawing actor.
    bool (*plain_color)(uint32_t face, uint32_t& color) = nullptr;
    // The pixels of a face's image (opacity in bits 24-31, then R, G, B), valid until the
    // backend next calls into the layer above; false when the face has no image.
    bool (*background_image)(uint32_t face, const uint32_t*& words, int32_t& width,
                             int32_t& height) = nullptr;
    // The face's `menu` facet as it is now (false when the face is gone).
    bool (*read_menu)(uint32_t face, Menu& menu) = nullptr;
    // The windows of the faces of the face's pane, in pane order (0 for a face not shown).
    void (*pane_windows)(uint32_t face, std::vector<uintptr_t>& windows) = nullptr;
    void (*set_visible)(uint32_t face, bool visible) = nullptr;
    // `data` becomes the date.
    void (*set_date)(uint32_t face, int32_t year, int32_t month, int32_t day) = nullptr;
    // Strings appended to the face's `data` block (a new block when it holds none).
    void (*append_strings)(uint32_t face, const std::vector<std::u16string>& strings) = nullptr;
    // `image` becomes a new image of the pixels (with `only_if_none`, only while it is none).
    void (*set_image)(uint32_t face, const Pixels& pixels, bool only_if_none) = nullptr;
    // The camera face's `ratio` field, when it holds a float.
    void (*set_ratio)(uint32_t face, double ratio) = nullptr;
    // A diagnostic line on the console output.
    void (*print_line)(const char* text) = nullptr;
};
void set_hooks(const Hooks& hooks);

// --- Start-up, DPI and screens --------------------------------------------------------------

// Registers the classes, reads the DPI, makes the default font and the graphics device.
// Once; later calls do nothing. Answers false when the window system is not usable.
bool init(bool gpu);
bool started();
// Starts making the graphics device on a thread of its own (after init), so that a window
// about to draw finds it ready: making it takes long on some systems.
void warm_up_drawing();
int32_t dpi();
double dpi_factor();
int32_t scale(double logical); // pixels = floor(logical * dpi / 96 + 0.5)
double unscale(int32_t pixels);

struct Screen {
    int32_t x, y, w, h; // pixels
    double scale;
    uintptr_t monitor;
};
std::vector<Screen> screens();
uintptr_t current_screen(); // the monitor under the pointer
void screen_size(int32_t& w, int32_t& h);

// Version facts of the platform.
struct Version {
    uint32_t major, minor, build;
};
Version version();

// What start-up leaves for the layer above to read: the metrics of the system.
struct Metrics {
    int32_t scroller_w = 0, scroller_h = 0;  // the vertical scroll bar (logical units)
    int32_t text = 0, window = 0, panel = 0; // system colours (RGB)
    std::u16string font_name;                // the message font
    int32_t font_size = 0;                   // its size in points
    uint32_t product = 0;                    // the product type of the version record
};
Metrics metrics();

// Re-creates the graphics device (Direct3D 11, hardware or WARP by `gpu`); a description of
// what was made, for diagnostics.
std::string create_device(bool gpu);

// --- Widgets --------------------------------------------------------------------------------

// Makes the face's window under the parent (0: top-level). 0 when creation failed; a bad
// type or rate is answered by `error` ("face-type", "rate") with nothing made.
uintptr_t make_view(const FaceSpec& face, uintptr_t parent, std::string& error);
// Applies the facets whose change bits are set in `face.changes` to the face's window, in
// the order offset, size, text, data, enabled?, visible?, selected, flags, draw, color,
// pane, rate, font, para, image, options. A bad rate is answered by `error` ("rate") with
// the facets after it left alone.
void update_view(uintptr_t window, const FaceSpec& face, std::string& error);
// Updates faces in one batch: every change but the placement (offset, size, visible?) of a
// face whose siblings move with it first, then the placements of each parent's children
// in one deferred window-position batch. `applied` gets, per face, the change bits that
// were applied; at the first error (`error` set) the faces from that one on get none.
struct BatchItem {
    uintptr_t window;
    FaceSpec face;
};
void update_views(const std::vector<BatchItem>& items, std::vector<uint32_t>& applied,
                  std::string& error);
// In-place changes of a series facet: the pane's windows restacked in pane order (the last
// on top); the windows of faces that left a pane hidden and detached; a face's window moved
// under a new parent and shown.
void restack(uintptr_t window, const std::vector<uintptr_t>& pane);
void detach_view(uintptr_t window);
void attach_view(uintptr_t window, uintptr_t parent);
// A scroller! object's change reaching the window's own scroll bar (the vertical or the
// horizontal one): field 0 the position, 1 and 3 the page and the range (1 to `max`), 4
// whether the bar shows; other fields change nothing.
void set_scroll_bar(uintptr_t window, bool vertical, int32_t field, int32_t position, int32_t page,
                    int32_t max, bool visible);
// A para change: the style bits of the face's type (`face.para`) are applied to its window;
// an area is made again under the same parent (its wrapping cannot change after creation)
// and the new window is answered (0 when it could not be made: the old one is kept), else
// the same window.
uintptr_t update_para(uintptr_t window, const FaceSpec& face);
// Destroys the window and its children; with `close_loop` the innermost blocking loop is
// owed a quit.
void destroy_view(uintptr_t window, bool close_loop);
// Shows a top-level window; `focus`, when one of its descendants, gets the keyboard focus.
void show_window(uintptr_t window, uintptr_t focus = 0);
void redraw(uintptr_t window);
// Repaints a band of a base face's window at once, from `top`, `height` high (logical
// units), the rest of the window keeping what it shows. False, and nothing done, when another
// part of the window waits for its paint too (the caller then repaints it whole).
bool redraw_band(uintptr_t window, double top, double height);
// While the window is painted: true when the paint is of a band of it alone, with the
// band's top and bottom (logical units).
bool painted_band(uintptr_t window, double& top, double& bottom);
void refresh(uintptr_t window);
bool is_window(uintptr_t window);
// The window's face slot (0 when none).
uint32_t face_of(uintptr_t window);
// Sets the rate timer: ticks per second, a period in seconds, or none.
bool set_rate(uintptr_t window, FaceSpec::Rate kind, double rate);
// Text measure in the face's font (logical units).
bool text_size(uintptr_t window, const FontSpec& font, const std::u16string& text, double& w,
               double& h);
// Reads the widget's text (field, area, drop-down).
bool widget_text(uintptr_t window, std::u16string& text);
// The class name, style bits and client rectangle of a window (tests and diagnostics).
struct WindowInfo {
    std::u16string class_name;
    std::u16string text;
    uint32_t style = 0, ex_style = 0;
    int32_t x = 0, y = 0, w = 0, h = 0; // client area: position in the parent, size
    bool visible = false, enabled = false;
};
bool window_info(uintptr_t window, WindowInfo& info);
// What a window shows, as pixel words (opacity, R, G, B from the high byte) from the
// top-left, at its outer size: printed by the window itself (PrintWindow with its full
// content where the platform renders it). With `screen`, the screen's pixels at 0x0 of the
// given size instead. False when nothing could be captured.
bool capture(uintptr_t window, bool screen, int32_t screen_w, int32_t screen_h,
             std::vector<uint32_t>& pixels, int32_t& width, int32_t& height);
// Dark mode: available when the platform has the theme and composition calls for it (looked up
// at run time) and high contrast is off; switching a window answers whether it was done.
bool support_dark_mode();
bool set_dark_mode(uintptr_t window, bool dark, bool is_window_face);
// The message box of fatal errors is runtime-core/error-box.h's gui::error_box: one box, so
// that ZAN_ERROR_BOX=stderr reaches every report.

// --- Requesters -----------------------------------------------------------------------------

// The file dialog (open or save). Paths are local (the system's form); the filter is a list of
// descriptions and patterns, alternately.
struct FileRequest {
    bool has_title = false;
    std::u16string title;
    bool has_name = false; // a file name or folder to start with
    std::u16string name;
    bool has_filter = false;
    std::vector<std::u16string> filter;
    bool save = false, multi = false;
};
// Blocks until the dialog is closed: false when it was cancelled, else the file chosen (with
// `multi`, the files chosen) in `paths`.
bool request_file(const FileRequest& request, std::vector<std::u16string>& paths);
// The dialog's filter text: each string ended by a NUL, one more NUL at the end; the default
// list without a filter.
std::u16string filter_text(const FileRequest& request);

// The folder dialog; the chosen folder ends with a separator. With `keep` it starts at the
// folder chosen last time (else at `dir`).
struct DirRequest {
    bool has_title = false;
    std::u16string title;
    bool has_dir = false;
    std::u16string dir;
    bool keep = false;
};
bool request_dir(const DirRequest& request, std::u16string& path);

// The font dialog, starting from the selected font (else "Courier New" at 11 points); with
// `mono` only fixed-pitch fonts. False when it was cancelled.
struct FontChoice {
    std::u16string name;
    int32_t size = 0; // points
    bool bold = false, italic = false;
};
bool request_font(const FontSpec& selected, bool mono, FontChoice& choice);

// --- Cameras ----------------------------------------------------------------------------------

// The next frame of a camera face's device (waiting up to 3 s for it): false without a device
// running or when none came.
bool camera_frame(uintptr_t window, Pixels& frame);
// Where the preview goes in a window of w x h pixels for frames of aspect ratio `ratio`
// (width / height): as large as fits, centred, keeping the ratio.
struct PreviewRect {
    int32_t x, y, w, h;
};
PreviewRect fit_preview(int32_t w, int32_t h, double ratio);

// --- Events ---------------------------------------------------------------------------------

// Runs the pump: with no_wait one pass over the waiting messages, else until the loop's
// quit. Answers whether a message was handled.
bool do_events(bool no_wait);
void exit_event_loop();
// A code thrown by language code inside a window procedure, kept to be raised again once the
// pump returns; 0 when none.
uint32_t take_pending_throw();
void set_pending_throw(uint32_t code);

// Reading the computed fields of a native event.
struct Field {
    enum Kind {
        kNone,
        kFace,
        kInteger,
        kFloat,
        kPercent,
        kPoint,
        kPair,
        kChar,
        kWord,
        kSymbol // a word of the symbol in `integer`
    } kind = kNone;
    uint32_t face = 0; // slot
    int64_t integer = 0;
    double x = 0, y = 0;
    const char* word = nullptr;
};
// field: 2 face, 3 window, 4 offset, 5 key, 6 picked, 15 orientation.
Field event_field(uint32_t record, uint32_t code, uint32_t flags, int32_t field);

// Replays a made event into a window (send-event-os): type code, flags, offset (logical),
// picked; false when the type cannot be replayed.
bool send_event(uintptr_t window, uint32_t code, uint32_t flags, double x, double y, int32_t picked,
                bool queued);

} // namespace gui
