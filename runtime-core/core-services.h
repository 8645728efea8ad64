// What the runtime core calls in the layers above it: its services (layer-services.h).
#pragma once
#include <cstdint>

#include "runtime-core/layer-services.h"

namespace memory {
enum class Fault;
} // namespace memory
namespace error {
struct Raised;
} // namespace error

namespace core_services {

struct Services {
    // After the data stack (or the frame stack) overflowed and its top was moved back: resets
    // the state an overflow must reset (the cycle stack).
    void (*stack_overflow)() = nullptr;
    // Prepares a key that hashtable::fill_from_block added to a map (copy of a series key,
    // words stored as set-words, type check). May collect and raise errors.
    void (*prepare_map_key)(uint32_t block, uint32_t index) = nullptr;
    // Raises the language error of a memory fault (internal/no-memory, internal/wrong-mem);
    // never returns. Without it the process ends with runtime error 94 or 99.
    void (*memory_fault)(memory::Fault fault) = nullptr;
    // Called after marking, right after the external-resource sweep: the owner table drops
    // its entries whose series is unmarked.
    void (*sweep_owners)() = nullptr;
    // Told of each error that error::fire raises, before it is thrown.
    void (*error_fired)(const error::Raised& error) = nullptr;
};

// The installed services, read-only (layer_services::install fills them). Never collects.
inline const Services& current() {
    return layer_services::installed<Services>;
}

} // namespace core_services
