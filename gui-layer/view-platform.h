// The GUI's door between the language and the backend: the routines of event values
// (`event?`, `find-flag?`, `send-event-os`) and the routines of `system/view/platform`, which
// turn language values into backend calls and back. On a build without a GUI backend the
// platform routines raise "GUI not available in this build".
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace view_platform {

// The routine rows of this family.
std::span<const routines::Routine> table();

// Makes event!'s words (start-up, once the library's first sources have run).
void register_event_type();

// Brings the backend up where there is one and binds the platform routines into
// `system/view/platform` (start-up, after the GUI layer's first sources). Harmless where
// there is no backend: nothing there raises.
void start();

// Sets the platform routines' rows, in the order of view_backend::kPlatformWords' routines
// (as view_backend::rows_by_name makes them), into the fields of `system/view/platform`; start
// sets this build's, and a unit test may set the glue's on a build without a backend (the rows
// must be in the routine table's families). May collect.
void bind_platform_routines(std::span<const routines::Routine> rows);

// The routine detach-image, the same on every build: the image leaves the ownership
// tracking of its owner, so that later changes of it notify no face.
interp::Status detach_image(const int32_t* refs);

} // namespace view_platform
