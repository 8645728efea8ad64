// A build without a GUI backend lays out no text: there is nothing to register, and a metric
// query answers none.
#include "gui-layer/text-box.h"

#include "datatypes/none.h"

namespace text_box {

void metrics(const Cell*, const Cell*, int32_t, Cell* result) {
    none::make_at(result);
}

void start() {}

} // namespace text_box
