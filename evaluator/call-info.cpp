/*
 * Fills an entry of the call-info cache from a function value: its keys and collection epoch, its
 * signature cells, its entry (or, for a function!, its context, body and compiled code), and the
 * counts of its frame shape. The counts come from scanning the signature's typeset and refinement
 * cells. quick_shape decides whether a function!'s body may run through eval_block_quick.
 */
#include "evaluator/call-info.h"

#include "evaluator/actions.h"

namespace interp {

// call_info picks the entry from a hash of the more block's node.
CallInfo call_infos[kCallInfos];

namespace {

// Whether a block's cells from its index are at most 32 words, set-words and numbers: the
// function bodies that a call hands to eval_block_quick (a test of types only).
bool quick_shape(const Cell& body) {
    if (cell::type(&body) != kTypeBlock) return false;
    const Span span = span_of(&body);
    // w1 is the block's index. A block whose index is at or past its length has no cells to scan
    // and passes. With index 2 and length 40, 38 cells remain, which is more than 32, so the
    // answer is false.
    if (body.w1 < span.length && span.length - body.w1 > 32) return false;
    for (uint32_t k = body.w1; k < span.length; ++k) {
        switch (cell::type(span.cells + k)) {
        case kTypeWord:
        case kTypeSetWord:
        case kTypeInteger:
        case kTypeFloat:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// Keeping this slow path out of line leaves call_info's inlined hit test small.
[[gnu::noinline]] const CallInfo& refill_call_info(const Cell* fn, CallInfo& e) {
    const bool is_function = cell::type(fn) == kTypeFunction;
    // Stamping the collection count makes holds() fail after the next collection, which forces a
    // refill.
    e.epoch = collections();
    e.more = fn->w3;
    e.context = fn->w1;
    e.impure = false;
    const Cell* cells = cells_of(arg_list(fn));
    e.signature = cells;
    if (is_function) {
        e.context_cell = cells_of(fn->w1);
        e.body = any_function::body(fn);
        e.quick_body = quick_shape(e.body);
        e.entry = nullptr;
        e.compiled = compiled::entry_of(fn);
    } else {
        e.quick_body = false;
        e.compiled = nullptr;
        const uint8_t t = cell::type(fn);
        // Actions and natives keep their slot in w1, while a routine is found through its table
        // index.
        e.entry = t == kTypeAction    ? actions::entry(fn->w1)
                  : t == kTypeRoutine ? routines::entry(routine::table_index(fn))
                                      : natives::entry(fn->w1);
        e.context_cell = nullptr;
        e.body = Cell{kTypeNone, 0, 0, 0};
    }
    uint32_t j = 0;
    bool evaluated = true;
    // Argument cells come in pairs, so j steps by 2 and required is j / 2. Any lit or get argument
    // clears `evaluated`.
    for (; cell::type(cells + j) == kTypeTypeset; j += 2)
        if (cells[j].header & (signature::kLitArg | signature::kGetArg)) evaluated = false;
    e.required = j / 2;
    e.rest = 0;
    e.refinements = 0;
    e.false_cells = 0;
    // A refinement's partner cell holds its argument count in w2, so the scan skips 2 + 2n cells.
    // For a function!, /only with no argument sets bit 0 and makes rest 1. A following /part with
    // one argument sets bit 1 and makes rest 3. Only the first 64 cells can get a bit.
    for (; cell::type(cells + j) == kTypeRefinement; j += 2 + 2 * cells[j + 1].w2) {
        if (is_function) {
            if (e.rest < 64) e.false_cells |= uint64_t{1} << e.rest;
            ++e.rest;
        }
        e.rest += cells[j + 1].w2;
        ++e.refinements;
    }
    // For a function!, the cell after the refinements gives its number of locals in w2, and those
    // cells add to rest.
    if (is_function) e.rest += cells[j].w2;
    // A limit of 64 on rest keeps every refinement cell representable in false_cells.
    e.simple = evaluated && e.rest <= 64;
    return e;
}

} // namespace interp
