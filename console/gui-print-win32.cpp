#include "console/gui-print.h"

#include <windows.h>

namespace gui_print {

int32_t caret_blink_time() {
    // INFINITE (blinking switched off) reads as -1.
    return static_cast<int32_t>(GetCaretBlinkTime());
}

} // namespace gui_print
