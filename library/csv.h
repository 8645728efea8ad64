// The CSV codec's routines: write-line and write-lines, which append records as CSV lines
// to a string, unquote, and split-line, which reads the fields of one line. Start-up binds
// them to the words csv-write-line, csv-write-lines, csv-unquote and csv-split-line, from
// which the codec context of library/csv.zan takes them before unsetting those words.
#pragma once
#include <span>

#include "evaluator/evaluator.h"

namespace csv {

// The rows of the routine table.
std::span<const routines::Routine> table();

} // namespace csv
