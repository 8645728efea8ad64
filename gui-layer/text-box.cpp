#include "gui-layer/text-box.h"

#include <cmath>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace text_box {

namespace {

using gui::text_metrics::Style;

// The value a word refers to in its context, null when it has none. Never collects.
const Cell* word_value(const Cell* w) {
    if (!w || cell::type(w) != kTypeWord || w->w1 == 0) return nullptr;
    const int32_t index = context::find_word(w->w1, w->w2, true);
    return index < 0 ? nullptr : context::slot(w->w1, index);
}

bool silent() {
    const Cell* system = context::value_cell(symbol::make("system"), context::global);
    const Cell* silent = field_of(field_of(system, "view"), "silent?");
    return silent && cell::type(silent) == kTypeLogic && silent->w1 != 0;
}

// Raises draw-invalid with the block at a position (unless quiet or silent?, then answers).
void invalid_at(const Cell* block, uint32_t index, bool quiet) {
    if (quiet || silent()) return;
    Cell* at = stack::push(*block);
    at->w1 = index;
    error::fire(error::kScript, error::script::draw_invalid, {at});
}

} // namespace

Cell* field_of(const Cell* object, const char* name) {
    if (!object || cell::type(object) != kTypeObject) return nullptr;
    const int32_t index = context::find_word(object->w1, symbol::make(name), true);
    return index < 0 ? nullptr : context::slot(object->w1, index);
}

bool word_is(const Cell* v, const char* name) {
    return v && traits::is_any_word(cell::type(v)) &&
           symbol::resolve(v->w2) == symbol::resolve(symbol::make(name));
}

bool colour_of(const Cell* v, uint32_t& color) {
    if (!v || cell::type(v) != kTypeTuple || tuple::length(v) < 3) return false;
    const uint8_t* b = tuple::bytes(v);
    color = b[0] | (b[1] << 8) | (b[2] << 16);
    if (tuple::length(v) >= 4) color |= static_cast<uint32_t>(b[3]) << 24;
    return true;
}

void intern_names() {
    // Interned once, so that reading fields and comparing words never allocates afterwards.
    static constexpr const char* kNames[] = {
        "align",  "v-align",   "wrap?",   "center", "right",    "middle", "bottom",       "bold",
        "italic", "underline", "strike",  "border", "backdrop", "system", "view",         "silent?",
        "type",   "rich-text", "text",    "para",   "size",     "tabs",   "line-spacing", "font",
        "color",  "data",      "handles", "name",   "style",    "state",  "fonts",        "image",
    };
    static bool done = false;
    if (done) return;
    for (const char* name : kNames) symbol::make(name);
    done = true;
}

std::u16string utf16_of(const Cell* string) {
    std::u16string out;
    if (!string || !series::is_any_string(cell::type(string))) return out;
    uint32_t count = 0, unit = 0;
    const uint8_t* at = series::units_from_index(string, count, unit);
    out.reserve(count);
    char16_t pair[2];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = unicode::encode_utf16_char(string::get_char(at + i * unit, unit), pair);
        out.append(pair, n ? n : 0);
    }
    return out;
}

uint32_t para_flags(const Cell* para, bool rich_text) {
    intern_names();
    if (!para || cell::type(para) != kTypeObject) return rich_text ? 16 : 5;
    const Cell* align = field_of(para, "align");
    const Cell* v_align = field_of(para, "v-align");
    const Cell* wrap = field_of(para, "wrap?");
    uint32_t flags = 0;
    if (word_is(align, "center") ||
        (!rich_text && !(align && traits::is_any_word(cell::type(align)))))
        flags |= 1;
    else if (word_is(align, "right"))
        flags |= 2;
    if (word_is(v_align, "middle") ||
        (!rich_text && !(v_align && traits::is_any_word(cell::type(v_align)))))
        flags |= 4;
    else if (word_is(v_align, "bottom"))
        flags |= 8;
    if (wrap && cell::type(wrap) == kTypeLogic && wrap->w1) flags |= 16;
    return flags;
}

void parse_styles(const Cell* block, std::u16string_view text, std::vector<Style>& styles,
                  bool quiet) {
    intern_names();
    if (!block || cell::type(block) != kTypeBlock) return;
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
            if (!colour_of(v, color)) return invalid_at(block, i, quiet);
            add({Style::kColor, 0, 0, color, 0, {}});
            break;
        case kTypeString:
            add({Style::kFamily, 0, 0, 0, 0, utf16_of(v)});
            break;
        case kTypeInteger:
        case kTypeFloat: {
            const double points = cell::type(v) == kTypeInteger ? integer::get(v) : float_::get(v);
            if (!(points > 0 && points <= 100000)) return invalid_at(block, i, quiet);
            add({Style::kSize, 0, 0, 0, static_cast<float>(points), {}});
            break;
        }
        case kTypeWord:
            if (word_is(v, "bold")) {
                add({Style::kBold, 0, 0, 0, 0, {}});
            } else if (word_is(v, "italic")) {
                add({Style::kItalic, 0, 0, 0, 0, {}});
            } else if (word_is(v, "underline") || word_is(v, "strike") || word_is(v, "border")) {
                if (word_is(v, "underline")) add({Style::kUnderline, 0, 0, 0, 0, {}});
                if (word_is(v, "strike")) add({Style::kStrike, 0, 0, 0, 0, {}});
                // A colour and a lit-word may follow: they change nothing.
                if (i + 1 < tail && cell::type(block::cell_at(block, i + 1)) == kTypeTuple) ++i;
                if (i + 1 < tail && cell::type(block::cell_at(block, i + 1)) == kTypeLitWord) ++i;
            } else if (word_is(v, "backdrop")) {
                const Cell* c = i + 1 < tail ? block::cell_at(block, i + 1) : nullptr;
                if (c && cell::type(c) == kTypeWord) c = word_value(c);
                if (!colour_of(c, color)) return invalid_at(block, i + 1, quiet);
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

} // namespace text_box
