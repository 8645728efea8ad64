/*
 * Thin dlopen/dlsym wrappers; RTLD_LOCAL keeps each library's symbols out of global lookup.
 */
#include "runtime-core/shared-library-posix.h"

#include <dlfcn.h>

namespace shared_library {

void* open(const char* file) {
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* symbol(void* library, const char* name) {
    return dlsym(library, name);
}

} // namespace shared_library
