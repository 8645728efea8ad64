// Error raising, as the evaluator's files share it: the raiser that the runtime's fire hook
// calls makes every language error an error! value naming the call it happened in (where) and
// the code near it (near); error_value, keep_spare_error, caught_error and status_to_error are
// in evaluator.h.
#pragma once

#include "evaluator/evaluator.h"
#include "runtime-core/cell.h"

namespace error {
struct Calls;
struct Raised;
} // namespace error

namespace interp {

// Raises script/expect-arg naming the current call, the value's datatype and `argument`.
[[noreturn]] void expect_arg(const Cell* value, const Cell* argument);

// No error made yet; the collector's marker of the errors kept.
void init_raise();

// --- What the layers below call (their services, installed at start-up) --------------------

// The runtime core's, told of each error raised (error::fire): makes it an error! value.
void raise_error(const error::Raised& raised);
// The error module's view of the frames.
extern const error::Calls error_calls;

} // namespace interp
