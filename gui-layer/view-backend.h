// What the platform routines ask of the backend, one function per request, with one
// implementation per build: view-backend-win32.cpp calls the Windows backend (gui-backend/),
// view-backend-posix.cpp answers for a build without one.
#pragma once
#include <cstdint>

#include "runtime-core/cell.h"

namespace view_backend {

// Whether this build has a GUI backend.
bool available();

// Brings the backend up (classes, DPI, graphics, the event pump, the native event reader).
// Runs once at start-up; harmless without a backend.
void start();

// Replays a made event into the message stream of its face's window: posted with `queued`,
// else run through the input translation at once. False when the event has no shown face or
// a type that cannot be replayed.
bool send_event(const Cell* event, bool queued);

} // namespace view_backend
