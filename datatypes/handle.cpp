/*
 * Builds handle cells in place (at a given cell, in the running native's result slot, on the data
 * stack or at a block's tail) and gives handle! its form, mold and compare actions. Every
 * constructor goes through make_at, the one place that writes the cell layout. mold with /all
 * builds on form and adds the class name when class_name knows one. register_actions installs a
 * collector marker that keeps the external rows of font and rich-text handles, and registers the
 * type with integer! as its parent.
 */
#include "datatypes/handle.h"

#include <string>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/externals.h"
#include "runtime-core/root.h"

namespace handle {

namespace {
// Indexed by class minus one, so entry 0 is the null class and kNone has no entry.
const char* const kClassNames[] = {"null", "fd", "monitor", "window", "font", "rich-text"};
} // namespace

Cell* make_at(Cell* cell, uint32_t value, uint32_t class_) {
    *cell = Cell{kTypeHandle, class_, value, 0xFFFFFFFF};
    return cell;
}

Cell* box(uint32_t value, uint32_t class_) {
    return make_at(stack::arguments, value, class_);
}

Cell* push(uint32_t value, uint32_t class_) {
    return make_at(stack::push_cell(), value, class_);
}

Cell* push_value(uint32_t value) {
    return push(value, kNone);
}

Cell* add_to_block(const Cell* block, uint32_t value, uint32_t class_) {
    Cell cell;
    make_at(&cell, value, class_);
    return block::append_copy(block, &cell);
}

const char* class_name(uint32_t class_) {
    // The range check keeps the table index within 0..5; class 0 and any class above kRichText
    // answer null.
    return class_ >= kNull && class_ <= kRichText ? kClassNames[class_ - 1] : nullptr;
}

int32_t form(Cell* value, Cell* string, Cell*, int32_t limit) {
    std::string text = string::int_to_hex(static_cast<int32_t>(value->w2), false);
    text += 'h';
    string::concatenate_cstring(string, text.c_str());
    // The nine characters appended (eight digits and the "h") are taken from the limit.
    return limit - 9;
}

int32_t mold(Cell* value, Cell* string, const action::MoldOptions& options, int32_t limit,
             int32_t) {
    if (!options.all) {
        string::concatenate_cstring(string, "handle!");
        return limit - 7;
    }
    string::concatenate_cstring(string, "#[handle! ");
    // Ten is the length of "#[handle! ", counted before form takes its own nine.
    limit = form(value, string, options.part, limit - 10);
    if (const char* name = class_name(value->w1)) {
        std::string text = " ";
        text += name;
        string::concatenate_cstring(string, text.c_str());
        limit -= static_cast<int32_t>(text.size());
    }
    string::concatenate_cstring(string, "]");
    return limit - 1;
}

int32_t compare(Cell* value, Cell* other, int32_t) {
    if (cell::type(other) != kTypeHandle) return 1;
    // The values are read as signed, so a handle of value 0xFFFFFFFF (-1) sorts below one of value
    // 1; the result is always -1, 0 or 1.
    const auto a = static_cast<int32_t>(value->w2), b = static_cast<int32_t>(other->w2);
    return (a > b) - (a < b);
}

void make_null_word() {
    Cell null_handle;
    make_at(&null_handle, 0, kNull);
    root::BootScope boot;
    Cell* w = word::make_global("null-handle");
    context::set_word_value(context::global, w, &null_handle);
}

namespace {
// A reached handle of the font or rich-text class keeps its external-resource row (a text
// format, a text layout) from being released.
void mark_cell(Cell& cell) {
    // Word 2 is read as the external row number; handles of other classes mark nothing.
    if (cell.w1 == kFont || cell.w1 == kRichText) externals::mark(static_cast<int32_t>(cell.w2), 0);
}
} // namespace

void register_actions() {
    collector::set_type_marker(kTypeHandle, mark_cell);
    namespace s = action::slot;
    action::Row row;
    row.set<s::form>(form).set<s::mold>(mold).set<s::compare>(compare);
    datatype::register_({kTypeHandle, kTypeInteger, "handle!", row.entries()});
}

} // namespace handle
