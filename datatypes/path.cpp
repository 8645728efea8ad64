/*
 * Implements path! and its lit-path!, set-path! and get-path! forms as block series that differ
 * only in their type. make_at builds block storage and retags it, and make and to rely on the
 * block conversions for every spec they do not handle themselves. form and mold share one element
 * walk that writes "/" between elements; mold adds the lit-path! or get-path! prefix and the
 * set-path! suffix around that walk. Registration gives path! block's slot functions plus its own.
 * The three variants take path!'s slots with only mold their own, and all four get the block cell
 * marker so the collector traces their elements.
 */
#include "datatypes/path.h"

#include "datatypes/block.h"
#include "datatypes/cycles.h"
#include "datatypes/datatype.h"
#include "datatypes/dispatch.h"
#include "datatypes/float.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"

namespace path {

namespace {

// The capacity a number asks for: an integer as it is, a float! or percent! truncated toward
// zero; one beyond 32 bits raises script/out-of-range with the spec.
int32_t capacity_of(const Cell* spec) {
    // Every type except percent! goes through check::int_arg; only percent! is range-checked here.
    // The negated test also rejects NaN, because every comparison with NaN is false. Example: a
    // stored value of 12.9 gives 12, -0.5 gives 0, and 2147483648.0 raises out-of-range.
    if (cell::type(spec) != kTypePercent) return check::int_arg(spec);
    const double d = float_::get(spec);
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        error::fire(error::script::out_of_range, {spec});
    return static_cast<int32_t>(d);
}

// The count of units in the path's series. The walk reads it again on each step rather than
// caching it.
uint32_t total(const Cell* path) {
    return series::total_units(path);
}

// The element walk shared by form and mold: each cell from the index written through its
// type's slot, "/" between two. `self` holds the path, so that its node is followed while the
// target grows.
int32_t write_elements(GcRoot& self, Cell* string, bool molding, const action::MoldOptions& options,
                       int32_t limit, int32_t indent) {
    // A path reached again through itself is handled by cycles::detect, which may also change
    // limit through the pointer; the walk then ends with that limit.
    if (cycles::detect(&self.cell(), string, &limit, molding)) return limit;
    // Marks this path's node as being written for the rest of the walk, so that a nested
    // occurrence of the same node is caught by detect above.
    cycles::Push walking(self.cell().w2);
    for (uint32_t i = series::clamped_index(&self.cell()); i < total(&self.cell()); ++i) {
        // The element is copied into its own root before it is written, because writing it may
        // change the path's storage.
        GcRoot item(*block::cell_at(&self.cell(), i));
        limit = molding ? actions::mold(&item.cell(), string, options, limit, indent)
                        : actions::form(&item.cell(), string, options.part, limit);
        // With /part, a limit at or below zero means the output is full, so neither a separator
        // nor any further element is written.
        if (options.part && limit <= 0) return limit;
        // Writing an element may have changed the path: the walk goes on from what is there.
        if (i + 1 < total(&self.cell())) {
            // Separators go only between elements: a/b/c writes a, /, b, /, c, and each "/" takes
            // one from limit.
            string::concatenate_cstring(string, "/");
            --limit;
        }
    }
    return limit;
}

} // namespace

// Block storage with room for capacity cells, retagged as path!; callers that want a variant retag
// the cell again.
Cell* make_at(Cell* cell, int32_t capacity) {
    block::make_at(cell, capacity);
    return cell::set_type(cell, kTypePath);
}

// Retags the given cell itself, then pushes a copy of it onto the data stack.
Cell* push(Cell* cell) {
    cell::set_type(cell, kTypePath);
    return stack::push(*cell);
}

// --- make and to ----------------------------------------------------------------------------

Cell* make(Cell* prototype, Cell* spec, int32_t type) {
    // A number gives an empty series with room for that many cells; for example, make path! 10
    // gives an empty path with room for ten. Any block-like spec is converted by block::to.
    // Anything else raises bad-make-arg naming the requested datatype.
    const uint8_t st = cell::type(spec);
    if (st == kTypeInteger || st == kTypeFloat || st == kTypePercent) {
        const int32_t capacity = capacity_of(spec);
        Cell* result = stack::push_cell();
        make_at(result, capacity);
        return cell::set_type(result, static_cast<uint8_t>(type));
    }
    if (series::is_any_block(st)) return block::to(prototype, spec, type);
    Cell* datatype = datatype::push(static_cast<uint32_t>(type));
    error::fire(error::script::bad_make_arg, {datatype, spec});
}

Cell* to(Cell* prototype, Cell* spec, int32_t type) {
    const uint8_t st = cell::type(spec);
    // Every other spec, block-like or not, is left to block::to.
    if (st != kTypeMap && st != kTypeObject && st != kTypeTypeset)
        return block::to(prototype, spec, type);
    // These would give their contents as a block; a path holds the value itself.
    GcRoot value(*spec);
    Cell* result = stack::push_cell();
    block::make_at(result, 1);
    block::append_copy(result, &value.cell());
    // The result takes the requested path type in place of the block header that make_at left.
    result->header = static_cast<uint32_t>(type);
    return result;
}

// --- form and mold --------------------------------------------------------------------------

int32_t form(Cell* value, Cell* string, Cell* part, int32_t limit) {
    GcRoot self(*value);
    // form passes only the part limit, with indent 0 and molding off.
    return write_elements(self, string, false, {.part = part}, limit, 0);
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t indent) {
    const uint8_t type = cell::type(value);
    GcRoot self(*value);
    // lit-path! and get-path! take a one-character prefix and set-path! a one-character suffix,
    // each taking one from limit. Example: the set-path! a/b molds as a/b: and costs four from
    // limit.
    if (type == kTypeLitPath || type == kTypeGetPath) {
        string::concatenate_cstring(string, type == kTypeLitPath ? "'" : ":");
        --limit;
    }
    limit = write_elements(self, string, true, options, limit, indent);
    if (type == kTypeSetPath) {
        string::concatenate_cstring(string, ":");
        --limit;
    }
    return limit;
}

// --- Registration ---------------------------------------------------------------------------

void register_actions() {
    namespace s = action::slot;
    action::Row row;
    row.set<s::make>(path::make)
        .set<s::to>(path::to)
        .set<s::form>(path::form)
        .set<s::mold>(path::mold)
        .set<s::copy>(block::copy)
        .inherit({s::reflect, s::eval_path, s::compare, s::append, s::at,     s::back,
                  s::change,  s::clear,     s::find,    s::head,   s::head_q, s::index_q,
                  s::insert,  s::length_q,  s::move,    s::next,   s::pick,   s::poke,
                  s::put,     s::remove,    s::reverse, s::select, s::skip,   s::swap,
                  s::tail,    s::tail_q,    s::take,    s::modify});
    // path! is registered with block! as its parent: it has its own make, to, form and mold,
    // block::copy, and the listed slots from the parent.
    datatype::register_({kTypePath, kTypeBlock, "path!", row.entries()});

    action::Row variant;
    // The variants keep path!'s slots except mold, so that each writes the prefix or suffix of its
    // own type.
    variant.set<s::mold>(path::mold).inherit({s::make,      s::reflect,  s::to,     s::form,
                                              s::eval_path, s::compare,  s::append, s::at,
                                              s::back,      s::change,   s::clear,  s::copy,
                                              s::find,      s::head,     s::head_q, s::index_q,
                                              s::insert,    s::length_q, s::move,   s::next,
                                              s::pick,      s::poke,     s::put,    s::remove,
                                              s::reverse,   s::select,   s::skip,   s::swap,
                                              s::tail,      s::tail_q,   s::take,   s::modify});
    datatype::register_({kTypeLitPath, kTypePath, "lit-path!", variant.entries()});
    datatype::register_({kTypeSetPath, kTypePath, "set-path!", variant.entries()});
    datatype::register_({kTypeGetPath, kTypePath, "get-path!", variant.entries()});

    // All four types hold cells as a block does, so the collector marks them with the block cell
    // marker.
    for (uint8_t type : {kTypePath, kTypeLitPath, kTypeSetPath, kTypeGetPath})
        collector::set_type_marker(type, collector::mark_block_cell);
}

} // namespace path
