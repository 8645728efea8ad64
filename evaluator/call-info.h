// What a call reads of a function value, kept between collections: the call section of its
// signature, its shape, its entry or body. The call step (interpreter.cpp) and the pure
// evaluation read it through call_info. Never collects.
// Its helpers are static, as word-values.h says why.
#pragma once
#include <cstdint>

#include "datatypes/function.h"
#include "datatypes/signature.h"
#include "evaluator/natives.h"
#include "evaluator/word-values.h"

namespace interp {

// The call section of a function's signature (signature.h), its types resolved at the first
// call.
static inline uint32_t arg_list(const Cell* fn) {
    const Cell* held = &any_function::signature(fn);
    if (held->header == signature::kReadyHeader) [[likely]]
        return held->w2;
    return signature::ready(fn);
}

// What a call reads of a function value, kept between collections (word-values.h): the call
// section of its signature and its shape, and for a function! its locals context cell and
// its body. A function value's context, more block and signature never change once it is
// made, and neither buffer grows. Keyed by the more block's node and the context (a
// native's slot).
struct CallInfo {
    int32_t epoch = -1;
    uint32_t more = 0;
    uint32_t context = 0;
    const Cell* signature = nullptr;
    Cell* context_cell = nullptr;
    Cell body{};
    // The shape, for a call that names no refinement: the arguments before the first
    // refinement; the cells after them (each refinement's cells, and a function's locals),
    // of which those in `false_cells` are a function's refinement cells (false) and the
    // others none; the number of refinements. `simple`: every argument is evaluated and
    // those cells are at most 64.
    uint32_t required = 0;
    uint32_t rest = 0;
    uint32_t refinements = 0;
    uint64_t false_cells = 0;
    bool simple = false;
    // Whether the body may be run without a frame (eval_block_quick): a short block of
    // words, set-words and numbers only.
    bool quick_body = false;
    // The entry of a native, action or routine (null for a function!).
    natives::Entry entry = nullptr;
    // A function!'s own code, which runs in place of its body where it takes the arguments.
    compiled::Entry compiled = nullptr;
    // The pure evaluation refused the function's body (pure-eval.h): it is not tried again
    // while the entry holds (a collection, which renumbers the nodes a refusal names, ends it).
    mutable bool impure = false;
};

constexpr uint32_t kCallInfos = 64;
extern CallInfo call_infos[kCallInfos];

// Never collects (readying a signature allocates nothing).
const CallInfo& refill_call_info(const Cell* fn, CallInfo& e);

static inline bool holds(const CallInfo& e, const Cell* fn) {
    return e.epoch == collections() && e.more == fn->w3 && e.context == fn->w1;
}

// Valid until the next allocation or call (another function may take its entry).
static inline const CallInfo& call_info(const Cell* fn) {
    CallInfo& e = call_infos[(fn->w3 ^ (fn->w3 >> 7)) % kCallInfos];
    if (holds(e, fn)) [[likely]]
        return e;
    return refill_call_info(fn, e);
}

// The entry that `info` points to, or the function's entry found again when the entry no
// longer holds (a collection ran, or another function took it) or `info` is null.
static inline const CallInfo* call_info_again(const CallInfo* info, const Cell* fn) {
    return info && holds(*info, fn) ? info : &call_info(fn);
}

} // namespace interp
