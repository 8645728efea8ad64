#include "gui-layer/view-backend.h"

#include "gui-layer/view-platform.h"

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace view_backend {

namespace {

// Every platform routine of a build without a GUI backend.
interp::Status unavailable(const int32_t*) {
    static const char kText[] = "GUI not available in this build";
    Cell* text =
        string::load_push(reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1, string::kUtf8);
    error::fire(error::user::message, {text});
}

// update-view: no face has a widget on this build, and faces without one are skipped (a
// rich-text face is updated when it changes before it is shown); the argument's type is
// still checked.
interp::Status update_view(const int32_t*) {
    const Cell* v = stack::arguments;
    if (cell::type(v) == kTypeBlock) {
        const int32_t n = block::length_from_index(v);
        for (int32_t k = 0; k < n; ++k) {
            const Cell* f = block::cell_at(v, series::clamped_index(v) + static_cast<uint32_t>(k));
            if (cell::type(f) != kTypeObject) {
                Cell* t = datatype::push(cell::type(f));
                error::fire(error::script::invalid_type, {t});
            }
        }
    } else if (cell::type(v) != kTypeObject) {
        Cell* t = datatype::push(cell::type(v));
        error::fire(error::script::invalid_type, {t});
    }
    stack::set_last(none::value);
    return interp::Status::normal;
}

// The routines that work without a backend; every other raises.
constexpr Entry kWorking[] = {
    {"detach-image", view_platform::detach_image},
    {"update-view", update_view},
};
static_assert(entries_fit(kWorking, false));

} // namespace

std::span<const routines::Routine> platform_table() {
    static const std::vector<routines::Routine> rows = rows_by_name(kWorking, unavailable);
    return rows;
}

void start() {}

bool send_event(const Cell*, bool) {
    return false;
}

} // namespace view_backend
