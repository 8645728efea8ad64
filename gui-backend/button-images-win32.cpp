// Button images: the image list a button shows, made from its face's `image`: one image at its
// own size, or a block of images scaled to the face's size (or to the size the block gives),
// one per button state when the block holds several.
#include "gui-backend/backend.h"
#include "gui-backend/device.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>

#include <cstring>

namespace gui::backend {

namespace {

// The states a button's image list has an image for: normal, hot, pressed, disabled, focused,
// hot when checked.
constexpr size_t kStates = 6;

// A fingerprint of what the list would be made of, so that an update that leaves the image
// alone leaves the list alone.
uint64_t fingerprint(const FaceSpec& f, int32_t w, int32_t h) {
    uint64_t key = 1469598103934665603ull;
    auto mix = [&key](uint64_t v) {
        key ^= v;
        key *= 1099511628211ull;
    };
    mix(static_cast<uint64_t>(f.image_kind));
    mix(static_cast<uint32_t>(w));
    mix(static_cast<uint32_t>(h));
    for (const Pixels& p : f.images) {
        mix(static_cast<uint32_t>(p.w));
        mix(static_cast<uint32_t>(p.h));
        for (uint32_t word : p.words) mix(word);
    }
    return key;
}

// A 32-bit bitmap of the list's size holding the image, scaled to it (nearest pixel).
HBITMAP bitmap_of(const Pixels& image, int32_t w, int32_t h) {
    void* bits = nullptr;
    HBITMAP bitmap = device::make_dib(nullptr, w, h, &bits);
    if (!bitmap || !bits) return bitmap;
    auto* out = static_cast<uint32_t*>(bits);
    if (image.w <= 0 || image.h <= 0) {
        std::memset(out, 0, static_cast<size_t>(w) * h * 4);
        return bitmap;
    }
    for (int32_t y = 0; y < h; ++y) {
        const int64_t sy = static_cast<int64_t>(y) * image.h / h;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t sx = static_cast<int64_t>(x) * image.w / w;
            out[static_cast<size_t>(y) * w + x] =
                image.words[static_cast<size_t>(sy * image.w + sx)];
        }
    }
    return bitmap;
}

void set_list(HWND hwnd, HIMAGELIST list) {
    BUTTON_IMAGELIST settings{};
    settings.himl = list;
    settings.uAlign = BUTTON_IMAGELIST_ALIGN_CENTER;
    SendMessageW(hwnd, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&settings));
}

} // namespace

void show_button_image(HWND hwnd, Win& w, const FaceSpec& f) {
    int32_t lw = 0, lh = 0;
    if (f.image_kind == FaceSpec::Image::one && !f.images.empty()) {
        lw = f.images[0].w;
        lh = f.images[0].h;
    } else if (f.image_kind == FaceSpec::Image::several) {
        lw = scale(f.image_size_given ? f.image_w : f.w);
        lh = scale(f.image_size_given ? f.image_h : f.h);
    }
    const bool none = f.image_kind == FaceSpec::Image::none || f.images.empty() || lw <= 0 ||
                      lh <= 0 || lw > 4096 || lh > 4096;
    const uint64_t key = none ? 0 : fingerprint(f, lw, lh);
    if (key == w.image_key) return;
    w.image_key = key;
    BUTTON_IMAGELIST old{};
    if (SendMessageW(hwnd, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&old)) && old.himl &&
        old.himl != BCCL_NOGLYPH)
        ImageList_Destroy(old.himl);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if (none) {
        SetWindowLongW(hwnd, GWL_STYLE, style & ~BS_BITMAP);
        set_list(hwnd, BCCL_NOGLYPH);
        InvalidateRect(hwnd, nullptr, TRUE);
        return;
    }
    const size_t count = f.images.size() > 1 ? kStates : 1;
    HIMAGELIST list = ImageList_Create(lw, lh, ILC_COLOR32, static_cast<int>(count), 0);
    if (!list) return;
    for (size_t i = 0; i < count; ++i) {
        const Pixels& image = i < f.images.size() ? f.images[i] : f.images[0];
        if (HBITMAP bitmap = bitmap_of(image, lw, lh)) {
            ImageList_Add(list, bitmap, nullptr);
            DeleteObject(bitmap);
        }
    }
    SetWindowLongW(hwnd, GWL_STYLE, style | BS_BITMAP);
    // Set empty first, so that the control takes the new list in.
    set_list(hwnd, nullptr);
    set_list(hwnd, list);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void release_button_image(HWND hwnd) {
    BUTTON_IMAGELIST old{};
    if (SendMessageW(hwnd, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&old)) && old.himl &&
        old.himl != BCCL_NOGLYPH)
        ImageList_Destroy(old.himl);
}

} // namespace gui::backend
