/*
 * Builds the two catalogue values that scripts see under system/catalog. The error table in
 * error-ids.h is expanded by macros into one array of word and template pairs per category, plus
 * kCategories. make_errors walks kCategories to build one object per category, with code, type and
 * one field per id; read_template turns each id's text into a value. The lookups read the
 * catalogue through the system object on every call. Accessor tables are kept per type, and
 * set_accessors also adds a type's entry to an existing accessors block.
 */
#include "datatypes/catalog.h"

#include <cstring>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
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
#include "runtime-core/runtime.h"

namespace catalog {

namespace {

struct Id {
    const char* word;
    const char* text; // the template as the language writes it
};

struct Category {
    const char* word;
    const char* title;
    const Id* ids;
    uint32_t count;
};

#define ZAN_CATALOG_ID(name, word, text) {word, text},
// Each category's id array ends in a null pair, so it is never empty even for a category without
// ids.
#define ZAN_CATALOG_IDS(ns, enumerator, word, title, ids)                                          \
    const Id ns##_ids[] = {ids(ZAN_CATALOG_ID){nullptr, nullptr}};
ZAN_ERROR_CATEGORIES(ZAN_CATALOG_IDS)
#undef ZAN_CATALOG_IDS
#undef ZAN_CATALOG_ID

#define ZAN_CATALOG_CATEGORY(ns, enumerator, word, title, ids)                                     \
    {word, title, ns##_ids, sizeof ns##_ids / sizeof(Id) - 1},
const Category kCategories[] = {ZAN_ERROR_CATEGORIES(ZAN_CATALOG_CATEGORY)};
#undef ZAN_CATALOG_CATEGORY

Cell unbound(uint8_t type, std::string_view name) {
    const uint32_t sym = symbol::find_or_make(name.data(), static_cast<uint32_t>(name.size()));
    // The word carries its symbol but no binding, so set_field and the templates resolve it by
    // symbol alone.
    return Cell{type, 0, sym, word::kUnresolved};
}

// Reads a template: a "string", a [block] of strings and words (:arg1 or arg1), or nothing
// (none). The value is pushed. May collect.
Cell* read_template(std::string_view text) {
    if (text.empty()) return none::push();
    auto read_string = [](std::string_view& t) -> Cell* {
        // The closing quote is searched from position 1, past the opening one; for `"abc" x` end
        // is 4, three bytes are loaded and five removed, leaving ` x`.
        const size_t end = t.find('"', 1);
        Cell* s = string::load_push(reinterpret_cast<const uint8_t*>(t.data() + 1),
                                    static_cast<uint32_t>(end - 1), string::kUtf8);
        t.remove_prefix(end + 1);
        return s;
    };
    if (text.front() == '"') return read_string(text);
    Cell* block = block::push_new(4);
    // Only the opening bracket is dropped; the loop stops at the closing one or at the end of the
    // text.
    text.remove_prefix(1); // [
    for (;;) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        if (text.empty() || text.front() == ']') break;
        if (text.front() == '"') {
            read_string(text);
        } else {
            const bool get = text.front() == ':';
            if (get) text.remove_prefix(1);
            // A word ends at a space, at the closing bracket or at the end of the text.
            const size_t end = std::min(text.find_first_of(" ]"), text.size());
            *stack::push_cell() = unbound(get ? kTypeGetWord : kTypeWord, text.substr(0, end));
            text.remove_prefix(end);
        }
        // Each element is pushed, copied into the block and popped, so only the block is left on
        // the stack when the loop ends.
        block::append_copy(block, stack::top_value());
        stack::pop(1);
    }
    return block;
}

// Sets a field of an object on the data stack to the value on top of the stack, which is
// dropped. May collect.
void set_field(const Cell* object, std::string_view name) {
    // Making the symbol and setting the field may collect, so the object is read through a rooted
    // copy rather than through the caller's pointer.
    GcRoot o(*object);
    const Cell w = unbound(kTypeWord, name);
    context::set_word_value(o.cell().w1, &w, stack::top_value());
    stack::pop(1);
}

} // namespace

Cell* make_errors() {
    Cell* errors = object::make_empty_at(stack::push_cell(), error::kCategoryCount);
    for (const Category& c : kCategories) {
        // Two extra fields for code and type besides one per id.
        Cell* category = object::make_empty_at(stack::push_cell(), c.count + 2);
        // The base code is the category's position times 100: the third category gets 200.
        integer::push(static_cast<int32_t>(&c - kCategories) * 100);
        set_field(category, "code");
        string::load_push(reinterpret_cast<const uint8_t*>(c.title),
                          static_cast<uint32_t>(std::strlen(c.title)), string::kUtf8);
        set_field(category, "type");
        for (uint32_t i = 0; i < c.count; ++i) {
            // The template value is pushed here and popped by set_field, which stores it under the
            // id's word.
            read_template(c.ids[i].text);
            set_field(category, c.ids[i].word);
        }
        // The finished category object is the top value now, so set_field moves it into errors;
        // only errors stays pushed.
        set_field(errors, c.word);
    }
    return errors;
}

const Cell* errors() {
    return system_object::field({words::symbol.catalog, words::symbol.errors});
}

const Cell* category(uint32_t position) {
    const Cell* all = errors();
    if (!all) return nullptr;
    const Cell* c = context::slot(all->w1, static_cast<int32_t>(position));
    // A script may have replaced a category with another value, so only an object is answered.
    return c && cell::type(c) == kTypeObject ? c : nullptr;
}

int32_t id_position(const Cell* category, const Cell* word) {
    return context::find_word(category->w1, word->w2, true);
}

int32_t category_position(const Cell* word) {
    const Cell* all = errors();
    if (!all) return -1;
    const int32_t at = context::find_word(all->w1, word->w2, true);
    const Cell* c = context::slot(all->w1, at);
    return c && cell::type(c) == kTypeObject ? at : -1;
}

const char* category_name(uint32_t category) {
    return category < error::kCategoryCount ? kCategories[category].word : nullptr;
}

const char* id_name(error::Code code) {
    const uint32_t category = code.category, id = code.id;
    // Ids are numbered from 2 within a category, so id 5 names ids[3]; lower ids have no table
    // entry.
    if (category >= error::kCategoryCount || id < 2 || id - 2 >= kCategories[category].count)
        return nullptr;
    return kCategories[category].ids[id - 2].word;
}

namespace {

// A type's span stays empty until set_accessors gives it one; make_accessors skips empty spans.
std::span<const Accessor> accessor_tables[datatype::kCapacity];

// Appends a type's entry to a block of accessors: its datatype word and a block of its words.
// May collect.
void add_entry(const Cell* block, uint32_t type) {
    const Cell* name = datatype::name_record(type).word;
    // A type without a datatype word gets no entry.
    if (!name) return;
    GcRoot list(*block);
    block::append_copy(&list.cell(), name);
    const std::span<const Accessor> table = accessor_tables[type];
    Cell* names = block::push_new(static_cast<int32_t>(table.size()));
    for (const Accessor accessor : table) {
        Cell* word = word::push_new(words::symbol.*accessor);
        block::append_copy(names, word);
        stack::top = word;
    }
    block::append_copy(&list.cell(), names);
    stack::top = names;
}

} // namespace

void set_accessors(uint32_t type, std::span<const Accessor> words) {
    if (type >= datatype::kCapacity) return;
    accessor_tables[type] = words;
    const Cell* listed = system_object::field({words::symbol.catalog, words::symbol.accessors});
    // Before the catalogue exists there is no block to extend; make_accessors later lists every
    // table registered so far.
    if (listed && cell::type(listed) == kTypeBlock) add_entry(listed, type);
}

int32_t accessor_index(std::span<const Accessor> words, const Cell* word) {
    const uint32_t wanted = symbol::resolve(word->w2);
    for (size_t i = 0; i < words.size(); ++i)
        if (symbol::resolve(words::symbol.*words[i]) == wanted) return static_cast<int32_t>(i + 1);
    return 0;
}

Cell* make_accessors() {
    Cell* block = block::push_new(32);
    for (uint32_t type = 1; type < datatype::kCapacity; ++type)
        if (!accessor_tables[type].empty()) add_entry(block, type);
    return block;
}

} // namespace catalog
