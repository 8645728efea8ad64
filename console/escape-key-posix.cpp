#include "console/escape-key.h"

namespace escape_key {

// The terminal console halts on Ctrl-C instead (tty-posix.cpp).
void watch(uint32_t) {}

} // namespace escape_key
