// What the evaluator calls in the layers above it: its services
// (runtime-core/layer-services.h).
#pragma once
#include "evaluator/evaluator.h"
#include "runtime-core/layer-services.h"

namespace evaluator_services {

struct Services {
    // The library's profiler: answers the twin of a tracer function being installed, or null
    // for none (interp::TracerTwin).
    interp::TracerTwin (*find_tracer_twin)(const Cell* function) = nullptr;
};

// The installed services, read-only (layer_services::install fills them). Never collects.
inline const Services& current() {
    return layer_services::installed<Services>;
}

} // namespace evaluator_services
