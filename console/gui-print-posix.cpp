#include "console/gui-print.h"

namespace gui_print {

// No GUI console runs on this build: no blink time to read.
int32_t caret_blink_time() {
    return 0;
}

} // namespace gui_print
