// The drawings of the Windows build: into an image! through a WIC bitmap render target, on a
// face's window through its render target, and into the paint a window holds open.
#include <cstdint>
#include <string>

#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/ownership.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "datatypes/system-fields.h"
#include "evaluator/evaluator.h"
#include "gui-layer/draw-dialect.h"
#include "gui-layer/face-values.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"
#include "runtime-core/throw.h"
#include "runtime-core/type-traits.h"

namespace draw_dialect {

namespace {

using face_values::field;
using gui::draw::Drawing;
using gui::draw::Point;

// The font of text before a `font` command: system/view/fonts' system face and size, where
// the view has set them. May collect (to make the names, the first time in a runtime).
void set_default_font(Drawing& d) {
    const face_values::Symbols& n = face_values::made_symbols();
    const Cell* fonts = system_object::field({n.view, n.fonts});
    const Cell* name = field(fonts, n.system);
    const Cell* size = field(fonts, n.size);
    const bool has_name = name && cell::type(name) == kTypeString;
    const bool has_size = size && cell::type(size) == kTypeInteger && integer::get(size) > 0;
    if (has_name || has_size)
        d.default_font(has_name ? face_values::utf16_of(name) : u"Segoe UI",
                       has_size ? integer::get(size) : 9);
}

// What a window's paint draws first: the face's colour (transparent without one), its image
// stretched to its size (internal/no-memory when no bitmap can be made of it), and its text
// unless it is a window face. May collect.
void paint_background(Drawing& d, const Cell* face) {
    Cell* held = stack::push(*face);
    const face_values::Symbols& n =
        face_values::made_symbols(); // held: the first call in a runtime may collect
    d.clear(color_of(field(held, n.color)));
    const Cell* image = field(held, n.image);
    double width = 0, height = 0;
    point::xy_of(field(held, n.size), width, height);
    const Point to{static_cast<float>(width), static_cast<float>(height)};
    if (image && cell::type(image) == kTypeImage && image::width(image) > 0 &&
        image::height(image) > 0) {
        const Point box[2] = {{0, 0}, to};
        const gui::draw::Pixels pixels{image::pixels(image),
                                       static_cast<int32_t>(image::width(image)),
                                       static_cast<int32_t>(image::height(image)), false};
        if (!d.image(pixels, box, nullptr)) error::fire(error::internal::no_memory);
    }
    const Cell* text = field(held, n.text);
    const Cell* kind = field(held, n.type);
    const bool window_face =
        kind && cell::type(kind) == kTypeWord && face_values::word_is(kind, n.window);
    const TextBoxDrawer drawer = text_box_drawer();
    if (drawer && text && cell::type(text) == kTypeString && !window_face)
        drawer(held, d, 0, 0, true, false);
    stack::top = held;
}

// A window's paint: opened, its background painted, `inside` run, ended; no language error
// leaves it.
template <class Inside>
void paint(uintptr_t window, const Cell* face, bool layered, Inside&& inside) {
    std::unique_ptr<Drawing> d = gui::draw::open_window(window, layered);
    if (!d) return;
    Cell* held = stack::push(*face);
    set_default_font(*d);
    interp::try_call([&] {
        paint_background(*d, held);
        inside(*d);
    });
    d->end(nullptr);
    stack::top = held;
}

} // namespace

void draw_image(Cell* image, const Cell* block) {
    if (image::width(image) == 0 || image::height(image) == 0 ||
        block::length_from_index(block) <= 0)
        return;
    Cell* held = stack::push(*block);
    Cell* none = stack::push(none::value);
    // The owner hears of the change as of a poke of the whole image.
    const bool owned = series::notify(image, ownership::Action::poke, none, -1, -1);
    const uint32_t w = image::width(image), h = image::height(image);
    if (w == 0 || h == 0) {
        stack::top = held;
        return;
    }
    std::unique_ptr<Drawing> d = gui::draw::open_image(
        image::pixels(image), static_cast<int32_t>(w), static_cast<int32_t>(h));
    if (!d) error::fire(error::internal::no_memory);
    set_default_font(*d);
    {
        // The drawing ends, its pixels written back, however the walk ends.
        struct End {
            Drawing& d;
            Cell* image;
            ~End() { d.end(image::pixels(image)); }
        } ending{*d, image};
        run(*d, held, image, false);
    }
    if (owned) series::notify(image, ownership::Action::poked, none, -1, -1);
    stack::top = held;
}

void draw_face(uintptr_t window, const Cell* block) {
    if (Drawing* d = gui::draw::window_drawing(window)) run(*d, block, nullptr, true);
}

void paint_window(uintptr_t window, const Cell* face, const Cell* block, bool layered) {
    Cell* held = stack::push(*block);
    paint(window, face, layered, [&](Drawing& d) {
        if (cell::type(held) == kTypeBlock) run(d, held, nullptr, true);
    });
    stack::top = held;
}

HeldPaint::HeldPaint(uintptr_t window, const Cell* face, bool layered) {
    drawing_ = gui::draw::open_window(window, layered);
    if (!drawing_) return;
    Cell* held = stack::push(*face);
    set_default_font(*drawing_);
    interp::try_call([&] { paint_background(*drawing_, held); });
    stack::top = held;
}

HeldPaint::~HeldPaint() {
    if (drawing_) drawing_->end(nullptr);
}

} // namespace draw_dialect
