// The GUI backend of a build without a window system (gui.h): it makes no window but keeps
// the windows it was asked for as records (a number, the face's slot, the parent) and notes
// each call that makes, changes or destroys one, so that the unit tests can run the glue
// above (gui-layer/view-glue.h) and see what it asks of a backend. The program itself never
// calls it: on such a build the platform routines raise before they reach the glue.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui-backend/gui.h"

namespace gui::recording {

// One call of gui.h, by the function's name: make_view, update_view (update_views notes one
// per face), update_para, destroy_view, restack, detach_view, attach_view, show_window,
// redraw, refresh, set_scroll_bar, set_dark_mode, create_device, exit_event_loop.
struct Call {
    std::string what;
    uintptr_t window = 0;           // the window made, or the one the call is on
    uintptr_t other = 0;            // make_view, attach_view: the parent; show_window: the focus
    FaceSpec face;                  // make_view, update_view, update_para: the description given
    bool flag = false;              // destroy_view: close_loop; set_dark_mode: dark
    std::vector<uintptr_t> windows; // restack: the pane's windows
};

// The calls noted since the last reset, in order.
const std::vector<Call>& calls();

// Forgets the calls and the windows, and stops the backend (started() is false until the
// next init). The hooks stay.
void reset();

// Forgets the calls only.
void clear_calls();

// The hooks the layer above installed (set_hooks).
const Hooks& hooks();

// The next make_view or update_view answers this error (as a widget that could not be put in
// its face's state does), once.
void fail_next(std::string error);

} // namespace gui::recording
