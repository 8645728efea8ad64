/*
 * Gives the GUI layer its routines and puts them where the language can reach them. It has three
 * routines of its own: `event?`, `find-flag?` and `send-event-os`, which hands a made event to
 * view_backend::send_event. table joins their rows with the backend's platform rows. start makes
 * sure `system/view` and `system/view/platform` are objects, then binds the platform routines into
 * the platform object's fields, then starts the backend. Each step pushes the values it must keep
 * across collections onto the data stack and resets `stack::top` afterwards.
 */
#include "gui-layer/view-platform.h"

#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/event.h"
#include "datatypes/function.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/system-fields.h"
#include "datatypes/word.h"
#include "gui-layer/face-values.h"
#include "gui-layer/view-backend.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "runtime-core/root.h"

namespace view_platform {

namespace {

using interp::Status;

// Every routine here answers through the stack's last cell; a logic! holds 1 in w1 for true, 0 for
// false.
void answer(bool yes) {
    stack::set_last(Cell{kTypeLogic, yes ? 1u : 0u, 0, 0});
}

bool is_word_type(uint8_t t) {
    return t == kTypeWord || t == kTypeLitWord || t == kTypeGetWord || t == kTypeSetWord;
}

Status event_q(const int32_t*) {
    answer(cell::type(stack::arguments) == kTypeEvent);
    return Status::normal;
}

// A flags facet holds a flag when it is that word, or a block holding it as a word or
// lit-word.
Status find_flag_q(const int32_t*) {
    const Cell* facet = stack::arguments;
    // Both the facet's words and the flag are compared after symbol::resolve, never by their raw
    // symbol ids.
    const uint32_t flag = symbol::resolve(stack::arguments[1].w2);
    bool found = false;
    if (is_word_type(cell::type(facet))) {
        found = symbol::resolve(facet->w2) == flag;
    } else if (cell::type(facet) == kTypeBlock) {
        // The scan runs from the block's index to its tail, skips any value that is not a word! or
        // lit-word!, and stops at the first match: for facet [a 'b 5] and flag b it is found at k
        // = 1.
        const int32_t n = block::length_from_index(facet);
        const uint32_t head = series::clamped_index(facet);
        for (int32_t k = 0; k < n && !found; ++k) {
            const Cell* v = block::cell_at(facet, head + static_cast<uint32_t>(k));
            const uint8_t t = cell::type(v);
            found = (t == kTypeWord || t == kTypeLitWord) && symbol::resolve(v->w2) == flag;
        }
    }
    answer(found);
    return Status::normal;
}

Status send_event_os(const int32_t*) {
    // The event is copied off the stack before the call; the queued? logic is read from the second
    // argument's w1.
    const Cell event = stack::arguments[0];
    answer(view_backend::send_event(&event, stack::arguments[1].w1 != 0));
    return Status::normal;
}

const routines::Routine kTable[] = {
    {"event?", "[\"Returns true if the value is this type\" value [any-type!] return: [logic!]]",
     event_q},
    {"find-flag?",
     "[\"Checks a flag in a face object\" facet [any-type!] flag [word!] return: [logic!]]",
     find_flag_q},
    {"send-event-os",
     "[\"Replays a made event into its face's window\" event [event!] queued? [logic!] "
     "return: [logic!]]",
     send_event_os},
};

using face_values::field;

// Sets an object's field (added when missing), without notification. May collect.
void set_field(const Cell* object, const char* name, const Cell* value) {
    const Cell word{kTypeWord, 0, symbol::make(name), word::kUnresolved};
    context::set_word_value(object->w1, &word, value);
}

// An object pushed with the given fields, all none. May collect.
template <class Fields, class Name> Cell* push_object(const Fields& fields, Name name) {
    Cell* o = object::make_empty_at(stack::push_cell(), static_cast<uint32_t>(std::size(fields)));
    for (const auto& f : fields) set_field(o, name(f), &none::value);
    *context::owner_of(o->w1) = *o;
    return o;
}

} // namespace

std::span<const routines::Routine> table() {
    // Built once, on the first call, in static storage so the returned span stays valid: this
    // file's three rows first, then the backend's platform rows.
    static const std::vector<routines::Routine> rows = [] {
        std::vector<routines::Routine> all(std::begin(kTable), std::end(kTable));
        const auto platform = view_backend::platform_table();
        all.insert(all.end(), platform.begin(), platform.end());
        return all;
    }();
    return rows;
}

void register_event_type() {
    root::BootScope boot;
    event::init_symbols();
}

void start() {
    root::BootScope boot;
    // Everything pushed from here on is dropped by resetting the top to base at the end.
    Cell* base = stack::top;
    const uint32_t view_word = symbol::make("view"), platform_word = symbol::make("platform");
    // system/view/platform: the GUI layer's object when it has made one, else a view object
    // and a platform object of its own, so that the routines are reachable.
    const Cell* system = system_object::field({});
    // Without a system object nothing is made or bound, and the backend is not started.
    if (!system || cell::type(system) != kTypeObject) return;
    Cell* view = field(system, view_word);
    if (!view || cell::type(view) != kTypeObject) {
        static constexpr const char* kViewWords[] = {"platform", "awake", "GPU?"};
        // A made view object has all three fields none; only GPU? is then set true.
        Cell* made = push_object(kViewWords, [](const char* w) { return w; });
        const Cell yes{kTypeLogic, 1, 0, 0};
        set_field(made, "GPU?", &yes);
        // The system object is pushed so it stays held while set_field may collect; view is then
        // read back by path, so it points at the field now in system rather than at the stack
        // copy.
        set_field(stack::push(*system_object::field({})), "view", made);
        view = system_object::field({view_word});
    }
    // View is held on the stack because push_object and set_field below may collect.
    Cell* held_view = stack::push(*view);
    if (const Cell* platform = field(held_view, platform_word);
        !platform || cell::type(platform) != kTypeObject) {
        Cell* made = push_object(view_backend::kPlatformWords,
                                 [](const view_backend::PlatformWord& w) { return w.word; });
        const Cell no{kTypeLogic, 0, 0, 0};
        set_field(made, "mouse-event?", &no);
        set_field(held_view, "platform", made);
    }
    stack::top = base;
    // Binding needs the platform object made above; the backend starts only after its routines are
    // bound.
    bind_platform_routines(view_backend::platform_table());
    view_backend::start();
}

void bind_platform_routines(std::span<const routines::Routine> rows) {
    root::BootScope boot;
    const Cell* platform = system_object::field({symbol::make("view"), symbol::make("platform")});
    if (!platform || cell::type(platform) != kTypeObject) return;
    Cell* held = stack::push(*platform);
    // The rows come in the table's order of its routine words.
    size_t i = 0;
    for (const view_backend::PlatformWord& w : view_backend::kPlatformWords) {
        // Words without a spec take no row, so i moves only for words with a spec; once the rows
        // run out, the remaining fields are left as they are.
        if (!w.spec || i == rows.size()) continue;
        Cell* r = routines::push_value(rows[i++]);
        set_field(held, w.word, r);
        // This drops the routine value and anything above it, leaving held as the only cell this
        // function keeps pushed until the end.
        stack::top = r;
    }
    stack::top = held;
}

interp::Status detach_image(const int32_t*) {
    // The image leaves its owner's tracking; the routine answers none.
    ownership::unset(stack::arguments);
    stack::set_last(none::value);
    return interp::Status::normal;
}

} // namespace view_platform
