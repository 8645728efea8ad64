// The CSV codec's routine: write-line, which appends one record as a CSV line to a string.
// Start-up binds it to the word csv-write-line, from which the codec context of
// library/csv.zan takes it (as csv/write-line) before unsetting that word.
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace csv {

// The rows of the routine table.
std::span<const routines::Routine> table();

} // namespace csv
