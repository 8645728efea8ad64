// Reading faces and other language values from the GUI layer's C++: an object's field by its
// symbol, whether a value is a word of a symbol, a colour tuple, a string's UTF-16 text, the
// GUI layer's own words (one symbol table, made at start-up), and the symbol ids of a fixed
// list of names made once per runtime (a dialect's keywords).
//
// None of the readers collects, so the cells they answer stay valid while nothing allocates;
// the symbols they take are made beforehand (making a new symbol may collect).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "datatypes/object.h"
#include "runtime-core/cell.h"

namespace face_values {

// The value cell of an object's field, null when it has none or `object` is not an object:
// object::field by the field's symbol. Valid until the next allocation. Never collects.
using object::field;

// The value of a word in the context it is bound to (at its bound index, looked up while
// unresolved), null when it is unbound or has no value there. Never collects.
const Cell* word_value(const Cell* word);

// Whether a value is a word of any kind (word, lit-word, get-word, set-word) whose symbol is
// `symbol`'s without regard to case. Never collects.
bool word_is(const Cell* value, uint32_t symbol);

// A tuple's colour: R, G, B in bits 0-23 and, for four components or more, the transparency
// in bits 24-31 (three components are opaque). False for another value or a short tuple.
// Never collects.
bool color_of(const Cell* value, uint32_t& color);
// The other way: an opaque colour's R, G, B (bits 0-23) as a tuple of three components.
// Never collects.
Cell color_tuple(uint32_t rgb);

// The UTF-16 text of a string from its index (surrogate pairs above U+FFFF, line feeds kept).
// Never collects.
std::u16string utf16_of(const Cell* string);

// The GUI layer's words, one symbol table: the fields its C++ reads and sets (of faces,
// fonts, paras, scrollers and system/view) and the words it recognises in them. One C++ name
// each: "-" becomes _, "?" becomes _q.
//
// The words in fields are made with the spelling written here before any user code runs, or
// come so spelt with the layer's sources, so that spelling is the canonical one (symbol.h) of
// the word in any letter case: the Windows glue hands the backend, which knows no symbol, the
// canonical spelling of a face type, a flag or a cursor word.
// clang-format off
#define ZAN_GUI_SYMBOLS(X) ZAN_GUI_FIELDS(X) ZAN_GUI_WORDS(X)
#define ZAN_GUI_FIELDS(X) \
    /* faces */ \
    X(type, "type") X(offset, "offset") X(size, "size") X(text, "text") X(color, "color") \
    X(flags, "flags") X(enabled_q, "enabled?") X(visible_q, "visible?") X(data, "data") \
    X(selected, "selected") X(rate, "rate") X(para, "para") X(font, "font") \
    X(options, "options") X(draw, "draw") X(parent, "parent") X(state, "state") X(pane, "pane") \
    X(image, "image") X(menu, "menu") X(ratio, "ratio") X(actors, "actors") \
    X(handles, "handles") X(steps, "steps") \
    /* fonts, paras and a face's options */ \
    X(name, "name") X(style, "style") X(angle, "angle") X(anti_alias_q, "anti-alias?") \
    X(align, "align") X(v_align, "v-align") X(wrap_q, "wrap?") X(tabs, "tabs") \
    X(line_spacing, "line-spacing") X(hint, "hint") X(cursor, "cursor") \
    /* scrollers */ \
    X(position, "position") X(page_size, "page-size") X(max_size, "max-size") \
    X(vertical_q, "vertical?") \
    /* system/view and what it holds */ \
    X(system, "system") X(view, "view") X(awake, "awake") X(gpu_q, "GPU?") \
    X(silent_q, "silent?") X(platform, "platform") X(version, "version") X(build, "build") \
    X(product, "product") X(metrics, "metrics") X(dpi, "dpi") X(misc, "misc") \
    X(colors, "colors") X(scroller, "scroller") X(panel, "panel") X(fonts, "fonts") \
    X(refresh_screens, "refresh-screens") X(on_drawing, "on-drawing")
#define ZAN_GUI_WORDS(X) \
    /* face types (text, panel and scroller are fields too, above) */ \
    X(base, "base") X(rich_text, "rich-text") X(button, "button") X(toggle, "toggle") \
    X(check, "check") X(radio, "radio") X(group_box, "group-box") X(tab_panel, "tab-panel") \
    X(field, "field") X(area, "area") X(text_list, "text-list") X(drop_down, "drop-down") \
    X(drop_list, "drop-list") X(progress, "progress") X(slider, "slider") \
    X(calendar, "calendar") X(camera, "camera") X(screen, "screen") X(window, "window") \
    /* alignments, text styles, a font's anti-aliasing */ \
    X(left, "left") X(center, "center") X(right, "right") X(top, "top") X(middle, "middle") \
    X(bottom, "bottom") X(bold, "bold") X(italic, "italic") X(underline, "underline") \
    X(strike, "strike") X(clear_type, "ClearType") \
    /* face flags (popup is a popup menu's word too) */ \
    X(all_over, "all-over") X(focusable, "focusable") X(tri_state, "tri-state") \
    X(scrollable, "scrollable") X(password, "password") X(no_sync, "no-sync") \
    X(fullscreen, "fullscreen") X(popup, "popup") X(modal, "modal") X(resize, "resize") \
    X(no_buttons, "no-buttons") X(no_max, "no-max") X(no_min, "no-min") \
    X(no_title, "no-title") X(no_border, "no-border") \
    /* cursors (options/cursor) */ \
    X(i_beam, "I-beam") X(hand, "hand") X(cross, "cross") X(resize_ns, "resize-ns") \
    X(resize_we, "resize-we") X(resize_ew, "resize-ew") \
    /* a menu's separator, the answer of an awake handler that ends the loop, backdrops */ \
    X(separator, "---") X(stop, "stop") X(border, "border") X(backdrop, "backdrop")
// clang-format on

struct Symbols {
#define ZAN_GUI_SYMBOL_ID(name, text) uint32_t name = 0;
    ZAN_GUI_SYMBOLS(ZAN_GUI_SYMBOL_ID)
#undef ZAN_GUI_SYMBOL_ID
};
// Their ids in the running runtime. Where there is a backend, start-up makes them once the
// layer's sources have run (view_backend::start, at the platform's binding); until then, and in
// a runtime that has not made them, they are stale.
extern Symbols symbols;
// Makes them unless this runtime has, and answers them: start-up calls it, and so does each
// entry that may run without it (a drawing or a text box on a build without a backend, or in
// a unit test). May collect when it makes them; never collects afterwards.
const Symbols& made_symbols();

// The symbol ids of a list of names, in its order. The first call in a runtime makes them
// (and may collect); later calls answer them without collecting. A new runtime, with a
// symbol table of its own, has them made again.
class Names {
public:
    explicit Names(std::span<const char* const> names) : names_(names) {}
    const uint32_t* ids();
    // Whether the ids are made and this runtime's (ids() then answers without collecting).
    // Never collects.
    bool current() const;

private:
    std::span<const char* const> names_;
    std::vector<uint32_t> ids_;
    uint32_t serial_ = 0; // the symbol table the ids were made in
};

} // namespace face_values
