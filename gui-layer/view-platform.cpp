#include "gui-layer/view-platform.h"

#include "datatypes/block.h"
#include "datatypes/event.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "gui-layer/view-backend.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/root.h"

namespace view_platform {

namespace {

using interp::Status;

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
    const uint32_t flag = symbol::resolve(stack::arguments[1].w2);
    bool found = false;
    if (is_word_type(cell::type(facet))) {
        found = symbol::resolve(facet->w2) == flag;
    } else if (cell::type(facet) == kTypeBlock) {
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

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

void register_event_type() {
    root::BootScope boot;
    event::init_symbols();
}

void start() {
    root::BootScope boot;
    view_backend::start();
}

} // namespace view_platform
