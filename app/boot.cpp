#include "app/boot.h"

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/string.h"
#include "datatypes/system-fields.h"
#include "datatypes/words.h"
#include "evaluator/evaluator.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter.h"
#include "gui-layer/view-platform.h"
#include "library/converters.h"
#include "library/environment.h"
#include "library/profiler.h"
#include "loading/zanbin.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "runtime-core/root.h"
#include "runtime-core/runtime.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

#include <climits>
#include <iterator>
#include <unordered_set>

namespace boot {

namespace {

// Literal cell 0 is the root block's cell at this index; the count is fixed by the image.
uint32_t literal_base = 0;
uint32_t literals = 0;

// event! registers here, with the boot flag set for the call.
void register_event_type() {
    view_platform::register_event_type();
}

// The GUI backend's start-up: its tables, and the platform routines bound into
// `system/view/platform` (nothing that raises on a build without a backend).
void start_backend() {
    view_platform::start();
}

// The start-up steps that belong between two segments of the sources, in segment order.
struct Step {
    Segment segment;
    void (*run)();
};
constexpr Step kSteps[] = {
    {kCompiled, converters::give_entries},
    {kEventType, register_event_type},
    {kBackend, start_backend},
};

// Whether block node `node` is `block` or lies somewhere inside it (`seen`: the blocks already
// searched).
bool holds(uint32_t block, uint32_t node, std::unordered_set<uint32_t>& seen) {
    if (block == node) return true;
    if (block == 0 || !seen.insert(block).second) return false;
    memory::Buffer* b = memory::buffer(block);
    for (uint32_t k = 0; k < b->length(); ++k) {
        const Cell* c = b->cells() + k;
        if (traits::is_any_block(cell::type(c)) && holds(c->w2, node, seen)) return true;
    }
    return false;
}

// Whether a function made now from the boot image's code may keep `body` uncopied: not when
// the block lies in the body of a function that is running (that function may make another
// function from it later, which must get its own copy, as after start-up).
bool outside_running_bodies(const Cell* body) {
    std::unordered_set<uint32_t> seen;
    for (const stack::Frame* f = stack::frame_top; f > stack::frame_bottom;) {
        --f;
        if (f->kind() != stack::kFunction || !f->locals) continue;
        const Cell* owner = context::owner_of(f->locals);
        if (!traits::is_any_function(cell::type(owner)) || !owner->w3) continue;
        const Cell& running = any_function::body(owner);
        if (cell::type(&running) == kTypeBlock && holds(running.w2, body->w2, seen)) return false;
    }
    return true;
}

} // namespace

void load(const uint8_t* image, uint32_t size) {
    environment::init();
    profiler::init();
    routines::init();
    literal_base = zanbin::boot_load(image, size, &root::block);
    literals = memory::buffer(series::node(&root::block))->length() - literal_base;
}

uint32_t literal_count() {
    return literals;
}

const Cell* literal(uint32_t n) {
    return memory::buffer(series::node(&root::block))->cells() + literal_base + n;
}

void run_segments() {
    // From here on a collection may run at any allocation: the literal cells and what they
    // hold are reached through the root block, the words through the global context.
    collector::state.enabled = 1;
    root::boot_flag = 0;
    // The image holds pairs of cells: a segment number, then the code of one source. An image
    // of any other shape is a build fault.
    ZAN_ASSERT(literals % 2 == 0);
    // The steps of the segments up to `segment` that have not run yet.
    const Step* next_step = std::begin(kSteps);
    auto steps_up_to = [&](int32_t segment) {
        for (; next_step != std::end(kSteps) && next_step->segment <= segment; ++next_step)
            next_step->run();
    };
    // The functions made by the sources keep their body blocks uncopied where they may.
    function::BodyKeeping keeping(outside_running_bodies);
    for (uint32_t k = 0; k < literals; k += 2) {
        const Cell* number = literal(k);
        const Cell* code = literal(k + 1);
        ZAN_ASSERT(cell::type(number) == kTypeInteger && cell::type(code) == kTypeBlock);
        steps_up_to(static_cast<int32_t>(number->w2));
        Cell* running = stack::push(*code);
        interp::status_to_error(interp::eval_block(running));
        stack::top = running;
    }
    steps_up_to(INT32_MAX);
}

void run() {
    load(kImage, kImageSize);
    run_segments();
    memory::begin_deferred_torture();
}

std::u16string error_box_title() {
    static const char16_t kNoName[] = u"Zan NoName App";
    const words::Symbols& s = words::symbol;
    const Cell* title = system_object::field({s.script, s.header, s.title});
    if (!title || cell::type(title) != kTypeString) return kNoName;
    return unicode::utf8_to_utf16(string::utf8_from_index(title));
}

} // namespace boot
