// Tab panels: a tab control whose tabs are the strings of the face's `data` and whose pages are
// the faces of its pane, one shown at a time: the page of the selected tab.
//
// The pages are child windows of the tab control, placed over its display area, so they move,
// show and hide with it. A change of the selected tab, by a click or by the script's
// `selected`, goes through the notifications the control sends its parent: the `select`
// event first (an actor that stops it keeps the tab), then the pages change places and the
// `change` event and `selected` follow.
#include "gui-backend/backend.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <commctrl.h>

#include <cmath>

namespace gui::backend {

namespace {

void reset_tabs(HWND hwnd) {
    SendMessageW(hwnd, TCM_DELETEALLITEMS, 0, 0);
}
void remove_tab(HWND hwnd, size_t i) {
    SendMessageW(hwnd, TCM_DELETEITEM, static_cast<WPARAM>(i), 0);
}
void insert_tab(HWND hwnd, size_t i, const std::u16string& title) {
    std::wstring text = wide(title);
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE;
    item.pszText = text.data();
    item.iImage = -1;
    SendMessageW(hwnd, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    RECT rc;
    GetClientRect(hwnd, &rc);
    InvalidateRect(hwnd, &rc, TRUE);
}
constexpr ItemOps kTabOps{reset_tabs, remove_tab, insert_tab};

// The display area of the tab control: where a page goes, in the control's client pixels.
RECT display_area(HWND tab) {
    RECT rc{};
    GetClientRect(tab, &rc);
    RECT area = rc;
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    // At 96 DPI the page covers the control's inner border, as the control's own pages do.
    if (current_dpi == 96) {
        area.left -= 3;
        area.top -= 1;
        area.right += 1;
        area.bottom += 2;
    }
    return area;
}

std::vector<HWND> pages_of(const Win& w) {
    std::vector<uintptr_t> windows;
    if (hooks.pane_windows) hooks.pane_windows(w.face, windows);
    std::vector<HWND> pages;
    for (uintptr_t h : windows) pages.push_back(reinterpret_cast<HWND>(h));
    return pages;
}

// Shows the page at `index` (0-based) and hides every other page shown.
void show_page(HWND tab, const Win& w, int32_t index) {
    const std::vector<HWND> pages = pages_of(w);
    for (size_t i = 0; i < pages.size(); ++i) {
        HWND page = pages[i];
        if (static_cast<int32_t>(i) == index || !page || !IsWindow(page)) continue;
        if (!IsWindowVisible(page)) continue;
        if (const uint32_t face = face_slot(page); face && hooks.set_visible)
            hooks.set_visible(face, false);
        if (IsWindow(page)) ShowWindow(page, SW_HIDE);
    }
    if (index < 0 || static_cast<size_t>(index) >= pages.size()) return;
    HWND page = pages[static_cast<size_t>(index)];
    if (!page || !IsWindow(page) || GetParent(page) != tab) return;
    if (const uint32_t face = face_slot(page); face && hooks.set_visible)
        hooks.set_visible(face, true);
    if (!IsWindow(page)) return;
    ShowWindow(page, SW_SHOW);
    BringWindowToTop(page);
}

// Where a page goes: the display area in logical units and in the tab control's pixels. A
// size the face holds as a pair is in whole units, and the window takes that size, so that
// the face and its window agree.
struct PagePlace {
    double x, y, w, h;
    RECT rect;
};
PagePlace page_place(HWND tab, bool pair) {
    const RECT area = display_area(tab);
    PagePlace p{unscale(area.left), unscale(area.top), unscale(area.right - area.left),
                unscale(area.bottom - area.top), area};
    if (pair) {
        p.w = std::round(p.w);
        p.h = std::round(p.h);
        p.rect.right = p.rect.left + scale(p.w);
        p.rect.bottom = p.rect.top + scale(p.h);
    }
    return p;
}

// Places every page over the display area (a page whose place changed has its face's offset
// and size written back).
void place_pages(HWND tab, const Win& w) {
    for (HWND page : pages_of(w)) {
        if (!page || !IsWindow(page) || GetParent(page) != tab) continue;
        const Win* pw = win_of(page);
        const bool pair = !pw || pw->size_pair;
        const PagePlace place = page_place(tab, pair);
        RECT now;
        GetWindowRect(page, &now);
        MapWindowPoints(nullptr, tab, reinterpret_cast<POINT*>(&now), 2);
        if (EqualRect(&now, &place.rect)) continue;
        SetWindowPos(page, nullptr, place.rect.left, place.rect.top,
                     place.rect.right - place.rect.left, place.rect.bottom - place.rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (!(pw = win_of(page)) || !hooks.set_point) continue;
        const uint32_t face = pw->face;
        hooks.set_point(face, false, place.x, place.y, false);
        hooks.set_point(face, true, place.w, place.h, pair);
    }
}

// Selects the tab at `index` (0-based) as a click would: the parent is told before and after,
// so that the faces' actors run; a `select` actor that stops it keeps the current tab.
void select_tab(HWND tab, int32_t index) {
    HWND parent = GetParent(tab);
    NMHDR header{tab, static_cast<UINT_PTR>(GetDlgCtrlID(tab)), static_cast<UINT>(TCN_SELCHANGING)};
    if (SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header))) return;
    if (!IsWindow(tab)) return;
    SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    header.code = static_cast<UINT>(TCN_SELCHANGE);
    SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

} // namespace

void fit_page(HWND tab, FaceSpec& page) {
    if (!IsWindow(tab)) return;
    const PagePlace place = page_place(tab, page.size_is_pair);
    page.x = place.x;
    page.y = place.y;
    page.w = place.w;
    page.h = place.h;
    if (!hooks.set_point) return;
    hooks.set_point(page.slot, false, page.x, page.y, false);
    hooks.set_point(page.slot, true, page.w, page.h, page.size_is_pair);
}

void show_tabs(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    const bool update = w.made;
    if (change == kData) {
        static const std::vector<std::u16string> kNone;
        set_items(hwnd, w, f.data_kind == FaceSpec::Data::strings ? f.data_strings : kNone,
                  kTabOps);
    }
    if (change == kData || change == kSelected) {
        const int32_t count = static_cast<int32_t>(SendMessageW(hwnd, TCM_GETITEMCOUNT, 0, 0));
        const uint32_t face = w.face;
        // `selected` is kept within the tabs: below 1 it is 1, above the count the count; a
        // value that is no integer becomes 1 and selects nothing.
        if (!f.selected_integer) {
            if (hooks.set_selected) hooks.set_selected(face, 1);
        } else if (count > 0) {
            int32_t selected = f.selected < 1 ? 1 : f.selected;
            if (selected > count) selected = count;
            if (selected != f.selected && hooks.set_selected) hooks.set_selected(face, selected);
            Win* now_w = win_of(hwnd);
            if (!now_w) return;
            // A new `selected` selects its tab as a click would; a tab that moved under it
            // (data changed) is selected again quietly, with its page.
            const int32_t now = static_cast<int32_t>(SendMessageW(hwnd, TCM_GETCURSEL, 0, 0));
            const bool asked = selected != now_w->selected;
            now_w->selected = selected;
            if (now != selected - 1) {
                if (update && asked) {
                    select_tab(hwnd, selected - 1);
                } else {
                    SendMessageW(hwnd, TCM_SETCURSEL, static_cast<WPARAM>(selected - 1), 0);
                    if (update) show_page(hwnd, *now_w, selected - 1);
                }
            }
        }
    }
    // The pages follow the display area: its size, and the tabs (their rows) or pages that came.
    if (update && change != kSelected && (change == kData || change == kSize || change == kPane) &&
        IsWindow(hwnd))
        if (Win* again = win_of(hwnd)) place_pages(hwnd, *again);
}

LRESULT tab_notice(HWND control, Win& w, const NMHDR& header) {
    const uint32_t face = w.face;
    switch (header.code) {
    case TCN_SELCHANGING: {
        const LRESULT now = SendMessageW(control, TCM_GETCURSEL, 0, 0);
        // An actor that stops the `select` event keeps the tab.
        const int r = make_event(control, WM_NOTIFY, 0, 0, static_cast<uint32_t>(now), eSelect);
        return r == 0 ? TRUE : FALSE;
    }
    case TCN_SELCHANGE: {
        const int32_t index = static_cast<int32_t>(SendMessageW(control, TCM_GETCURSEL, 0, 0));
        show_page(control, w, index);
        if (!IsWindow(control)) return 0;
        make_event(control, WM_NOTIFY, 0, 0, static_cast<uint32_t>(index + 1), eChange);
        if (Win* now = win_of(control)) now->selected = index + 1;
        if (IsWindow(control) && hooks.set_selected) hooks.set_selected(face, index + 1);
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace gui::backend
