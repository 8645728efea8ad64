// The tracer: the functions that do/trace and the debugger install, the events the
// interpreter fires at them (each with its mask), and the tracing of calls made on behalf of a
// callback.
#include "evaluator/tracer.h"

#include <vector>

#include "datatypes/context.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/symbol.h"
#include "datatypes/system-fields.h"
#include "datatypes/words.h"
#include "evaluator/evaluator-services.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter.h"
#include "runtime-core/collector.h"
#include "runtime-core/memory.h"
#include "runtime-core/throw.h"
#include "runtime-core/type-traits.h"

namespace interp {

bool tracing = false;
uint32_t traced_events = 0;
uint32_t tracers_installed = 0;

namespace {

// The installed tracers, innermost last, each with its event mask; `tracer_running` while one
// of them runs (tracing is off then, and no function's `trace` attribute turns it back on).
struct Tracer {
    Cell function;
    uint32_t mask;
    TracerTwin twin;
};
std::vector<Tracer> tracers;
bool tracer_running = false;

uint32_t event_symbols[kEventCount];
using S = words::Symbols;
// The events, in the order of interp::Event.
constexpr uint32_t S::*kEventWords[kEventCount] = {
    &S::init,  &S::end,  &S::prolog, &S::epilog, &S::enter, &S::exit,   &S::open,   &S::return_,
    &S::fetch, &S::push, &S::set,    &S::call,   &S::error, &S::throw_, &S::catch_, &S::expr};

// The event words a tracer function gets are bound to the global context; their places there
// are remembered (a word keeps its place) and checked before use.
int32_t event_word_index[kEventCount];

Cell* push_event_word(uint32_t e) {
    int32_t& at = event_word_index[e];
    const uint32_t global = context::global;
    if (at < 0 || static_cast<uint32_t>(at) >= context::word_count(global) ||
        context::words(global)[at].w2 != event_symbols[e])
        at = context::bind_index(global, event_symbols[e]);
    // The global node is read after the lookup, which may have collected.
    return stack::push(
        Cell{kTypeWord, context::global, event_symbols[e], static_cast<uint32_t>(at)});
}

using memory::cells_of;
using memory::length_of;

void mark_tracers() {
    for (Tracer& t : tracers) collector::mark_block(&t.function, &t.function + 1);
}

} // namespace

uint32_t event_mask(const Cell* function) {
    if (cell::type(function) != kTypeFunction) return kAllEvents;
    const Cell body = any_function::body(function);
    if (cell::type(&body) != kTypeBlock || body.w1 >= length_of(body.w2)) return kAllEvents;
    const Cell events = cells_of(body.w2)[body.w1];
    if (cell::type(&events) != kTypeBlock) return kAllEvents;
    uint32_t mask = 0;
    for (uint32_t k = events.w1; k < length_of(events.w2); ++k) {
        const Cell* w = cells_of(events.w2) + k;
        if (cell::type(w) != kTypeWord) continue;
        for (uint32_t e = 0; e < kEventCount; ++e)
            if (symbol::resolve(w->w2) == symbol::resolve(event_symbols[e])) mask |= 1u << e;
    }
    return mask;
}

bool CallbackTracing::callback_traced(uint32_t kind) {
    const words::Symbols& s = words::symbol;
    const Cell* callbacks = system_object::field({s.state, s.callbacks});
    if (!callbacks || cell::type(callbacks) != kTypeObject) return false;
    const int32_t at = context::find_word(callbacks->w1, s.bits, true);
    if (at < 0) return false;
    const Cell* bits = context::slot(callbacks->w1, at);
    return bits && cell::type(bits) == kTypeInteger && (bits->w2 & kind) != 0;
}

void install_tracer(const Cell* function) {
    if (cell::type(function) != kTypeFunction) expect_arg(function, &none::value);
    const auto find_twin = evaluator_services::current().find_tracer_twin;
    tracers.push_back(
        Tracer{*function, event_mask(function), find_twin ? find_twin(function) : nullptr});
    tracers_installed = static_cast<uint32_t>(tracers.size());
    traced_events = tracers.back().mask;
    tracing = true;
}

void remove_tracer() {
    if (!tracers.empty()) tracers.pop_back();
    tracers_installed = static_cast<uint32_t>(tracers.size());
    traced_events = tracers.empty() ? 0 : tracers.back().mask;
    tracing = !tracers.empty();
}

bool tracer_available() {
    return !tracers.empty() && !tracer_running;
}

uint32_t tracing_switches = 0;

void set_tracing(bool on) {
    tracing = on && tracer_available();
    ++tracing_switches;
}

void fire_event(Event event, const Cell* code, int32_t offset, const Cell* value, const Cell* ref) {
    const auto e = static_cast<uint32_t>(event);
    if (!(traced_events & (1u << e)) || !tracing) return;
    const Tracer& tracer = tracers.back();
    const bool with_ref = event == Event::set || event == Event::prolog || event == Event::epilog ||
                          event == Event::return_ || event == Event::call;
    if (tracer.twin) {
        // No user code runs, so no frame, no protection and no switch of tracing is needed.
        struct Top {
            Cell* const base = stack::top;
            ~Top() { stack::top = base; }
        } top;
        tracer.twin(event, value, with_ref ? ref : nullptr);
        return;
    }
    // Everything the call needs is copied onto the data stack before anything allocates.
    Cell* const base = stack::top;
    Cell* const caller = stack::arguments;
    const auto arguments_index = static_cast<int32_t>(stack::index_of(caller));
    const auto top_index = static_cast<int32_t>(stack::index_of(base));
    const uint8_t ct = code ? cell::type(code) : uint8_t{kTypeNone};
    const bool has_code = ct == kTypeBlock || ct == kTypeParen || ct == kTypePath ||
                          ct == kTypeGetPath || ct == kTypeSetPath || ct == kTypeLitPath;
    Cell* fn = stack::push(tracer.function);
    Cell* held_code = stack::push(has_code ? *code : Cell{kTypeNone, 0, 0, 0});
    Cell* held_value = stack::push(value ? *value : Cell{kTypeNone, 0, 0, 0});
    Cell* held_ref = stack::push(with_ref && ref ? *ref : Cell{kTypeNone, 0, 0, 0});
    struct TracerState {
        bool was_running = tracer_running;
        ~TracerState() {
            tracer_running = was_running;
            tracing = !tracers.empty();
        }
    } state;
    tracing = false;
    tracer_running = true;
    // Whatever ends the call, the caller's frames and data stack come back before it goes on.
    const uint32_t thrown = protected_call(
        [](uint32_t) { return true; },
        [&] {
            stack::mark_func(words::word.interp_callback);
            push_event_word(e);
            stack::push(*held_code);
            stack::push(Cell{kTypeInteger, 0, static_cast<uint32_t>(has_code ? offset : -1), 0});
            stack::push(*held_value);
            stack::push(*held_ref);
            pair::push(arguments_index, top_index);
            fill_frame(fn, 6);
            const Status s = run_body(fn);
            stack::unwind();
            pass_on(s);
        });
    stack::arguments = caller;
    stack::top = base;
    runtime::throw_code(thrown); // nothing when the call ended normally
}

void init_tracer() {
    for (uint32_t e = 0; e < kEventCount; ++e) event_symbols[e] = words::symbol.*kEventWords[e];
    for (int32_t& at : event_word_index) at = -1;
    tracers.clear();
    traced_events = 0;
    tracers_installed = 0;
    tracing = false;
    collector::add_marker(mark_tracers);
}

} // namespace interp
