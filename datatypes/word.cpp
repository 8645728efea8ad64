/*
 * Implements the word types word!, lit-word!, set-word!, get-word! and refinement!, which share
 * one cell layout. The cell holds a context node in w1, a symbol id in w2 and the word's entry
 * index in w3, or word::kUnresolved when there is none. The constructors bind new words to the
 * global context, and the index-based accessors read and set a context's slots. The slot functions
 * make, form, mold and compare words. Text is turned into words through the lexer that the
 * datatype services install.
 */
#include "datatypes/word.h"

#include <string>

#include "datatypes/context.h"
#include "datatypes/datatype-services.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/root.h"
#include "runtime-core/runtime.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace word {

namespace {

const Lexer& need_lexer() {
    const Lexer* lexer = datatype_services::current().lexer;
    // Without a lexer, or with one lacking scan_type or load, every text conversion raises
    // internal/not-done.
    if (!lexer || !lexer->scan_type || !lexer->load) error::fire(error::internal::not_done);
    return *lexer;
}

bool in_root_block(const Cell* c) {
    // Before the root block exists, no cell can lie in it.
    if (!root::exists()) return false;
    memory::Buffer* b = memory::buffer(root::block.w2);
    return c >= b->cells() && c < b->cells_tail();
}

// An index that compiled code or the interpreter hands in names an entry of the context; one
// beyond its word list is a fault of the program.
Cell* entry_at(uint32_t ctx, int32_t index) {
    ZAN_ASSERT(index >= 0 && static_cast<uint32_t>(index) < context::word_count(ctx));
    return context::words(ctx) + index;
}

// The entry at an index as a word bound to the context (a shared list's entries are bound
// to the context that made it).
Cell bound_entry(uint32_t ctx, int32_t index) {
    entry_at(ctx, index); // the index checked
    return context::entry_word(ctx, static_cast<uint32_t>(index));
}

Cell* slot_or_fail(uint32_t ctx, int32_t index) {
    Cell* s = context::slot(ctx, index);
    // A missing slot raises not-defined, naming the entry's word bound to the context.
    if (!s) {
        const Cell w = bound_entry(ctx, index);
        error::fire(error::script::not_defined, {&w});
    }
    return s;
}

// The setters by index mark a set field of an object.
void touch(uint32_t ctx, int32_t index) {
    // Only object contexts record set fields, and only for indexes within the word list.
    if (context::kind_of(ctx) == context::kObject &&
        static_cast<uint32_t>(index) < context::word_count(ctx))
        context::touch(ctx, static_cast<uint32_t>(index));
}

[[noreturn]] void bad_to_arg(int32_t type, const Cell* spec) {
    Cell* target = datatype::push(static_cast<uint32_t>(type));
    error::fire(error::script::bad_to_arg, {target, spec});
}

// The one word that the text of a string holds, else script/invalid-chars. May collect.
Cell load_word(const Cell* string) {
    const Lexer& lex = need_lexer();
    GcRoot first(Cell{kTypeUnset, 0, 0, 0});
    // The first loaded value lands in a rooted cell. Anything but exactly one value of a word
    // type, such as the text a b, raises invalid-chars.
    const uint32_t count = lex.load(string, &first.cell());
    if (count != 1 || !traits::is_all_word(cell::type(&first.cell())))
        error::fire(error::script::invalid_chars);
    return first.cell();
}

// The symbol cell of an id with its string made, as a value (the string node is current
// until the next allocation). May collect.
Cell symbol_text_cell(uint32_t id) {
    symbol::get_string(id);
    return *symbol::cell_at(id);
}

} // namespace

// --- Constructors and accessors -------------------------------------------------------------

Cell* make_global(const char* name) {
    const uint32_t s = symbol::make(name);
    Cell* entry = context::add_symbol(s, true, true);
    // While booting, an entry outside the root block is copied to the root block's tail, and that
    // copy is returned instead.
    if (!root::boot_flag || in_root_block(entry)) return entry;
    const Cell copy = *entry;
    Cell* at = root::alloc_tail();
    *at = copy;
    return at;
}

Cell* make_at(uint32_t symbol, Cell* cell) {
    const int32_t index = context::bind_index(context::global, symbol);
    // The global node is read after the lookup, which may have collected.
    *cell = Cell{kTypeWord, context::global, symbol, static_cast<uint32_t>(index)};
    return cell;
}

Cell* add_to_block(uint32_t symbol, uint32_t block) {
    // The target block and the new word are both rooted across make_at and the tail allocation;
    // the word is copied in once the block has room.
    GcRoot target(block);
    GcRoot made(Cell{kTypeUnset, 0, 0, 0});
    make_at(symbol, &made.cell());
    Cell* at = memory::alloc_tail_cell(memory::buffer(target.node()));
    *at = made.cell();
    return at;
}

Cell* push_new(uint32_t symbol) {
    // The pushed cell is cleared to unset before make_at, so it holds no leftover value while the
    // lookup runs.
    Cell* at = stack::push_cell();
    *at = Cell{kTypeUnset, 0, 0, 0};
    return make_at(symbol, at);
}

Cell* push(const Cell* word) {
    return stack::push(*word);
}

Cell* slot_word(uint32_t ctx, int32_t index) {
    return entry_at(ctx, index);
}

Cell* push_slot_word(uint32_t ctx, int32_t index) {
    return stack::push(bound_entry(ctx, index));
}

Cell* find_or_add(uint32_t ctx, uint32_t symbol) {
    // A word found in ctx is answered as its entry; an absent one is added to the global context,
    // not to ctx.
    const int32_t index = context::find_word(ctx, symbol, false);
    if (index >= 0) {
        // The entry itself is answered: a shared list gets bound to this context first.
        GcRoot keep(ctx);
        context::own_words(keep.node());
        return context::words(keep.node()) + index;
    }
    return context::add_global(symbol);
}

Cell* value_at(uint32_t ctx, int32_t index) {
    // The slot may be null, and it is returned as is; fetch_value raises not-defined instead.
    return context::slot(ctx, index);
}

Cell* fetch_value(uint32_t ctx, int32_t index) {
    return stack::push(*slot_or_fail(ctx, index));
}

Cell* symbol_record(const Cell* word) {
    return symbol::record_at(word->w2);
}

Cell* get_set_value(const Cell* word) {
    const Cell* value = context::get_word(word);
    // An unset value raises no-value naming the word; otherwise a copy goes on the stack.
    if (cell::type(value) == kTypeUnset) error::fire(error::script::no_value, {word});
    return stack::push(*value);
}

void set_to_next_checked() {
    Cell* word = stack::arguments;
    Cell* value = stack::arguments + 1;
    // Setting a word to unset raises need-value; the value that is set is also the result.
    if (cell::type(value) == kTypeUnset) error::fire(error::script::need_value, {word});
    // Both cells are on the data stack, which never moves.
    context::set_word(word, value);
    stack::set_last(*value);
}

Cell* set_slot_push_old(uint32_t ctx, int32_t index) {
    Cell* s = slot_or_fail(ctx, index);
    // The top value is copied before the push, because after the push the old value becomes the
    // new top.
    const Cell last = *stack::top_value();
    Cell* old = stack::push(*s);
    *s = last;
    touch(ctx, index);
    return old;
}

Cell* set_slot_from_top(uint32_t ctx, int32_t index) {
    Cell* s = slot_or_fail(ctx, index);
    *s = *stack::top_value();
    touch(ctx, index);
    return s;
}

Cell* push_symbol_string(const Cell* word) {
    // The symbol's string node is built and pushed as a string! at index 0.
    const uint32_t node = symbol::get_string(word->w2);
    return stack::push(Cell{kTypeString, 0, node, 0});
}

uint8_t scan_symbol_text(const Cell* word) {
    const Lexer& lex = need_lexer();
    // The scan works on a copy: the symbol's bytes live in a buffer that may move.
    const std::string text(symbol::text(word->w2));
    return lex.scan_type(text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t load_text(const Cell* string, Cell* first) {
    return need_lexer().load(string, first);
}

// --- Slot functions -------------------------------------------------------------------------

Cell* make(Cell* prototype, Cell* spec, int32_t type) {
    Cell result{};
    switch (cell::type(spec)) {
    case kTypeWord:
    case kTypeSetWord:
    case kTypeLitWord:
    case kTypeGetWord:
        // Word kinds keep their binding; only their type changes at the end.
        result = *spec;
        break;
    case kTypeRefinement:
    case kTypeIssue:
        // A refinement or issue must scan as a word, and it is then bound to the global context.
        if (!traits::is_any_word(scan_symbol_text(spec))) bad_to_arg(type, spec);
        result = *spec;
        context::bind_word(context::global, &result);
        break;
    case kTypeString:
        result = load_word(spec);
        break;
    case kTypeChar: {
        // A char is made into a one-character string on the stack, loaded as a word and then
        // popped.
        Cell* text = string::make_at(stack::push_cell(), 1);
        string::append_char(memory::buffer(text->w2), spec->w2);
        result = load_word(text);
        stack::pop(1);
        break;
    }
    case kTypeDatatype: {
        const Cell* name = datatype::name_record(spec->w1).word;
        // A datatype without a name word raises bad-to-arg.
        if (!name) bad_to_arg(type, spec);
        result = *name;
        break;
    }
    case kTypeLogic: {
        GcRoot made(Cell{kTypeUnset, 0, 0, 0});
        // A logic value gives the word true or false, bound to the global context.
        make_at(symbol::make(spec->w1 == 1 ? "true" : "false"), &made.cell());
        result = made.cell();
        break;
    }
    default:
        bad_to_arg(type, spec);
    }
    // Every path ends retyped to the target type, so converting the string a to set-word! gives
    // a:.
    result.header = static_cast<uint32_t>(type);
    *prototype = result;
    return prototype;
}

int32_t form(Cell* value, Cell* string, Cell*, int32_t limit) {
    // The word's own letters, not its canonical symbol's. The target lies on the data stack;
    // the symbol's string is read again after it was made.
    const Cell text = symbol_text_cell(value->w2);
    const auto length = static_cast<int32_t>(memory::buffer(text.w2)->length());
    string::concatenate(string, &text, -1, 0, true, string::kAppendMode);
    // The limit drops by the length of the symbol's string.
    return limit - length;
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t) {
    Cell word = *value;
    const char* prefix = nullptr;
    switch (cell::type(&word)) {
    case kTypeLitWord:
        prefix = "'";
        break;
    case kTypeGetWord:
        prefix = ":";
        break;
    case kTypeRefinement:
        prefix = "/";
        break;
    default:
        break;
    }
    if (prefix) {
        string::append_bytes(string, prefix, 1);
        --limit;
    }
    // The prefix for lit-word, get-word and refinement goes before the letters, and a set-word's
    // colon after them: 'a, :a, /a and a:.
    limit = form(&word, string, options.part, limit);
    if (cell::type(&word) == kTypeSetWord) {
        string::append_bytes(string, ":", 1);
        --limit;
    }
    return limit;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    const uint8_t a_type = cell::type(value), b_type = cell::type(other);
    // The other must be a word kind, and an issue compares only with an issue; any other pair is
    // not comparable.
    if ((b_type == kTypeIssue && a_type != kTypeIssue) || !traits::is_all_word(b_type))
        return action::kNotComparable;
    const uint32_t a = value->w2, b = other->w2;
    const bool same_symbol = a == b;
    // same_word compares the symbols each id resolves to, while same_symbol compares the ids
    // themselves.
    const bool same_word = symbol::resolve(a) == symbol::resolve(b);
    // The parse engine lets a word! match a lit-word! of the same name.
    const bool word_and_lit = (a_type == kTypeWord && b_type == kTypeLitWord) ||
                              (a_type == kTypeLitWord && b_type == kTypeWord);
    // equal, not-equal and find ignore the kind, so a and 'a are equal. strict-equal needs the
    // same kind and id, and same also needs the same context.
    switch (op) {
    case action::op::equal:
    case action::op::not_equal:
    case action::op::find:
        return same_word ? 0 : 1;
    case action::op::strict_equal:
        return a_type == b_type && same_symbol ? 0 : 1;
    case action::op::same:
        return same_symbol && value->w1 == other->w1 && a_type == b_type ? 0 : 1;
    case action::op::parse_case:
        return (word_and_lit || a_type == b_type) && same_symbol ? 0 : 1;
    case action::op::parse:
        return (word_and_lit || a_type == b_type) && same_word ? 0 : 1;
    default: {
        // Orderings compare the texts; both strings are made before either is read.
        symbol::get_string(a);
        symbol::get_string(b);
        const Cell x = *symbol::cell_at(a), y = *symbol::cell_at(b);
        return string::compare_strings(&x, &y, op, false);
    }
    }
}

void index_q() {
    Cell* value = stack::arguments;
    // w3 holds the entry index counted from 0, and index? answers it counted from 1 (index 0
    // answers 1), or none when unresolved.
    const uint32_t index = value->w3;
    *value = Cell{};
    if (index == kUnresolved)
        none::make_at(value);
    else
        integer::make_at(value, static_cast<int32_t>(index + 1));
}

void mark_cell(Cell& c) {
    // Only a bound word, with a context node in w1, has cells to mark.
    if (c.w1 != 0) collector::mark_node_cells(c.w1);
}

void register_actions() {
    using action::slot::compare;
    using action::slot::form;
    using action::slot::index_q;
    using action::slot::make;
    using action::slot::mold;
    using action::slot::to;
    action::Row row;
    row.set<make>(word::make)
        .set<to>(word::make)
        .set<form>(word::form)
        .set<mold>(word::mold)
        .set<compare>(word::compare)
        .set<index_q>(word::index_q);
    // word! is a child of the symbol type. lit-word!, set-word! and get-word! inherit from it and
    // mold with their own marks; refinement! does the same but has no index?.
    datatype::register_({kTypeWord, kTypeSymbol, "word!", row.entries()});

    action::Row kin;
    kin.set<mold>(word::mold).inherit({make, to, form, compare, index_q});
    datatype::register_({kTypeLitWord, kTypeWord, "lit-word!", kin.entries()});
    datatype::register_({kTypeSetWord, kTypeWord, "set-word!", kin.entries()});
    datatype::register_({kTypeGetWord, kTypeWord, "get-word!", kin.entries()});

    action::Row refinement;
    refinement.set<mold>(word::mold).inherit({make, to, form, compare});
    datatype::register_({kTypeRefinement, kTypeWord, "refinement!", refinement.entries()});

    // The collector marks the context of each of these kinds through mark_cell.
    for (uint8_t type : {kTypeWord, kTypeSetWord, kTypeLitWord, kTypeGetWord, kTypeRefinement})
        collector::set_type_marker(type, mark_cell);
}

} // namespace word

namespace {

Cell* push_retyped(const Cell& word, uint8_t type) {
    // A copy of the word is pushed and retyped, keeping its symbol and binding.
    return cell::set_type(stack::push(word), type);
}

} // namespace

namespace get_word {

Cell* push(const Cell* word) {
    return push_retyped(*word, kTypeGetWord);
}

Cell* push_slot(uint32_t ctx, int32_t index) {
    return push_retyped(word::bound_entry(ctx, index), kTypeGetWord);
}

Cell* get_value(const Cell* word) {
    // No unset check is made here, unlike in word::get_set_value.
    return stack::push(*context::get_word(word));
}

} // namespace get_word

namespace refinement {

Cell* push(const Cell* word) {
    return push_retyped(*word, kTypeRefinement);
}

Cell* push_slot(uint32_t ctx, int32_t index) {
    return push_retyped(word::bound_entry(ctx, index), kTypeRefinement);
}

Cell* add_to_root(const char* name) {
    const uint32_t id = symbol::make(name);
    // The refinement goes to the root block with its symbol and word::kUnresolved, bound to no
    // context.
    Cell* at = root::alloc_tail();
    *at = Cell{kTypeRefinement, 0, id, word::kUnresolved};
    return at;
}

} // namespace refinement
