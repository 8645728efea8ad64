// The services of a layer: the functions its code calls in the layers above it (which it may
// not include), gathered in one struct per layer (LAYER_services::Services). The installed
// struct is a plain global that the callers read (a call through an entry costs a load and the
// call, as through a module's own pointer); install fills it, and only start-up
// (app/init.cpp) and the unit tests call it (scripts/check-layers.py sees to that). A null
// entry is no hook.
#pragma once

namespace layer_services {

// Aligned to a cache line in every object file: left to itself, GCC gave the copy in the file
// that installs the services a larger alignment and size (for its vector stores) than the
// others, and the MinGW linker keeps one copy of an inline variable, which may be one whose
// alignment those stores do not have.
template <class Services> alignas(64) inline constinit Services installed{};

// Replaces every entry of a layer's services. Never collects.
template <class Services> void install(const Services& services) {
    installed<Services> = services;
}

} // namespace layer_services
