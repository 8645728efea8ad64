/*
 * Writes the error box text to standard error, looping over partial writes, and answers 1 as if OK
 * were pressed.
 */
#include <unistd.h>

#include "runtime-core/error-box.h"

namespace gui {

int32_t error_box(std::u16string_view title, std::u16string_view message) {
    std::string text = error_box_text(title, message);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 1; // as if OK were pressed
}

} // namespace gui
