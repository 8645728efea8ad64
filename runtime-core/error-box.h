// The task-modal error box of fatal and uncaught errors, and of the GUI backend's own reports:
// no owner window (it shows when no window of the program exists), an error icon, and the
// button pressed as its result. With ZAN_ERROR_BOX=stderr (and always on the Linux build) its
// title and text go to standard error instead, answered as if OK (1) were pressed, so that
// unattended runs never block on a dialog.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace gui {

int32_t error_box(std::u16string_view title, std::u16string_view message);

// The text written to standard error in place of the box.
std::string error_box_text(std::u16string_view title, std::u16string_view message);

} // namespace gui
