#include "console/gui-print.h"

namespace gui_print {

// No GUI console runs on this build: no blink time to read, no window to paint.
int32_t caret_blink_time() {
    return 0;
}

void warm_up_drawing() {}

bool redraw_band(uint32_t, double, double) {
    return false;
}

bool painted_band(uint32_t, double&, double&) {
    return false;
}

} // namespace gui_print
