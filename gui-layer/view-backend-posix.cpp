#include "gui-layer/view-backend.h"

namespace view_backend {

bool available() {
    return false;
}

void start() {}

bool send_event(const Cell*, bool) {
    return false;
}

} // namespace view_backend
