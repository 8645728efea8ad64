// The profiler's bookkeeping, which system/tools/profiler (a trace handler) hands each of its
// events to: a routine, so that the profiler costs little beside the code it measures.
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace profiler {

// The rows of the routine table (`profile-event`).
std::span<const routines::Routine> table();

// Clears its books and installs their collector marker and the tracer's twin finder (the
// symbols it reads are words::symbol's and words::word's). Never collects.
void init();

} // namespace profiler
