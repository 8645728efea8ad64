#include "console/escape-key.h"

#include "datatypes/handle.h"
#include "datatypes/none.h"
#include "runtime-core/data-stack.h"

namespace escape_key {

namespace {

// The watched window, as its handle! value (none when nothing is watched).
Cell watched{kTypeNone, 0, 0, 0};

// watch-escape* window: watches that window's keys, or nothing with none; answers the window
// watched before, so that a caller can put it back.
interp::Status watch_escape(const int32_t*) {
    const Cell before = watched;
    const Cell* window = stack::arguments;
    watched = cell::type(window) == kTypeHandle ? *window : none::value;
    watch(cell::type(&watched) == kTypeHandle ? watched.w2 : 0);
    *stack::arguments = before;
    return interp::Status::normal;
}

const routines::Routine kTable[] = {
    {"watch-escape*", "[\"Internal Use Only\" window [handle! none!] return: [handle! none!]]",
     watch_escape},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

} // namespace escape_key
