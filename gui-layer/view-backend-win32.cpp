// The build with the Windows backend: its platform routines are the glue's.
#include "gui-layer/view-backend.h"

#include "gui-layer/view-glue.h"

namespace view_backend {

std::span<const routines::Routine> platform_table() {
    return view_glue::table();
}

void start() {
    view_glue::start();
}

bool send_event(const Cell* event, bool queued) {
    return view_glue::send_event(event, queued);
}

} // namespace view_backend
