/*
 * Builds DirectWrite text formats and layouts for faces, and answers drawing and metric requests
 * with them. read_spec turns a face's fields into a backend spec. format_for gets a text format
 * for the face's font, and lay_out combines the two into a layout that draw and metrics use.
 * font_format caches one format per font object in an external-resource row, together with the key
 * it was made from, and makes a new one when the key differs. Rich-text faces keep their layout in
 * their `handles` block through keep, and metrics reuses that layout while the block's last value
 * is false. Values are pushed on the data stack under a FrameGuard because many of these steps may
 * collect.
 */
#include "gui-layer/text-box.h"

#include <unordered_map>

#include "datatypes/block.h"
#include "datatypes/float.h"
#include "datatypes/handle.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "datatypes/system-fields.h"
#include "gui-backend/text-box.h"
#include "gui-layer/draw-dialect.h"
#include "gui-layer/face-values.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/externals.h"
#include "runtime-core/support.h"

namespace text_box {

namespace {

namespace metrics_ = gui::text_metrics;
namespace backend = gui::text_box;
using face_values::field;
using face_values::utf16_of;
using face_values::word_is;

// External-resource kinds: the text layouts of rich-text faces, and the text formats of
// fonts.
uint32_t layout_kind = 0;
// Both kinds stay zero until start registers them. row_of compares a row's kind bits with them,
// and start registers only while layout_kind is still zero.
uint32_t format_kind = 0;

// A text format as it was made: a font's row is made again when the font differs.
struct FontKey {
    std::u16string name;
    int32_t size = 0;
    bool bold = false, italic = false;
    bool operator==(const FontKey&) const = default;
};
// Keyed by external-resource row. font_format compares the key stored for a row with the font's
// key now, so a font whose name, size or style changed gets a new format in the same row. Nothing
// in the shown code erases entries; a reused row overwrites its entry.
std::unordered_map<int32_t, FontKey> format_keys;

// Keeps a COM reference for the scope.
template <class T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
};

// A pair! or point2D! as two single-precision numbers; false for anything else.
bool two_numbers(const Cell* v, float& x, float& y) {
    double dx = 0, dy = 0;
    if (!point::xy_of(v, dx, dy)) return false;
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
    return true;
}

// An integer! or float! as a float. For null or any other type it returns false and leaves n
// untouched; read_spec uses this result as has_tabs and has_spacing.
bool number_of(const Cell* v, float& n) {
    if (!v) return false;
    if (cell::type(v) == kTypeInteger)
        n = static_cast<float>(integer::get(v));
    else if (cell::type(v) == kTypeFloat)
        n = static_cast<float>(float_::get(v));
    else
        return false;
    return true;
}

// A live row of the kind (a handle's row may name anything).
bool row_of(const Cell* h, uint32_t class_, uint32_t kind, int32_t& row) {
    if (!h || cell::type(h) != kTypeHandle || h->w1 != class_) return false;
    row = static_cast<int32_t>(h->w2);
    if (row < 0 || static_cast<uint32_t>(row) >= externals::table.capacity) return false;
    const externals::Row& r = externals::table.rows[row];
    return r.kind != externals::kFreeRow && (r.kind & externals::kKindMask) == kind && r.value;
}

// --- Fonts ----------------------------------------------------------------------------------

// The font a text format is made of: the font object's name (a string), size (a positive
// integer) and style, with `system/view/fonts` or the system's defaults for what it lacks.
// Never collects once the names are made.
FontKey font_key(const Cell* font) {
    FontKey key;
    const face_values::Symbols& n = face_values::made_symbols();
    const Cell* fonts = system_object::field({n.view, n.fonts});
    if (const Cell* s = field(fonts, n.system); s && cell::type(s) == kTypeString)
        key.name = utf16_of(s);
    if (const Cell* s = field(fonts, n.size); s && cell::type(s) == kTypeInteger)
        key.size = integer::get(s);
    if (key.name.empty() || key.size <= 0) {
        std::u16string name;
        int32_t points = 0;
        backend::default_font(name, points);
        if (key.name.empty()) key.name = name;
        if (key.size <= 0) key.size = points;
    }
    const std::u16string default_name = key.name;
    if (font && cell::type(font) == kTypeObject) {
        if (const Cell* s = field(font, n.name); s && cell::type(s) == kTypeString) {
            std::u16string name = utf16_of(s);
            if (!name.empty()) key.name = std::move(name);
        }
    }
    if (key.name.size() > 31) key.name.resize(31);
    key.name = gui::device::usable_family(key.name, default_name);
    // Without a font object the defaults are the whole key, neither bold nor italic.
    if (!font || cell::type(font) != kTypeObject) return key;
    if (const Cell* s = field(font, n.size);
        s && cell::type(s) == kTypeInteger && integer::get(s) > 0)
        key.size = integer::get(s);
    // Bold and italic can only be switched on, so repeated words are harmless; other words are
    // ignored.
    auto style = [&key, n](const Cell* w) {
        if (word_is(w, n.bold)) key.bold = true;
        if (word_is(w, n.italic)) key.italic = true;
    };
    // The style may be a single word or a block of words, read from the block's index.
    if (const Cell* st = field(font, n.style)) {
        if (cell::type(st) == kTypeBlock) {
            const uint32_t head = series::clamped_index(st);
            const int32_t count = block::length_from_index(st);
            for (int32_t k = 0; k < count; ++k)
                style(block::cell_at(st, head + static_cast<uint32_t>(k)));
        } else {
            style(st);
        }
    }
    return key;
}

// Can return null. lay_out and format_for pass that on, and font_format stores nothing in that
// case.
IDWriteTextFormat* make_format(const FontKey& key) {
    gui::FontSpec spec;
    spec.name = key.name;
    spec.size = key.size;
    spec.bold = key.bold;
    spec.italic = key.italic;
    return gui::device::text_format(spec, key.name, key.size);
}

// --- Faces ----------------------------------------------------------------------------------

// Reads what a face's text is laid out from. Raises draw-invalid for a bad style block unless
// `quiet`.
backend::Spec read_spec(const Cell* face, bool quiet) {
    backend::Spec spec;
    const face_values::Symbols& n = face_values::made_symbols();
    const Cell* type = field(face, n.type);
    const bool rich = word_is(type, n.rich_text);
    spec.text = utf16_of(field(face, n.text));
    spec.flags = para_flags(field(face, n.para), rich);
    two_numbers(field(face, n.size), spec.width, spec.height);
    if (rich) {
        spec.has_tabs = number_of(field(face, n.tabs), spec.tabs);
        spec.has_spacing = number_of(field(face, n.line_spacing), spec.spacing);
    }
    if (uint32_t color = 0; face_values::color_of(field(field(face, n.font), n.color), color))
        spec.color = static_cast<int32_t>(color);
    const Cell* data = field(face, n.data);
    if (data && cell::type(data) == kTypeBlock && block::length_from_index(data) > 1) {
        Cell* held = stack::push(*data);
        parse_styles(held, spec.text, spec.styles, quiet);
    }
    return spec;
}

// The text format of a font object, or of the defaults for anything else: a new reference.
// May collect.
IDWriteTextFormat* format_for(const Cell* font) {
    if (gui::TextFormat* kept = font_format(font)) return gui::device::native(kept);
    return make_format(font_key(nullptr));
}

// Lays a face out (held on the data stack). A new reference, or null. May collect.
IDWriteTextLayout* lay_out(const Cell* face, const backend::Brushes* brushes,
                           std::vector<backend::Backdrop>* backdrops, backend::Spec& spec,
                           bool quiet) {
    stack::FrameGuard mark;
    spec = read_spec(face, quiet);
    const face_values::Symbols& n = face_values::made_symbols();
    // Pushed as none first so the slot exists on the stack even when the face has no font. Making
    // the format may collect, so the font is read from this slot rather than from the face.
    Cell* font = stack::push(none::value);
    if (const Cell* f = field(face, n.font)) *font = *f;
    Ref<IDWriteTextFormat> format(format_for(font));
    return format.p ? backend::layout(spec, format.p, brushes, backdrops) : nullptr;
}

// Keeps a rich-text face's layout (laid out from its text as it stands) in its `handles`
// block: [layout record text false]. A face without the field keeps nothing (false). May
// collect.
bool keep(const Cell* face, IDWriteTextLayout* layout) {
    stack::FrameGuard mark;
    const face_values::Symbols& n = face_values::made_symbols();
    Cell* handles = field(face, n.handles);
    if (!handles) return false;
    Cell* text = stack::push(none::value);
    if (const Cell* laid_out = field(face, n.text);
        laid_out && series::is_any_string(cell::type(laid_out))) {
        Cell* source = stack::push(*laid_out);
        series::copy(source, text, action::CopyOptions{});
    }
    // The copy above may collect, so the field is looked up again instead of reusing the earlier
    // pointer.
    handles = field(face, n.handles);
    Cell* block = stack::push(*handles);
    if (cell::type(block) != kTypeBlock || block::length_from_index(block) < 4) {
        block::make_at(block, 4);
        for (int k = 0; k < 4; ++k) block::append_copy(block, &none::value);
        if (Cell* slot = field(face, n.handles)) *slot = *block;
    }
    const uint32_t head = series::clamped_index(block);
    int32_t row = -1;
    // The row takes its own reference, so the caller's Ref can still release the one it holds.
    layout->AddRef(); // the row's reference
    if (row_of(block::cell_at(block, head), handle::kRichText, layout_kind, row))
        externals::set(row, reinterpret_cast<uintptr_t>(layout));
    else
        row = externals::alloc(reinterpret_cast<uintptr_t>(layout), layout_kind);
    handle::make_at(block::cell_at(block, head), static_cast<uint32_t>(row), handle::kRichText);
    *block::cell_at(block, head + 1) = none::value;
    *block::cell_at(block, head + 2) = *text;
    *block::cell_at(block, head + 3) = Cell{kTypeLogic, 0, 0, 0};
    return true;
}

} // namespace

// The drawer and the font-format hook are installed on every call. The two kinds are registered
// only while layout_kind is still zero.
void start() {
    draw_dialect::set_text_box_drawer(draw);
    draw_dialect::set_font_format(font_format);
    if (layout_kind) return;
    layout_kind = externals::register_kind("com-object", backend::release_com);
    format_kind = externals::register_kind("text-format", backend::release_com);
}

// The format handle is the state block's second value. A state that is not a block gets a new
// block of three nones written back, and a shorter block is padded to two values. When the row is
// live and its stored key equals the font's key now, the cached format is returned with an added
// reference. Otherwise a new format replaces the row's value or goes into a new row, and its key
// is recorded. For example, changing the font's size from 10 to 12 makes the keys differ, so the
// row is refilled.
gui::TextFormat* font_format(const Cell* font_cell) {
    if (!font_cell || cell::type(font_cell) != kTypeObject) return nullptr;
    stack::FrameGuard mark;
    Cell* font = stack::push(*font_cell);
    const face_values::Symbols& n = face_values::made_symbols();
    const FontKey key = font_key(font);
    // The state block: [GDI-font text-format 96-DPI-font].
    Cell* state = stack::push(none::value);
    if (const Cell* s = field(font, n.state)) *state = *s;
    if (cell::type(state) != kTypeBlock) {
        block::make_at(state, 3);
        for (int k = 0; k < 3; ++k) block::append_copy(state, &none::value);
        if (Cell* slot = field(font, n.state)) *slot = *state;
    }
    while (block::length_from_index(state) < 2) block::append_copy(state, &none::value);
    const uint32_t at = series::clamped_index(state) + 1;
    int32_t row = -1;
    const bool held = row_of(block::cell_at(state, at), handle::kFont, format_kind, row);
    if (held && format_keys[row] == key) {
        auto* format = reinterpret_cast<IDWriteTextFormat*>(externals::table.rows[row].value);
        format->AddRef();
        return gui::device::to_handle<gui::TextFormat>(format);
    }
    IDWriteTextFormat* format = make_format(key);
    // When no format can be made, nothing is stored and any existing row keeps its old format.
    if (!format) return nullptr;
    if (held)
        externals::set(row, reinterpret_cast<uintptr_t>(format));
    else
        row = externals::alloc(reinterpret_cast<uintptr_t>(format), format_kind);
    format_keys[row] = key;
    handle::make_at(block::cell_at(state, at), static_cast<uint32_t>(row), handle::kFont);
    format->AddRef(); // one reference for the row, one for the caller
    return gui::device::to_handle<gui::TextFormat>(format);
}

// Lays the face out with the target's brushes so that styled colours and backdrops resolve.
// Without a layout or a device context it returns having drawn nothing. The order is fill, then
// backdrop rectangles, then text, so the text ends up on top. A brush that brushes.get reports as
// owned is released right after the fill.
void draw(const Cell* face_cell, gui::device::Target& target, float x, float y,
          gui::TextBrush* brush, bool fill) {
    stack::FrameGuard mark;
    Cell* face = stack::push(*face_cell);
    const face_values::Symbols& n = face_values::made_symbols();
    const backend::Brushes brushes{target.dc, &target};
    std::vector<backend::Backdrop> backdrops;
    backend::Spec spec;
    Ref<IDWriteTextLayout> layout(lay_out(face, &brushes, &backdrops, spec, false));
    if (!layout.p || !target.dc) return;
    float w = 0, h = 0;
    uint32_t color = 0;
    if (fill && face_values::color_of(field(face, n.color), color) &&
        two_numbers(field(face, n.size), w, h)) {
        bool owned = false;
        if (ID2D1Brush* b = brushes.get(color, owned)) {
            const D2D1_RECT_F area{x, y, x + w, y + h};
            target.dc->FillRectangle(&area, b);
            if (owned) b->Release();
        }
    }
    backend::draw_backgrounds(brushes, layout.p, x, y, backdrops);
    backend::draw(target.dc, layout.p, x, y, gui::device::native(brush));
    // Only rich-text faces keep the layout, and only after drawing, for later metric queries.
    if (word_is(field(face, n.type), n.rich_text)) keep(face, layout.p);
}

// With a record, this delegates to the target overload using the canvas's text brush. Without one,
// the brushes carry plain colours only. Each rectangle is then drawn as a pen-less box inside its
// own pushed state, so the canvas's pen and fill come back unchanged.
void draw(const Cell* face_cell, gui::draw::Canvas& canvas, float x, float y, bool system,
          bool fill) {
    if (gui::device::Target* target = canvas.record()) {
        draw(face_cell, *target, x, y, canvas.text_brush(system), fill);
        return;
    }
    // A drawing without a record: the layout carries plain colours, and the rectangles and
    // the text are the drawing's own calls.
    stack::FrameGuard mark;
    Cell* face = stack::push(*face_cell);
    const face_values::Symbols& n = face_values::made_symbols();
    const backend::Brushes brushes{nullptr, nullptr, true};
    std::vector<backend::Backdrop> backdrops;
    backend::Spec spec;
    Ref<IDWriteTextLayout> layout(lay_out(face, &brushes, &backdrops, spec, false));
    if (!layout.p) return;
    auto fill_rect = [&](float left, float top, float right, float bottom, uint32_t color) {
        canvas.push_state();
        canvas.pen_off(gui::draw::Brush::pen);
        canvas.pen_color(gui::draw::Brush::fill, color);
        canvas.box({left, top}, {right, bottom}, 0);
        canvas.pop_state();
    };
    float w = 0, h = 0;
    uint32_t color = 0;
    if (fill && face_values::color_of(field(face, n.color), color) &&
        two_numbers(field(face, n.size), w, h))
        fill_rect(x, y, x + w, y + h, color);
    for (const backend::Fill& f : backend::backdrop_fills(layout.p, x, y, backdrops))
        fill_rect(f.left, f.top, f.right, f.bottom, f.color);
    std::optional<gui::draw::Color> own;
    // The colour is forced only with `system`; otherwise own stays empty and the canvas's own text
    // colour applies.
    if (system) own = gui::draw::rgb(GetSysColor(COLOR_WINDOWTEXT));
    canvas.text_layout(gui::device::to_handle<gui::TextLayout>(layout.p), {x, y}, own);
    if (word_is(field(face, n.type), n.rich_text)) keep(face, layout.p);
}

// result starts as none and stays none when the text is not a string or no layout can be made. A
// kept layout is reused only when `handles` has at least four values, its last value is false and
// its first names a live layout row. laid_out is then the text copy from the third slot, so
// indexes map onto what was actually laid out. Otherwise a new layout is made and kept.
void metrics(const Cell* face_cell, const Cell* arg_cell, int32_t type, Cell* result) {
    stack::FrameGuard mark;
    Cell* face = stack::push(*face_cell);
    Cell* arg = stack::push(*arg_cell);
    const face_values::Symbols& n = face_values::made_symbols();
    *result = none::value;
    const Cell* text = field(face, n.text);
    if (!text || cell::type(text) != kTypeString) return;

    // The layout kept in `handles`, made again when asked to or when there is none.
    Ref<IDWriteTextLayout> made;
    IDWriteTextLayout* layout = nullptr;
    std::u16string laid_out;
    const Cell* handles = field(face, n.handles);
    int32_t row = -1;
    if (handles && cell::type(handles) == kTypeBlock && block::length_from_index(handles) >= 4) {
        const uint32_t head = series::clamped_index(handles);
        // The relayout mark is the block's last value, counted from the tail rather than as the
        // fourth from the index, which matches where mark_for_layout writes it.
        const Cell* again = block::tail_cell(handles) - 1;
        const bool stale = !(cell::type(again) == kTypeLogic && again->w1 == 0);
        if (!stale && row_of(block::cell_at(handles, head), handle::kRichText, layout_kind, row)) {
            layout = reinterpret_cast<IDWriteTextLayout*>(externals::table.rows[row].value);
            laid_out = utf16_of(block::cell_at(handles, head + 2));
        }
    }
    if (!layout) {
        backend::Spec spec;
        made.p = lay_out(face, nullptr, nullptr, spec, false);
        if (!made.p) return;
        layout = made.p;
        laid_out = std::move(spec.text);
        keep(face, layout);
    }

    // Converts a 1-based character index into a UTF-16 offset in laid_out, with 1 or less mapping
    // to 0. For example, index 3 becomes character 2, whose offset is 3 if an earlier character is
    // a surrogate pair. A non-integer index raises invalid-arg.
    auto position = [&](const Cell* index) -> uint32_t {
        if (cell::type(index) != kTypeInteger) error::fire(error::script::invalid_arg, {index});
        const int32_t i = integer::get(index);
        return metrics_::utf16_index(laid_out, i > 1 ? static_cast<uint32_t>(i - 1) : 0);
    };
    auto point = [&](float& px, float& py) {
        if (!two_numbers(arg, px, py)) error::fire(error::script::invalid_arg, {arg});
    };
    // Types 0 and 6 share one caret lookup: 0 answers its top-left with a negative y clamped to 0,
    // and 6 adds the caret's width and height. Types 1 and 5 share one hit test, whose UTF-16
    // position is turned back into a 1-based character index. Type 1 also steps past the character
    // when the point is on its trailing half. For example, a hit on the trailing half of the
    // second character answers 3 for type 1 and 2 for type 5.
    switch (type) {
    case 0:
    case 6: {
        const backend::Caret c = backend::caret(layout, position(arg));
        const float y = c.y < 0 ? 0 : c.y;
        if (type == 0)
            point2D::make_at(result, c.x, y);
        else
            point2D::make_at(result, c.x + c.width, y + c.height);
        return;
    }
    case 1:
    case 5: {
        float px = 0, py = 0;
        point(px, py);
        const metrics_::Hit h = backend::hit(layout, px, py);
        int32_t index = static_cast<int32_t>(metrics_::character_index(laid_out, h.position)) + 1;
        if (type == 1 && h.trailing) ++index;
        integer::make_at(result, index);
        return;
    }
    case 2:
        float_::make_at(result, backend::line_height(layout, position(arg)));
        return;
    case 3: {
        float w = 0, h = 0;
        backend::size(layout, w, h);
        point2D::make_at(result, w, h);
        return;
    }
    case 4:
        integer::make_at(result, static_cast<int32_t>(backend::line_count(layout)));
        return;
    // The type is pushed as an integer so that the error has a value to show.
    default: {
        Cell* t = stack::push_cell();
        integer::make_at(t, type);
        error::fire(error::script::invalid_arg, {t});
    }
    }
}

} // namespace text_box
