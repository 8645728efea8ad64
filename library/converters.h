// The code of their own of the converter functions that programs call in their loops
// (to-integer, to-char): the conversions that `to` makes of the usual values, done without
// running the function's body. For any other value, and while the library is to run its Zan
// code only (series_routines::reference_only) the body runs as it is written.
#pragma once

namespace converters {

// Gives the library's converter functions their entries (compiled::set_entry), once the
// library's code has made them. May collect.
void give_entries();

} // namespace converters
