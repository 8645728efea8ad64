// Reading the system object: the fields that the datatypes and the evaluator look up at run
// time (the error catalogue, the error prototype, the stack-trace settings, the schemes). The
// object itself is built by the library (library/system-object.h).
#pragma once
#include <cstdint>
#include <initializer_list>

#include "runtime-core/cell.h"

namespace system_object {

// The value reached from `system` through the fields named by the symbols (those the runtime
// reads are words::symbol's), or null when a step is missing or is not an object. Never
// collects.
Cell* field(std::initializer_list<uint32_t> path);

} // namespace system_object
