#include "console/gui-print.h"

#include <windows.h>

#include "gui-backend/gui.h"

namespace gui_print {

namespace {

// Window handles are 32-bit values, sign-extended on a 64-bit system.
uintptr_t window_of(uint32_t handle) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

} // namespace

int32_t caret_blink_time() {
    // INFINITE (blinking switched off) reads as -1.
    return static_cast<int32_t>(GetCaretBlinkTime());
}

void warm_up_drawing() {
    if (gui::started()) gui::warm_up_drawing();
}

bool redraw_band(uint32_t window, double top, double height) {
    return gui::redraw_band(window_of(window), top, height);
}

bool painted_band(uint32_t window, double& top, double& bottom) {
    return gui::painted_band(window_of(window), top, bottom);
}

} // namespace gui_print
