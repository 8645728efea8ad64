#include "library/system-object.h"

#include <initializer_list>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/catalog.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "evaluator/evaluator.h"
#include "library/image-codecs.h"
#include "loading/lexer.h"
#include "os/os-info.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/unicode.h"

namespace system_object {

namespace {

const words::Symbols& sym = words::symbol;

Cell field_word(uint32_t symbol) {
    return Cell{kTypeWord, 0, symbol, word::kUnresolved};
}

// A codec's name or key, which come with the codec tables (image-codecs.h), as an unbound
// word. May collect.
Cell codec_word(std::string_view name) {
    return field_word(symbol::find_or_make(name.data(), static_cast<uint32_t>(name.size())));
}

// An object pushed on the data stack with the fields (symbols of words::symbol) in order, all
// none. May collect.
Cell* push_object(std::initializer_list<uint32_t> fields, int32_t class_id) {
    Cell* o = object::make_empty_at(stack::push_cell(), static_cast<uint32_t>(fields.size()));
    o->w2 = static_cast<uint32_t>(class_id);
    for (const uint32_t name : fields) {
        const Cell w = field_word(name);
        context::set_word_value(o->w1, &w, &none::value);
    }
    *context::owner_of(o->w1) = *o;
    return o;
}

// Sets a field of the object under the top of the data stack to the top value, and drops it.
// May collect.
void set_field(uint32_t name) {
    const Cell w = field_word(name);
    Cell* object = stack::top_value() - 1;
    context::set_word_value(object->w1, &w, stack::top_value());
    stack::pop(1);
}

// The value of source text (one value), pushed. May collect.
Cell* push_loaded(std::string_view text) {
    Cell* loaded = lexer::load_push(reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<uint32_t>(text.size()));
    const Cell value = memory::buffer(loaded->w2)->cells()[loaded->w1];
    *loaded = value;
    return loaded;
}

using routines::push_value;

// What the printers read of the system object: null while the field is missing or none, so
// the printers keep their built-in defaults.
const Cell* present(Cell* value) {
    return value && cell::type(value) != kTypeNone ? value : nullptr;
}

// The process command line as the platform gives it, program path and quoting included.
interp::Status command_line(const int32_t*) {
    const std::string text = unicode::utf16_to_utf8(platform::command_line());
    string::text_at(stack::arguments, kTypeString, text.data(), static_cast<uint32_t>(text.size()));
    return interp::Status::normal;
}

// The collector's routines of system/state/GC: whether it is enabled, and how many series
// and node collections it has run.
interp::Status gc_active(const int32_t*) {
    logic::make_at(stack::arguments, collector::state.enabled != 0);
    return interp::Status::normal;
}

interp::Status gc_series_cycles(const int32_t*) {
    integer::make_at(stack::arguments, collector::state.series_cycles);
    return interp::Status::normal;
}

interp::Status gc_nodes_cycles(const int32_t*) {
    integer::make_at(stack::arguments, collector::state.node_cycles);
    return interp::Status::normal;
}

const routines::Routine kTable[] = {
    {"command-line*", "[\"Internal Use Only\" return: [string!]]", command_line},
    {nullptr, "[\"Whether the collector is enabled\" return: [logic!]]", gc_active},
    {nullptr, "[\"The number of series collections run so far\" return: [integer!]]",
     gc_series_cycles},
    {nullptr, "[\"The number of node collections run so far\" return: [integer!]]",
     gc_nodes_cycles},
};

} // namespace

std::span<const routines::Routine> table() {
    return kTable;
}

const Cell* money_digits() {
    return present(field({sym.options, sym.money_digits}));
}

const Cell* months() {
    return present(field({sym.locale, sym.months}));
}

const Cell* currency_list() {
    return present(field({sym.locale, sym.currencies, sym.list}));
}

void init() {
    Cell* top = stack::top;
    push_object({sym.version, sym.build, sym.words, sym.platform, sym.catalog, sym.state,
                 sym.modules, sym.codecs, sym.schemes, sym.ports, sym.locale, sym.options,
                 sym.script, sym.standard, sym.lexer, sym.console, sym.view, sym.reactivity,
                 sym.tools},
                0);

    push_object({sym.errors, sym.accessors}, 0);
    catalog::make_errors();
    set_field(sym.errors);
    catalog::make_accessors();
    set_field(sym.accessors);
    set_field(sym.catalog);

    // The templates of ports (url-parts, scheme, port) and of script headers come with the
    // library's sources.
    push_object({sym.error, sym.url_parts, sym.scheme, sym.port, sym.header}, 0);
    Cell* prototype = push_object({sym.code, sym.type, sym.id, sym.arg1, sym.arg2, sym.arg3,
                                   sym.near_, sym.where, sym.stack, sym.files},
                                  object::kErrorClassId);
    cell::set_type(prototype, kTypeError);
    *context::owner_of(prototype->w1) = *prototype;
    set_field(sym.error);
    set_field(sym.standard);

    push_object({sym.interpreted_q, sym.last_error, sym.stack_trace, sym.source_files,
                 sym.callbacks, sym.gc},
                0);
    integer::push(1);
    set_field(sym.stack_trace);
    block::push_new(4);
    set_field(sym.source_files);
    set_field(sym.state);

    // system/words: the global context seen as an object (class id -1, no change record),
    // which also becomes the global context's owner.
    object::make_at(context::global, -1);
    set_field(sym.words);

    Cell* w = word::make_global("system");
    context::set_word_value(context::global, w, stack::top_value());
    stack::top = top;
}

// The codecs of system/codecs: a map of codec objects keyed by word, each with a title, a
// name, its media types and file suffixes, and an encode and a decode routine. The image
// codecs come first, in the order of their table (image-codecs.h); the others are added by
// their modules.
void make_codecs() {
    Cell* top = stack::top;
    stack::push(*field({}));
    map::make_at(stack::push_cell(), 0, 8);
    for (const image_codecs::Codec& c : image_codecs::codecs()) {
        push_object({sym.title, sym.name, sym.mime_type, sym.suffixes, sym.encode, sym.decode}, 0);
        string::make_at(stack::push_cell(), 1);
        set_field(sym.title);
        stack::push(codec_word(c.name));
        set_field(sym.name);
        push_loaded(c.mime_type);
        set_field(sym.mime_type);
        push_loaded(c.suffixes);
        set_field(sym.suffixes);
        push_value(c.encode);
        set_field(sym.encode);
        push_value(c.decode);
        set_field(sym.decode);
        Cell* key = stack::push(codec_word(c.key));
        cell::set_type(key, kTypeLitWord);
        map::put(stack::top_value() - 2, key, stack::top_value() - 1, false);
        stack::pop(2);
    }
    set_field(sym.codecs);
    stack::top = top;
}

void make_gc_routines() {
    Cell* top = stack::top;
    stack::push(*field({sym.state}));
    push_object({sym.active_q, sym.series_cycles, sym.nodes_cycles}, 0);
    push_value(kTable[1]);
    set_field(sym.active_q);
    push_value(kTable[2]);
    set_field(sym.series_cycles);
    push_value(kTable[3]);
    set_field(sym.nodes_cycles);
    set_field(sym.gc);
    stack::top = top;
}

} // namespace system_object
