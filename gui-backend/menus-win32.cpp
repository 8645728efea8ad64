// Menus: a window's menu bar and the context menus of faces, made from the description of a
// face's `menu` facet, and the `menu` event of the item chosen.
//
// An item's identifier is its position in its menu and its item data the symbol of its word,
// so the identifier of a command does not tell which item of which menu was chosen: the item
// and menu that WM_MENUSELECT reported last do. One context menu is open at a time; the window
// of the face that opened it is the source of its `menu` event (a menu bar's is its window).
#include "gui-backend/backend.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

namespace gui::backend {

namespace {

struct MenuState {
    HMENU popup = nullptr; // the context menu last opened, until its command is handled
    HWND source = nullptr; // the window of the face that opened it
    HMENU selected_menu = nullptr;
    int32_t selected_item = -1;
} state;

constexpr ULONG_PTR kNoId = static_cast<ULONG_PTR>(-1);

// Fills the menu from the items, submenus included.
void fill(HMENU menu, const std::vector<MenuItem>& items) {
    UINT position = 0;
    for (const MenuItem& item : items) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        std::wstring text;
        if (item.separator) {
            info.fMask = MIIM_FTYPE;
            info.fType = MFT_SEPARATOR;
        } else {
            text = wide(item.text);
            info.fMask = MIIM_STRING | MIIM_DATA | MIIM_ID;
            info.dwTypeData = text.data();
            info.wID = position;
            info.dwItemData =
                item.id < 0 ? kNoId : static_cast<ULONG_PTR>(static_cast<uint32_t>(item.id));
            if (item.has_sub) {
                info.fMask |= MIIM_SUBMENU;
                info.hSubMenu = CreatePopupMenu();
                fill(info.hSubMenu, item.sub);
            }
        }
        InsertMenuItemW(menu, position, TRUE, &info);
        ++position;
    }
}

// The symbol kept as the item data of the item at that position, -1 when it has none.
int64_t menu_id(HMENU menu, int32_t item) {
    if (!menu || item < 0) return -1;
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(item), TRUE, &info)) return -1;
    return info.dwItemData == kNoId ? -1 : static_cast<int64_t>(info.dwItemData);
}

// The procedures of these kinds handle the menu messages (menu_message).
bool owns_menus(HWND hwnd) {
    const Win* w = win_of(hwnd);
    if (!w) return false;
    static const char* const kOwners[] = {"window",    "panel",     "group-box", "base",
                                          "rich-text", "drop-down", "drop-list"};
    for (const char* type : kOwners)
        if (w->type == type) return true;
    return false;
}

} // namespace

bool is_menu_bar(const Menu& menu, const std::string& type) {
    return menu.present && !menu.empty && !menu.popup && type == "window";
}

HMENU make_menu_bar(const Menu& menu) {
    HMENU bar = CreateMenu();
    if (bar) fill(bar, menu.items);
    return bar;
}

void apply_menu_bar(HWND hwnd, Win& w, const Menu& menu) {
    if (w.type != "window" || menu == w.menu) return;
    HMENU old = GetMenu(hwnd);
    SetMenu(hwnd, is_menu_bar(menu, w.type) ? make_menu_bar(menu) : nullptr);
    if (old) DestroyMenu(old);
    DrawMenuBar(hwnd);
    w.menu = menu;
}

bool show_context_menu(HWND hwnd, POINT screen) {
    HWND target = target_window(hwnd);
    Win* w = target ? win_of(target) : nullptr;
    if (!w || !hooks.read_menu) return false;
    Menu menu;
    if (!hooks.read_menu(w->face, menu) || !menu.present || is_menu_bar(menu, w->type))
        return false;
    if (!IsWindow(target)) return false; // reading the facet ran no code, but be sure
    state.selected_item = -1;
    state.selected_menu = nullptr;
    // The menu's messages go to the window that holds the face's window, or to the window
    // itself at the top; a holder whose procedure is not ours hands them to the top window.
    HWND owner = GetParent(target);
    if (!owner) owner = target;
    if (!owns_menus(owner)) owner = GetAncestor(target, GA_ROOT);
    state.source = target;
    // A menu closed without a choice got no command: it goes when the next one opens.
    if (state.popup) DestroyMenu(state.popup);
    state.popup = CreatePopupMenu();
    if (!state.popup) return false;
    fill(state.popup, menu.items);
    TrackPopupMenuEx(state.popup, TPM_LEFTBUTTON, screen.x, screen.y, owner, nullptr);
    return true;
}

void menu_selected(WPARAM wp, LPARAM lp) {
    if (wp == 0xFFFF0000) return; // the menu is closing
    state.selected_item = static_cast<int16_t>(LOWORD(wp));
    state.selected_menu = reinterpret_cast<HMENU>(lp);
}

void clear_menu_records() {
    state.selected_item = -1;
    state.selected_menu = nullptr;
}

bool menu_command(HWND hwnd, WPARAM wp, LPARAM lp) {
    if (lp != 0 || HIWORD(wp) != 0 || LOWORD(wp) > 999 || !state.selected_menu) return false;
    const int64_t id = menu_id(state.selected_menu, state.selected_item);
    HWND source = state.source ? state.source : hwnd;
    HMENU popup = state.popup;
    state.popup = nullptr;
    state.source = nullptr;
    clear_menu_records();
    make_menu_event(source, id);
    if (popup) DestroyMenu(popup);
    return true;
}

bool menu_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
    case WM_MENUSELECT:
        menu_selected(wp, lp);
        result = 0;
        return true;
    case WM_ENTERMENULOOP:
        // A menu bar's loop: what a context menu closed without a choice left is forgotten.
        if (!wp) {
            clear_menu_records();
            state.source = nullptr;
        }
        return false; // and the default handling
    case WM_COMMAND:
        if (!menu_command(hwnd, wp, lp)) return false;
        result = 0;
        return true;
    default:
        return false;
    }
}

} // namespace gui::backend
