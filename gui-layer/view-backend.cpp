/*
 * Builds the platform routine rows by matching a build's named entries against kPlatformWords,
 * skipping spec-less words and defaulting unmatched ones to `missing`.
 */
#include "gui-layer/view-backend.h"

#include <cstring>

namespace view_backend {

std::vector<routines::Routine> rows_by_name(std::span<const Entry> entries,
                                            natives::Entry missing) {
    std::vector<routines::Routine> rows;
    for (const PlatformWord& w : kPlatformWords) {
        if (!w.spec) continue;
        natives::Entry entry = missing;
        // When several entries share a word, the last one wins.
        for (const Entry& e : entries)
            if (std::strcmp(e.word, w.word) == 0) entry = e.entry;
        rows.push_back({nullptr, w.spec, entry});
    }
    return rows;
}

} // namespace view_backend
