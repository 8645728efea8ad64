/*
 * Implements port! as an object-based type whose actions are forwarded to an actor. A port's actor
 * is either a handle whose value indexes a registered native table, or an object that the
 * interpreter's call hook invokes by the action's word. make goes through services.make: it builds
 * a spec object from an object, a url! or another spec, copies system/standard/port as a port!,
 * and looks up the scheme in system/schemes to install its actor. Each forwarding slot function
 * packs its refinements into flag cells, each followed by its argument or none where it takes one,
 * and calls call_actor. call_actor pushes the port and the arguments onto the data stack,
 * dispatches, copies the answer out and pops them again. read and write chain open, a copy or
 * insert, and close on the same port.
 */
#include "datatypes/port.h"

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype-services.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system-fields.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace port {

namespace {

[[noreturn]] void not_done() {
    // Raised when a standard template or a service this file needs is not present.
    error::fire(error::internal::not_done);
}

// --- The services over objects and system/schemes -------------------------

Cell* field_of(const Cell* object, uint32_t index) {
    // The index is used directly as an offset into the object's value cells.
    return object::values(object) + index;
}

// The object at system/standard/NAME (a template that start-up makes).
Cell standard(const char* name) {
    // Looks up standard/NAME under the system object; a missing field or a non-object raises
    // not-done.
    const Cell* at = system_object::field({words::symbol.standard, symbol::make(name)});
    if (!at || cell::type(at) != kTypeObject) not_done();
    return *at;
}

// A url!'s spec object: the url-parts template with the scheme (the text before the first
// colon, as a word) and the whole url as its ref. May collect.
void url_spec(const Cell* url, Cell* out) {
    // The url and the new object are rooted because object::copy and word creation may collect.
    GcRoot given(*url);
    Cell parts = standard("url-parts");
    object::copy(&parts, out, {});
    GcRoot made(*out);
    const std::string text = string::utf8_from_index(&given.cell());
    const size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0) {
        Cell* w = stack::push_cell();
        word::make_at(symbol::make(text.substr(0, colon).c_str()), w);
        *field_of(&made.cell(), 0) = *w;
        // The pushed word cell is dropped once its value has been copied into the field.
        stack::pop(1);
    }
    *field_of(&made.cell(), 8) = given.cell();
    *out = made.cell();
}

Cell* make_from_schemes(Cell* prototype, Cell* spec) {
    // The spec and the spec object are rooted because the copies and object::make below may
    // collect.
    GcRoot given(*spec);
    GcRoot spec_object(none::value);
    // The spec object: a copy of a given object, else url-parts made from the spec.
    Cell* made = stack::push_cell();
    *made = none::value;
    switch (cell::type(spec)) {
    case kTypeObject:
        object::copy(&given.cell(), made, {});
        break;
    case kTypeUrl:
        url_spec(&given.cell(), made);
        break;
    default: {
        Cell parts = standard("url-parts");
        GcRoot held(parts);
        // Any other spec is passed to object::make with the url-parts template, and the object it
        // returns becomes the spec object.
        made = object::make(&held.cell(), &given.cell(), kTypeObject);
    }
    }
    spec_object.cell() = *made;
    // Field 0 of the spec object is read as the scheme. A value that is not a word raises
    // access/no-scheme, naming the given spec.
    const Cell scheme = *field_of(&spec_object.cell(), 0);
    if (cell::type(&scheme) != kTypeWord) error::fire(error::access::no_scheme, {&given.cell()});
    GcRoot scheme_word(scheme);
    // The port: a copy of system/standard/port typed port!.
    Cell templ = standard("port");
    GcRoot held(templ);
    Cell* p = stack::push_cell();
    *p = none::value;
    object::copy(&held.cell(), p, {});
    GcRoot made_port(*p);
    // The copied template is retagged as port!, then gets the spec object and the scheme word in
    // its fields.
    cell::set_type(&made_port.cell(), kTypePort);
    *field_of(&made_port.cell(), kSpec) = spec_object.cell();
    *field_of(&made_port.cell(), kScheme) = scheme_word.cell();
    // The scheme, and its actor: system/schemes is a block of name, scheme object pairs.
    const Cell* schemes = system_object::field({words::symbol.schemes});
    const Cell* found = schemes && cell::type(schemes) == kTypeBlock
                            ? block::find_word(schemes, &scheme_word.cell(), false)
                            : nullptr;
    // A system/schemes that is not a block, a missing name, or a non-object found for the name all
    // raise access/unknown-scheme.
    if (!found || cell::type(found) != kTypeObject)
        error::fire(error::access::unknown_scheme, {&given.cell()});
    const int32_t actor_at = object::find_symbol_index(found, words::symbol.actor);
    // The scheme's actor field must exist and hold an object or a handle; otherwise
    // access/invalid-actor is raised.
    const Cell* actor = actor_at >= 0 ? field_of(found, static_cast<uint32_t>(actor_at)) : nullptr;
    if (!actor || (cell::type(actor) != kTypeObject && cell::type(actor) != kTypeHandle))
        error::fire(error::access::invalid_actor);
    *field_of(&made_port.cell(), kActor) = *actor;
    *prototype = made_port.cell();
    // The finished port is written over the prototype cell.
    return prototype;
}

const Cell* object_field(const Cell* port, Field field) {
    // The Field value is used directly as the index of the port's value cell.
    return field_of(port, field);
}

int32_t mold_object_fields(Cell* port, Cell* string, bool all, bool flat, int32_t limit,
                           int32_t indent) {
    // The port's fields are serialized in mold form, indented unless flat.
    return object::serialize(
        port, string, {.all = all, .flat = flat, .indent = !flat, .mold = true}, limit, indent);
}

} // namespace

// The calls of actor functions are the interpreter's, which installs `call` at start-up.
Services services{make_from_schemes, object_field, mold_object_fields};

namespace {

// Tables added by register_native_actor. A handle actor's value indexes this list. Only the
// pointers are stored, so each table must stay alive while ports use it.
std::vector<const NativeActorTable*> native_tables;

[[noreturn]] void no_port_action() {
    error::fire(error::access::no_port_action);
}

// The action words of the forwarded slots, by slot number.
const char* action_name(action::Slot slot) {
    namespace s = action::slot;
    switch (slot) {
    case s::append:
        return "append";
    case s::at:
        return "at";
    case s::back:
        return "back";
    case s::change:
        return "change";
    case s::clear:
        return "clear";
    case s::copy:
        return "copy";
    case s::find:
        return "find";
    case s::head:
        return "head";
    case s::head_q:
        return "head?";
    case s::index_q:
        return "index?";
    case s::insert:
        return "insert";
    case s::length_q:
        return "length?";
    case s::move:
        return "move";
    case s::next:
        return "next";
    case s::pick:
        return "pick";
    case s::poke:
        return "poke";
    case s::put:
        return "put";
    case s::remove:
        return "remove";
    case s::reverse:
        return "reverse";
    case s::select:
        return "select";
    case s::sort:
        return "sort";
    case s::skip:
        return "skip";
    case s::swap:
        return "swap";
    case s::tail:
        return "tail";
    case s::tail_q:
        return "tail?";
    case s::take:
        return "take";
    case s::trim:
        return "trim";
    case s::create:
        return "create";
    case s::close:
        return "close";
    case s::delete_:
        return "delete";
    case s::modify:
        return "modify";
    case s::open:
        return "open";
    case s::query:
        return "query";
    case s::read:
        return "read";
    case s::rename:
        return "rename";
    case s::update:
        return "update";
    case s::write:
        return "write";
    default:
        return "";
    }
}

Cell flag(bool b) {
    Cell c{};
    return *logic::make_at(&c, b);
}

// A refinement's argument, or none when it is absent.
Cell optional(const Cell* value) {
    // Pairs with flag(pointer): a present argument gives true and its value, an absent one gives
    // false and none.
    return value ? *value : none::value;
}

Cell integer_value(int32_t n) {
    Cell c{};
    return *integer::make_at(&c, n);
}

// The forwarders of the frame slots: the port in the frame's first cell, the result there too.
void forward_frame(action::Slot slot, bool with_argument) {
    // Only at and skip pass the frame's second cell. The actor's answer overwrites the port in the
    // frame's first cell.
    Cell* port = stack::arguments;
    if (with_argument)
        call_actor(port, slot, {port[1]}, port);
    else
        call_actor(port, slot, {}, port);
}

Cell* forward(Cell* port, action::Slot slot, std::initializer_list<Cell> arguments) {
    // The actor's answer is written over the port cell that was passed in.
    return call_actor(port, slot, arguments, port);
}

} // namespace

uint32_t register_native_actor(const NativeActorTable* table) {
    // Returns the table's position in registration order, so the first table gets 0 and the next
    // 1; that index is the value a handle actor must carry.
    native_tables.push_back(table);
    return static_cast<uint32_t>(native_tables.size() - 1);
}

NativeActor native_entry(const Cell* actor, action::Slot slot) {
    // Native entries exist only from kFirstForwardedSlot on and are indexed from it. A non-handle
    // actor, an index past the list, a null table or a null entry all raise access/no-port-action.
    if (cell::type(actor) != kTypeHandle || slot < kFirstForwardedSlot) no_port_action();
    const uint32_t index = actor->w2; // the handle's value
    if (index >= native_tables.size() || !native_tables[index]) no_port_action();
    NativeActor entry = native_tables[index]->entries[slot - kFirstForwardedSlot];
    if (!entry) no_port_action();
    return entry;
}

const Cell* get_actor(const Cell* port) {
    // services.field may be unset; that case, and an actor that is neither an object nor a handle,
    // raises access/invalid-port.
    const Cell* actor = services.field ? services.field(port, kActor) : nullptr;
    if (!actor || (cell::type(actor) != kTypeObject && cell::type(actor) != kTypeHandle))
        error::fire(error::access::invalid_port);
    return actor;
}

Cell* call_actor(const Cell* port, action::Slot slot, std::initializer_list<Cell> arguments,
                 Cell* result) {
    // The actor is rooted because pushing the arguments and calling it may collect.
    GcRoot actor(*get_actor(port));
    // The port and the arguments go on the data stack, where the collector keeps them.
    Cell* saved_arguments = stack::arguments;
    Cell* base = stack::push(*port);
    for (const Cell& a : arguments) stack::push(a);
    // The count includes the port. Example: pick with one index pushes the port and the index, so
    // count is 2.
    const auto count = static_cast<uint32_t>(arguments.size() + 1);
    if (cell::type(&actor.cell()) == kTypeHandle) {
        NativeActor entry = native_entry(&actor.cell(), slot);
        // Restores the caller's stack::arguments when this block is left, so that the native entry
        // can run with the pushed cells as its frame.
        struct Restore {
            Cell* arguments;
            ~Restore() { stack::arguments = arguments; }
        } restore{saved_arguments};
        stack::arguments = base;
        // The native entry sees the port as its first frame cell and the arguments after it, and
        // leaves its answer in that first cell.
        entry();
        *result = *base;
    } else {
        // An object actor is called through the interpreter's hook with the action's word. A
        // missing hook, or a call that reports failure, raises access/no-port-action.
        const uint32_t symbol = symbol::make(action_name(slot));
        const auto call = datatype_services::current().call_actor;
        if (!call) no_port_action();
        Cell answer{kTypeNone, 0, 0, 0};
        GcRoot kept(answer);
        if (!call(&actor.cell(), symbol, base, count, &kept.cell())) no_port_action();
        *result = kept.cell();
    }
    // The stack is cut back to before the port, dropping it and the arguments once the answer has
    // been copied into result.
    stack::top = base;
    return result;
}

// --- Slot functions -------------------------------------------------------------------------

Cell* make(Cell* prototype, Cell* spec, int32_t) {
    // Without an installed make service, making a port raises not-done.
    if (!services.make) not_done();
    return services.make(prototype, spec);
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t indent) {
    if (!services.mold_fields) not_done();
    // "make port! [" is 12 bytes, taken from limit before the fields are written one level deeper.
    string::append_bytes(string, "make port! [", 12);
    limit = services.mold_fields(value, string, options.all, options.flat, limit - 12, indent + 1);
    // A nested port that is not flat closes on its own line. Example: indent 2 writes a newline
    // and eight spaces, costing 9, and the final "]" costs 1 more.
    if (indent > 0 && !options.flat) {
        string::append_bytes(string, "\n", 1);
        for (int32_t i = 0; i < indent; ++i) string::append_bytes(string, "    ", 4);
        limit -= 1 + 4 * indent;
    }
    string::append_bytes(string, "]", 1);
    return limit - 1;
}

int32_t form(Cell* value, Cell* string, Cell* part, int32_t limit) {
    // Forms as its mold, with only the part limit and no indent.
    return mold(value, string, {.part = part}, limit, 0);
}

Cell* append(Cell* port, Cell* value, const action::InsertOptions& options) {
    // The arguments go in a fixed order: value, /part flag and length, /only flag, /dup flag and
    // count. A part of 0 or more counts as given, and only a dup above 1 counts as /dup. Example:
    // part -1 and dup 1 send false, none, only, false, none.
    const int32_t part = options.part;
    const int32_t dup = options.dup;
    return forward(port, action::slot::append,
                   {*value, flag(part >= 0), part >= 0 ? integer_value(part) : none::value,
                    flag(options.only), flag(dup > 1), dup > 1 ? integer_value(dup) : none::value});
}

Cell* insert(Cell* port, Cell* value, const action::InsertOptions& options) {
    // Same argument layout as append.
    const int32_t part = options.part;
    const int32_t dup = options.dup;
    return forward(port, action::slot::insert,
                   {*value, flag(part >= 0), part >= 0 ? integer_value(part) : none::value,
                    flag(options.only), flag(dup > 1), dup > 1 ? integer_value(dup) : none::value});
}

Cell* change(Cell* port, Cell* value, const action::ChangeOptions& options) {
    // Same argument layout as append and insert.
    const int32_t part = options.part;
    const int32_t dup = options.dup;
    return forward(port, action::slot::change,
                   {*value, flag(part >= 0), part >= 0 ? integer_value(part) : none::value,
                    flag(options.only), flag(dup > 1), dup > 1 ? integer_value(dup) : none::value});
}

void at() {
    // at and skip forward the frame's second cell as their argument.
    forward_frame(action::slot::at, true);
}
void skip() {
    forward_frame(action::slot::skip, true);
}
void back() {
    // The remaining position actions forward the port alone.
    forward_frame(action::slot::back, false);
}
void head() {
    forward_frame(action::slot::head, false);
}
void head_q() {
    forward_frame(action::slot::head_q, false);
}
void index_q() {
    forward_frame(action::slot::index_q, false);
}
void next() {
    forward_frame(action::slot::next, false);
}
void tail() {
    forward_frame(action::slot::tail, false);
}
void tail_q() {
    forward_frame(action::slot::tail_q, false);
}

Cell* clear(Cell* port) {
    return forward(port, action::slot::clear, {});
}

Cell* copy(Cell* port, Cell* result, const action::CopyOptions& options) {
    // The refinements of copy go as pairs of flag and value, with /deep as a lone flag. The answer
    // goes into result when one is given, otherwise over the port cell.
    Cell* r = call_actor(port, action::slot::copy,
                         {flag(options.part), optional(options.part), flag(options.deep),
                          flag(options.types), optional(options.types)},
                         result ? result : port);
    return r;
}

Cell* find(Cell* port, Cell* value, const action::FindOptions& options) {
    const action::FindOptions& o = options;
    // Each refinement is a logic flag, followed by its argument or none where it takes one, in the
    // order listed.
    return forward(port, action::slot::find,
                   {*value, flag(o.part), optional(o.part), flag(o.only), flag(o.case_),
                    flag(o.same), flag(o.any), flag(o.with), optional(o.with), flag(o.skip),
                    optional(o.skip), flag(o.last), flag(o.reverse), flag(o.tail), flag(o.match)});
}

Cell* select(Cell* port, Cell* value, const action::FindOptions& options) {
    const action::FindOptions& o = options;
    // Same layout as find without the /tail and /match flags.
    return forward(port, action::slot::select,
                   {*value, flag(o.part), optional(o.part), flag(o.only), flag(o.case_),
                    flag(o.same), flag(o.any), flag(o.with), optional(o.with), flag(o.skip),
                    optional(o.skip), flag(o.last), flag(o.reverse)});
}

int32_t length_q(Cell* port) {
    Cell result{};
    GcRoot answer(result);
    call_actor(port, action::slot::length_q, {}, &answer.cell());
    // An answer that is not an integer! counts as length 0.
    return cell::type(&answer.cell()) == kTypeInteger ? integer::get(&answer.cell()) : 0;
}

Cell* move(Cell* port, Cell* target, Cell* part) {
    return forward(port, action::slot::move, {*target, flag(part), optional(part)});
}

Cell* pick(Cell* port, int32_t index, Cell* index_value) {
    // An explicit index value is sent when given; otherwise the numeric index is sent as an
    // integer!.
    return forward(port, action::slot::pick, {index_value ? *index_value : integer_value(index)});
}

Cell* poke(Cell* port, int32_t index, Cell* value, Cell* index_value) {
    // The index is chosen as in pick, followed by the value to store.
    return forward(port, action::slot::poke,
                   {index_value ? *index_value : integer_value(index), *value});
}

Cell* put(Cell* port, Cell* key, Cell* value, const action::PutOptions& options) {
    return forward(port, action::slot::put, {*key, *value, flag(options.case_)});
}

Cell* remove(Cell* port, Cell* part, Cell* key) {
    return forward(port, action::slot::remove,
                   {flag(part), optional(part), flag(key), optional(key)});
}

Cell* reverse(Cell* port, Cell* part, Cell* skip_) {
    return forward(port, action::slot::reverse,
                   {flag(part), optional(part), flag(skip_), optional(skip_)});
}

Cell* sort(Cell* port, const action::SortOptions& options) {
    return forward(port, action::slot::sort,
                   {flag(options.case_), flag(options.skip), optional(options.skip),
                    flag(options.comparator), optional(options.comparator), flag(options.part),
                    optional(options.part), flag(options.all), flag(options.reverse),
                    flag(options.stable)});
}

Cell* swap(Cell* port, Cell* other) {
    return forward(port, action::slot::swap, {*other});
}

Cell* take(Cell* port, const action::TakeOptions& options) {
    return forward(
        port, action::slot::take,
        {flag(options.part), optional(options.part), flag(options.deep), flag(options.last)});
}

Cell* trim(Cell* port, const action::TrimOptions& options) {
    return forward(port, action::slot::trim,
                   {flag(options.head), flag(options.tail), flag(options.auto_),
                    flag(options.lines), flag(options.all), flag(options.with),
                    optional(options.with)});
}

Cell* create(Cell* port) {
    return forward(port, action::slot::create, {});
}
Cell* close(Cell* port) {
    return forward(port, action::slot::close, {});
}
Cell* delete_(Cell* port) {
    return forward(port, action::slot::delete_, {});
}
Cell* query(Cell* port) {
    return forward(port, action::slot::query, {});
}
Cell* update(Cell* port) {
    return forward(port, action::slot::update, {});
}

Cell* modify(Cell* port, Cell* field, Cell* value, const action::PutOptions& options) {
    return forward(port, action::slot::modify, {*field, *value, flag(options.case_)});
}

Cell* open(Cell* port, const action::OpenOptions& options) {
    return forward(port, action::slot::open,
                   {flag(options.new_), flag(options.read), flag(options.write), flag(options.seek),
                    optional(options.allow)});
}

Cell* rename(Cell* port, Cell* to) {
    return forward(port, action::slot::rename, {*to});
}

Cell* read(Cell* port, const action::ReadOptions& options) {
    // The port and the part argument are rooted because the three actor calls may collect.
    GcRoot held(*port);
    GcRoot given_part(optional(options.part));
    Cell scratch{};
    GcRoot answer(scratch);
    // Opens with every refinement off, copies with /part only when a part was given, and closes.
    // The copy's answer is rooted before close writes over answer, and then replaces the port
    // cell.
    call_actor(&held.cell(), action::slot::open,
               {flag(false), flag(false), flag(false), flag(false), none::value}, &answer.cell());
    Cell* p = options.part ? &given_part.cell() : nullptr;
    call_actor(&held.cell(), action::slot::copy,
               {flag(p), optional(p), flag(false), flag(false), none::value}, &answer.cell());
    GcRoot copied(answer.cell());
    call_actor(&held.cell(), action::slot::close, {}, &answer.cell());
    *port = copied.cell();
    return port;
}

Cell* write(Cell* port, Cell* data, const action::WriteOptions& options) {
    Cell* const part = options.part;
    GcRoot held(*port);
    GcRoot value(*data);
    // Only an integer! part is sent as the insert's length; any other part is sent as none.
    const bool with_part = part && cell::type(part) == kTypeInteger;
    const Cell length = with_part ? *part : none::value;
    Cell scratch{};
    GcRoot answer(scratch);
    // Opens with only the write flag set, inserts the data, copies, and closes. The copy's answer
    // replaces the port cell, as in read.
    call_actor(&held.cell(), action::slot::open,
               {flag(false), flag(false), flag(true), flag(false), none::value}, &answer.cell());
    call_actor(&held.cell(), action::slot::insert,
               {value.cell(), flag(with_part), length, flag(false), flag(false), none::value},
               &answer.cell());
    call_actor(&held.cell(), action::slot::copy,
               {flag(false), none::value, flag(false), flag(false), none::value}, &answer.cell());
    GcRoot copied(answer.cell());
    call_actor(&held.cell(), action::slot::close, {}, &answer.cell());
    *port = copied.cell();
    return port;
}

void register_actions() {
    namespace s = action::slot;
    action::Row row;
    // port! has object! as its parent and inherits only reflect, eval_path and compare from it;
    // every other listed action is forwarded to the actor.
    row.set<s::make>(make)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::append>(append)
        .set<s::at>(at)
        .set<s::back>(back)
        .set<s::change>(change)
        .set<s::clear>(clear)
        .set<s::copy>(copy)
        .set<s::find>(find)
        .set<s::head>(head)
        .set<s::head_q>(head_q)
        .set<s::index_q>(index_q)
        .set<s::insert>(insert)
        .set<s::length_q>(length_q)
        .set<s::move>(move)
        .set<s::next>(next)
        .set<s::pick>(pick)
        .set<s::poke>(poke)
        .set<s::put>(put)
        .set<s::remove>(remove)
        .set<s::reverse>(reverse)
        .set<s::select>(select)
        .set<s::sort>(sort)
        .set<s::skip>(skip)
        .set<s::swap>(swap)
        .set<s::tail>(tail)
        .set<s::tail_q>(tail_q)
        .set<s::take>(take)
        .set<s::trim>(trim)
        .set<s::create>(create)
        .set<s::close>(close)
        .set<s::delete_>(delete_)
        .set<s::modify>(modify)
        .set<s::open>(open)
        .set<s::query>(query)
        .set<s::read>(read)
        .set<s::rename>(rename)
        .set<s::update>(update)
        .set<s::write>(write)
        .inherit({s::reflect, s::eval_path, s::compare});
    datatype::register_({kTypePort, kTypeObject, "port!", row.entries()});
}

} // namespace port
