// The data stack: the evaluator's working memory. Every native, action and function call
// pushes its arguments here; the current frame begins at the arguments base, whose cell is
// the frame's result slot. Datatypes, codecs and OS services push their intermediate values
// here too, where the collector finds them.
//
// The stack's buffer is the data-stack block that the runtime initialisation makes in the
// root block (root.h): a fixed buffer that never moves, so the cell addresses below stay
// valid; cells above the top are dead and may hold stale data.
//
// The call frames that say whose arguments lie where are the evaluator's (evaluator/frames.h).
#pragma once
#include <cstdint>

#include "runtime-core/cell.h"
#include "runtime-core/root.h"

namespace stack {

constexpr uint32_t kDataCells = root::kDataStackCells;

extern Cell* bottom;    // first cell
extern Cell* top;       // next free cell
extern Cell* end;       // one past the last cell that a push may take
extern Cell* arguments; // the current frame's result slot

// Argument i of the current frame (argument 0's cell is also the result slot), as natives,
// actions and routines read their arguments. Never collects.
inline Cell* arg(int i) {
    return arguments + i;
}

// Sets the stack over the root block's data-stack block (root::init comes first) and
// registers the marker of its live cells.
void init();
// Drops everything: top and arguments back at the bottom, the limit at the last cell (tests,
// recovery).
void clear();

// Raises internal/stack-overflow (a full stack, or a full frame stack). The error is made in
// the room past the stack's last cell (root::kDataStackReserve), which `end` takes in until
// the top is below it again (restore_limit): no cell below the top is given up, so a catcher
// above the frames that hold them finds them as they were. Should the error's own making
// fill that room too, the top five cells are dropped to make it.
[[noreturn]] void overflow();
// The limit back at the stack's last cell, once the top is below it (the catchers of errors
// call it after putting the top back).
inline void restore_limit() {
    if (top < bottom + kDataCells) end = bottom + kDataCells;
}
// Puts the top back at `cell` (a catcher's saved top) and the limit with it: every catcher of
// an error that may be a stack overflow puts its top back through here.
inline void back_to(Cell* cell) {
    top = cell;
    restore_limit();
}

// Reserves the next cell and returns it (contents left as they were). A full stack raises
// internal/stack-overflow (overflow).
inline Cell* push_cell() {
    if (top + 1 >= end) [[unlikely]]
        overflow();
    return top++;
}
// Pushes a copy of `value`.
inline Cell* push(const Cell& value) {
    Cell* c = push_cell();
    *c = value;
    return c;
}
// Drops n cells, never below the bottom.
void pop(uint32_t n);
// The last pushed cell (the bottom cell when the stack is empty).
Cell* top_value();
// top = arguments: the current frame is emptied, its result slot included.
inline void reset() {
    top = arguments;
}
// top = arguments + 1: only the result slot stays.
inline void keep() {
    top = arguments + 1;
}
// Copies a value into the result slot (the current frame's first cell), where a native,
// action or routine leaves its result.
inline void set_last(const Cell& value) {
    *arguments = value;
}
// set_last, then keep.
inline void set_last_keep(const Cell& value) {
    set_last(value);
    keep();
}
// A cell's position on the stack, counted from the bottom (frames keep these, not addresses).
inline uint32_t index_of(const Cell* c) {
    return static_cast<uint32_t>(c - bottom);
}

// The caller's frame (arguments base and top), put back however a call that C++ code makes
// into language code (a comparator, a change handler) ends.
class FrameGuard {
public:
    FrameGuard() : arguments_(arguments), top_(top) {}
    ~FrameGuard() {
        arguments = arguments_;
        top = top_;
    }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    Cell* arguments_;
    Cell* top_;
};

} // namespace stack
