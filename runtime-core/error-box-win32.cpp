/*
 * Shows a task-modal MessageBoxW with an error icon and no owner window, or, when ZAN_ERROR_BOX is
 * exactly "stderr", writes the box text to standard error and answers IDOK.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "runtime-core/error-box.h"

namespace gui {

int32_t error_box(std::u16string_view title, std::u16string_view message) {
    const char* mode = std::getenv("ZAN_ERROR_BOX");
    if (mode && std::strcmp(mode, "stderr") == 0) {
        std::string text = error_box_text(title, message);
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
        return IDOK;
    }
    // The copies give the wide-string API null-terminated text, which a view does not promise.
    std::u16string t(title), m(message);
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(m.c_str()),
                       reinterpret_cast<const wchar_t*>(t.c_str()), MB_TASKMODAL | MB_ICONERROR);
}

} // namespace gui
