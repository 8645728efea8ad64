// Lists: the items of a text-list (list box) and of a drop-list or drop-down (combo box) from
// the string-like values of the face's `data`, their selection from `selected`, and a list
// box's horizontal extent from its longest item.
//
// The control's items are kept in the window's record as well. A change of `data`, made in
// place or by a new block, is applied by comparing the new items with those: the items both
// start and end with stay, and only those between are deleted and inserted. So an edit of one
// item touches one item, a sort or a new block refills the whole list, and changes inside an
// item string or moves of items need no rule of their own.
#include "gui-backend/backend.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

namespace gui::backend {

namespace {

struct Messages {
    UINT reset, insert, remove, set_selection, get_selection;
};
constexpr Messages kListBox{LB_RESETCONTENT, LB_INSERTSTRING, LB_DELETESTRING, LB_SETCURSEL,
                            LB_GETCURSEL};
constexpr Messages kComboBox{CB_RESETCONTENT, CB_INSERTSTRING, CB_DELETESTRING, CB_SETCURSEL,
                             CB_GETCURSEL};

template <const Messages& M> void reset(HWND hwnd) {
    SendMessageW(hwnd, M.reset, 0, 0);
}
template <const Messages& M> void remove(HWND hwnd, size_t i) {
    SendMessageW(hwnd, M.remove, static_cast<WPARAM>(i), 0);
}
template <const Messages& M> void insert(HWND hwnd, size_t i, const std::u16string& item) {
    const std::wstring text = wide(item);
    SendMessageW(hwnd, M.insert, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.c_str()));
}
constexpr ItemOps kListBoxOps{reset<kListBox>, remove<kListBox>, insert<kListBox>};
constexpr ItemOps kComboBoxOps{reset<kComboBox>, remove<kComboBox>, insert<kComboBox>};

// The horizontal extent of a list box: its longest item measured in the control's font, and
// 4 pixels.
void set_extent(HWND hwnd, const std::u16string& item) {
    HDC dc = GetDC(hwnd);
    if (!dc) return;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    const std::wstring text = wide(item);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    SendMessageW(hwnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(size.cx + 4), 0);
}

} // namespace

void set_items(HWND hwnd, Win& w, const std::vector<std::u16string>& items, const ItemOps& ops) {
    const std::vector<std::u16string>& old = w.items;
    size_t head = 0;
    while (head < old.size() && head < items.size() && old[head] == items[head]) ++head;
    size_t tail = 0;
    while (tail < old.size() - head && tail < items.size() - head &&
           old[old.size() - 1 - tail] == items[items.size() - 1 - tail])
        ++tail;
    if (head == 0 && tail == 0) {
        ops.reset(hwnd);
    } else {
        for (size_t i = old.size() - tail; i-- > head;) ops.remove(hwnd, i);
    }
    for (size_t i = head; i < items.size() - tail; ++i) ops.insert(hwnd, i, items[i]);
    w.items = items;
}

void show_list(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    if (change != kData && change != kSelected) return;
    const bool list_box = w.type == "text-list";
    const Messages& m = list_box ? kListBox : kComboBox;
    if (change == kData) {
        static const std::vector<std::u16string> kNone;
        const auto& items = f.data_kind == FaceSpec::Data::strings ? f.data_strings : kNone;
        set_items(hwnd, w, items, list_box ? kListBoxOps : kComboBoxOps);
        if (list_box) {
            size_t longest = 0;
            const std::u16string* widest = nullptr;
            for (const std::u16string& item : items) {
                if (item.size() > longest || !widest) {
                    longest = item.size();
                    widest = &item;
                }
            }
            if (longest != w.longest) {
                w.longest = longest;
                set_extent(hwnd, widest ? *widest : std::u16string());
            }
        }
    }
    // The selection (again after the items changed): the item at `selected` (none below 1); a
    // drop-down without one shows its text in its edit field.
    w.selected = f.selected_integer && f.selected >= 1 ? f.selected : -1;
    const LRESULT now = SendMessageW(hwnd, m.get_selection, 0, 0);
    if (f.selected_integer) {
        // An index past the items selects none: the control would keep its old selection.
        const bool within = f.selected >= 1 && static_cast<size_t>(f.selected) <= w.items.size();
        const LRESULT index = within ? f.selected - 1 : -1;
        if (index != now) SendMessageW(hwnd, m.set_selection, static_cast<WPARAM>(index), 0);
    } else if (w.type == "drop-down") {
        if (f.has_text && window_text(hwnd) != f.text) {
            const std::wstring text = wide(f.text);
            SetWindowTextW(hwnd, text.c_str());
        }
    } else if (now != -1) {
        SendMessageW(hwnd, m.set_selection, static_cast<WPARAM>(-1), 0);
    }
}

} // namespace gui::backend
