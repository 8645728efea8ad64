/*
 * Builds and reads simple case mappings: init fills two 65536-entry direct tables from the sorted
 * pair lists, plus a byte table of upper forms, and fold_above_ffff binary-searches the wide pair
 * lists. init must run before fold_wide, toggle or the byte table are used, since the direct
 * tables start out null.
 */
#include "runtime-core/case.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime-core/heap.h"
#include "runtime-core/memory.h"
#include "runtime-core/runtime.h"

namespace case_ {

namespace detail {
const uint32_t* upper_table = nullptr;
const uint32_t* lower_table = nullptr;
uint32_t byte_upper[256] = {};
} // namespace detail

namespace {

constexpr uint32_t kBmpSize = 0x10000;

// Entries left zero mean the code point maps to itself, which fold_wide relies on.
template <size_t N> const uint32_t* build_table(const Pair (&pairs)[N]) {
    auto* table = static_cast<uint32_t*>(memory::alloc_zeroed(kBmpSize * sizeof(uint32_t)));
    for (const Pair& p : pairs) table[p.from] = p.to;
    return table;
}

template <size_t N> uint32_t look_up(const Pair (&pairs)[N], uint32_t cp) {
    // A code point outside the list's first and last keys skips the search.
    if (cp < pairs[0].from || cp > pairs[N - 1].from) return cp;
    const Pair* p =
        std::lower_bound(std::begin(pairs), std::end(pairs), cp,
                         [](const Pair& pair, uint32_t key) { return pair.from < key; });
    return p->from == cp ? p->to : cp;
}

} // namespace

void init() {
    // The table pointer doubles as the already-built flag.
    if (detail::upper_table) return;
    detail::upper_table = build_table(bmp_lower_to_upper);
    detail::lower_table = build_table(bmp_upper_to_lower);
    // Runs only after both tables exist, because fold_wide reads them.
    for (uint32_t cp = 0; cp < 256; ++cp) detail::byte_upper[cp] = fold_wide(cp, true);
}

uint32_t detail::fold_above_ffff(uint32_t cp, bool upper) {
    return upper ? look_up(wide_lower_to_upper, cp) : look_up(wide_upper_to_lower, cp);
}

uint32_t toggle(uint32_t cp) {
    // A code point with neither mapping comes back unchanged.
    const uint32_t up = fold_wide(cp, true);
    return up != cp ? up : fold_wide(cp, false);
}

} // namespace case_
