// What the routines of event values and of `system/view/platform` ask of the backend, with
// one implementation per build: view-backend-win32.cpp hands them to the glue over the
// Windows backend (view-glue.h), view-backend-posix.cpp serves a build without a backend.
// Both take the platform routines' words and specs from the one table below.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "evaluator/evaluator.h"
#include "runtime-core/cell.h"

namespace view_backend {

// The words of `system/view/platform` in the object's order, with the spec of each routine
// the backend's glue sets there (null for the words that the GUI layer's sources, or start-up,
// give values of their own).
struct PlatformWord {
    const char* word;
    const char* spec;
};
// clang-format off
inline constexpr PlatformWord kPlatformWords[] = {
    {"mouse-event?",        nullptr},
    {"make-null-handle",    "[return: [handle!]]"},
    {"fetch-all-screens",   "[return: [block!]]"},
    {"get-current-screen",  "[return: [handle!]]"},
    {"all-windows-closed?", nullptr},
    {"refresh-screens",     nullptr},
    {"get-screen-size",     "[id [integer!] return: [pair!]]"},
    {"size-text",           "[face [object!] value [any-type!]]"},
    {"on-change-facet",     "[owner [object!] word [any-word!] value [any-type!] action [word!] "
                            "new [any-type!] index [integer!] part [integer!]]"},
    {"update-text",         "[face [object!]]"},
    {"update-font",         "[font [object!] flags [integer!]]"},
    {"update-para",         "[face [object!] flags [integer!]]"},
    {"destroy-view",        "[face [object!] empty? [logic!]]"},
    {"detach-image",        "[img [image!]]"},
    {"update-view",         "[face [any-type!]]"},
    {"refresh-window",      "[h [handle!]]"},
    {"redraw",              "[face [object!]]"},
    {"show-window",         "[id [handle!]]"},
    {"make-view",           "[face [object!] parent [handle!] return: [handle! none!]]"},
    {"draw-image",          "[image [image!] cmds [block!]]"},
    {"draw-face",           "[face [object!] cmds [block!]]"},
    {"do-event-loop",       "[no-wait? [logic!] return: [logic!]]"},
    {"exit-event-loop",     "[]"},
    {"request-font",        "[font [object!] selected [any-type!] mono? [logic!]]"},
    {"request-file",        "[title [any-type!] name [any-type!] filter [any-type!] save? [logic!] "
                            "multi? [logic!]]"},
    {"request-dir",         "[title [any-type!] dir [any-type!] filter [any-type!] keep? [logic!] "
                            "multi? [logic!]]"},
    {"text-box-metrics",    "[box [object!] arg0 [any-type!] type [integer!]]"},
    {"update-scroller",     "[scroller [object!] flags [integer!]]"},
    {"set-dark-mode",       "[face [object!] dark? [logic!]]"},
    {"support-dark-mode?",  "[return: [logic!]]"},
    {"toggle-GPU",          "[]"},
    {"init",                nullptr},
    {"version",             nullptr},
    {"build",               nullptr},
    {"product",             nullptr},
};
// clang-format on

// An entry of a platform routine, by the word whose field holds it.
struct Entry {
    const char* word;
    natives::Entry entry;
};

// Whether each entry is of a word the table gives a routine, and, with `every`, whether each
// such word has exactly one entry: a build's entries are checked when it compiles.
constexpr bool entries_fit(std::span<const Entry> entries, bool every) {
    size_t routines = 0;
    for (const PlatformWord& w : kPlatformWords) {
        if (!w.spec) continue;
        ++routines;
        size_t found = 0;
        for (const Entry& e : entries) found += std::string_view(e.word) == w.word;
        if (found > 1 || (every && found == 0)) return false;
    }
    for (const Entry& e : entries) {
        bool known = false;
        for (const PlatformWord& w : kPlatformWords)
            known = known || (w.spec && std::string_view(e.word) == w.word);
        if (!known) return false;
    }
    return !every || entries.size() == routines;
}

// The rows of the table's routines, in its order, each with the entry of its word in
// `entries` (found by name), else `missing`. A row has no global name: the object's field
// holds it.
std::vector<routines::Routine> rows_by_name(std::span<const Entry> entries, natives::Entry missing);

// The platform routines' rows of this build, in the order of kPlatformWords' routines.
std::span<const routines::Routine> platform_table();

// Brings the backend up (event pump, native event reader, hooks). Harmless without a backend.
void start();

// Replays a made event into the message stream of its face's window: posted with `queued`,
// else run through the input translation at once. False when the event has no shown face or
// a type that cannot be replayed.
bool send_event(const Cell* event, bool queued);

} // namespace view_backend
