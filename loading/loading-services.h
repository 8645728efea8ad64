// What the loading layer calls in the layers above it: its services
// (runtime-core/layer-services.h).
#pragma once
#include "runtime-core/layer-services.h"

namespace lexer {
struct TraceServices;
} // namespace lexer

namespace loading_services {

struct Services {
    // The evaluator's calls of a scan's trace function (lexer.h). Without them a scan with
    // a trace function raises internal/not-done.
    const lexer::TraceServices* trace = nullptr;
};

// The installed services, read-only (layer_services::install fills them). Never collects.
inline const Services& current() {
    return layer_services::installed<Services>;
}

} // namespace loading_services
