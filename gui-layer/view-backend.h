// What the routines of event values and of `system/view/platform` ask of the backend, with
// one implementation per build: view-backend-win32.cpp over the Windows backend
// (gui-backend/), view-backend-posix.cpp for a build without one.
#pragma once
#include <span>

#include "evaluator/evaluator.h"
#include "runtime-core/cell.h"

namespace view_backend {

// The words of `system/view/platform` that hold routines, in the object's order.
constexpr const char* kPlatformWords[] = {
    "make-null-handle",   "fetch-all-screens",
    "get-current-screen", "get-screen-size",
    "size-text",          "on-change-facet",
    "update-text",        "update-font",
    "update-para",        "destroy-view",
    "detach-image",       "update-view",
    "refresh-window",     "redraw",
    "show-window",        "make-view",
    "draw-image",         "draw-face",
    "do-event-loop",      "exit-event-loop",
    "request-font",       "request-file",
    "request-dir",        "text-box-metrics",
    "update-scroller",    "set-dark-mode",
    "support-dark-mode?", "toggle-GPU",
};
constexpr size_t kPlatformCount = std::size(kPlatformWords);

// The platform routines' rows, in the order of kPlatformWords (no global names: the object's
// fields hold them).
std::span<const routines::Routine> platform_table();

// Brings the backend up (event pump, native event reader, hooks). Harmless without a backend.
void start();

// Replays a made event into the message stream of its face's window: posted with `queued`,
// else run through the input translation at once. False when the event has no shown face or
// a type that cannot be replayed.
bool send_event(const Cell* event, bool queued);

} // namespace view_backend
