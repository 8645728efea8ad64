/*
 * Portable text-box helpers. para_flags turns a para object into paragraph flag bits. parse_styles
 * turns a style block into UTF-16 style ranges over the text. mark_for_layout sets the relayout
 * mark that a metric query checks. Values are pushed on the data stack under a FrameGuard wherever
 * making symbols or raising may collect. A bad style value raises draw-invalid through invalid_at,
 * unless `quiet` or system/view/silent? is set.
 */
#include "gui-layer/text-box.h"

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/system-fields.h"
#include "gui-layer/face-values.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"

namespace text_box {

namespace {

using face_values::field;
using face_values::word_is;
using gui::text_metrics::Style;

// Whether system/view/silent? is true. Never collects once the names are made.
bool silent() {
    const face_values::Symbols& n = face_values::made_symbols();
    const Cell* silent = system_object::field({n.view, n.silent_q});
    return silent && cell::type(silent) == kTypeLogic && silent->w1 != 0;
}

// Raises draw-invalid with the block at a position (unless quiet or silent?, then answers).
void invalid_at(const Cell* block, uint32_t index, bool quiet) {
    if (quiet || silent()) return;
    Cell* at = stack::push(*block);
    at->w1 = index;
    error::fire(error::script::draw_invalid, {at});
}

} // namespace

// The bits are 1 centred, 2 right, 4 middle, 8 bottom and 16 wrap. On a plain face, a missing or
// non-word align or v-align counts as centred; on a rich-text face it leaves the bits clear (left,
// top). For example, a plain face whose para has align right, no v-align and wrap? true gives 2 +
// 4 + 16 = 22.
uint32_t para_flags(const Cell* para_cell, bool rich_text) {
    if (!para_cell || cell::type(para_cell) != kTypeObject) return rich_text ? 16 : 5;
    stack::FrameGuard mark;
    const Cell* para = stack::push(*para_cell);
    const face_values::Symbols& n = face_values::made_symbols();
    const Cell* align = field(para, n.align);
    const Cell* v_align = field(para, n.v_align);
    const Cell* wrap = field(para, n.wrap_q);
    uint32_t flags = 0;
    if (word_is(align, n.center) ||
        (!rich_text && !(align && traits::is_any_word(cell::type(align)))))
        flags |= 1;
    else if (word_is(align, n.right))
        flags |= 2;
    if (word_is(v_align, n.middle) ||
        (!rich_text && !(v_align && traits::is_any_word(cell::type(v_align)))))
        flags |= 4;
    else if (word_is(v_align, n.bottom))
        flags |= 8;
    if (wrap && cell::type(wrap) == kTypeLogic && wrap->w1) flags |= 16;
    return flags;
}

// A pair sets the current range, and each style value after it adds one style over that range.
// Values before any pair, or after a pair lying wholly outside the text, therefore add nothing.
// characters, the text's length in characters, comes from character_index at the largest offset.
void parse_styles(const Cell* block_cell, std::u16string_view text, std::vector<Style>& styles,
                  bool quiet) {
    if (!block_cell || cell::type(block_cell) != kTypeBlock) return;
    stack::FrameGuard mark;
    const Cell* block = stack::push(*block_cell);
    const face_values::Symbols& n = face_values::made_symbols();
    const uint32_t characters = gui::text_metrics::character_index(text, UINT32_MAX);
    uint32_t start = 0, length = 0; // the current range, UTF-16
    const uint32_t head = series::clamped_index(block);
    const uint32_t tail = head + static_cast<uint32_t>(block::length_from_index(block));
    auto add = [&](Style s) {
        if (!length) return;
        s.start = start;
        s.length = length;
        styles.push_back(std::move(s));
    };
    for (uint32_t i = head; i < tail; ++i) {
        const Cell* v = block::cell_at(block, i);
        uint32_t color = 0;
        switch (cell::type(v)) {
        case kTypePair: {
            // 1-based start and length in characters, cut to the text.
            int64_t first = static_cast<int64_t>(static_cast<int32_t>(v->w2)) - 1;
            int64_t count = static_cast<int32_t>(v->w3);
            if (first < 0) {
                count += first;
                first = 0;
            }
            if (count <= 0 || first >= characters) {
                start = length = 0;
                break;
            }
            count = std::min<int64_t>(count, characters - first);
            start = gui::text_metrics::utf16_index(text, static_cast<uint32_t>(first));
            length =
                gui::text_metrics::utf16_index(text, static_cast<uint32_t>(first + count)) - start;
            break;
        }
        case kTypeTuple:
            if (!face_values::color_of(v, color)) return invalid_at(block, i, quiet);
            add({Style::kColor, 0, 0, color, 0, {}});
            break;
        case kTypeString:
            add({Style::kFamily, 0, 0, 0, 0, face_values::utf16_of(v)});
            break;
        case kTypeInteger:
        case kTypeFloat: {
            const double points = cell::type(v) == kTypeInteger ? integer::get(v) : float_::get(v);
            if (!(points > 0 && points <= 100000)) return invalid_at(block, i, quiet);
            add({Style::kSize, 0, 0, 0, static_cast<float>(points), {}});
            break;
        }
        case kTypeWord:
            if (word_is(v, n.bold)) {
                add({Style::kBold, 0, 0, 0, 0, {}});
            } else if (word_is(v, n.italic)) {
                add({Style::kItalic, 0, 0, 0, 0, {}});
            } else if (word_is(v, n.underline) || word_is(v, n.strike) || word_is(v, n.border)) {
                if (word_is(v, n.underline)) add({Style::kUnderline, 0, 0, 0, 0, {}});
                if (word_is(v, n.strike)) add({Style::kStrike, 0, 0, 0, 0, {}});
                // A colour and a lit-word may follow: they change nothing.
                if (i + 1 < tail && cell::type(block::cell_at(block, i + 1)) == kTypeTuple) ++i;
                if (i + 1 < tail && cell::type(block::cell_at(block, i + 1)) == kTypeLitWord) ++i;
            } else if (word_is(v, n.backdrop)) {
                // The colour may be given through a word's value. A missing or bad colour raises
                // at its own position, i + 1.
                const Cell* c = i + 1 < tail ? block::cell_at(block, i + 1) : nullptr;
                if (c && cell::type(c) == kTypeWord) c = face_values::word_value(c);
                if (!face_values::color_of(c, color)) return invalid_at(block, i + 1, quiet);
                ++i;
                add({Style::kBackdrop, 0, 0, color, 0, {}});
            } else {
                return invalid_at(block, i, quiet);
            }
            break;
        default:
            return invalid_at(block, i, quiet);
        }
    }
}

// Writes true into the last value of `handles`, where metrics looks for the mark. A face without a
// non-empty `handles` block is left alone.
void mark_for_layout(const Cell* face) {
    const face_values::Symbols& n = face_values::made_symbols();
    const Cell* handles = field(face, n.handles);
    if (!handles || cell::type(handles) != kTypeBlock || block::length_from_index(handles) < 1)
        return;
    *(block::tail_cell(handles) - 1) = Cell{kTypeLogic, 1, 0, 0};
}

} // namespace text_box
