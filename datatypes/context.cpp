#include "datatypes/context.h"

#include <algorithm>
#include <array>
#include <optional>

#include "datatypes/cycles.h"
#include "datatypes/datatype.h"
#include "datatypes/symbol.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/hashtable.h"
#include "runtime-core/memory.h"
#include "runtime-core/root.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace context {

uint32_t global = 0;
SharedList shared_lists[8];
std::array<AbsentWord, 64> absent_words;

namespace {

ChangeHook change_hook = nullptr;

constexpr int32_t kUnresolved = -1;

memory::Buffer* values_block(uint32_t context) {
    const Cell* c = cell_of(context);
    return (c->header & kFlagOnStack) || c->w2 == 0 ? nullptr : memory::buffer(c->w2);
}

// Appends unset slots until the values block holds `count` cells. May collect.
void ensure_slots(uint32_t context, uint32_t count) {
    GcRoot keep(context);
    for (;;) {
        memory::Buffer* values = values_block(keep.node());
        if (!values || values->length() >= count) return;
        memory::alloc_tail_cell(values);
    }
}

void mark_global() {
    if (global != 0) mark(global);
}

// Restores the data-stack top on every way out of a change notification.
class StackTop {
public:
    StackTop() : saved_(stack::top) {}
    ~StackTop() { stack::top = saved_; }
    StackTop(const StackTop&) = delete;
    StackTop& operator=(const StackTop&) = delete;

private:
    Cell* saved_;
};

// Binds `word` to the context at the index a lookup found, when it found one; answers it.
inline int32_t bind_at(uint32_t context, Cell* word, int32_t index) {
    if (index >= 0) {
        word->w1 = context;
        word->w3 = static_cast<uint32_t>(index);
    }
    return index;
}

// bind_word through a bind walk's view of the context's word table.
inline int32_t bind_in(uint32_t context, const hashtable::WordView& words, Cell* word) {
    return bind_at(context, word, words.find(word->w2));
}

// bind_in in a walk that binds to a context whose word table is shared: a word that the
// table lacks is looked up once.
// The lookup of bind_shared, for a word the table is not known to lack: one it lacks is noted.
int32_t bind_noting_absent(uint32_t context, uint32_t table, const hashtable::WordView& words,
                           Cell* word) {
    const int32_t index = bind_in(context, words, word);
    if (index < 0) absent_word(table, word->w2) = {table, word->w2, memory::record.relocations};
    return index;
}
void bind_shared(uint32_t context, uint32_t table, const hashtable::WordView& words, Cell* word) {
    if (!known_absent(table, word->w2)) bind_noting_absent(context, table, words, word);
}

// One word of a bind walk: bound to the context when it has the word's symbol; answers the
// index, or -1 when the walk left the word as it was (or found it bound there already).
template <bool Shared>
[[gnu::always_inline]] inline int32_t bind_walked(uint32_t context, const Entries& entries,
                                                  const hashtable::WordView& words, uint32_t table,
                                                  Cell* word) {
    // Bound before to a context of the same words (an object made from the same prototype):
    // no lookup.
    if (const int32_t at = entries.index_of(word); at >= 0) {
        word->w1 = context;
        return at;
    }
    if constexpr (Shared) {
        bind_shared(context, table, words, word);
        return -1;
    } else {
        return bind_in(context, words, word);
    }
}

// The walk of bind_deep. `words` views the context's word table, read once for the walk,
// which allocates nothing. `table` is that table when it is shared: the walk for that case is
// a copy of its own, so that the usual walk pays nothing for it.
//
// With Count, `unbound` counts the set-words of this block (not of those inside it) that the
// walk left bound elsewhere; the walks inside it count nothing.
template <bool Shared, bool Count = false>
void bind_block(uint32_t node, int32_t index, uint32_t context, bool self, const Entries& entries,
                const hashtable::WordView& words, uint32_t table, uint32_t* unbound = nullptr) {
    if (node == 0 || cycles::find(node)) return;
    // The block goes on the walk stack at its first inner block: only a walk inside it looks.
    std::optional<cycles::Push> on_walk;
    // Nothing below allocates, so the buffer stays where it is for the whole walk.
    memory::Buffer* b = memory::buffer(node);
    Cell* c = b->cells() + std::clamp<int32_t>(index, 0, static_cast<int32_t>(b->length()));
    for (Cell* end = b->cells_tail(); c < end; ++c) {
        const uint8_t type = cell::type(c);
        if (traits::is_bindable_word(type)) {
            if (self && type == kTypeWord && c->w2 == ::words::symbol.self && c->w2 != 0) {
                c->w1 = context;
                c->w3 = static_cast<uint32_t>(kUnresolved);
            } else if (bind_walked<Shared>(context, entries, words, table, c) < 0) {
                if constexpr (Count)
                    if (type == kTypeSetWord && c->w1 != context) ++*unbound;
            }
        } else if (traits::is_any_block(type)) {
            if (!on_walk) on_walk.emplace(node);
            bind_block<Shared>(c->w2, static_cast<int32_t>(c->w1), context, self, entries, words,
                               table);
        }
    }
}

} // namespace

void init_global() {
    global = create(kGlobalSlots, false, false, nullptr, kPlain);
    collector::add_marker(mark_global);
}

void release() {
    global = 0;
    change_hook = nullptr;
}

// --- Making contexts ------------------------------------------------------------------------

namespace {

// Writes a new context node's two cells: the context cell, and the owner cell (unset). Called
// right after the node's allocation, before anything else allocates.
void write_context_cells(uint32_t node, const Cell& context_cell) {
    memory::Buffer* b = memory::buffer(node);
    b->tail = b->head + 2 * sizeof(Cell);
    b->cells()[0] = context_cell;
    b->cells()[1] = Cell{kTypeUnset, 0, 0, 0};
}

// Gives a context a values block of `slots` unset cells. May collect.
void give_values(uint32_t context, uint32_t slots) {
    GcRoot keep(context);
    const uint32_t values = memory::alloc_unset_cells(slots);
    cell_of(keep.node())->w2 = values;
}

// Binds the entries of a context's word list to it: a copied list still names its source.
void bind_entries(uint32_t context) {
    for (Cell *w = words(context), *end = w + word_count(context); w < end; ++w) w->w1 = context;
}

} // namespace

uint32_t create(uint32_t slots, bool on_stack, bool object_flag, const Cell* source, Kind kind) {
    if (slots == 0) slots = 1;
    uint32_t header = kTypeContext | ((static_cast<uint32_t>(kind) << kKindShift) & kKindMask);
    if (on_stack) header |= kFlagOnStack;
    if (object_flag) header |= kFlagObject;
    // The same words: what was learnt of the source's words holds for them.
    if (source) header |= source->header & kFlagNoHandlers;
    // The word table first, while `source` still names its table: nothing has allocated yet.
    hashtable::Root table(source ? hashtable::copy_record(source->w1)
                                 : hashtable::init(slots, nullptr, hashtable::kWords));
    GcRoot node(memory::alloc_cells(2));
    // The fields marked as set in the context cell come with the words.
    write_context_cells(node.node(),
                        Cell{header, table.node(), 0, source && kind == kObject ? source->w3 : 0});
    if (source) bind_entries(node.node());
    if (!on_stack) give_values(node.node(), slots);
    return node.node();
}

uint32_t share(const uint32_t* source, uint32_t count) {
    // The two buffers first; then, with nothing more to allocate, every buffer is read once.
    // The values are copied straight from the source's: the copy is what the maker wants, and
    // no unset cell is written to be overwritten.
    uint32_t nodes[2];
    memory::alloc_cells_pair(std::max<uint32_t>(count, 1), 2, nodes);
    const uint32_t node = nodes[1];
    Cell* c = cell_of(*source);
    memory::Buffer* to = memory::buffer(nodes[0]);
    memory::Buffer* v = c->w2 != 0 ? memory::buffer(c->w2) : nullptr;
    const uint32_t have = v ? std::min(v->length(), count) : 0;
    if (have != 0) std::copy_n(v->cells(), have, to->cells());
    memory::fill_unset(to, have);
    to->tail = to->head + count * sizeof(Cell);
    const uint32_t header = kTypeContext | (static_cast<uint32_t>(kObject) << kKindShift) |
                            kFlagObject | kFlagSharedWords | (c->header & kFlagNoHandlers);
    write_context_cells(node, Cell{header, c->w1, nodes[0], c->w3});
    c->header |= kFlagSharedWords;
    return node;
}

void own_words(uint32_t context) {
    if (!(cell_of(context)->header & kFlagSharedWords)) return;
    GcRoot keep(context);
    const uint32_t table = hashtable::copy_record(cell_of(keep.node())->w1);
    Cell* c = cell_of(keep.node());
    c->w1 = table;
    c->header &= ~kFlagSharedWords;
    bind_entries(keep.node());
}

uint32_t make_from_spec(const Cell* spec, bool on_stack, bool object_flag, Kind kind) {
    GcRoot block(*spec);
    uint32_t slots = 0, words_in_spec = 0;
    if (block.cell().w2 != 0) {
        memory::Buffer* b = memory::buffer(block.cell().w2);
        const auto index = static_cast<int32_t>(block.cell().w1);
        slots = b->length() - std::min(static_cast<uint32_t>(std::max(index, 0)), b->length());
        for (const Cell* c = b->cells(); c < b->cells_tail(); ++c) {
            const uint8_t t = cell::type(c);
            words_in_spec += traits::is_arg_word(t) || t == kTypeRefinement;
        }
    }
    // The words are taken from the head of the block: room for all of them, even when the
    // block's index is past some.
    GcRoot context(create(std::max(slots, words_in_spec), on_stack, object_flag, nullptr, kind));
    for (uint32_t i = 0;; ++i) {
        if (block.cell().w2 == 0) break;
        memory::Buffer* b = memory::buffer(block.cell().w2);
        if (i >= b->length()) break;
        const Cell c = b->cells()[i];
        const uint8_t t = cell::type(&c);
        if (!traits::is_arg_word(t) && t != kTypeRefinement) continue;
        int32_t added = kUnresolved;
        find_word_ex(context.node(), c.w2, true, &added);
    }
    if (!on_stack) {
        memory::Buffer* values = values_block(context.node());
        values->tail = values->head + word_count(context.node()) * sizeof(Cell);
    }
    return context.node();
}

uint32_t clone(Cell* holder, Kind kind) {
    GcRoot source(holder->w1);
    const Cell original = *cell_of(source.node());
    const uint32_t count = word_count(source.node());
    GcRoot copy(create(count, original.header & kFlagOnStack, original.header & kFlagObject,
                       &original, kind));
    if (memory::Buffer* values = values_block(copy.node()))
        values->tail = values->head + count * sizeof(Cell);
    holder->w1 = copy.node();
    return copy.node();
}

// --- Reading a context ----------------------------------------------------------------------

Cell* slot(uint32_t context, int32_t index) {
    if (context == 0 || index < 0) return nullptr;
    return slot_in(context, cell_of(context), index);
}

Cell* slot_on_stack(uint32_t context, const Cell* c, int32_t index) {
    if (c->w2 == 0 || static_cast<uint32_t>(index) >= word_count(context)) return nullptr;
    Cell* at = stack::bottom + (c->w2 - 1) + index;
    return at < stack::end ? at : nullptr;
}

uint32_t set_stack_values(uint32_t context, const Cell* first) {
    Cell* c = cell_of(context);
    const uint32_t saved = c->w2;
    c->w2 = first ? stack::index_of(first) + 1 : 0;
    return saved;
}

void restore_stack_values(uint32_t context, uint32_t saved) {
    cell_of(context)->w2 = saved;
}

// --- Lookup and adding words ----------------------------------------------------------------

int32_t find_word(uint32_t context, uint32_t symbol, bool case_insensitive) {
    if (context == 0) return kUnresolved;
    return hashtable::put_context(cell_of(context)->w1, symbol, case_insensitive, 0, nullptr);
}

namespace {

// find_word_ex once the table is known to be the context's own.
int32_t put_word(uint32_t context, uint32_t symbol, bool case_insensitive, int32_t* out) {
    int32_t added = kUnresolved;
    const int32_t found =
        hashtable::put_context(cell_of(context)->w1, symbol, case_insensitive, context, &added);
    if (out) *out = found >= 0 ? found : added;
    return found;
}

// find_word_ex on a shared table, which is copied only when the word is to be added. Out of
// line: most contexts own their tables.
[[gnu::noinline]] int32_t put_word_shared(uint32_t context, uint32_t symbol, bool case_insensitive,
                                          int32_t* out) {
    const int32_t found = find_word(context, symbol, case_insensitive);
    if (found >= 0) {
        if (out) *out = found;
        return found;
    }
    GcRoot keep(context);
    own_words(keep.node());
    return put_word(keep.node(), symbol, case_insensitive, out);
}

} // namespace

int32_t find_word_ex(uint32_t context, uint32_t symbol, bool case_insensitive, int32_t* out) {
    // The word may be added: what the object module learnt of the words no longer holds.
    cell_of(context)->header &= ~kFlagNoHandlers;
    if (cell_of(context)->header & kFlagSharedWords) [[unlikely]]
        return put_word_shared(context, symbol, case_insensitive, out);
    return put_word(context, symbol, case_insensitive, out);
}

int32_t bind_index(uint32_t context, uint32_t symbol) {
    GcRoot keep(context);
    int32_t added = kUnresolved;
    const int32_t found = find_word_ex(keep.node(), symbol, true, &added);
    if (found >= 0) return found;
    ensure_slots(keep.node(), static_cast<uint32_t>(added) + 1);
    return added;
}

Cell* value_cell(uint32_t symbol, uint32_t context) {
    if (context != 0 && on_stack(context)) context = global;
    return slot(context, find_word(context, symbol, true));
}

Cell* add_symbol(uint32_t id, bool case_insensitive, bool keep_letters) {
    GcRoot context(global);
    int32_t added = kUnresolved;
    const int32_t found = find_word_ex(context.node(), id, case_insensitive, &added);
    if (found >= 0) {
        Cell* entry = words(context.node()) + found;
        if (!case_insensitive || !keep_letters || entry->w2 == id) return entry;
        // Another letter case of the word: a copy that keeps the letters asked for.
        Cell copy = *entry;
        copy.w2 = id;
        Cell* at = root::boot_flag ? root::alloc_tail() : stack::push_cell();
        *at = copy;
        return at;
    }
    if (symbol::get_alias(id) > 0) {
        // The first variant along the probe is the earliest added: its slot is shared.
        const int32_t first = find_word(context.node(), id, true);
        Cell* w = words(context.node());
        if (first >= 0) w[added].w3 = w[first].w3;
    }
    ensure_slots(context.node(), static_cast<uint32_t>(added) + 1);
    return words(context.node()) + added;
}

Cell* add_global(uint32_t symbol) {
    Cell* entry = add_symbol(symbol, false, true);
    if (!root::boot_flag) return entry;
    const Cell copy = *entry;
    Cell* at = root::alloc_tail();
    *at = copy;
    return at;
}

// --- Fields marked as set ------------------------------------------------------------------

bool touched(uint32_t context, uint32_t index) {
    if (index >= word_count(context)) return false;
    if (index < kTouchedInCell) return (cell_of(context)->w3 >> index) & 1;
    return words(context)[index].header & kTouched;
}

void touch_entry(uint32_t context, uint32_t index) {
    if (index < word_count(context)) words(context)[index].header |= kTouched;
}

void clear_touched(uint32_t context) {
    clear_touched_at(cell_of(context), context);
}

void clear_touched_at(Cell* c, uint32_t context) {
    c->w3 = 0;
    // A shared table is shorter than kTouchedInCell: every mark was in the cell.
    if (c->header & kFlagSharedWords) return;
    Cell* w = words(context);
    for (uint32_t i = kTouchedInCell, n = word_count(context); i < n; ++i) w[i].header &= ~kTouched;
}

// --- Values through words -------------------------------------------------------------------

Cell* set_word_value(uint32_t context, const Cell* word, const Cell* value) {
    GcRoot keep(context), w(*word), v(*value);
    const int32_t index = bind_index(keep.node(), w.cell().w2);
    Cell* s = slot(keep.node(), index);
    if (!s) error::fire(error::script::not_defined, {&w.cell()});
    *s = v.cell();
    return s;
}

Cell* add_word_value(uint32_t context, const Cell* word, const Cell* value) {
    GcRoot keep(context), v(*value);
    int32_t added = kUnresolved;
    if (find_word_ex(keep.node(), word->w2, true, &added) >= 0) return nullptr;
    ensure_slots(keep.node(), static_cast<uint32_t>(added) + 1);
    Cell* s = slot(keep.node(), added);
    if (s) *s = v.cell();
    return s;
}

namespace {

// The usual cases of set_in: an index known, a slot there, nobody to notify; an object's
// field is marked as set. Null when none applies. Nothing here allocates.
Cell* store_known(Cell* word, const Cell* value, uint32_t context, bool notify) {
    const uint32_t index = word->w3;
    if (index == static_cast<uint32_t>(kUnresolved)) return nullptr;
    // The context cell and the owner cell are read once.
    Cell* cells = cell_of(context);
    if (kind_in(cells) != kObject) {
        Cell* s = slot(context, static_cast<int32_t>(index));
        if (s) *s = *value;
        return s;
    }
    // An object's own values (never on the stack), unless a change handler would hear it.
    const Cell* owner = cells + 1;
    if ((cells->header & kFlagOnStack) || cells->w2 == 0 ||
        (notify && change_hook && cell::type(owner) == kTypeObject && owner->w3 != 0))
        return nullptr;
    memory::Buffer* values = memory::buffer(cells->w2);
    if (index >= values->length()) return nullptr;
    touch_at(cells, context, index);
    Cell* s = values->cells() + index;
    *s = *value;
    return s;
}

} // namespace

Cell* set_word_quiet(Cell* word, const Cell* value) {
    return word->w1 == 0 ? nullptr : store_known(word, value, word->w1, true);
}

Cell* set_in(Cell* word, const Cell* value, uint32_t context, bool notify) {
    if (context == 0) error::fire(error::script::not_defined, {word});
    if (Cell* s = store_known(word, value, context, notify)) return s;
    GcRoot keep(context), v(*value);
    auto index = static_cast<int32_t>(word->w3);
    if (index < 0) {
        index = find_word(context, word->w2, false);
        bool add = false;
        if (index < 0) {
            index = find_word(context, word->w2, true);
            // Absent in every letter case: it goes at the end of the word list.
            if (index < 0) {
                index = static_cast<int32_t>(word_count(context));
                add = true;
            }
        }
        // Cached before adding, which may move the buffer that holds the word.
        word->w3 = static_cast<uint32_t>(index);
        if (add) {
            // Adding may collect: go on with a rooted copy of the word.
            GcRoot w(*word);
            bind_index(keep.node(), w.cell().w2);
            return set_in(&w.cell(), &v.cell(), keep.node(), notify);
        }
    }
    Cell* s = slot(keep.node(), index);
    if (!s) error::fire(error::script::not_defined, {word});
    if (on_stack(keep.node())) {
        *s = v.cell();
        return s;
    }
    if (kind_of(keep.node()) == kObject) {
        touch(keep.node(), static_cast<uint32_t>(index));
        const Cell* owner = owner_of(keep.node());
        if (notify && change_hook && cell::type(owner) == kTypeObject && owner->w3 != 0) {
            StackTop restore;
            Cell* o = stack::push(*owner);
            Cell* w = stack::push(*word);
            Cell* old_value = stack::push(*s);
            Cell* new_value = stack::push(v.cell());
            *s = v.cell();
            change_hook(o, w, old_value, new_value);
            return slot(keep.node(), index);
        }
    }
    *s = v.cell();
    return s;
}

Cell* set_word(Cell* word, const Cell* value) {
    return set_in(word, value, word->w1, true);
}

Cell* get_in(const Cell* word, uint32_t context) {
    // An unbound word has no context to read from.
    if (context == 0) error::fire(error::script::not_in_context, {word});
    auto index = static_cast<int32_t>(word->w3);
    // A word loaded into a block is bound with its index unknown until first use: look it up.
    if (index < 0 && word->w1 == context) index = find_word(context, word->w2, true);
    if (index < 0) {
        if (word->w2 == ::words::symbol.self && word->w2 != 0 && word->w1 != 0)
            return owner_of(word->w1);
        error::fire(error::script::no_value, {word});
    }
    Cell* s = slot(context, index);
    if (!s) error::fire(error::script::not_in_context, {word});
    return s;
}

Cell* get_word(const Cell* word) {
    return get_in(word, word->w1);
}

// --- Binding --------------------------------------------------------------------------------

int32_t bind_word(uint32_t context, Cell* word) {
    return bind_at(context, word, find_word(context, word->w2, true));
}

int32_t bind_word_looked_up(uint32_t context, const Cell* cells, Cell* word) {
    const uint32_t table = cells->w1;
    const hashtable::WordView words(table);
    return cells->header & kFlagSharedWords ? bind_noting_absent(context, table, words, word)
                                            : bind_in(context, words, word);
}

namespace {

// bind_deep's walk, set up once for both of its users: the context's entries, the view of its
// word table, and the walk for a shared table or an own one. With `unbound`, the set-words of
// the block itself that the walk left bound elsewhere are counted there.
[[gnu::always_inline]] inline void bind_walk(Cell* block, uint32_t context, bool self,
                                             uint32_t* unbound) {
    const Entries entries(context);
    const uint32_t table = context != 0 ? cell_of(context)->w1 : 0;
    const hashtable::WordView words(table);
    const auto index = static_cast<int32_t>(block->w1);
    const bool shared = context != 0 && (cell_of(context)->header & kFlagSharedWords);
    if (unbound && shared)
        bind_block<true, true>(block->w2, index, context, self, entries, words, table, unbound);
    else if (unbound)
        bind_block<false, true>(block->w2, index, context, self, entries, words, 0, unbound);
    else if (shared)
        bind_block<true>(block->w2, index, context, self, entries, words, table);
    else
        bind_block<false>(block->w2, index, context, self, entries, words, 0);
}

} // namespace

Cell* bind_deep(Cell* block, uint32_t context, bool self) {
    bind_walk(block, context, self, nullptr);
    return block;
}

namespace {

// add_set_words from cell `from` of the block's list on, looking each set-word up. Out of
// line: the usual call needs none of its roots. May collect.
[[gnu::noinline]] bool add_set_words_from(uint32_t context, const Cell* block, uint32_t from) {
    GcRoot keep(context), list(block->w2);
    bool added = false;
    for (uint32_t i = from;; ++i) {
        memory::Buffer* b = memory::buffer(list.node());
        if (i >= b->length()) break;
        const Cell c = b->cells()[i];
        if (cell::type(&c) != kTypeSetWord || index_at_cache(keep.node(), &c) >= 0) continue;
        int32_t at = kUnresolved;
        if (find_word_ex(keep.node(), c.w2, true, &at) >= 0) continue;
        ensure_slots(keep.node(), static_cast<uint32_t>(at) + 1);
        added = true;
    }
    return added;
}

} // namespace

bool bind_known(Cell* block, uint32_t context) {
    if (block->w2 == 0) return false;
    if (block->w1 > memory::buffer(block->w2)->length()) return false; // add_set_words clamps it
    // bind_deep with `self`, counting the set-words that the context lacks: the context is new,
    // so a set-word bound to it was bound by this walk, to a word it has.
    uint32_t unbound = 0;
    bind_walk(block, context, true, &unbound);
    return unbound == 0;
}

bool add_set_words(uint32_t context, Cell* block) {
    if (block->w2 == 0) return false;
    memory::Buffer* b = memory::buffer(block->w2);
    const uint32_t length = b->length();
    const auto index = static_cast<int32_t>(block->w1);
    const uint32_t from = std::min(static_cast<uint32_t>(std::max(index, 0)), length);
    if (index > static_cast<int32_t>(length)) block->w1 = length;
    // The usual spec, each of whose set-words was bound before to a context of the same words
    // (an object made from the same prototype): nothing to look up or add.
    const Entries entries(context);
    const Cell* c = b->cells() + from;
    for (const Cell* end = b->cells_tail(); c < end; ++c)
        if (cell::type(c) == kTypeSetWord && entries.index_of(c) < 0)
            return add_set_words_from(context, block, static_cast<uint32_t>(c - b->cells()));
    return false;
}

// --- Change notification --------------------------------------------------------------------

void set_change_hook(ChangeHook hook) {
    change_hook = hook;
}

// --- Collector ------------------------------------------------------------------------------

void mark_cell(Cell& c) {
    if (c.w1 != 0) hashtable::mark(c.w1);
    if (!(c.header & kFlagOnStack) && c.w2 != 0) collector::mark_node_cells(c.w2);
}

void mark(uint32_t& node) {
    collector::mark_node_cells(node);
}

void register_actions() {
    action::Row row;
    datatype::register_({kTypeContext, 0, "context!", row.entries()});
    collector::set_type_marker(kTypeContext, mark_cell);
}

} // namespace context
