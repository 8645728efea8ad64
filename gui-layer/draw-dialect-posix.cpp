// A build without a GUI backend has no drawings: the entries raise as the platform routines do.
#include "gui-layer/draw-dialect.h"

#include "datatypes/string.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace draw_dialect {

namespace {

[[noreturn]] void unavailable() {
    static const char kText[] = "GUI not available in this build";
    Cell* text =
        string::load_push(reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1, string::kUtf8);
    error::fire(error::user::message, {text});
}

} // namespace

void draw_image(Cell*, const Cell*) {
    unavailable();
}

void draw_face(uintptr_t, const Cell*) {
    unavailable();
}

void paint_window(uintptr_t, const Cell*, const Cell*, bool) {
    unavailable();
}

HeldPaint::HeldPaint(uintptr_t, const Cell*, bool) {}
HeldPaint::~HeldPaint() = default;

} // namespace draw_dialect
