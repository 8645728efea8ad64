// The profiler's bookkeeping, which system/tools/profiler (a trace handler) hands each of its
// events to: a routine, so that the profiler costs little beside the code it measures.
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace profiler {

// The rows of the routine table (`profile-event`).
std::span<const routines::Routine> table();

// Clears its books and installs their collector marker (the symbols it reads are
// words::symbol's and words::word's). Never collects.
void init();

// The twin of the profiler's tracer function (evaluator_services::Services::find_tracer_twin):
// C++ that keeps its books at each event; null for any other function.
interp::TracerTwin find_twin(const Cell* function);

} // namespace profiler
