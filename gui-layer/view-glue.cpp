#include "gui-layer/view-glue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/event.h"
#include "datatypes/file.h"
#include "datatypes/float.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system-fields.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "gui-backend/gui.h"
#include "gui-layer/draw-dialect.h"
#include "gui-layer/face-values.h"
#include "gui-layer/text-box.h"
#include "gui-layer/view-backend.h"
#include "gui-layer/view-platform.h"
#include "os/clipboard.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/slots.h"
#include "runtime-core/support.h"
#include "runtime-core/throw.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace view_glue {

namespace {

using interp::Status;

// --- Values ------------------------------------------------------------------------------------

// Fields are looked up by the GUI layer's symbols (face_values::symbols), made at start-up:
// a lookup never allocates.
using face_values::field;
using face_values::symbols;

bool is_word(const Cell* v) {
    return traits::is_any_word(cell::type(v));
}

using face_values::word_is;

// A word's canonical spelling (symbol.h), for the backend, which knows no symbol and takes the
// words it recognises (face types, flags, cursors) as text. Every such word is one of the
// GUI layer's symbols, whose canonical spelling is the one written there (the symbols are
// made before any user code), so any letter case of it reaches the backend as that spelling.
std::string word_text(const Cell* v) {
    return std::string(symbol::text(symbol::resolve(v->w2)));
}

double number_of(const Cell* v) {
    switch (cell::type(v)) {
    case kTypeInteger:
        return integer::get(v);
    case kTypeFloat:
    case kTypePercent:
        return float_::get(v);
    default:
        return 0;
    }
}

// A face's colour as the backend's descriptions take it: -1 for none.
int32_t color_word(const Cell* v) {
    uint32_t c = 0;
    return face_values::color_of(v, c) ? static_cast<int32_t>(c) : -1;
}

[[noreturn]] void fire_face_type(const Cell* type) {
    error::fire(error::script::face_type, {type});
}

[[noreturn]] void fire_invalid_type(const Cell* value) {
    Cell* t = datatype::push(cell::type(value));
    error::fire(error::script::invalid_type, {t});
}

// The flag bits of a flags facet: a word or a block of words; another word raises
// script/invalid-arg with the facet.
uint32_t flags_of(const Cell* facet) {
    if (!facet) return 0;
    if (is_word(facet)) {
        const uint32_t bit = gui::flag_bit(word_text(facet));
        if (!bit) error::fire(error::script::invalid_arg, {facet});
        return bit;
    }
    if (cell::type(facet) != kTypeBlock) return 0;
    uint32_t bits = 0;
    const int32_t n = block::length_from_index(facet);
    const uint32_t head = series::clamped_index(facet);
    for (int32_t k = 0; k < n; ++k) {
        const Cell* w = block::cell_at(facet, head + static_cast<uint32_t>(k));
        if (!is_word(w)) continue;
        const uint32_t bit = gui::flag_bit(word_text(w));
        if (!bit) error::fire(error::script::invalid_arg, {facet});
        bits |= bit;
    }
    return bits;
}

// The value after a word in a block (options), or null.
const Cell* option(const Cell* block, uint32_t key) {
    if (!block || cell::type(block) != kTypeBlock) return nullptr;
    const int32_t n = block::length_from_index(block);
    const uint32_t head = series::clamped_index(block);
    const uint32_t sym = symbol::resolve(key);
    for (int32_t k = 0; k + 1 < n; ++k) {
        const Cell* w = block::cell_at(block, head + static_cast<uint32_t>(k));
        if (is_word(w) && symbol::resolve(w->w2) == sym)
            return block::cell_at(block, head + static_cast<uint32_t>(k) + 1);
    }
    return nullptr;
}

gui::FontSpec font_of(const Cell* font) {
    gui::FontSpec f;
    if (!font || cell::type(font) != kTypeObject) return f;
    f.present = true;
    if (const Cell* n = field(font, symbols.name); n && traits::is_any_string(cell::type(n)))
        f.name = face_values::utf16_of(n);
    if (const Cell* s = field(font, symbols.size); s && cell::type(s) == kTypeInteger)
        f.size = integer::get(s);
    if (const Cell* a = field(font, symbols.angle); a && cell::type(a) == kTypeInteger)
        f.angle = integer::get(a);
    if (const Cell* c = field(font, symbols.color)) f.color = color_word(c);
    if (const Cell* aa = field(font, symbols.anti_alias_q)) {
        if (cell::type(aa) == kTypeLogic && aa->w1)
            f.quality = 4;
        else if (word_is(aa, symbols.clear_type))
            f.quality = 5;
    }
    auto style = [&f](const Cell* w) {
        if (word_is(w, symbols.bold)) f.bold = true;
        if (word_is(w, symbols.italic)) f.italic = true;
        if (word_is(w, symbols.underline)) f.underline = true;
        if (word_is(w, symbols.strike)) f.strike = true;
    };
    if (const Cell* st = field(font, symbols.style)) {
        if (is_word(st))
            style(st);
        else if (cell::type(st) == kTypeBlock) {
            const int32_t n = block::length_from_index(st);
            for (int32_t k = 0; k < n; ++k) {
                const Cell* w =
                    block::cell_at(st, series::clamped_index(st) + static_cast<uint32_t>(k));
                if (is_word(w)) style(w);
            }
        }
    }
    return f;
}

// The para style bits of a face type (a word).
uint32_t para_bits(const Cell* para, const Cell* type) {
    if (!para || cell::type(para) != kTypeObject) return 0;
    // The canonical symbol of an alignment word, 0 for none or another value.
    auto word_of = [&](uint32_t name) -> uint32_t {
        const Cell* v = field(para, name);
        return v && is_word(v) ? symbol::resolve(v->w2) : 0;
    };
    const uint32_t align = word_of(symbols.align), v_align = word_of(symbols.v_align);
    auto is = [](uint32_t word, uint32_t name) { return word == symbol::resolve(name); };
    const Cell* wrap_cell = field(para, symbols.wrap_q);
    const bool wrap = !wrap_cell || cell::type(wrap_cell) == kTypeNone ||
                      (cell::type(wrap_cell) == kTypeLogic && wrap_cell->w1 != 0);
    if (word_is(type, symbols.base) || word_is(type, symbols.rich_text)) {
        const bool base = word_is(type, symbols.base);
        const uint32_t a = align ? align : symbol::resolve(base ? symbols.center : symbols.left);
        const uint32_t v = v_align ? v_align : symbol::resolve(base ? symbols.middle : symbols.top);
        uint32_t bits = is(a, symbols.center) ? 1 : is(a, symbols.right) ? 2 : 0;
        bits |= is(v, symbols.middle) ? 4 : is(v, symbols.bottom) ? 8 : 0;
        return bits | (wrap ? 16 : 0);
    }
    if (word_is(type, symbols.button) || word_is(type, symbols.toggle) ||
        word_is(type, symbols.check) || word_is(type, symbols.radio)) {
        const bool centred = word_is(type, symbols.button) || word_is(type, symbols.toggle);
        const uint32_t a = align ? align : symbol::resolve(centred ? symbols.center : symbols.left);
        const uint32_t v = v_align ? v_align : symbol::resolve(symbols.middle);
        uint32_t bits = is(a, symbols.center) ? 0x300 : is(a, symbols.right) ? 0x200 : 0x100;
        return bits | (is(v, symbols.top) ? 0x400 : is(v, symbols.bottom) ? 0x800 : 0xC00);
    }
    if (word_is(type, symbols.field) || word_is(type, symbols.area) ||
        word_is(type, symbols.text)) {
        uint32_t bits = is(align, symbols.center) ? 1 : is(align, symbols.right) ? 2 : 0;
        if (is(v_align, symbols.middle)) bits |= 0x200;
        if (!wrap) bits |= word_is(type, symbols.text) ? 0x4000 : 0xC0;
        return bits;
    }
    return 0;
}

uintptr_t window_of(const Cell* face);
void describe_widgets(const Cell* face, gui::FaceSpec& f);

// Reads a face object into a description. Raises script/face-type for a type that is not a
// word, script/invalid-arg for a bad flag word.

gui::FaceSpec describe(const Cell* face) {
    gui::FaceSpec f;
    const Cell* type = field(face, symbols.type);
    if (!type || !is_word(type)) fire_face_type(type ? type : &none::value);
    f.type = word_text(type);
    point::xy_of(field(face, symbols.offset), f.x, f.y);
    const Cell* size = field(face, symbols.size);
    point::xy_of(size, f.w, f.h);
    f.size_is_pair = size && cell::type(size) == kTypePair;
    if (const Cell* t = field(face, symbols.text); t && traits::is_any_string(cell::type(t))) {
        f.has_text = true;
        f.text = face_values::utf16_of(t);
    }
    f.color = color_word(field(face, symbols.color));
    f.flags = flags_of(field(face, symbols.flags));
    if (const Cell* e = field(face, symbols.enabled_q))
        f.enabled = !(cell::type(e) == kTypeLogic && e->w1 == 0);
    if (const Cell* v = field(face, symbols.visible_q))
        f.visible = !(cell::type(v) == kTypeLogic && v->w1 == 0);
    if (const Cell* d = field(face, symbols.data)) {
        switch (cell::type(d)) {
        case kTypeNone:
            f.data_kind = gui::FaceSpec::Data::none;
            break;
        case kTypeLogic:
            f.data_kind = gui::FaceSpec::Data::logic;
            f.data_logic = d->w1 != 0;
            break;
        case kTypeInteger:
        case kTypeFloat:
        case kTypePercent:
            f.data_kind = gui::FaceSpec::Data::number;
            f.data_number = number_of(d);
            break;
        case kTypeBlock: {
            f.data_kind = gui::FaceSpec::Data::strings;
            const int32_t n = block::length_from_index(d);
            for (int32_t k = 0; k < n; ++k) {
                const Cell* s =
                    block::cell_at(d, series::clamped_index(d) + static_cast<uint32_t>(k));
                if (traits::is_any_string(cell::type(s)))
                    f.data_strings.push_back(face_values::utf16_of(s));
            }
            break;
        }
        case kTypeDate:
            f.data_kind = gui::FaceSpec::Data::date;
            f.year = date::year_of(d->w1);
            f.month = date::month_of(d->w1);
            f.day = date::day_of(d->w1);
            break;
        default:
            f.data_kind = gui::FaceSpec::Data::other;
        }
    }
    if (const Cell* s = field(face, symbols.selected)) {
        switch (cell::type(s)) {
        case kTypeInteger:
            f.selected = integer::get(s);
            f.selected_integer = true;
            f.fraction = std::clamp(static_cast<double>(f.selected), 0.0, 1.0);
            break;
        case kTypeFloat:
        case kTypePercent: {
            const double v = float_::get(s);
            f.fraction = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
            break;
        }
        case kTypePair:
            f.range_first = static_cast<int32_t>(s->w2);
            f.range_last = static_cast<int32_t>(s->w3);
            break;
        case kTypeObject:
            f.selected_window = window_of(s);
            break;
        default:
            break;
        }
    }
    if (const Cell* r = field(face, symbols.rate)) {
        switch (cell::type(r)) {
        case kTypeNone:
            break;
        case kTypeInteger:
            f.rate_kind =
                integer::get(r) >= 1 ? gui::FaceSpec::Rate::ticks : gui::FaceSpec::Rate::bad;
            f.rate = integer::get(r);
            break;
        case kTypeTime: {
            const double seconds = float_::get(r);
            // A NaN or a period not above zero is refused like a rate below 1.
            f.rate_kind = seconds > 0 && seconds < 2147483.0 ? gui::FaceSpec::Rate::period
                                                             : gui::FaceSpec::Rate::bad;
            f.rate = seconds;
            break;
        }
        default:
            f.rate_kind = gui::FaceSpec::Rate::bad;
        }
    }
    const Cell* para = field(face, symbols.para);
    f.has_para = para && cell::type(para) == kTypeObject;
    f.para = para_bits(para, type);
    f.font = font_of(field(face, symbols.font));
    const Cell* options = field(face, symbols.options);
    if (const Cell* hint = option(options, symbols.hint);
        hint && traits::is_any_string(cell::type(hint)))
        f.hint = face_values::utf16_of(hint);
    if (const Cell* tabs = option(options, symbols.tabs); tabs && cell::type(tabs) == kTypeInteger)
        f.tabs = integer::get(tabs);
    if (const Cell* cursor = option(options, symbols.cursor); cursor && is_word(cursor))
        f.cursor = word_text(cursor);
    if (const Cell* steps = field(face, symbols.steps)) f.steps = std::max(number_of(steps), 0.0);
    if (const Cell* pane = field(face, symbols.pane); pane && cell::type(pane) == kTypeBlock) {
        const int32_t n = block::length_from_index(pane);
        for (int32_t k = 0; k < n; ++k) {
            const Cell* child =
                block::cell_at(pane, series::clamped_index(pane) + static_cast<uint32_t>(k));
            if (cell::type(child) == kTypeObject)
                if (const uintptr_t h = window_of(child)) f.pane.push_back(h);
        }
    }
    if (const Cell* d = field(face, symbols.draw)) f.has_draw = cell::type(d) == kTypeBlock;
    if (const Cell* parent = field(face, symbols.parent)) {
        const Cell* pt = field(parent, symbols.type);
        f.parent_is_tab_panel = word_is(pt, symbols.tab_panel);
    }
    describe_widgets(face, f);
    return f;
}

// The window of a shown face: the handle! first in its `state` block; 0 when none.
uintptr_t window_of(const Cell* face) {
    const Cell* state = field(face, symbols.state);
    if (!state || cell::type(state) != kTypeBlock || block::length_from_index(state) < 1) return 0;
    const Cell* h = block::cell_at(state, series::clamped_index(state));
    if (cell::type(h) != kTypeHandle) return 0;
    // Window handles are 32-bit values, sign-extended on a 64-bit system.
    return static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(h->w2)));
}

void raise_rate(const Cell* face) {
    const Cell* r = field(face, symbols.rate);
    error::fire(error::script::invalid_facet_type, {r ? r : &none::value});
}

// --- Menus, images, dates and selections --------------------------------------------------------

// Submenus deeper than this are left empty (a menu block may hold itself).
constexpr int kMenuDepth = 16;

bool is_word_named(const Cell* v, uint32_t name) {
    return cell::type(v) == kTypeWord && symbol::resolve(v->w2) == symbol::resolve(name);
}

// The items of a menu block: a string is an item, with the submenu of a block or the
// identifier of a word that follows it; the word `---` is a separator; other values are
// skipped. Never collects.
void read_menu_items(const Cell* block, std::vector<gui::MenuItem>& items, int depth) {
    const int32_t n = block::length_from_index(block);
    const uint32_t head = series::clamped_index(block);
    for (int32_t k = 0; k < n; ++k) {
        const Cell* v = block::cell_at(block, head + static_cast<uint32_t>(k));
        if (cell::type(v) == kTypeString) {
            gui::MenuItem item;
            item.text = face_values::utf16_of(v);
            if (k + 1 < n) {
                const Cell* next = block::cell_at(block, head + static_cast<uint32_t>(k) + 1);
                if (cell::type(next) == kTypeBlock) {
                    item.has_sub = true;
                    if (depth < kMenuDepth) read_menu_items(next, item.sub, depth + 1);
                    ++k;
                } else if (cell::type(next) == kTypeWord) {
                    item.id = next->w2;
                    ++k;
                }
            }
            items.push_back(std::move(item));
        } else if (is_word_named(v, symbols.separator)) {
            gui::MenuItem separator;
            separator.separator = true;
            items.push_back(std::move(separator));
        }
    }
}

gui::Menu menu_of(const Cell* value) {
    gui::Menu menu;
    if (!value || cell::type(value) != kTypeBlock) return menu;
    menu.present = true;
    menu.empty = block::length_from_index(value) == 0;
    if (!menu.empty)
        menu.popup =
            is_word_named(block::cell_at(value, series::clamped_index(value)), symbols.popup);
    read_menu_items(value, menu.items, 0);
    return menu;
}

gui::Pixels pixels_of(const Cell* img) {
    gui::Pixels p;
    p.w = static_cast<int32_t>(image::width(img));
    p.h = static_cast<int32_t>(image::height(img));
    const uint32_t* words = image::pixels(img);
    p.words.assign(words, words + static_cast<size_t>(p.w) * static_cast<size_t>(p.h));
    return p;
}

// What the widgets of menus, lists, tab panels, calendars, button images and cameras read of
// a face, beyond what every widget reads.
void describe_widgets(const Cell* face, gui::FaceSpec& f) {
    f.menu = menu_of(field(face, symbols.menu));
    // Buttons show their images through an image list of their own: only they need the pixels.
    const Cell* type = field(face, symbols.type);
    const bool button = word_is(type, symbols.button) || word_is(type, symbols.toggle);
    if (const Cell* img = field(face, symbols.image); img && !button) {
        if (cell::type(img) != kTypeNone) f.image_kind = gui::FaceSpec::Image::one;
    } else if (img) {
        if (cell::type(img) == kTypeImage) {
            f.image_kind = gui::FaceSpec::Image::one;
            f.images.push_back(pixels_of(img));
        } else if (cell::type(img) == kTypeBlock) {
            const int32_t n = block::length_from_index(img);
            const uint32_t head = series::clamped_index(img);
            for (int32_t k = 0; k < n; ++k) {
                const Cell* v = block::cell_at(img, head + static_cast<uint32_t>(k));
                if (cell::type(v) == kTypeImage)
                    f.images.push_back(pixels_of(v));
                else if (cell::type(v) == kTypePair)
                    f.image_size_given = point::xy_of(v, f.image_w, f.image_h);
            }
            if (!f.images.empty()) f.image_kind = gui::FaceSpec::Image::several;
        }
    }
}

// A widget's error, raised as the language's (the factory and the update hand them on).
void raise_widget_error(const std::string& error) {
    if (error.rfind("cannot-open ", 0) == 0) {
        Cell* n = stack::push_cell();
        integer::make_at(n, std::atoi(error.c_str() + 12));
        error::fire(error::access::cannot_open, {n});
    }
}

// --- Hooks: the backend calls these inside window procedures ---------------------------------

// Runs `body` so that nothing escapes: a language error is printed and dropped; any other
// thrown code (halt, quit, throw) is kept for the pump's caller to raise again and ends the
// running event loop.
template <class Body> void guarded(Body&& body) {
    try {
        const uint32_t code = interp::protected_call([](uint32_t) { return true; }, body);
        if (code == runtime::kThrowError) {
            natives::write_formed(&interp::error_value, true);
        } else if (code != 0) {
            gui::set_pending_throw(code);
        }
    } catch (...) {
        // Nothing crosses a window procedure.
    }
}

void set_face_field(uint32_t slot, uint32_t sym, const Cell& value) {
    Cell* v = stack::push(value);
    const Cell* held = slots::get(slot);
    if (!held || cell::type(held) != kTypeObject) {
        stack::top = v;
        return;
    }
    Cell* face = stack::push(*held);
    const int32_t index = context::find_word(face->w1, sym, true);
    if (index >= 0) {
        Cell word{kTypeWord, face->w1, sym, static_cast<uint32_t>(index)};
        context::set_in(&word, v, face->w1, true);
    }
    stack::top = v;
}

int hook_event(uint32_t code, uint32_t record, uint32_t flags) {
    int result = 1;
    guarded([&] {
        const Cell* view = system_object::field({symbols.view});
        const Cell* awake = field(view, symbols.awake);
        if (!awake || cell::type(awake) != kTypeFunction) return;
        Cell* fn = stack::push(*awake);
        Cell* ev = stack::push_cell();
        event::make_native(ev, code, record, flags);
        const Cell answer = interp::call_values(fn, ev, 1);
        if (word_is(&answer, symbols.stop)) result = 0;
        stack::top = fn;
    });
    return result;
}

void hook_set_text(uint32_t face, const std::u16string& text, bool none) {
    guarded([&] {
        if (none) {
            set_face_field(face, symbols.text, none::value);
            return;
        }
        const std::string utf8 = unicode::utf16_to_utf8(text);
        // The text the face holds already (the widget only echoes a change the face made)
        // is not set again: its change handling and reactions ran once for it.
        const Cell* held = slots::get(face);
        const Cell* now = held ? field(held, symbols.text) : nullptr;
        if (now && cell::type(now) == kTypeString && string::utf8_from_index(now) == utf8) return;
        Cell* s = string::load_push(reinterpret_cast<const uint8_t*>(utf8.data()),
                                    static_cast<uint32_t>(utf8.size()), string::kUtf8);
        set_face_field(face, symbols.text, *s);
        stack::top = s;
    });
}

void hook_set_data_logic(uint32_t face, int state) {
    guarded([&] {
        const Cell v = state == 2 ? none::value : Cell{kTypeLogic, state ? 1u : 0u, 0, 0};
        set_face_field(face, symbols.data, v);
    });
}

void hook_set_data_number(uint32_t face, double value) {
    guarded([&] {
        Cell v;
        float_::make_at(&v, value);
        set_face_field(face, symbols.data, v);
    });
}

void hook_set_selected(uint32_t face, int32_t index) {
    guarded([&] {
        Cell v;
        if (index < 0)
            v = none::value;
        else
            integer::make_at(&v, index);
        set_face_field(face, symbols.selected, v);
    });
}

void set_plain(Cell* object, uint32_t sym, const Cell& value);

// The selection read from a field or area is written without notification: it is the
// widget's own state, which an update would otherwise write back (moving the caret).
void hook_set_selection(uint32_t face, int32_t start, int32_t end) {
    guarded([&] {
        const Cell* held = slots::get(face);
        if (!held || cell::type(held) != kTypeObject) return;
        Cell* object = stack::push(*held);
        Cell v;
        if (end <= start)
            v = none::value;
        else
            pair::make_at(&v, start + 1, end);
        set_plain(object, symbols.selected, v);
        stack::top = object;
    });
}

void hook_set_point(uint32_t face, bool size, double x, double y, bool pair) {
    guarded([&] {
        Cell v;
        if (pair)
            pair::make_at(&v, static_cast<int32_t>(std::lround(x)),
                          static_cast<int32_t>(std::lround(y)));
        else
            point2D::make_at(&v, static_cast<float>(x), static_cast<float>(y));
        set_face_field(face, size ? symbols.size : symbols.offset, v);
    });
}

void hook_set_window_selected(uint32_t window_face, uint32_t face) {
    guarded([&] {
        const Cell* f = slots::get(face);
        if (!f) return;
        set_face_field(window_face, symbols.selected, *f);
    });
}

void fill_metrics(bool platform);
void set_plain(Cell* object, uint32_t sym, const Cell& value);

void hook_set_fraction(uint32_t face, double value) {
    guarded([&] {
        Cell v;
        percent::make_at(&v, value);
        set_face_field(face, symbols.selected, v);
    });
}

void hook_refresh_screens() {
    guarded([&] {
        Cell* platform = system_object::field({symbols.view, symbols.platform});
        const Cell* refresh = field(platform, symbols.refresh_screens);
        if (!refresh || cell::type(refresh) != kTypeFunction) return;
        Cell* fn = stack::push(*refresh);
        interp::call_values(fn, nullptr, 0);
        stack::top = fn;
    });
}

// Places the faces of a pane (and theirs) again from their facets at the current DPI, with
// their fonts made again: each pane's faces in one batch. `face` is on the data stack.
void relayout_pane(Cell* face, int32_t depth) {
    Cell* pane = field(face, symbols.pane);
    if (depth > 64 || !pane || cell::type(pane) != kTypeBlock) return;
    Cell* held = stack::push(*pane);
    const int32_t n = block::length_from_index(held);
    auto child_at = [held](int32_t k) {
        return block::cell_at(held, series::clamped_index(held) + static_cast<uint32_t>(k));
    };
    std::vector<gui::BatchItem> items;
    for (int32_t k = 0; k < n; ++k) {
        const Cell* child = child_at(k);
        const uintptr_t h = cell::type(child) == kTypeObject ? window_of(child) : 0;
        if (!h || !gui::is_window(h)) continue;
        items.push_back({h, describe(child)});
        items.back().face.changes = gui::kOffset | gui::kSize | gui::kFont;
    }
    std::vector<uint32_t> applied;
    std::string error;
    gui::update_views(items, applied, error);
    for (int32_t k = 0; k < n && k < block::length_from_index(held); ++k) {
        Cell* child = stack::push(*child_at(k));
        if (cell::type(child) == kTypeObject) relayout_pane(child, depth + 1);
        stack::top = child;
    }
    stack::top = held;
}

void hook_relayout(uint32_t window_face) {
    guarded([&] {
        fill_metrics(false);
        const Cell* held = slots::get(window_face);
        if (!held || cell::type(held) != kTypeObject) return;
        Cell* face = stack::push(*held);
        relayout_pane(face, 0);
        stack::top = face;
    });
}

// Paints a base face's window: its draw block, or its background with a drawing held open
// while its `drawing` event runs (the actor draws into it through draw-face).
void hook_paint(uint32_t face, uintptr_t window, bool layered,
                void (*drawing_event)(uintptr_t window)) {
    guarded([&] {
        const Cell* f = slots::get(face);
        if (!f) return;
        Cell* held = stack::push(*f);
        Cell* draw = stack::push(none::value);
        if (const Cell* d = field(held, symbols.draw)) *draw = *d;
        if (cell::type(draw) == kTypeBlock) {
            draw_dialect::paint_window(window, held, draw, layered);
        } else {
            draw_dialect::HeldPaint paint(window, held, layered);
            drawing_event(window);
        }
        stack::top = held;
    });
}

// Whether a face's picture is its colour alone: no draw block, image, text or drawing actor.
// Reads facets only: runs no code, allocates nothing.
bool hook_plain_color(uint32_t face, uint32_t& color) {
    const Cell* f = slots::get(face);
    if (!f || cell::type(f) != kTypeObject) return false;
    const Cell* draw = field(f, symbols.draw);
    const Cell* image = field(f, symbols.image);
    const Cell* text = field(f, symbols.text);
    const Cell* actors = field(f, symbols.actors);
    const Cell* drawing =
        actors && cell::type(actors) == kTypeObject ? field(actors, symbols.on_drawing) : nullptr;
    if ((draw && cell::type(draw) == kTypeBlock) || (image && cell::type(image) == kTypeImage) ||
        (text && traits::is_any_string(cell::type(text))) ||
        (drawing && traits::is_any_function(cell::type(drawing))))
        return false;
    return face_values::color_of(field(f, symbols.color), color);
}

// The pixels of a face's image, read where they lie: the backend draws them before it calls
// into the language again. ("image" is interned at start-up, with the text boxes' words.)
bool hook_background_image(uint32_t face, const uint32_t*& words, int32_t& width, int32_t& height) {
    const Cell* f = slots::get(face);
    const Cell* image = f ? field(f, symbols.image) : nullptr;
    if (!image || cell::type(image) != kTypeImage) return false;
    width = static_cast<int32_t>(image::width(image));
    height = static_cast<int32_t>(image::height(image));
    words = image::pixels(image);
    return true;
}

bool hook_read_menu(uint32_t face, gui::Menu& menu) {
    // Reading the facet runs no code and allocates nothing.
    const Cell* f = slots::get(face);
    if (!f || cell::type(f) != kTypeObject) return false;
    menu = menu_of(field(f, symbols.menu));
    return true;
}

void hook_pane_windows(uint32_t face, std::vector<uintptr_t>& windows) {
    const Cell* f = slots::get(face);
    const Cell* pane = f && cell::type(f) == kTypeObject ? field(f, symbols.pane) : nullptr;
    if (!pane || cell::type(pane) != kTypeBlock) return;
    const int32_t n = block::length_from_index(pane);
    const uint32_t head = series::clamped_index(pane);
    for (int32_t k = 0; k < n; ++k) {
        const Cell* child = block::cell_at(pane, head + static_cast<uint32_t>(k));
        windows.push_back(cell::type(child) == kTypeObject ? window_of(child) : 0);
    }
}

void hook_set_visible(uint32_t face, bool visible) {
    guarded([&] {
        set_face_field(face, symbols.visible_q, Cell{kTypeLogic, visible ? 1u : 0u, 0, 0});
    });
}

void hook_set_date(uint32_t face, int32_t year, int32_t month, int32_t day) {
    guarded([&] {
        Cell v;
        date::make_at(&v, year, month, day, 0, 0, 0, false);
        set_face_field(face, symbols.data, v);
    });
}

void hook_append_strings(uint32_t face, const std::vector<std::u16string>& strings) {
    guarded([&] {
        const Cell* f = slots::get(face);
        if (!f || cell::type(f) != kTypeObject) return;
        const Cell* data = field(f, symbols.data);
        const bool fresh = !data || cell::type(data) != kTypeBlock;
        Cell* block =
            fresh ? block::push_new(static_cast<int32_t>(strings.size())) : stack::push(*data);
        for (const std::u16string& text : strings) {
            const std::string utf8 = unicode::utf16_to_utf8(text);
            Cell* s = string::load_push(reinterpret_cast<const uint8_t*>(utf8.data()),
                                        static_cast<uint32_t>(utf8.size()), string::kUtf8);
            block::append_copy(block, s);
            stack::top = s;
        }
        if (fresh) set_face_field(face, symbols.data, *block);
        stack::top = block;
    });
}

void hook_set_image(uint32_t face, const gui::Pixels& pixels, bool only_if_none) {
    guarded([&] {
        const Cell* f = slots::get(face);
        if (!f || cell::type(f) != kTypeObject) return;
        if (only_if_none) {
            const Cell* img = field(f, symbols.image);
            if (img && cell::type(img) != kTypeNone) return;
        }
        Cell* img = image::push_from_pixels(pixels.words.data(), static_cast<uint32_t>(pixels.w),
                                            static_cast<uint32_t>(pixels.h));
        set_face_field(face, symbols.image, *img);
        stack::top = img;
    });
}

void hook_set_ratio(uint32_t face, double ratio) {
    guarded([&] {
        const Cell* f = slots::get(face);
        const Cell* r = f && cell::type(f) == kTypeObject ? field(f, symbols.ratio) : nullptr;
        if (!r || cell::type(r) != kTypeFloat) return;
        Cell v;
        float_::make_at(&v, ratio);
        set_face_field(face, symbols.ratio, v);
    });
}

void hook_print_line(const char* text) {
    guarded([&] {
        natives::write_text(reinterpret_cast<const uint8_t*>(text), std::strlen(text), true);
    });
}

// The computed fields of a native event.
void read_native(const Cell* ev, int32_t field, Cell* result) {
    const gui::Field f = gui::event_field(ev->w2, ev->w1, ev->w3, field);
    switch (f.kind) {
    case gui::Field::kFace: {
        const Cell* held = slots::get(f.face);
        *result = held ? *held : none::value;
        return;
    }
    case gui::Field::kInteger:
        integer::make_at(result, static_cast<int32_t>(f.integer));
        return;
    case gui::Field::kFloat:
        float_::make_at(result, f.x);
        return;
    case gui::Field::kPercent:
        percent::make_at(result, f.x);
        return;
    case gui::Field::kPoint:
        point2D::make_at(result, static_cast<float>(f.x), static_cast<float>(f.y));
        return;
    case gui::Field::kPair:
        pair::make_at(result, static_cast<int32_t>(f.x), static_cast<int32_t>(f.y));
        return;
    case gui::Field::kChar: {
        Cell* c = char_::push(static_cast<uint32_t>(f.integer));
        *result = *c;
        stack::top = c;
        return;
    }
    case gui::Field::kWord: {
        Cell* w = word::push_new(symbol::make(f.word));
        *result = *w;
        stack::top = w;
        return;
    }
    case gui::Field::kSymbol: {
        Cell* w = word::push_new(static_cast<uint32_t>(f.integer));
        *result = *w;
        stack::top = w;
        return;
    }
    default:
        none::make_at(result);
    }
}

void pump() {
    // A wait lets the windows run: the messages waiting now, a bounded number of them.
    for (int i = 0; i < 1000 && gui::do_events(true); ++i) {
        if (const uint32_t code = gui::take_pending_throw()) runtime::throw_code(code);
    }
}

// Sets a field of an object (on the data stack) without notification; nothing when the
// object has no such field. May collect.
void set_plain(Cell* object, uint32_t sym, const Cell& value) {
    if (!object || cell::type(object) != kTypeObject) return;
    Cell* v = stack::push(value);
    const int32_t index = context::find_word(object->w1, sym, true);
    if (index >= 0) {
        Cell word{kTypeWord, object->w1, sym, static_cast<uint32_t>(index)};
        context::set_in(&word, v, object->w1, false);
    }
    stack::top = v;
}

// Puts a value under a word key into a map. May collect.
void put_keyed(Cell* map, uint32_t key, const Cell& value) {
    if (!map || cell::type(map) != kTypeMap) return;
    Cell* m = stack::push(*map);
    Cell* v = stack::push(value);
    Cell* k = word::push_new(key);
    map::put(m, k, v, false);
    stack::top = m;
}

// What start-up learned of the system, for the layer above: the metrics (DPI, the scroll
// bar's size, the system colours) and the message font's name and size; with `platform`,
// also the platform's version, build and product. May collect.
void fill_metrics(bool platform) {
    const gui::Metrics m = gui::metrics();
    Cell* view = stack::push(*system_object::field({symbols.view}));
    if (platform) {
        Cell* p = stack::push(*field(view, symbols.platform));
        const gui::Version v = gui::version();
        const uint8_t bytes[3] = {static_cast<uint8_t>(v.major), static_cast<uint8_t>(v.minor), 0};
        Cell c;
        tuple::make_at(&c, bytes, 3);
        set_plain(p, symbols.version, c);
        integer::make_at(&c, static_cast<int32_t>(v.build));
        set_plain(p, symbols.build, c);
        integer::make_at(&c, static_cast<int32_t>(m.product));
        set_plain(p, symbols.product, c);
    }
    Cell* metrics = stack::push(*field(view, symbols.metrics));
    Cell c;
    integer::make_at(&c, gui::dpi());
    set_plain(metrics, symbols.dpi, c);
    pair::make_at(&c, m.scroller_w, m.scroller_h);
    put_keyed(field(metrics, symbols.misc), symbols.scroller, c);
    put_keyed(field(metrics, symbols.colors), symbols.text, face_values::color_tuple(m.text));
    put_keyed(field(metrics, symbols.colors), symbols.window, face_values::color_tuple(m.window));
    put_keyed(field(metrics, symbols.colors), symbols.panel, face_values::color_tuple(m.panel));
    Cell* fonts = stack::push(*field(view, symbols.fonts));
    const std::string name = unicode::utf16_to_utf8(m.font_name);
    Cell* text = string::load_push(reinterpret_cast<const uint8_t*>(name.data()),
                                   static_cast<uint32_t>(name.size()), string::kUtf8);
    set_plain(fonts, symbols.system, *text);
    integer::make_at(&c, m.font_size);
    set_plain(fonts, symbols.size, c);
    stack::top = view;
}

bool ensure_started() {
    if (gui::started()) return true;
    const Cell* view = system_object::field({symbols.view});
    const Cell* gpu = field(view, symbols.gpu_q);
    const bool use_gpu = !(gpu && cell::type(gpu) == kTypeLogic && gpu->w1 == 0);
    if (!gui::init(use_gpu)) return false;
    fill_metrics(true);
    return true;
}

// --- The platform routines ---------------------------------------------------------------------

using stack::arg;

void answer_logic(bool yes) {
    stack::set_last(Cell{kTypeLogic, yes ? 1u : 0u, 0, 0});
}

void answer_none() {
    stack::set_last(none::value);
}

uint32_t handle_value(uintptr_t h) {
    return static_cast<uint32_t>(h);
}

uintptr_t handle_of(const Cell* h) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(h->w2)));
}

Status make_null_handle(const int32_t*) {
    handle::box(0, handle::kNull);
    return Status::normal;
}

Status fetch_all_screens(const int32_t*) {
    ensure_started();
    const auto list = gui::screens();
    Cell* result = block::push_new(static_cast<int32_t>(list.size()) + 1);
    for (const gui::Screen& s : list) {
        Cell* record = block::push_new(4);
        Cell v;
        pair::make_at(&v, s.x, s.y);
        block::append_copy(record, &v);
        pair::make_at(&v, s.w, s.h);
        block::append_copy(record, &v);
        float_::make_at(&v, s.scale);
        block::append_copy(record, &v);
        handle::make_at(&v, handle_value(s.monitor), handle::kMonitor);
        block::append_copy(record, &v);
        block::append_copy(result, record);
        stack::top = record;
    }
    stack::set_last(*result);
    return Status::normal;
}

Status get_current_screen(const int32_t*) {
    ensure_started();
    handle::box(handle_value(gui::current_screen()), handle::kMonitor);
    return Status::normal;
}

Status get_screen_size(const int32_t*) {
    ensure_started();
    int32_t w = 0, h = 0;
    gui::screen_size(w, h);
    pair::make_at(stack::arguments, w, h);
    return Status::normal;
}

Status size_text(const int32_t*) {
    ensure_started();
    const Cell* value = arg(1);
    const Cell* text = value;
    if (cell::type(value) == kTypeNone)
        text = field(arg(0), symbols.text);
    else if (cell::type(value) != kTypeString)
        fire_invalid_type(value);
    if (!text || cell::type(text) != kTypeString) {
        answer_none();
        return Status::normal;
    }
    const std::u16string t = face_values::utf16_of(text);
    const gui::FontSpec font = font_of(field(arg(0), symbols.font));
    double w = 0, h = 0;
    gui::text_size(window_of(arg(0)), font, t, w, h);
    point2D::make_at(stack::arguments, static_cast<float>(w), static_cast<float>(h));
    return Status::normal;
}

// --- Change bits ---------------------------------------------------------------------------------

// The value at a 0-based position of a face's `state` block, or null. Never collects.
Cell* state_value(const Cell* face, int32_t at) {
    Cell* state = field(face, symbols.state);
    if (!state || cell::type(state) != kTypeBlock || block::length_from_index(state) <= at)
        return nullptr;
    return block::cell_at(state, series::clamped_index(state) + static_cast<uint32_t>(at));
}

// The change bits of a shown face (its state's second value), 0 when it has none.
uint32_t change_bits(const Cell* face) {
    const Cell* bits = state_value(face, 1);
    return bits && cell::type(bits) == kTypeInteger ? static_cast<uint32_t>(bits->w2) : 0;
}

void set_change_bits(const Cell* face, uint32_t bits) {
    if (Cell* cell = state_value(face, 1); cell && cell::type(cell) == kTypeInteger)
        integer::make_at(cell, static_cast<int32_t>(bits));
}

bool is_type(const Cell* face, uint32_t name) {
    return word_is(field(face, symbols.type), name);
}

// The error of an update or of the factory raised as the language's: a bad rate, or the state
// a widget could not be put in ("cannot-open N": no device N of a camera).
void raise_update_error(const Cell* face, const std::string& error) {
    if (error == "rate") raise_rate(face);
    raise_widget_error(error);
}

// A range of a list's `data` (from its head) about to leave it: the items are shown as they
// will be.
struct Leaving {
    int32_t index = 0, part = 0;
};

// Applies the changed facets of one shown face (on the data stack): its change bits are
// cleared first and set again when the update fails, whose error is then raised. Faces
// without a window and screen faces are left alone. May run user code.
void update_one(const Cell* face, const Leaving* leaving = nullptr) {
    // A rich-text face's text is laid out again before its next metric or drawing, shown or
    // not (the last value of its `handles` asks for it).
    if (is_type(face, symbols.rich_text)) text_box::mark_for_layout(face);
    const uintptr_t h = window_of(face);
    if (!h || !gui::is_window(h) || is_type(face, symbols.screen)) return;
    const uint32_t bits = change_bits(face);
    if (!bits) return;
    gui::FaceSpec f = describe(face);
    f.changes = bits;
    if (const Cell* d = field(face, symbols.data); leaving && d && cell::type(d) == kTypeBlock &&
                                                   f.data_kind == gui::FaceSpec::Data::strings) {
        f.data_strings.clear();
        const uint32_t n = block::length_from_index(d) + series::clamped_index(d);
        for (uint32_t k = series::clamped_index(d); k < n; ++k) {
            if (static_cast<int64_t>(k) >= leaving->index &&
                static_cast<int64_t>(k) < static_cast<int64_t>(leaving->index) + leaving->part)
                continue;
            const Cell* s = block::cell_at(d, k);
            if (traits::is_any_string(cell::type(s)))
                f.data_strings.push_back(face_values::utf16_of(s));
        }
    }
    set_change_bits(face, 0);
    std::string error;
    gui::update_view(h, f, error);
    if (!error.empty()) {
        set_change_bits(face, change_bits(face) | bits);
        raise_update_error(face, error);
    }
}

// The object values of a block (on the data stack), or invalid-type with the first other.
void check_faces(const Cell* faces) {
    const int32_t n = block::length_from_index(faces);
    for (int32_t k = 0; k < n; ++k) {
        const Cell* f =
            block::cell_at(faces, series::clamped_index(faces) + static_cast<uint32_t>(k));
        if (cell::type(f) != kTypeObject) fire_invalid_type(f);
    }
}

// Updates the shown faces of a block (on the data stack) in one batch, so that siblings
// move together. May run user code.
void update_batch(const Cell* faces) {
    check_faces(faces);
    const int32_t n = block::length_from_index(faces);
    auto face_at = [faces](int32_t k) {
        return block::cell_at(faces, series::clamped_index(faces) + static_cast<uint32_t>(k));
    };
    std::vector<gui::BatchItem> items;
    std::vector<int32_t> positions;
    for (int32_t k = 0; k < n; ++k) {
        const Cell* face = face_at(k);
        if (is_type(face, symbols.rich_text)) text_box::mark_for_layout(face);
        const uintptr_t h = window_of(face);
        const uint32_t bits = h && gui::is_window(h) ? change_bits(face) : 0;
        if (!bits || is_type(face, symbols.screen)) continue;
        items.push_back({h, describe(face)});
        items.back().face.changes = bits;
        positions.push_back(k);
    }
    if (items.empty()) return;
    for (int32_t k : positions) set_change_bits(face_at(k), 0);
    std::vector<uint32_t> applied;
    std::string error;
    gui::update_views(items, applied, error);
    // The block is read again: the update may have run actors that changed it.
    int32_t failed = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (positions[i] >= block::length_from_index(faces)) continue;
        const Cell* face = face_at(positions[i]);
        if (cell::type(face) != kTypeObject) continue;
        const uint32_t left = items[i].face.changes & ~applied[i];
        if (left) set_change_bits(face, change_bits(face) | left);
        if (failed < 0 && !error.empty() && applied[i] == 0) failed = positions[i];
    }
    if (failed >= 0) raise_update_error(face_at(failed), error);
}

// The length of a block from its head.
int32_t full_length(const Cell* block) {
    return series::get_length(const_cast<Cell*>(block), true);
}

// --- Destruction
// ------------------------------------------------------------------------------------

// Removes a face from the `parent` list of its font or para (compared by identity).
void unlink_from(const Cell* face, uint32_t name) {
    const Cell* sub = field(face, name);
    if (!sub || cell::type(sub) != kTypeObject) return;
    const Cell* list = field(sub, symbols.parent);
    if (!list || cell::type(list) != kTypeBlock) return;
    const int32_t length = full_length(list);
    for (int32_t k = 0; k < length; ++k) {
        const Cell* v = block::cell_at(list, static_cast<uint32_t>(k));
        if (cell::type(v) == kTypeObject && v->w1 == face->w1) {
            Cell* at = stack::push(*list);
            at->w1 = static_cast<uint32_t>(k);
            series::remove(at, nullptr, nullptr);
            stack::top = at;
            return;
        }
    }
}

// Frees what a face holds of the platform, its pane's faces first: its `state` becomes none,
// it leaves the parent lists of its font and para, a window's `selected` becomes none, and
// its window's slot is freed. `face` is on the data stack; the windows themselves go with
// the outermost one. May collect (no user code runs: no field is set with notification).
void free_face(Cell* face, int32_t depth) {
    if (depth > 64) return;
    const uintptr_t h = window_of(face);
    if (Cell* pane = field(face, symbols.pane); pane && cell::type(pane) == kTypeBlock) {
        Cell* held = stack::push(*pane);
        const int32_t n = block::length_from_index(held);
        for (int32_t k = 0; k < n; ++k) {
            Cell* child = stack::push(
                *block::cell_at(held, series::clamped_index(held) + static_cast<uint32_t>(k)));
            if (cell::type(child) == kTypeObject && window_of(child)) free_face(child, depth + 1);
            stack::top = child;
        }
        stack::top = held;
    }
    unlink_from(face, symbols.font);
    unlink_from(face, symbols.para);
    if (is_type(face, symbols.window))
        if (Cell* selected = field(face, symbols.selected)) none::make_at(selected);
    if (Cell* state = field(face, symbols.state)) none::make_at(state);
    if (h && gui::is_window(h)) slots::free(gui::face_of(h));
}

Status on_change_facet(const int32_t*) {
    Cell* owner = arg(0);
    const uintptr_t h = window_of(owner);
    if (!h || !gui::is_window(h)) {
        answer_none();
        return Status::normal;
    }
    const Cell* word = arg(1);
    // The action word the change handler was given: one of the runtime's (datatypes/words.h).
    const uint32_t action = symbol::resolve(arg(3)->w2);
    auto action_is = [action](std::initializer_list<const Cell*> names) {
        for (const Cell* name : names)
            if (action == symbol::resolve(name->w2)) return true;
        return false;
    };
    const words::Words& w = words::word;
    // Values about to leave a series: sent before they go.
    const bool leaving =
        action == symbol::resolve(words::symbol.remove) || action_is({w.take, w.clear});
    Cell* target = arg(2);
    const int32_t index = integer::get(arg(5)), part = integer::get(arg(6));
    if (word_is(word, symbols.pane) && !is_type(owner, symbols.tab_panel)) {
        if (leaving) {
            // The faces leaving the pane: their windows are hidden and detached.
            if (cell::type(target) == kTypeBlock)
                for (int32_t k = index; k < index + part; ++k) {
                    if (k >= full_length(target)) break;
                    const Cell* f = block::cell_at(target, static_cast<uint32_t>(k));
                    if (cell::type(f) == kTypeObject)
                        if (const uintptr_t fh = window_of(f)) gui::detach_view(fh);
                }
        } else if (action_is({w.inserted, w.poke, w.poked, w.put, w.moved, w.changed})) {
            // The faces that came: each under the owner's window and visible, then the pane
            // restacked in its order.
            if (cell::type(target) == kTypeBlock) {
                Cell* held = stack::push(*target);
                for (int32_t k = index; k < index + part; ++k) {
                    if (k >= full_length(held)) break;
                    Cell* f = stack::push(*block::cell_at(held, static_cast<uint32_t>(k)));
                    const uintptr_t fh = cell::type(f) == kTypeObject ? window_of(f) : 0;
                    if (fh) {
                        if (Cell* visible = field(f, symbols.visible_q))
                            *visible = Cell{kTypeLogic, 1, 0, 0};
                        gui::attach_view(fh, h);
                    }
                    stack::top = f;
                }
                stack::top = held;
            }
            gui::restack(h, describe(owner).pane);
        }
    } else if (word_is(word, symbols.data) &&
               (is_type(owner, symbols.text_list) || is_type(owner, symbols.drop_list) ||
                is_type(owner, symbols.drop_down) || is_type(owner, symbols.tab_panel))) {
        // The items of a list or tab panel are brought in step by comparing those shown with
        // the data (lists-win32.cpp), so only the data as it is after the change matters:
        // values about to leave (remove, clear, take: sent before they go) are left out now;
        // any other change is shown as the data stands.
        set_change_bits(owner, change_bits(owner) | gui::kData);
        const Cell* data = field(owner, symbols.data);
        if (data && cell::type(data) == kTypeBlock && cell::type(target) == kTypeBlock &&
            series::node(target) == series::node(data) && leaving) {
            const Leaving leaving{index, part};
            update_one(owner, &leaving);
        } else {
            update_one(owner);
        }
    } else {
        update_one(owner);
    }
    answer_none();
    return Status::normal;
}

Status update_text(const int32_t*) {
    const uintptr_t h = window_of(arg(0));
    std::u16string text;
    if (h && gui::widget_text(h, text)) {
        const uint32_t slot = gui::face_of(h);
        if (slot) hook_set_text(slot, text, false);
    }
    answer_none();
    return Status::normal;
}

Status update_font(const int32_t*) {
    // Each widget makes its own font from the font's fields when its face's font bit is
    // applied, which the font's faces get next (update-font-faces).
    answer_none();
    return Status::normal;
}

Status update_para(const int32_t*) {
    Cell* face = arg(0);
    const uintptr_t h = window_of(face);
    const Cell* type = field(face, symbols.type);
    if (h && gui::is_window(h) && type && is_word(type)) {
        gui::FaceSpec f = describe(face);
        f.slot = gui::face_of(h);
        const uintptr_t now = gui::update_para(h, f);
        if (now && now != h)
            if (Cell* handle = state_value(face, 0))
                handle::make_at(handle, handle_value(now), handle::kWindow);
        set_change_bits(face, change_bits(face) | gui::kPara);
    }
    answer_none();
    return Status::normal;
}

Status destroy_view(const int32_t*) {
    Cell* face = arg(0);
    const uintptr_t h = window_of(face);
    const bool close_loop = arg(1)->w1 != 0;
    free_face(face, 0);
    gui::destroy_view(h && gui::is_window(h) ? h : 0, close_loop);
    answer_none();
    return Status::normal;
}

Status update_view(const int32_t*) {
    const Cell* v = arg(0);
    if (cell::type(v) == kTypeBlock) {
        update_batch(v);
    } else if (cell::type(v) == kTypeObject) {
        update_one(v);
    } else {
        fire_invalid_type(v);
    }
    answer_none();
    return Status::normal;
}

Status refresh_window(const int32_t*) {
    gui::refresh(handle_of(arg(0)));
    answer_none();
    return Status::normal;
}

Status redraw(const int32_t*) {
    if (const uintptr_t h = window_of(arg(0))) gui::redraw(h);
    answer_none();
    return Status::normal;
}

Status show_window(const int32_t*) {
    // The window's selected face (the layout's `focus`) takes the keyboard focus.
    const uintptr_t h = handle_of(arg(0));
    uintptr_t focus = 0;
    if (const Cell* face = slots::get(gui::face_of(h)); face && cell::type(face) == kTypeObject)
        if (const Cell* s = field(face, symbols.selected); s && cell::type(s) == kTypeObject)
            focus = window_of(s);
    gui::show_window(h, focus);
    answer_none();
    return Status::normal;
}

Status make_view(const int32_t*) {
    if (!ensure_started()) {
        answer_none();
        return Status::normal;
    }
    const gui::FaceSpec described = describe(arg(0));
    gui::FaceSpec f = described;
    f.slot = slots::alloc(*arg(0));
    std::string error;
    const uintptr_t h = gui::make_view(f, handle_of(arg(1)), error);
    if (h && !error.empty()) {
        // The widget could not be put in the state its face asks for: it goes again.
        gui::destroy_view(h, false);
        slots::free(f.slot);
        raise_widget_error(error);
        answer_none();
        return Status::normal;
    }
    if (!h) {
        slots::free(f.slot);
        if (error == "face-type") fire_face_type(field(arg(0), symbols.type));
        if (error == "rate") raise_rate(arg(0));
        answer_none();
        return Status::normal;
    }
    handle::box(handle_value(h), handle::kWindow);
    return Status::normal;
}

Status draw_image(const int32_t*) {
    ensure_started();
    draw_dialect::draw_image(arg(0), arg(1));
    answer_none();
    return Status::normal;
}

Status draw_face(const int32_t*) {
    flags_of(field(arg(0), symbols.flags));
    if (const uintptr_t h = window_of(arg(0))) draw_dialect::draw_face(h, arg(1));
    answer_none();
    return Status::normal;
}

Status do_event_loop(const int32_t*) {
    ensure_started();
    const bool any = gui::do_events(arg(0)->w1 != 0);
    if (const uint32_t code = gui::take_pending_throw()) runtime::throw_code(code);
    answer_logic(any);
    return Status::normal;
}

Status exit_event_loop(const int32_t*) {
    gui::exit_event_loop();
    answer_none();
    return Status::normal;
}

// A scroller! object's change, for the scroll bar of the window of its parent face.
Status update_scroller(const int32_t*) {
    const Cell* scroller = arg(0);
    const uintptr_t h = window_of(field(scroller, symbols.parent));
    if (h && gui::is_window(h)) {
        auto number = [scroller](uint32_t name) {
            const Cell* v = field(scroller, name);
            return v ? static_cast<int32_t>(std::lround(number_of(v))) : 0;
        };
        auto logic = [scroller](uint32_t name) {
            const Cell* v = field(scroller, name);
            return !(v && cell::type(v) == kTypeLogic && v->w1 == 0) && v &&
                   cell::type(v) != kTypeNone;
        };
        gui::set_scroll_bar(h, logic(symbols.vertical_q), integer::get(arg(1)),
                            number(symbols.position), number(symbols.page_size),
                            number(symbols.max_size), logic(symbols.visible_q));
    }
    answer_none();
    return Status::normal;
}

// --- Requesters ------------------------------------------------------------------------------

// A local path as a file! value on the data stack. May collect.
Cell* push_file(const std::u16string& local) {
    const std::string utf8 = unicode::utf16_to_utf8(clipboard::local_to_file(local));
    return file::push(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

// A title or a starting path given as a string (or file!): its text, and whether it was given.
bool text_arg(const Cell* v, std::u16string& out) {
    if (cell::type(v) != kTypeString) return false;
    out = face_values::utf16_of(v);
    return true;
}
bool path_arg(const Cell* v, std::u16string& out) {
    if (cell::type(v) != kTypeString && cell::type(v) != kTypeFile) return false;
    out = file::to_local_utf16(v);
    return true;
}

// What the program's windows ran while a dialog was open, thrown beyond an actor, goes on.
void raise_pending() {
    if (const uint32_t code = gui::take_pending_throw()) runtime::throw_code(code);
}

Status request_file(const int32_t*) {
    gui::FileRequest r;
    r.has_title = text_arg(arg(0), r.title);
    r.has_name = path_arg(arg(1), r.name);
    if (cell::type(arg(2)) == kTypeBlock) {
        // Descriptions and patterns, alternately: strings or files only.
        r.has_filter = true;
        const int32_t n = block::length_from_index(arg(2));
        const uint32_t head = series::clamped_index(arg(2));
        for (int32_t k = 0; k < n; ++k) {
            const Cell* v = block::cell_at(arg(2), head + static_cast<uint32_t>(k));
            if (cell::type(v) != kTypeString && cell::type(v) != kTypeFile) {
                Cell* bad = stack::push(*v);
                error::fire(error::script::invalid_arg, {bad});
            }
            r.filter.push_back(face_values::utf16_of(v));
        }
    }
    r.save = arg(3)->w1 != 0;
    r.multi = arg(4)->w1 != 0;
    if (!ensure_started()) {
        answer_none();
        return Status::normal;
    }
    std::vector<std::u16string> paths;
    const bool chosen = gui::request_file(r, paths);
    raise_pending();
    if (!chosen) {
        answer_none();
        return Status::normal;
    }
    if (!r.multi) {
        stack::set_last(*push_file(paths.front()));
        return Status::normal;
    }
    Cell* result = block::push_new(static_cast<int32_t>(paths.size()));
    for (const std::u16string& path : paths) {
        Cell* f = push_file(path);
        block::append_copy(result, f);
        stack::top = f;
    }
    stack::set_last(*result);
    return Status::normal;
}

// A field of an object set as a script would set it (its change handler runs). May collect.
void set_object_field(const Cell* object, uint32_t sym, const Cell& value) {
    Cell* v = stack::push(value);
    Cell* held = stack::push(*object);
    const int32_t index = context::find_word(held->w1, sym, true);
    if (index >= 0) {
        Cell word{kTypeWord, held->w1, sym, static_cast<uint32_t>(index)};
        context::set_in(&word, v, held->w1, true);
    }
    stack::top = v;
}

Status request_font(const int32_t*) {
    const gui::FontSpec selected = font_of(arg(1));
    const bool mono = arg(2)->w1 != 0;
    if (!ensure_started()) {
        answer_none();
        return Status::normal;
    }
    gui::FontChoice choice;
    const bool chosen = gui::request_font(selected, mono, choice);
    raise_pending();
    if (!chosen) {
        answer_none();
        return Status::normal;
    }
    // The font given gets the name, size and style chosen.
    const std::string name = unicode::utf16_to_utf8(choice.name);
    Cell* text = string::load_push(reinterpret_cast<const uint8_t*>(name.data()),
                                   static_cast<uint32_t>(name.size()), string::kUtf8);
    set_object_field(arg(0), symbols.name, *text);
    Cell size;
    integer::make_at(&size, choice.size);
    set_object_field(arg(0), symbols.size, size);
    Cell* style = stack::push(none::value);
    if (choice.bold && choice.italic) {
        style = block::push_new(2);
        Cell* w = word::push_new(symbols.bold);
        block::append_copy(style, w);
        w = word::push_new(symbols.italic);
        block::append_copy(style, w);
        stack::top = w;
    } else if (choice.bold || choice.italic) {
        style = word::push_new(choice.bold ? symbols.bold : symbols.italic);
    }
    set_object_field(arg(0), symbols.style, *style);
    stack::set_last(*arg(0));
    return Status::normal;
}

Status request_dir(const int32_t*) {
    gui::DirRequest r;
    r.has_title = text_arg(arg(0), r.title);
    r.has_dir = path_arg(arg(1), r.dir);
    r.keep = arg(3)->w1 != 0;
    if (!ensure_started()) {
        answer_none();
        return Status::normal;
    }
    std::u16string path;
    const bool chosen = gui::request_dir(r, path);
    raise_pending();
    if (!chosen) {
        answer_none();
        return Status::normal;
    }
    stack::set_last(*push_file(path));
    return Status::normal;
}

Status text_box_metrics(const int32_t*) {
    const Cell* type = field(arg(0), symbols.type);
    if (!word_is(type, symbols.rich_text)) fire_face_type(type ? type : &none::value);
    ensure_started();
    text_box::metrics(arg(0), arg(1), integer::get(arg(2)), stack::arguments);
    return Status::normal;
}

Status set_dark_mode(const int32_t*) {
    const uintptr_t h = window_of(arg(0));
    const Cell* type = field(arg(0), symbols.type);
    const bool window_face = word_is(type, symbols.window);
    if (h && gui::is_window(h)) gui::set_dark_mode(h, arg(1)->w1 != 0, window_face);
    answer_none();
    return Status::normal;
}

Status support_dark_mode(const int32_t*) {
    ensure_started();
    answer_logic(gui::support_dark_mode());
    return Status::normal;
}

Status toggle_gpu(const int32_t*) {
    const Cell* view = system_object::field({symbols.view});
    const Cell* gpu = field(view, symbols.gpu_q);
    const bool use_gpu = !(gpu && cell::type(gpu) == kTypeLogic && gpu->w1 == 0);
    if (gui::started()) gui::create_device(use_gpu);
    answer_none();
    return Status::normal;
}

// A routine whose backend call can run window procedures at once (a window made, moved,
// shown or repainted): a throw that language code made in them (a halt, quit, a throw) was
// kept by the window procedure's guard, and goes on from here to the code that called the
// routine instead of waiting for the next pump. (The dialogs raise it themselves, as soon as
// the dialog closes.)
template <Status (*Routine)(const int32_t*)> Status raising(const int32_t* refs) {
    const Status s = Routine(refs);
    raise_pending();
    return s;
}

// clang-format off
constexpr view_backend::Entry kEntries[] = {
    {"make-null-handle",   make_null_handle},
    {"fetch-all-screens",  fetch_all_screens},
    {"get-current-screen", get_current_screen},
    {"get-screen-size",    get_screen_size},
    {"size-text",          size_text},
    {"on-change-facet",    raising<on_change_facet>},
    {"update-text",        raising<update_text>},
    {"update-font",        raising<update_font>},
    {"update-para",        raising<update_para>},
    {"destroy-view",       raising<destroy_view>},
    {"detach-image",       view_platform::detach_image},
    {"update-view",        raising<update_view>},
    {"refresh-window",     raising<refresh_window>},
    {"redraw",             raising<redraw>},
    {"show-window",        raising<show_window>},
    {"make-view",          raising<make_view>},
    {"draw-image",         draw_image},
    {"draw-face",          draw_face},
    {"do-event-loop",      do_event_loop},
    {"exit-event-loop",    exit_event_loop},
    {"request-font",       request_font},
    {"request-file",       request_file},
    {"request-dir",        request_dir},
    {"text-box-metrics",   text_box_metrics},
    {"update-scroller",    raising<update_scroller>},
    {"set-dark-mode",      raising<set_dark_mode>},
    {"support-dark-mode?", support_dark_mode},
    {"toggle-GPU",         toggle_gpu},
};
// clang-format on

static_assert(view_backend::entries_fit(kEntries, true));

// `to image! face`: what the face's window shows (none for a face without one), the
// screen's pixels for a screen face, or a camera face's next frame (which becomes its
// `image` too; none without a window or when no frame came); null for an object that is no
// face. May collect and run user code (the image's change handling).
Cell* capture_face(Cell* face) {
    const Cell* type = field(face, symbols.type);
    if (!type || !is_word(type)) return nullptr;
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    bool done = false;
    if (word_is(type, symbols.camera)) {
        gui::Pixels frame;
        const uintptr_t hwnd = window_of(face);
        if (!hwnd || !gui::camera_frame(hwnd, frame)) return stack::push(none::value);
        Cell* held = stack::push(*face);
        Cell* img = image::push_from_pixels(frame.words.data(), static_cast<uint32_t>(frame.w),
                                            static_cast<uint32_t>(frame.h));
        const uint32_t sym = symbols.image;
        if (const int32_t index = context::find_word(held->w1, sym, true); index >= 0) {
            Cell word{kTypeWord, held->w1, sym, static_cast<uint32_t>(index)};
            context::set_in(&word, img, held->w1, true);
        }
        *held = *img;
        stack::top = held + 1;
        return held;
    }
    if (word_is(type, symbols.screen)) {
        double sw = 0, sh = 0;
        if (ensure_started() && point::xy_of(field(face, symbols.size), sw, sh))
            done = gui::capture(0, true, gui::scale(sw), gui::scale(sh), pixels, w, h);
    } else if (const uintptr_t hwnd = window_of(face); hwnd && gui::is_window(hwnd)) {
        done = gui::capture(hwnd, false, 0, 0, pixels, w, h);
    }
    if (!done) return stack::push(none::value);
    return image::push_from_pixels(pixels.data(), static_cast<uint32_t>(w),
                                   static_cast<uint32_t>(h));
}

} // namespace

std::span<const routines::Routine> table() {
    static const std::vector<routines::Routine> rows =
        view_backend::rows_by_name(kEntries, nullptr);
    return rows;
}

void start() {
    face_values::made_symbols();
    gui::Hooks h;
    h.event = hook_event;
    h.set_text = hook_set_text;
    h.set_data_logic = hook_set_data_logic;
    h.set_data_number = hook_set_data_number;
    h.set_selected = hook_set_selected;
    h.set_point = hook_set_point;
    h.set_selection = hook_set_selection;
    h.set_window_selected = hook_set_window_selected;
    h.set_fraction = hook_set_fraction;
    h.refresh_screens = hook_refresh_screens;
    h.relayout = hook_relayout;
    h.background_image = hook_background_image;
    h.read_menu = hook_read_menu;
    h.pane_windows = hook_pane_windows;
    h.set_visible = hook_set_visible;
    h.set_date = hook_set_date;
    h.append_strings = hook_append_strings;
    h.set_image = hook_set_image;
    h.set_ratio = hook_set_ratio;
    h.print_line = hook_print_line;
    h.paint = hook_paint;
    h.plain_color = hook_plain_color;
    gui::set_hooks(h);
    text_box::start();
    event::set_native_reader(read_native);
    image::set_face_capture(capture_face);
    natives::set_event_pump(pump);
}

bool send_event(const Cell* ev, bool queued) {
    if ((ev->w3 & event::kMade) == 0 || ev->w2 == 0) return false;
    Cell* face = stack::push_cell();
    event::read_field(ev, event::kFieldFace, face);
    const uintptr_t h = cell::type(face) == kTypeObject ? window_of(face) : 0;
    Cell* offset = stack::push_cell();
    event::read_field(ev, event::kFieldOffset, offset);
    double x = 0, y = 0;
    point::xy_of(offset, x, y);
    Cell* picked = stack::push_cell();
    event::read_field(ev, event::kFieldPicked, picked);
    const int32_t p = cell::type(picked) == kTypeInteger ? integer::get(picked) : 0;
    stack::top = face;
    if (!h || !gui::is_window(h)) return false;
    const bool sent = gui::send_event(h, ev->w1, ev->w3, x, y, p, queued);
    if (const uint32_t code = gui::take_pending_throw()) runtime::throw_code(code);
    return sent;
}

} // namespace view_glue
