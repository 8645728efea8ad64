// The layers' services for tests: one entry changed through the installer, the others kept;
// and every layer's services emptied, as a test leaves them.
#pragma once
#include <type_traits>

#include "datatypes/datatype-services.h"
#include "evaluator/evaluator-services.h"
#include "loading/loading-services.h"
#include "runtime-core/core-services.h"

namespace test_services {

// Installs the layer's services with `entry` set to `value` (null removes the hook).
template <class Services, class Entry>
void install_entry(Entry Services::*entry, std::type_identity_t<Entry> value) {
    Services services = layer_services::installed<Services>;
    services.*entry = value;
    layer_services::install(services);
}

inline void uninstall_all() {
    layer_services::install(core_services::Services{});
    layer_services::install(datatype_services::Services{});
    layer_services::install(loading_services::Services{});
    layer_services::install(evaluator_services::Services{});
}

} // namespace test_services
