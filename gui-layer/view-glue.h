// The glue between the language and the GUI backend (gui-backend/gui.h): the platform
// routines of `system/view/platform` read faces into the backend's descriptions and turn its
// answers into values; the hooks the backend calls write the widgets' changes back into the
// faces and hand events to `system/view/awake`. It holds no type of a window system, so it
// builds everywhere; the build with a backend uses it (view-backend-win32.cpp), and the unit
// tests run it over the recording backend of a build without one (gui-backend/gui-recording.h).
#pragma once
#include <span>

#include "evaluator/evaluator.h"
#include "runtime-core/cell.h"

namespace view_glue {

// The platform routines' rows, in the order of view_backend::kPlatformWords' routines.
std::span<const routines::Routine> table();

// Installs the hooks: the backend's (gui::set_hooks), the reader of native events' fields, the
// capture of a face into an image and the event pump of `wait`. May collect (it makes the GUI
// layer's symbols).
void start();

// Replays a made event into the message stream of its face's window: posted with `queued`,
// else run through the input translation at once. False when the event has no shown face or
// a type that cannot be replayed.
bool send_event(const Cell* event, bool queued);

} // namespace view_glue
