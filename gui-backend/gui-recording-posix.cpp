/*
 * Stands in for the GUI backend on POSIX test builds: each backend call is appended to a call log
 * that tests read through calls(), with a fixed 96 DPI, 1920x1080 environment. Window numbers,
 * their faces and parents are kept in a single shared state, so is_window and face_of answer from
 * what make_view, attach_view, detach_view and destroy_view did. A test can queue one error with
 * fail_next, and the next make_view or update_view answers it. Dialogs, capture and events always
 * report nothing.
 */
#include "gui-backend/gui-recording.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace gui {

namespace recording {

namespace {

struct Window {
    uint32_t slot = 0;
    uintptr_t parent = 0;
};

// The single state shared by every function here, created on first use of state().
struct State {
    bool started = false;
    Hooks hooks;
    std::vector<Call> calls;
    std::map<uintptr_t, Window> windows;
    uintptr_t next = 0x100; // window numbers are never 0 (no window)
    std::string fail;
    uint32_t pending_throw = 0;
};

State& state() {
    static State s;
    return s;
}

// The returned reference is only good until the next note, since the vector may reallocate.
// Callers fill its fields at once.
Call& note(const char* what, uintptr_t window) {
    Call& c = state().calls.emplace_back();
    c.what = what;
    c.window = window;
    return c;
}

// The error to answer once, if the test asked for one.
std::string take_fail() {
    // Emptying the stored error means only one call answers it.
    return std::exchange(state().fail, {});
}

// Forgets a window and every window under it.
void forget(uintptr_t window) {
    // Children are gathered first and erased only after the loop, because forgetting them while
    // iterating the map would erase entries under the loop.
    auto& windows = state().windows;
    std::vector<uintptr_t> children;
    for (const auto& [h, w] : windows)
        if (w.parent == window) children.push_back(h);
    for (uintptr_t child : children) forget(child);
    windows.erase(window);
}

} // namespace

const std::vector<Call>& calls() {
    return state().calls;
}

// Hooks and the window counter are kept, so window numbers keep growing across resets.
void reset() {
    State& s = state();
    s.calls.clear();
    s.windows.clear();
    s.started = false;
    s.fail.clear();
    s.pending_throw = 0;
}

void clear_calls() {
    state().calls.clear();
}

const Hooks& hooks() {
    return state().hooks;
}

void fail_next(std::string error) {
    state().fail = std::move(error);
}

} // namespace recording

using recording::note;
using recording::state;

void set_hooks(const Hooks& hooks) {
    state().hooks = hooks;
}

bool init(bool) {
    state().started = true;
    return true;
}

bool started() {
    return state().started;
}

void warm_up_drawing() {}

int32_t dpi() {
    return 96;
}

double dpi_factor() {
    return 1;
}

// Rounds half up: 2.5 gives 3, and -2.5 gives -2.
int32_t scale(double logical) {
    return static_cast<int32_t>(std::floor(logical + 0.5));
}

double unscale(int32_t pixels) {
    return pixels;
}

// One screen of 1920x1080 pixels at 96 DPI.
std::vector<Screen> screens() {
    return {{0, 0, 1920, 1080, 1, 1}};
}

uintptr_t current_screen() {
    return 1;
}

void screen_size(int32_t& w, int32_t& h) {
    w = 1920;
    h = 1080;
}

Version version() {
    return {10, 0, 19045};
}

Metrics metrics() {
    Metrics m;
    m.scroller_w = m.scroller_h = 17;
    m.window = 0xFFFFFF;
    m.panel = 0xF0F0F0;
    m.font_name = u"Sans";
    m.font_size = 9;
    m.product = 1;
    return m;
}

std::string create_device(bool gpu) {
    note("create_device", 0).flag = gpu;
    return "recording";
}

uintptr_t make_view(const FaceSpec& face, uintptr_t parent, std::string& error) {
    const uintptr_t h = state().next++;
    // The window is registered before the queued error is taken, so a failing make_view still
    // returns a known window.
    state().windows[h] = {face.slot, parent};
    recording::Call& c = note("make_view", h);
    c.other = parent;
    c.face = face;
    error = recording::take_fail();
    return h;
}

void update_view(uintptr_t window, const FaceSpec& face, std::string& error) {
    note("update_view", window).face = face;
    error = recording::take_fail();
}

// Each item is logged as a single update_view, with all its changes reported as applied. The
// queued error is left for a later call.
void update_views(const std::vector<BatchItem>& items, std::vector<uint32_t>& applied,
                  std::string& error) {
    applied.clear();
    for (const BatchItem& item : items) {
        note("update_view", item.window).face = item.face;
        applied.push_back(item.face.changes);
    }
    error.clear();
}

void restack(uintptr_t window, const std::vector<uintptr_t>& pane) {
    note("restack", window).windows = pane;
}

void detach_view(uintptr_t window) {
    note("detach_view", window);
    // A parent of 0 takes the window out of its old parent's subtree, so destroying that parent no
    // longer forgets it.
    if (auto w = state().windows.find(window); w != state().windows.end()) w->second.parent = 0;
}

void attach_view(uintptr_t window, uintptr_t parent) {
    note("attach_view", window).other = parent;
    if (auto w = state().windows.find(window); w != state().windows.end())
        w->second.parent = parent;
}

void set_scroll_bar(uintptr_t window, bool, int32_t, int32_t, int32_t, int32_t, bool) {
    note("set_scroll_bar", window);
}

uintptr_t update_para(uintptr_t window, const FaceSpec& face) {
    note("update_para", window).face = face;
    return window;
}

void destroy_view(uintptr_t window, bool close_loop) {
    note("destroy_view", window).flag = close_loop;
    // Forgets the window and every window beneath it.
    recording::forget(window);
}

void show_window(uintptr_t window, uintptr_t focus) {
    note("show_window", window).other = focus;
}

void redraw(uintptr_t window) {
    note("redraw", window);
}

bool redraw_band(uintptr_t, double, double) {
    return false;
}

bool painted_band(uintptr_t, double&, double&) {
    return false;
}

void refresh(uintptr_t window) {
    note("refresh", window);
}

bool is_window(uintptr_t window) {
    return state().windows.contains(window);
}

// An unknown window answers face 0.
uint32_t face_of(uintptr_t window) {
    const auto w = state().windows.find(window);
    return w == state().windows.end() ? 0 : w->second.slot;
}

bool set_rate(uintptr_t, FaceSpec::Rate, double) {
    return true;
}

// Every character is 8 x 16.
bool text_size(uintptr_t, const FontSpec&, const std::u16string& text, double& w, double& h) {
    w = 8.0 * static_cast<double>(text.size());
    h = 16;
    return true;
}

bool widget_text(uintptr_t, std::u16string&) {
    return false;
}

bool window_info(uintptr_t window, WindowInfo& info) {
    // The info is reset even for an unknown window, whose answer is false.
    info = WindowInfo{};
    return is_window(window);
}

bool capture(uintptr_t, bool, int32_t, int32_t, std::vector<uint32_t>&, int32_t&, int32_t&) {
    return false;
}

bool support_dark_mode() {
    return false;
}

bool set_dark_mode(uintptr_t window, bool dark, bool) {
    note("set_dark_mode", window).flag = dark;
    // The dark setting is logged, yet the answer is false, matching support_dark_mode.
    return false;
}

// The dialogs are cancelled at once.
bool request_file(const FileRequest&, std::vector<std::u16string>&) {
    return false;
}

std::u16string filter_text(const FileRequest&) {
    return {};
}

bool request_dir(const DirRequest&, std::u16string&) {
    return false;
}

bool request_font(const FontSpec&, bool, FontChoice&) {
    return false;
}

bool camera_frame(uintptr_t, Pixels&) {
    return false;
}

PreviewRect fit_preview(int32_t w, int32_t h, double) {
    // The preview fills the whole frame from the origin, and the third argument is ignored.
    return {0, 0, w, h};
}

bool do_events(bool) {
    return false;
}

void exit_event_loop() {
    note("exit_event_loop", 0);
}

uint32_t take_pending_throw() {
    // Answers the stored code once; later calls get 0 until set_pending_throw is called again.
    return std::exchange(state().pending_throw, 0);
}

void set_pending_throw(uint32_t code) {
    state().pending_throw = code;
}

Field event_field(uint32_t, uint32_t, uint32_t, int32_t) {
    return {};
}

bool send_event(uintptr_t, uint32_t, uint32_t, double, double, int32_t, bool) {
    return false;
}

} // namespace gui
