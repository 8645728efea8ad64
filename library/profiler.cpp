// system/tools/profiling holds a record [name count total] per profiled function and
// system/tools/fun-stk a triple [name start end] per call in progress. A call counts when
// system/tools/options/profile/types holds the type of the function; a call that does not
// still gets a triple [none none none], so that every return takes off its own call's. The
// times are time! values read from a steady clock, so a run over midnight adds up too.
//
// The profiler's body hands each event to profile-event with those three values. While the
// profiler is the installed tracer, its twin does the same straight from the tracer: an
// interpreted call at each event would cost several times the calls being measured.
#include "library/profiler.h"

#include <chrono>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system-fields.h"
#include "datatypes/time.h"
#include "datatypes/typeset.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "runtime-core/type-traits.h"

namespace profiler {

namespace {

using interp::Event;
using interp::Status;

// The paths read of system/tools.
const words::Symbols& sym = words::symbol;

// Calls of function values that no word holds, over every run.
uint32_t anonymous = 0;

double clock_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double seconds_of(const Cell* time) {
    double s;
    std::memcpy(&s, &time->w2, sizeof s);
    return s;
}

// What an event works on: the profiling block, fun-stk and the types, in cells on the data
// stack (where a collection keeps them up to date).
struct Books {
    Cell* profiling;
    Cell* fun_stk;
    const Cell* types;
};

uint32_t length(const Cell* block) {
    const uint32_t tail = memory::length_of(block->w2);
    return tail > block->w1 ? tail - block->w1 : 0;
}

// The n-th value from the block's index. Valid until the next allocation.
Cell* at(const Cell* block, uint32_t n) {
    return memory::cells_of(block->w2) + block->w1 + n;
}

// The record of `name` in the profiling block (its first cell), or null. A name is spelled
// as its record's mostly, so the letter cases are compared only when no spelling matches.
Cell* find_record(const Cell* profiling, const Cell* name) {
    if (cell::type(name) != kTypeWord) return nullptr; // anonymous names never repeat
    const uint32_t n = length(profiling);
    Cell* records = at(profiling, 0);
    for (uint32_t k = 0; k + 2 < n; k += 3)
        if (cell::type(records + k) == kTypeWord && records[k].w2 == name->w2) return records + k;
    const uint32_t want = symbol::resolve(name->w2);
    for (uint32_t k = 0; k + 2 < n; k += 3)
        if (cell::type(records + k) == kTypeWord && symbol::resolve(records[k].w2) == want)
            return records + k;
    return nullptr;
}

// The name a call is counted under: its word, or <anonN> for a function that no word holds
// (the interpreter names such a call with its own word <anon>).
// Pushed. May collect.
Cell* push_name(const Cell* ref) {
    if (cell::type(ref) == kTypeWord && ref->w2 != words::word.anon->w2) return stack::push(*ref);
    const std::string text = "anon" + std::to_string(++anonymous);
    return string::text_at(stack::push_cell(), kTypeTag, text.data(),
                           static_cast<uint32_t>(text.size()));
}

void on_call(const Books& b, const Cell* value, const Cell* ref) {
    if (cell::type(b.types) != kTypeTypeset || !typeset::contains(b.types, cell::type(value))) {
        for (int k = 0; k < 3; ++k) block::append_copy(b.fun_stk, &none::value);
        return;
    }
    Cell* name = push_name(ref);
    if (Cell* record = find_record(b.profiling, name)) {
        ++record[1].w2;
    } else {
        block::append_copy(b.profiling, name);
        block::append_copy(b.profiling, stack::push(Cell{kTypeInteger, 0, 1, 0}));
        time_::add_to_block(b.profiling, 0.0);
    }
    block::append_copy(b.fun_stk, name);
    time_::add_to_block(b.fun_stk, clock_now());
    block::append_copy(b.fun_stk, &none::value);
}

// Sets the start (prolog) or the end (epilog) of the last call's triple.
void on_body(const Books& b, uint32_t place) {
    if (length(b.fun_stk) < 3) return;
    const uint32_t last = length(b.fun_stk) - 3;
    if (cell::type(at(b.fun_stk, last)) == kTypeNone) return;
    time_::make_at(at(b.fun_stk, last + place), clock_now());
}

void on_return(const Books& b) {
    if (length(b.fun_stk) < 3) return;
    const uint32_t last = length(b.fun_stk) - 3;
    const Cell* name = at(b.fun_stk, last);
    if (cell::type(name) != kTypeNone) {
        const Cell* start = at(b.fun_stk, last + 1);
        const Cell* end = at(b.fun_stk, last + 2);
        if (Cell* record = find_record(b.profiling, name);
            record && cell::type(start) == kTypeTime) {
            const double until = cell::type(end) == kTypeTime ? seconds_of(end) : clock_now();
            time_::make_at(record + 2, seconds_of(record + 2) + until - seconds_of(start));
        }
    }
    block::set_tail(b.fun_stk, b.fun_stk->w1 + last);
}

// One event, with the value and the ref on the data stack. May collect.
void handle(Event event, const Cell* value, const Cell* ref, const Books& b) {
    if (cell::type(b.profiling) != kTypeBlock || cell::type(b.fun_stk) != kTypeBlock) return;
    Cell* const base = stack::top;
    switch (event) {
    case Event::call:
        on_call(b, value, ref);
        break;
    case Event::prolog:
        on_body(b, 1);
        break;
    case Event::epilog:
        on_body(b, 2);
        break;
    case Event::return_:
        on_return(b);
        break;
    case Event::init:
        block::cut_at_index(b.profiling);
        block::cut_at_index(b.fun_stk);
        break;
    default:
        break;
    }
    stack::top = base;
}

// The events profile-event takes, with the tracer's words that name them (datatypes/words.h).
struct Handled {
    Event event;
    const Cell* const words::Words::*word;
};
constexpr Handled kHandled[] = {
    {Event::init, &words::Words::init},       {Event::call, &words::Words::call},
    {Event::return_, &words::Words::return_}, {Event::prolog, &words::Words::prolog},
    {Event::epilog, &words::Words::epilog},
};

// profile-event event value ref profiling fun-stk types: one event of the profiler's trace
// handler, with system/tools/profiling, fun-stk and options/profile/types.
Status profile_event(const int32_t*) {
    const Cell* event = stack::arguments;
    if (cell::type(event) == kTypeWord) {
        for (const Handled& h : kHandled) {
            if (symbol::resolve(event->w2) != symbol::resolve((words::word.*h.word)->w2)) continue;
            handle(h.event, stack::arguments + 1, stack::arguments + 2,
                   Books{stack::arguments + 3, stack::arguments + 4, stack::arguments + 5});
            break;
        }
    }
    *stack::arguments = Cell{kTypeUnset, 0, 0, 0};
    return Status::normal;
}

// The cells the twin works on: system/tools/profiling, fun-stk and options/profile/types as
// they are when the profiler is installed (the profiler's body reads them at each event:
// profiled code that puts other values there is not followed). The collector keeps them up to
// date.
Cell books[3];

void mark_books() {
    collector::mark_block(std::begin(books), std::end(books));
}

void read_books() {
    const Cell* profiling = system_object::field({sym.tools, sym.profiling});
    const Cell* fun_stk = system_object::field({sym.tools, sym.fun_stk});
    const Cell* types = system_object::field({sym.tools, sym.options, sym.profile, sym.types});
    books[0] = profiling ? *profiling : none::value;
    books[1] = fun_stk ? *fun_stk : none::value;
    books[2] = types ? *types : none::value;
}

// The profiler's twin: profile-event with the values that the profiler's body gives it. The
// value and the ref are read before anything allocates.
void twin(Event event, const Cell* value, const Cell* ref) {
    handle(event, value ? value : &none::value, ref ? ref : &none::value,
           Books{&books[0], &books[1], &books[2]});
}

} // namespace

// The twin of system/tools/profiler: any cell of that function value (they share its body).
interp::TracerTwin find_twin(const Cell* function) {
    const Cell* profiler = system_object::field({sym.tools, sym.profiler});
    if (!profiler || cell::type(profiler) != kTypeFunction || cell::type(function) != kTypeFunction)
        return nullptr;
    const Cell& mine = any_function::body(profiler);
    const Cell& theirs = any_function::body(function);
    if (mine.w2 != theirs.w2 || mine.w1 != theirs.w1) return nullptr;
    read_books();
    return twin;
}

namespace {

const routines::Routine kTable[] = {
    {"profile-event",
     // Every argument is any-type!, which a routine call takes without a type lookup: the
     // entry checks what it reads.
     "[\"Internal Use Only\" event [any-type!] value [any-type!] ref [any-type!] profiling "
     "[any-type!] fun-stk [any-type!] types [any-type!]]",
     profile_event},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

void init() {
    for (Cell& c : books) c = none::value;
    collector::add_marker(mark_books);
}

} // namespace profiler
