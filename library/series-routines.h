// The native halves of the series functions that programs spend their time in: replace,
// extract, split, rejoin and the keep of collect. Each library function (library/series.zan)
// keeps its Zan code as the reference and hands it, as a block, to its routine (replace*,
// extract*, split*, rejoin*, keep*, which take the function's arguments and that block
// last): the routine does the work in C++ for the cases it covers and answers what the
// reference would; for any other case it evaluates the block in the function's place, so
// that the Zan code gives the result, the errors and the changes. A routine covers only cases in
// which the reference would raise nothing and run no user code (an owned series, whose owner would
// hear each change, is left to the reference); and it reads the values the reference would read,
// through the same datatype primitives.
//
// While a tracer is installed every routine evaluates its block, so that the tracer sees the
// Zan code run. The environment variable ZAN_REFERENCE_LIBRARY=1, read at the first call,
// makes every routine evaluate its block always: the whole program then runs the reference
// code. The unit test
// of the family runs generated cases both ways and requires the same outcome.
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace series_routines {

// Whether every routine leaves every case to its reference block.
bool reference_only();
void set_reference_only(bool on);

// The rows of the routine table.
std::span<const routines::Routine> table();

} // namespace series_routines
