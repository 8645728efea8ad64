// Pure evaluation of function bodies.
//
// A function whose body computes from its arguments and the values of words alone (values,
// words, parens, the fast infix operators, either, if and return, calls of other such
// functions, set-words of its own locals) can be run without frames: nothing it does can be
// observed, and nothing can observe it, for it runs no other code, allocates nothing and
// writes nothing outside its own cells. Such a body is read once into a tree that runs on
// cells held apart from the data stack. Whatever the tree meets that it cannot do without the
// interpreter (an operation off the fast path, a value of a type it did not foresee, an error,
// a halt request, a depth near the stack's limits, a changed block) abandons the attempt; as
// nothing was written, the interpreter then evaluates the body from its start, as it would
// have without the attempt, and meets there what the tree met.
#pragma once
#include <cstdint>

#include "runtime-core/cell.h"

namespace interp {

// Runs the body of `fn` (a function!, its frame the top frame, its arguments in place) as a
// pure evaluation when the body is of that form and the attempt completes: true with the
// body's value pushed. False when the interpreter is to evaluate the body: nothing was
// written. `depth_left`: the evaluation levels the interpreter may still enter. `refused`
// comes back true when the body is not of that form or was abandoned too often (not for one
// to be read later, nor for a margin or a halt). Never collects.
bool run_pure(const Cell* fn, intptr_t depth_left, bool& refused);

// Forgets every tree and refusal (a new runtime numbers its nodes again).
void reset_pure();

} // namespace interp
