/*
 * Implements map! over a block of key/value pairs and a hash table, named by the cell's words 2
 * and 3. Lookups ask the table for a key's cell index, with code 2 when case-sensitive and 0
 * otherwise, and put, get and find turn that index into a pair, treating a removed one as absent.
 * foreach_next, form_entries, reflect and compare_maps step through the block two cells at a time
 * and skip removed pairs. Routines that allocate hold their cells in a GcRoot or on the data stack
 * and re-read block and table afterwards.
 */
#include "datatypes/map.h"

#include "datatypes/block.h"
#include "datatypes/compound.h"
#include "datatypes/context.h"
#include "datatypes/cycles.h"
#include "datatypes/datatype.h"
#include "datatypes/dispatch.h"
#include "datatypes/form-mold.h"
#include "datatypes/none.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/words.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/hashtable.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace map {

using memory::Buffer;

namespace {

Buffer* pairs_of(const Cell* map) {
    return memory::buffer(map->w2);
}

// Counted in cells, removed pairs included: twice the number of pairs held.
uint32_t cell_count(const Cell* map) {
    return pairs_of(map)->length();
}

Cell* pair_at(const Cell* map, uint32_t index) {
    return pairs_of(map)->cells() + index;
}

// key_index is the cell index of the key; the value cell one further carries the removed mark.
bool removed(const Cell* map, uint32_t key_index) {
    return pair_at(map, key_index + 1)->header == 0;
}

bool is_series_key(uint8_t type) {
    return series::is_any_string(type) || type == kTypeBinary;
}

[[noreturn]] void invalid_key(const Cell* map, const Cell* key) {
    Cell* t = datatype::push(cell::type(key));
    error::fire(error::script::invalid_path, {map ? map : &none::value, t});
}

// The cell index of a key's pair (removed pairs included), or -1.
int32_t find_key(const Cell* map, const Cell* key, int code) {
    // A map without a table finds nothing. The index found may name a removed pair; callers test
    // removed themselves.
    if (map->w3 == 0) return -1;
    return hashtable::find_all(map->w3, *key, {.code = code});
}

// A key as readers answer it: a set-word as a word!.
Cell as_read(Cell key) {
    // Works on a copy, so the stored key keeps its set-word type and new-line mark.
    if (cell::type(&key) == kTypeSetWord) cell::set_type(&key, kTypeWord);
    return cell::clear_new_line(&key), key;
}

// Copies the series values of a map's pairs for copy/deep, each through its own copy: a map
// that is already being copied raises internal/no-cycle. May collect.
void copy_values_deep(const Cell* map) {
    // Only value cells, at odd indices, are visited.
    for (uint32_t i = 1; i < cell_count(map); i += 2) {
        const uint8_t type = cell::type(pair_at(map, i));
        if (type == kTypeMap) {
            // A map value already on the cycle stack, such as the map being copied, raises; any
            // other map value falls through and is copied like a series.
            if (cycles::find(pair_at(map, i)->w2)) error::fire(error::internal::no_cycle);
        } else if (!series::is_series(type)) {
            continue;
        }
        // The value is rooted across the copy and the pair re-read through pair_at afterwards,
        // since the copy may collect and move the pair block.
        GcRoot value(*pair_at(map, i));
        actions::call<action::slot::copy>(&value.cell(), &value.cell(), {.deep = true});
        const Cell copied = value.cell();
        *pair_at(map, i) = copied;
    }
}

} // namespace

Cell* make_at(Cell* cell, uint32_t block, uint32_t size, bool case_) {
    // A fresh block gets 2 * size cells, at least 2, so a size of 0 or 1 still leaves room for one
    // pair.
    GcRoot pairs(block ? block : memory::alloc_cells(size * 2 > 2 ? size * 2 : 2));
    const Cell source{kTypeBlock, 0, pairs.node(), 0};
    GcRoot held(source);
    // The table is sized for the larger of the pairs already held and the room asked for: a block
    // of 6 cells with size 1 sizes it for 3.
    const uint32_t count = memory::buffer(pairs.node())->length() / 2;
    const uint32_t table =
        hashtable::init(count > size ? count : size, &held.cell(), hashtable::kMap);
    GcRoot made(Cell{kTypeMap, 0, held.cell().w2, table});
    // The table kept only the last of strictly equal keys; keys that differ only in case
    // are one key of the map too, unless asked.
    if (!case_) hashtable::keep_last_pairs(made.cell().w3, 0);
    *cell = made.cell();
    return cell;
}

Cell* from_pairs(Cell* spec, bool case_) {
    if (!series::is_any_list(cell::type(spec))) compound::bad_to_arg(kTypeMap, spec);
    // Odd lengths fail before anything is allocated: [a 1 b] counts 3 from its index and raises.
    if (block::length_from_index(spec) % 2 != 0) compound::invalid_arg(spec);
    // The result slot is pushed before the copy, so popping the one cell after copy_series leaves
    // it on top.
    Cell* result = stack::push_cell();
    result->header = kTypeNone;
    const Cell copied = *block::copy_series(spec, false, false);
    stack::pop(1);
    Buffer* b = memory::buffer(copied.w2);
    // Every copied cell, keys and values, loses its new-line mark before the table is built.
    for (Cell* c = b->cells(); c < b->cells_tail(); ++c) cell::clear_new_line(c);
    GcRoot pairs(copied);
    return make_at(result, pairs.cell().w2, 0, case_);
}

Cell* push(const Cell* map) {
    return stack::push(*map);
}

bool valid_key_type(uint8_t type) {
    return traits::in(type, traits::kScalar | traits::kAllWord | traits::kAnyString) ||
           type == kTypeBinary;
}

namespace {

// The map's own copy of a series key (from the key's index on), with no new-line mark. May
// collect: `k` is a copy.
Cell series_key_copy(const Cell k) {
    const uint32_t node = series::copy_part(k.w2, series::clamped_index(&k), 0x7FFFFFFF);
    // The copy starts at index 0 and holds the text from the key's index on: "abcd" at index 2 is
    // stored as "cd".
    return Cell{k.header & ~cell::kNewLine, 0, node, 0};
}

} // namespace

void key_prepare(uint32_t block, uint32_t index) {
    Cell* key = memory::buffer(block)->cells() + index;
    const uint8_t type = cell::type(key);
    if (!valid_key_type(type)) invalid_key(nullptr, key);
    if (traits::is_any_word(type)) {
        cell::set_type(key, kTypeSetWord);
    } else if (is_series_key(type)) {
        // The block is rooted and the key slot re-read after copying, since the copy may move the
        // block's buffer; the early return skips clear_new_line, which series_key_copy already
        // applied.
        GcRoot held(Cell{kTypeBlock, 0, block, 0});
        const Cell copy = series_key_copy(*key);
        memory::buffer(held.cell().w2)->cells()[index] = copy;
        return;
    }
    cell::clear_new_line(key);
}

Cell* put(Cell* map, Cell* key, Cell* value, bool case_) {
    if (!valid_key_type(cell::type(key))) invalid_key(map, key);
    // A text key is hashed and probed once, for the lookup and the insertion of a new pair.
    const bool text = map->w3 != 0 && series::is_any_string(cell::type(key));
    hashtable::TextNote note;
    int32_t index = text ? hashtable::find_text(map->w3, *key, case_ ? 2 : 0, note)
                         : find_key(map, key, case_ ? 2 : 0);
    if (index < 0) {
        // A new text key is the map's own copy of the text, made before the pair is written
        // (so that its bucket names the copy's node); any other key is prepared in place.
        GcRoot pair_key(*key);
        if (text) pair_key.cell() = series_key_copy(*key);
        // The new key's cell index is the current cell count: a map holding 2 pairs puts the third
        // at cells 4 and 5.
        index = static_cast<int32_t>(cell_count(map));
        Buffer* b = pairs_of(map);
        // tail and size are byte offsets, so this asks whether two more cells fit.
        if (b->tail + 2 * sizeof(Cell) <= b->size) {
            // Room for the pair: written in place, nothing allocated.
            Cell* at = b->cells_tail();
            at[0] = pair_key.cell();
            at[1] = *value;
            b->tail += 2 * sizeof(Cell);
        } else {
            // Appending may move the buffer, so the block is rooted through a cell naming the
            // map's node and both cells are appended through it.
            const Cell held_block{kTypeBlock, 0, map->w2, 0};
            GcRoot pairs(held_block);
            block::append_copy(&pairs.cell(), &pair_key.cell());
            block::append_copy(&pairs.cell(), value);
        }
        if (text) {
            hashtable::put_text(map->w3, static_cast<uint32_t>(index), note);
        } else {
            hashtable::put(map->w3, static_cast<uint32_t>(index));
            // Other keys are hashed at their cell index and then converted in the block: a word
            // becomes a set-word, a binary key its own copy.
            key_prepare(map->w2, static_cast<uint32_t>(index));
        }
        return value;
    }
    // The removed mark is read before the value is written, since writing gives the value cell a
    // nonzero header; a revived pair counts again in the table's live total.
    if (removed(map, static_cast<uint32_t>(index))) ++hashtable::record(map->w3)->size;
    *pair_at(map, static_cast<uint32_t>(index) + 1) = *value;
    cell::clear_new_line(pair_at(map, static_cast<uint32_t>(index) + 1));
    return value;
}

Cell* extend(Cell* map, Cell* block, bool case_) {
    const int32_t count = block::length_from_index(block);
    if (count % 2 != 0) compound::invalid_arg(block);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const uint32_t at = series::clamped_index(block) + static_cast<uint32_t>(i);
        // Key and value are copied onto the stack because put may collect and move the block. [a 1
        // b 2] runs i = 0 and 2.
        Cell* key = stack::push(*block::cell_at(block, at));
        Cell* value = stack::push(*block::cell_at(block, at + 1));
        put(map, key, value, case_);
        stack::pop(2);
    }
    return map;
}

Cell* get(const Cell* map, const Cell* key, bool case_) {
    const uint8_t type = cell::type(key);
    if (!valid_key_type(type)) invalid_key(map, key);
    hashtable::TextNote note;
    const int32_t index = map->w3 != 0 && series::is_any_string(type)
                              ? hashtable::find_text(map->w3, *key, case_ ? 2 : 0, note)
                              : find_key(map, key, case_ ? 2 : 0);
    // A removed pair reads as absent; the answer points into the pair block itself.
    if (index < 0 || removed(map, static_cast<uint32_t>(index))) return nullptr;
    return pair_at(map, static_cast<uint32_t>(index) + 1);
}

uint32_t live_count(const Cell* map) {
    // The table record keeps the live total; a map without a table answers 0.
    return map->w3 ? hashtable::record(map->w3)->size : 0;
}

bool foreach_next(const Cell* words, const Cell* map, uint32_t& position) {
    const int32_t count = block::length_from_index(words);
    // Every call re-checks every word before anything is set.
    for (int32_t i = 0; i < count; ++i)
        if (!traits::is_any_word(
                cell::type(block::cell_at(words, series::clamped_index(words) + i))))
            compound::invalid_arg(block::cell_at(words, series::clamped_index(words) + i));
    auto next_live = [&] {
        while (position + 1 < cell_count(map) && removed(map, position)) position += 2;
        return position + 1 < cell_count(map);
    };
    // Nothing is set when no live pair remains; otherwise leftover words, e.g. c and d of [a b c
    // d] over one live pair, take none.
    if (!next_live()) return false;
    for (int32_t i = 0; i < count; ++i) {
        Cell* word = stack::push(*block::cell_at(words, series::clamped_index(words) + i));
        Cell* value = stack::push_cell();
        value->header = kTypeNone;
        // Even-numbered words take keys, odd ones the value of the pair just keyed, which then
        // advances position. With [k v c] over two live pairs: k the first key, v its value, c the
        // second key, and c, being last, moves past that pair.
        if (i % 2 == 0 && next_live()) {
            *value = as_read(*pair_at(map, position));
            if (i == count - 1) position += 2; // no word is left for its value
        } else if (i % 2 == 1 && position + 1 < cell_count(map)) {
            *value = *pair_at(map, position + 1);
            position += 2;
        }
        context::set_word(word, value);
        stack::pop(2);
    }
    return true;
}

int32_t form_entries(const Cell* map, Cell* string, bool mold, bool flat, int32_t limit,
                     int32_t indent) {
    bool first = true;
    // The loop stops once the budget is spent, so the output may end partway through the map.
    for (uint32_t i = 0; i + 1 < cell_count(map) && limit > 0; i += 2) {
        if (removed(map, i)) continue;
        if (flat) {
            if (!first) {
                string::concatenate_cstring(string, " ");
                --limit;
            }
        } else if (mold || !first) {
            string::concatenate_cstring(string, "\n");
            --limit;
            if (mold) limit = mold::indent(string, indent + 1, limit);
        }
        first = false;
        // Copies on the data stack: molding may move the pair block.
        Cell* key = stack::push(*pair_at(map, i));
        // Cleared on the stack copy only, so the stored key keeps its mark.
        cell::clear_new_line(key);
        limit = actions::mold(key, string, {.flat = flat}, limit, indent + 1);
        string::concatenate_cstring(string, " ");
        --limit;
        Cell* value = stack::push(*pair_at(map, i + 1));
        limit = actions::mold(value, string, {.flat = flat}, limit, indent + 1);
        stack::pop(2);
    }
    // A non-flat mold of a non-empty map ends on a new line at the map's own indent, before the
    // closing bracket; the new line costs 1 from the budget.
    if (mold && !flat && !first) {
        string::concatenate_cstring(string, "\n");
        limit = mold::indent(string, indent, limit - 1);
    }
    return limit;
}

int32_t compare_maps(const Cell* a, const Cell* b, int32_t op) {
    // Maps sharing one pair block are equal without looking inside.
    if (a->w2 == b->w2) return 0;
    // A map met again while comparing is equal only to itself.
    if (cycles::find(a->w2) || cycles::find(b->w2)) return 1;
    // Answers only 0 or 1: differing live counts differ at once; otherwise each live pair of a
    // must find its key live in b with an equal value.
    if (live_count(a) != live_count(b)) return 1;
    // Both maps stay on the cycle stack until return, so a value leading back to either compares
    // unequal instead of recursing.
    cycles::Push in_a(a->w2);
    cycles::Push in_b(b->w2);
    // strict_equal looks keys up case-sensitively and compares values strictly; the other ops use
    // code 0 and plain equality.
    const bool strict = op == action::op::strict_equal;
    for (uint32_t i = 0; i + 1 < cell_count(a); i += 2) {
        if (removed(a, i)) continue;
        Cell key = *pair_at(a, i);
        Cell value = *pair_at(a, i + 1);
        const int32_t j = find_key(b, &key, strict ? 2 : 0);
        if (j < 0 || removed(b, static_cast<uint32_t>(j))) return 1;
        Cell theirs = *pair_at(b, static_cast<uint32_t>(j) + 1);
        if (!actions::compare(&value, &theirs,
                              strict ? action::op::strict_equal : action::op::equal))
            return 1;
    }
    return 0;
}

// --- Slot functions -------------------------------------------------------------------------

Cell* to(Cell*, Cell* spec, int32_t) {
    if (cell::type(spec) == kTypeMap) {
        Cell* result = stack::push_cell();
        result->header = kTypeNone;
        // to map! of a map is a shallow copy into a fresh stack cell; other specs go through
        // from_pairs without regard to case.
        return copy(spec, result, {});
    }
    return from_pairs(spec, false);
}

Cell* make(Cell* prototype, Cell* spec, int32_t type) {
    const uint8_t st = cell::type(spec);
    if (st != kTypeInteger && st != kTypeFloat) return to(prototype, spec, type);
    // A number is a size in pairs: make map! 10 leaves room for 10 pairs, 20 cells, and 0 still
    // gets room for one.
    const int32_t size = check::int_arg(spec);
    if (size < 0) compound::out_of_range(spec);
    if (size > 0x3FFFFFF) error::fire(error::internal::no_memory);
    Cell* result = stack::push_cell();
    result->header = kTypeNone;
    return make_at(result, 0, size > 0 ? static_cast<uint32_t>(size) : 1);
}

Cell* reflect(Cell* value, int32_t field_symbol) {
    const auto field = static_cast<uint32_t>(field_symbol);
    const bool keys = field == words::symbol.words, values = field == words::symbol.values,
               body = field == words::symbol.body;
    if (!keys && !values && !body) compound::not_done();
    const uint32_t live = live_count(value);
    // The block is sized from the live count; body needs a key and a value per pair.
    Cell* result = block::push_new(static_cast<int32_t>(body ? live * 2 : live));
    for (uint32_t i = 0; i + 1 < cell_count(value); i += 2) {
        if (removed(value, i)) continue;
        if (keys || body) {
            // words-of answers word keys as words; body-of keeps them as the map holds them
            // (set-words), so that the body reads as a spec of the map.
            Cell key = *pair_at(value, i);
            if (body) {
                key.header |= cell::kNewLine;
            } else {
                key = as_read(key);
            }
            block::append_copy(result, &key);
        }
        if (values || body) {
            const Cell v = *pair_at(value, i + 1);
            block::append_copy(result, &v);
        }
    }
    return result;
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t indent) {
    // A map already being molded is written by cycles::detect instead, stopping the recursion;
    // otherwise the map stays on the cycle stack while its entries are molded.
    if (cycles::detect(value, string, &limit, true)) return limit;
    cycles::Push inside(value->w2);
    if (!options.only) {
        // /only leaves out the brackets; the budget falls by their 2 and 1 characters.
        string::concatenate_cstring(string, "#[");
        limit -= 2;
    }
    limit = form_entries(value, string, true, options.flat, limit, indent);
    if (!options.only) {
        string::concatenate_cstring(string, "]");
        limit -= 1;
    }
    return limit;
}

int32_t form(Cell* value, Cell* string, Cell*, int32_t limit) {
    if (cycles::detect(value, string, &limit, true)) return limit;
    cycles::Push inside(value->w2);
    return form_entries(value, string, false, false, limit, 0);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, const action::PathOptions& options) {
    // A value means a set-path, and put answers it; otherwise the value found, or none, is pushed.
    if (value) return put(parent, element, value, options.case_);
    const Cell* found = get(parent, element, options.case_);
    return found ? stack::push(*found) : none::push();
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    if (cell::type(other) != kTypeMap) return action::kNotComparable;
    switch (op) {
    case action::op::same:
        // same asks whether both cells name one pair block, not whether the contents are equal.
        return value->w2 == other->w2 ? 0 : 1;
    case action::op::sort:
    case action::op::case_sort: {
        // Sorting orders maps by the addresses of their pair buffers, an order unrelated to their
        // contents.
        const auto a = reinterpret_cast<uintptr_t>(pairs_of(value));
        const auto b = reinterpret_cast<uintptr_t>(pairs_of(other));
        return (a > b) - (a < b);
    }
    case action::op::equal:
    case action::op::not_equal:
    case action::op::strict_equal:
    case action::op::find:
        return compare_maps(value, other, op);
    default:
        return action::kNotComparable;
    }
}

Cell* clear(Cell* series) {
    // The table is emptied and the block's tail reset to its head; the buffer's size is left as it
    // was.
    if (series->w3) hashtable::clear(series->w3);
    Buffer* b = pairs_of(series);
    b->tail = b->head;
    return series;
}

Cell* copy(Cell* value, Cell* result, const action::CopyOptions& options) {
    GcRoot source(*value); // result may be the value's own cell
    // copy_series leaves its result on the stack: it is held in a root and the stack cell dropped.
    GcRoot pairs(*block::copy_series(&source.cell(), false, false));
    stack::pop(1);
    // The new table is built for the new block from the source's table.
    const uint32_t table = hashtable::copy(pairs.cell().w2, source.cell().w3);
    *result = Cell{kTypeMap, 0, pairs.cell().w2, table};
    if (options.deep) {
        // The source stays on the cycle stack through the deep copy, so a value holding the source
        // map raises in copy_values_deep; nested map copies push their own sources in turn.
        cycles::Push inside(source.cell().w2);
        copy_values_deep(result);
    }
    return result;
}

Cell* find(Cell* series, Cell* value, const action::FindOptions& options) {
    if (!valid_key_type(cell::type(value))) invalid_key(series, value);
    const int32_t index = find_key(series, value, options.case_ ? 2 : 0);
    if (index < 0 || removed(series, static_cast<uint32_t>(index))) return none::push();
    // The key is answered as readers see it: a stored set-word comes back as a word.
    return stack::push(as_read(*pair_at(series, static_cast<uint32_t>(index))));
}

int32_t length_q(Cell* series) {
    return static_cast<int32_t>(live_count(series));
}

Cell* put_action(Cell* series, Cell* key, Cell* value, const action::PutOptions& options) {
    return put(series, key, value, options.case_);
}

Cell* remove(Cell* series, Cell*, Cell* key) {
    if (!key) error::fire(error::script::missing_arg);
    if (!valid_key_type(cell::type(key))) invalid_key(series, key);
    // Lookup here is always case-sensitive; a key not found leaves the map unchanged.
    const int32_t index = find_key(series, key, 2);
    if (index >= 0) hashtable::delete_(series->w3, static_cast<uint32_t>(index));
    return series;
}

Cell* select(Cell* series, Cell* value, const action::FindOptions& options) {
    const Cell* found = get(series, value, options.case_);
    return found ? stack::push(*found) : none::push();
}

void register_actions() {
    block::set_conversion(kTypeMap, [](const Cell* value, Cell* result) {
        // The map is rooted while its body block is made: that allocation may move its node.
        GcRoot held(*value);
        // reflect pushes the body block; it is copied out and popped before result is written.
        const Cell body = *reflect(&held.cell(), static_cast<int32_t>(words::symbol.body));
        stack::pop(1);
        *result = body;
    });
    namespace s = action::slot;
    action::Row row;
    row.set<s::make>(make)
        .set<s::reflect>(reflect)
        .set<s::to>(to)
        .set<s::form>(form)
        .set<s::mold>(mold)
        .set<s::eval_path>(eval_path)
        .set<s::compare>(compare)
        .set<s::clear>(clear)
        .set<s::copy>(copy)
        .set<s::find>(find)
        .set<s::length_q>(length_q)
        .set<s::put>(put_action)
        .set<s::remove>(remove)
        .set<s::select>(select);
    datatype::register_({kTypeMap, 0, "map!", row.entries()});
}

} // namespace map
