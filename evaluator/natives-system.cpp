// System natives: print and prin, the memory statistics and the collector, words' values,
// the clock and waiting, the environment, file sizes and the browser; also the hooks that turn
// the memory manager's and the sort's failures into language errors.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/file.h"
#include "datatypes/float.h"
#include "datatypes/form-mold.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter.h"
#include "evaluator/memory-stats.h"
#include "evaluator/natives.h"
#include "loading/lexer.h"
#include "os/call.h"
#include "runtime-core/collector.h"
#include "runtime-core/dyn-print.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/platform.h"
#include "runtime-core/sort.h"
#include "runtime-core/stdio.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace natives {

namespace {

using interp::Status;

// The UTF-16 text of a string! from its index, at most `limit` characters (-1: all).
std::u16string utf16(const Cell* text, int32_t limit = -1) {
    // The units are read from the string's index up to the buffer's tail, in the buffer's own unit
    // width.
    memory::Buffer* b = memory::buffer(series::node(text));
    const uint32_t unit = b->unit();
    std::u16string units;
    for (const uint8_t* p = b->at_head() + series::index(text) * unit;
         p < b->at_tail() && limit != 0; p += unit, --limit) {
        const uint32_t cp = string::get_char(p, unit);
        if (cp < 0x10000) {
            units.push_back(static_cast<char16_t>(cp));
        } else {
            // A code point above the BMP becomes a surrogate pair: U+1F600 gives 0xF600 after the
            // subtraction, so 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

void write_string(const Cell* text, bool newline, int32_t limit = -1) {
    const std::u16string units = utf16(text, limit);
    stdio::write(units.data(), units.size(), newline);
}

using stack::arg;

// --- Output -------------------------------------------------------------------------------

// Forms the value (a block reduced first) and hands the text to the value-level print hooks.
Status output(bool newline) {
    Cell* a = stack::arguments;
    // A block is reduced first; its reduced block is left at top[-1], copied into the argument
    // slot and the stack cut back to it, so form sees one value.
    if (cell::type(a) == kTypeBlock) {
        Status s = reduce_block(a);
        // A status other than normal, such as a throw out of the reduction, is passed on before
        // anything is printed.
        if (s != Status::normal) return s;
        *a = stack::top[-1];
        stack::top = a + 1;
    }
    // The formed text goes through the value-level print hooks with 1 for print and 0 for prin.
    dyn_print::call(form::to_new_string(nullptr, form_mold::kNoLimit), newline ? 1 : 0);
    a->header = kTypeUnset;
    return Status::normal;
}

Status print(const int32_t*) {
    return output(true);
}
Status prin(const int32_t*) {
    return output(false);
}

// --- Memory -------------------------------------------------------------------------------

// A byte count as an integer!, or a float! above the integer range.
void size_result(Cell* result, double bytes) {
    // Byte counts up to 2147483647 fit an integer!; 3,000,000,000 bytes answer a float!.
    if (bytes <= 2147483647.0)
        integer::make_at(result, static_cast<int32_t>(bytes))->header = kTypeInteger;
    else
        float_::make_at(result, bytes);
}

Status stats(const int32_t* refs) {
    struct {
        bool show, info;
    } options{ref_on(refs, 0), ref_on(refs, 1)};
    Cell* a = arg(0);
    // /show is tested before /info, so it wins when both are given.
    if (options.show) {
        // The library's report prints the figures: show-memory-stats with the block that
        // /info gives.
        Cell* report = stack::push_cell();
        block::make_at(report, 8);
        memory::frame_stats(report, 2);
        const char call[] = "show-memory-stats";
        // The size leaves out the array's closing NUL, so the lexer loads just the words.
        Cell* code = lexer::load_push(reinterpret_cast<const uint8_t*>(call), sizeof call - 1);
        // The report block is appended as the call's argument, so the loaded code runs
        // show-memory-stats on it.
        block::append_copy(code, report);
        Status s = interp::eval_block(code);
        if (s != Status::normal) return s;
        a->header = kTypeUnset;
        return Status::normal;
    }
    if (options.info) {
        Cell* report = stack::push_cell();
        block::make_at(report, 8);
        memory::frame_stats(report, 2);
        *a = *report;
        return Status::normal;
    }
    // With neither refinement, the figure of frame_stats at level 1 is answered as a byte count.
    size_result(a, memory::frame_stats(nullptr, 1));
    return Status::normal;
}

Status recycle(const int32_t* refs) {
    struct {
        bool on, off;
    } options{ref_on(refs, 0), ref_on(refs, 1)};
    if (options.on || options.off) {
        // /on wins when both refinements are given; either one only switches the collector and
        // does not collect.
        collector::state.enabled = options.on ? 1 : 0;
        arg(0)->header = kTypeUnset;
        return Status::normal;
    }
    collector::collect();
    // After a collection the answer is the same memory figure that stats gives without
    // refinements.
    size_result(arg(0), memory::frame_stats(nullptr, 1));
    return Status::normal;
}

// --- Words --------------------------------------------------------------------------------

Status unset(const int32_t*) {
    Cell* a = arg(0);
    if (cell::type(a) == kTypeWord) {
        // A word has its value set to unset through the context it is bound to.
        interp::value_of(a)->header = kTypeUnset;
    } else {
        const uint32_t node = a->w2;
        // A block is walked from its index to the end; cells that are not bindable words are
        // skipped, and the buffer is looked up again on each pass.
        for (uint32_t i = a->w1; i < memory::buffer(node)->length(); ++i) {
            Cell* w = memory::buffer(node)->cells() + i;
            if (traits::is_bindable_word(cell::type(w))) interp::value_of(w)->header = kTypeUnset;
        }
    }
    a->header = kTypeUnset;
    return Status::normal;
}

Status context_q(const int32_t*) {
    Cell* a = arg(0);
    // w1 is the word's context; 0 or an owner that is unset both answer none.
    const Cell* owner = a->w1 ? context::owner_of(a->w1) : nullptr;
    if (owner && cell::type(owner) != kTypeUnset)
        *a = *owner;
    else
        none::make_at(a);
    return Status::normal;
}

// --- Time ---------------------------------------------------------------------------------

Status now(const int32_t* refs) {
    struct {
        bool year, month, day, time, zone, date, weekday, yearday, precise, utc;
    } o{ref_on(refs, 0), ref_on(refs, 1), ref_on(refs, 2), ref_on(refs, 3), ref_on(refs, 4),
        ref_on(refs, 5), ref_on(refs, 6), ref_on(refs, 7), ref_on(refs, 8), ref_on(refs, 9)};
    // /utc is not counted because it only chooses the clock; any two others fire bad-refines
    // except /time with /precise.
    const int picks =
        o.year + o.month + o.day + o.time + o.zone + o.date + o.weekday + o.yearday + o.precise;
    if (picks > 1 && !(picks == 2 && o.time && o.precise)) error::fire(error::script::bad_refines);
    // The date and the time come from two readings of the clock: read again when midnight
    // passed between them.
    uint32_t local;
    double utc_time;
    // The local date is read before and after the time; if the two differ the pair is read again,
    // so date and time belong to one day.
    do {
        local = static_cast<uint32_t>(platform::now_local(o.utc));
        utc_time = platform::now_utc(o.precise);
    } while (static_cast<uint32_t>(platform::now_local(o.utc)) != local);
    const uint32_t zone = date::zone_of(local);
    // The clock gives the local date and the universal time of day; the stored time is the
    // local time of day less the zone's offset.
    const double offset = date::zone_seconds(zone);
    // fmod keeps the sign of the sum, so a negative one is moved back into the day: 3600 seconds
    // UTC with an offset of -18000 gives -14400, then 72000.
    double local_time = std::fmod(utc_time + offset, 86400.0);
    if (local_time < 0) local_time += 86400.0;
    Cell* a = arg(0);
    // /date answers only the day, with no time and no zone, before the full date is built.
    if (o.date) {
        const uint32_t day =
            date::pack(date::year_of(local), date::month_of(local), date::day_of(local), 0, false);
        date::make_raw_at(a, day, 0.0); // no time, no zone
        return Status::normal;
    }
    date::make_raw_at(
        a, date::pack(date::year_of(local), date::month_of(local), date::day_of(local), zone, true),
        local_time - offset);
    // Each refinement chooses a field number for get_field; /precise alone, or with /time, keeps
    // the whole date.
    int32_t field = 0;
    if (o.year) field = 2;
    if (o.month) field = 3;
    if (o.day) field = 4;
    if (o.zone) field = 5;
    if (o.time) field = 6;
    if (o.weekday) field = 10;
    if (o.yearday) field = 11;
    if (field) {
        // The date is copied first because get_field writes its answer into the same slot it would
        // read.
        Cell date = *a;
        date::get_field(&date, field, a);
    }
    return Status::normal;
}

// Set by the GUI backend: handles the pending window messages once without waiting.
void (*event_pump)() = nullptr;

// Sleeps in short slices, so that a halt asked meanwhile (Ctrl-C, the GUI console's Escape)
// is honoured at once rather than when the time is up. May collect (a halt throws).
void sleep_unless_halted(double seconds) {
    using clock = std::chrono::steady_clock;
    // The sleep is cut into slices of at most 50 ms, with a halt check after each one.
    constexpr clock::duration kSlice = std::chrono::milliseconds(50);
    // The end is fixed once, so the time spent in the halt checks counts toward the wait.
    const auto end = clock::now() + std::chrono::milliseconds(platform::sleep_millis(seconds));
    // When the wait comes to zero milliseconds or less, the loop never runs and no halt check is
    // made.
    for (auto left = end - clock::now(); left > clock::duration::zero();
         left = end - clock::now()) {
        platform::sleep(std::chrono::duration<double>(std::min(left, kSlice)).count());
        interp::check_halt();
    }
}

Status wait(const int32_t*) {
    Cell* a = arg(0);
    double seconds;
    switch (cell::type(a)) {
    case kTypeInteger:
        // An integer! is taken as whole seconds; float! and time! are read as floating seconds,
        // and any other type fires invalid-arg.
        seconds = integer::get(a);
        break;
    case kTypeFloat:
    case kTypeTime:
        seconds = float_::get(a);
        break;
    default:
        error::fire(error::script::invalid_arg, {a});
    }
    sleep_unless_halted(seconds);
    // Once the wait is over, pending GUI messages are handled a single time, if a backend set the
    // pump.
    if (event_pump) event_pump();
    none::make_at(a);
    return Status::normal;
}

// --- Environment --------------------------------------------------------------------------

// The UTF-16 name of a variable given as a string or a word.
std::u16string variable_name(const Cell* var) {
    if (!traits::is_all_word(cell::type(var))) return utf16(var);
    // The symbol's text is pushed only to be read, and the stack top is put back afterwards.
    Cell* base = stack::top;
    const std::u16string name = utf16(word::push_symbol_string(var));
    stack::top = base;
    return name;
}

Status set_env(const int32_t*) {
    const std::u16string name = variable_name(arg(0));
    // none removes the variable; any other value is set as its UTF-16 text.
    const bool done = cell::type(arg(1)) == kTypeNone ? platform::unset_env(name)
                                                      : platform::set_env(name, utf16(arg(1)));
    // A platform failure fires invalid-arg naming the variable; on success the value is the
    // result.
    if (!done) error::fire(error::script::invalid_arg, {arg(0)});
    stack::set_last(*arg(1));
    return Status::normal;
}

// A new string! from UTF-16 text, put in `result`. May collect.
void string_at(Cell* result, std::u16string_view text) {
    const std::string utf8 = unicode::utf16_to_utf8(text);
    string::text_at(result, kTypeString, utf8.data(), static_cast<uint32_t>(utf8.size()));
}

Status get_env(const int32_t*) {
    const std::u16string name = variable_name(arg(0));
    // The buffer starts at 64 units and grows only when the value does not fit.
    std::u16string value(64, u'\0');
    for (;;) {
        const uint32_t got =
            platform::get_env(name, value.data(), static_cast<uint32_t>(value.size()));
        // The platform answer of 0 cannot tell an absent variable from an empty one, so the
        // environment list decides.
        if (got == 0) {
            // Absent, or present and empty: the two differ only in whether the name is listed.
            bool listed = false;
            // Every entry is split and compared by its exact name, and no early exit is taken.
            for (const std::u16string& e : platform::environment_entries()) {
                std::u16string n, v;
                platform::split_environment_entry(e, n, v);
                if (n == name) listed = true;
            }
            if (listed)
                string_at(arg(0), u"");
            else
                none::make_at(arg(0));
            return Status::normal;
        }
        // An answer below the buffer size is the length of the value.
        if (got < value.size()) {
            value.resize(got);
            break;
        }
        // Any other answer is taken as the size needed, so the buffer is made that large and the
        // value read again.
        value.assign(got, u'\0');
    }
    string_at(arg(0), value);
    return Status::normal;
}

Status list_env(const int32_t*) {
    const std::vector<std::u16string> entries = platform::environment_entries();
    Cell* pairs = stack::push_cell();
    // Room for a name and a value per entry, added as consecutive strings of the block.
    block::make_at(pairs, static_cast<int32_t>(entries.size() * 2));
    for (const std::u16string& entry : entries) {
        std::u16string name, value;
        platform::split_environment_entry(entry, name, value);
        for (const std::u16string* text : {&name, &value}) {
            const std::string utf8 = unicode::utf16_to_utf8(*text);
            string::text_add_to_block(pairs, kTypeString, utf8.data(),
                                      static_cast<uint32_t>(utf8.size()));
        }
    }
    // The map is built over the block's buffer, so the name and value strings become its keys and
    // values.
    map::make_at(arg(0), pairs->w2, 0);
    return Status::normal;
}

// --- Files and the browser ----------------------------------------------------------------

Status size_q(const int32_t*) {
    const int64_t size = platform::file_size(file::to_local_utf16(arg(0)));
    // A negative size from the platform answers none instead of a number.
    if (size < 0)
        none::make_at(arg(0));
    else
        size_result(arg(0), static_cast<double>(size));
    return Status::normal;
}

Status browse(const int32_t*) {
    Cell* a = arg(0);
    // A file! is turned into its local form; any other text goes to the shell as it is.
    const std::u16string target = cell::type(a) == kTypeFile ? file::to_local_utf16(a) : utf16(a);
    platform::open_with_shell(target);
    a->header = kTypeUnset;
    return Status::normal;
}

// Refinements in spec order: /wait /show /console /shell /input /output /error.
Status call_native(const int32_t* r) {
    const int64_t result = call::run(arg(0), {.wait = ref_on(r, 0),
                                              .show = ref_on(r, 1),
                                              .console = ref_on(r, 2),
                                              .shell = ref_on(r, 3),
                                              .input = ref_arg(r, 4),
                                              .output = ref_arg(r, 5),
                                              .error = ref_arg(r, 6)});
    // The 64-bit result of call::run is cut to 32 bits for the integer! result.
    integer::make_at(arg(0), static_cast<int32_t>(result));
    return Status::normal;
}

// The lexer reads the refinements in spec order: /next /one /prescan /scan /part /into /trace.
Status transcode(const int32_t* r) {
    // The seven refinement slots are passed as they are, in the order of the spec.
    lexer::native_transcode(r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    return Status::normal;
}

} // namespace

void write_text(const uint8_t* text, size_t size, bool newline) {
    // The loaded string is pushed only while it is written; the old top is then put back.
    Cell* base = stack::top;
    write_string(string::load_push(text, static_cast<uint32_t>(size), string::kUtf8), newline);
    stack::top = base;
}

std::u16string formed(const Cell* value) {
    // The pushed value becomes the argument of a native frame, where form reads it; unwind removes
    // frame and text.
    stack::mark(nullptr, stack::kNative);
    stack::push(*value);
    std::u16string text = utf16(form::to_new_string(nullptr, form_mold::kNoLimit));
    stack::unwind();
    return text;
}

void write_formed(const Cell* value, bool newline) {
    const std::u16string text = formed(value);
    stdio::write(text.data(), text.size(), newline);
}

void write_result(const Cell* value, int32_t width) {
    stack::mark(nullptr, stack::kNative);
    stack::push(*value);
    // The molded text is left in the frame's argument slot, which write_string reads after the
    // prefix.
    mold::entry({});
    write_text(reinterpret_cast<const uint8_t*>("== "), 3, false);
    // Four columns are kept back from the width, so width 80 allows 76 characters; a width of 4 or
    // less sets no limit.
    write_string(stack::arguments, true, width > 4 ? width - 4 : -1);
    stack::unwind();
}

void raise_memory_fault(memory::Fault fault) {
    // no-memory maps to its own error; every other fault is reported as wrong-mem.
    error::fire(fault == memory::Fault::no_memory ? error::internal::no_memory
                                                  : error::internal::wrong_mem);
}

void print_to_output(const Cell* string, int32_t newline) {
    // Any nonzero newline argument ends the output with a line break.
    write_string(string, newline != 0);
}

void set_event_pump(void (*pump)()) {
    // A null pump turns the pumping after wait off again.
    event_pump = pump;
}

namespace {

const Registration kFamily[] = {
    {kPrint, "print", print},
    {kPrin, "prin", prin},
    {kStats, "stats", stats},
    {kRecycle, "recycle", recycle},
    {kUnset, "unset", unset},
    {kContextQ, "context?", context_q},
    {kNow, "now", now},
    {kWait, "wait", wait},
    {kSetEnv, "set-env", set_env},
    {kGetEnv, "get-env", get_env},
    {kListEnv, "list-env", list_env},
    {kSizeQ, "size?", size_q},
    {kBrowse, "browse", browse},
    {kCall, "call", call_native},
    {kTranscode, "transcode", transcode},
};

} // namespace

std::span<const Registration> system_family() {
    return kFamily;
}

} // namespace natives
