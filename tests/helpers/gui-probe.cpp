// The GUI tests' look at the windows of a program under test, from outside it (the same
// display and Wine server): the child controls of a top-level window of class "ZanWindow"
// found by its title, a pixel of its client area, or the screen position of a client point
// for input sent with xdotool.
//
//   gui-probe children TITLE        class|text|x,y wxh|visible|enabled per child, in z-order
//   gui-probe tree TITLE            the same for every descendant, indented by two spaces a
//                                   level, its place in its parent's client area
//   gui-probe layout TITLE          the same, each placed in the window's client area
//   gui-probe pixel TITLE X Y       the pixel's colour as R.G.B
//   gui-probe screen TITLE X Y      the screen position of the client point: X Y
//   gui-probe client TITLE          the client size: WxH
//   gui-probe close TITLE           posts WM_CLOSE to the window
//   gui-probe move TITLE DX DY      moves the window's frame by DX DY pixels, as a user would
//                                   (asynchronously: the program may be waiting on its input)
//   gui-probe items TITLE           the items of each list and combo box child: class: a|b|c
//   gui-probe style TITLE           the window's frame: caption, popup, border, thickframe,
//                                   maximize, minimize, sysmenu words
//   gui-probe post TITLE MSG WP     posts the message (decimal) with WP and a null LPARAM
//   gui-probe menu TITLE            whether the window has a menu bar
//   gui-probe items TITLE CLASS N   the items of the Nth list or combo box of the class (in
//                                   pane order), and the selected one (0-based, -1 none)
//   gui-probe tabs TITLE CLASS N    the tabs of the Nth tab control of the class, and the
//                                   selected one
//   gui-probe date TITLE CLASS N    the date the Nth month calendar of the class shows
//   gui-probe style TITLE CLASS N   the style bits of the Nth window of the class (hex)
//   gui-probe popup [MS]            waits for a popup menu to show, for MS milliseconds (30000
//                                   when not given): "popup" and its screen rectangle (X Y W H)
//                                   on a line of its own, or "no popup"
//   gui-probe dialog TITLE ACTION   waits for a dialog (TITLE "-": any) and acts on it: cancel;
//                                   ok [NAME] (types NAME into its file name box first);
//                                   filters (prints the file types it offers)
//   gui-probe find TITLE TEXT       the centre of the first descendant whose text is TEXT, as a
//                                   client point of the window: X Y, or "none"
//   gui-probe point TITLE PART CLASS N [ARG]
//                                   a client point of the window on a part of the Nth window of
//                                   the class (in pane order), as the control itself reports its
//                                   parts: centre; item ARG of a list box (0-based); tab ARG of
//                                   a tab control (0-based); day ARG of the month a calendar
//                                   shows: X Y, or "none"
//   gui-probe gone TITLE            waits until no such window is left: "gone", or "still there"
//   gui-probe focus TITLE           waits until the window is the foreground one: "focus", or
//                                   "no focus" and the foreground window's title
//   gui-probe serve                 answers the looks asked on standard input, one a line (the
//                                   words apart by tabs), each answer ended by a line holding
//                                   the record separator (0x1E) alone: a test that looks often
//                                   starts one Wine process, not one a look
//
// Windows are waited for: a program under load may take seconds to show one.
//
// Controls of another process that keep text behind pointers (tabs, calendars) are read
// through memory lent in that process; list and combo box texts cross by themselves.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

HWND top = nullptr;

std::string utf8(const wchar_t* text) {
    char buffer[1024];
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

// A window's class, text, place (in `parent`'s client area), size, and state.
void print_window(HWND child, HWND parent, int depth) {
    wchar_t name[128], text[512];
    GetClassNameW(child, name, 128);
    GetWindowTextW(child, text, 512);
    RECT r;
    GetWindowRect(child, &r);
    POINT p{r.left, r.top};
    ScreenToClient(parent, &p);
    std::printf("%*s%s|%s|%ld,%ld %ldx%ld|%s|%s\n", depth * 2, "", utf8(name).c_str(),
                utf8(text).c_str(), p.x, p.y, r.right - r.left, r.bottom - r.top,
                IsWindowVisible(child) ? "visible" : "hidden",
                IsWindowEnabled(child) ? "enabled" : "disabled");
}

// Every descendant of a window, children after their parent, in z-order; each placed in its
// parent's client area, or with `in_top` in the top window's.
void print_tree(HWND parent, int depth, bool in_top = false) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        print_window(child, in_top ? top : parent, depth);
        print_tree(child, depth + 1, in_top);
    }
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
    if (GetParent(child) == top) print_window(child, top, 0);
    return TRUE;
}

// The items of a list box (`list`) or combo box and the one selected (0-based, -1 none).
std::vector<std::string> item_texts(HWND box, bool list, long& selected) {
    std::vector<std::string> items;
    const LRESULT count = SendMessageW(box, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        const LRESULT n = SendMessageW(box, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, i, 0);
        if (n >= 0 && n < 512)
            SendMessageW(box, list ? LB_GETTEXT : CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(utf8(text));
    }
    selected = static_cast<long>(SendMessageW(box, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
    return items;
}

// One line for each list and combo box child: class: a|b|c (selected N).
BOOL CALLBACK print_list_line(HWND child, LPARAM) {
    if (GetParent(child) != top) return TRUE;
    wchar_t name[128];
    GetClassNameW(child, name, 128);
    const bool list = lstrcmpiW(name, L"ZanListBox") == 0;
    if (!list && lstrcmpiW(name, L"ZanCombo") != 0) return TRUE;
    long selected = -1;
    const std::vector<std::string> items = item_texts(child, list, selected);
    std::printf("%s:", utf8(name).c_str());
    for (size_t k = 0; k < items.size(); ++k) std::printf("%s%s", k ? "|" : " ", items[k].c_str());
    std::printf(" (selected %ld)\n", selected);
    return TRUE;
}

// A buffer lent in the process of a window, for messages whose data the system does not carry
// across processes.
struct Remote {
    HANDLE process = nullptr;
    void* at = nullptr;
    Remote(HWND hwnd, size_t size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        process =
            OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process) at = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~Remote() {
        if (at) VirtualFreeEx(process, at, 0, MEM_RELEASE);
        if (process) CloseHandle(process);
    }
    void write(size_t offset, const void* data, size_t n) {
        WriteProcessMemory(process, static_cast<char*>(at) + offset, data, n, nullptr);
    }
    void read(size_t offset, void* data, size_t n) {
        ReadProcessMemory(process, static_cast<char*>(at) + offset, data, n, nullptr);
    }
    LPARAM address(size_t offset) const {
        return reinterpret_cast<LPARAM>(static_cast<char*>(at) + offset);
    }
};

// The Nth (1-based) window of a class inside the top window, counted in pane order: each
// window before its children, siblings from the bottom of the z-order up (the newest face of
// a pane is on top of its siblings).
HWND find_child(HWND parent, const wchar_t* name, int& wanted) {
    for (HWND child = GetWindow(parent, GW_CHILD)
                          ? GetWindow(GetWindow(parent, GW_CHILD), GW_HWNDLAST)
                          : nullptr;
         child; child = GetWindow(child, GW_HWNDPREV)) {
        wchar_t found[128];
        GetClassNameW(child, found, 128);
        if (_wcsicmp(found, name) == 0 && --wanted == 0) return child;
        if (HWND inner = find_child(child, name, wanted)) return inner;
    }
    return nullptr;
}
HWND nth_child(const wchar_t* name, const wchar_t* n) {
    int wanted = static_cast<int>(std::wcstol(n, nullptr, 10));
    return wanted > 0 ? find_child(top, name, wanted) : nullptr;
}

// One line for each item of a list or combo box, and the one selected.
void print_items(HWND box) {
    wchar_t name[128];
    GetClassNameW(box, name, 128);
    const bool list = _wcsicmp(name, L"ZanListBox") == 0 || _wcsicmp(name, L"ListBox") == 0;
    long selected = -1;
    const std::vector<std::string> items = item_texts(box, list, selected);
    for (size_t i = 0; i < items.size(); ++i)
        std::printf("item %d: %s\n", static_cast<int>(i) + 1, items[i].c_str());
    std::printf("selected: %ld\n", selected);
}

void print_tabs(HWND tab) {
    const LRESULT count = SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0);
    Remote remote(tab, sizeof(TCITEMW) + 512 * sizeof(wchar_t));
    for (LRESULT i = 0; i < count && remote.at; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = reinterpret_cast<LPWSTR>(remote.address(sizeof item));
        item.cchTextMax = 511;
        const wchar_t empty = 0;
        remote.write(0, &item, sizeof item);
        remote.write(sizeof item, &empty, sizeof empty);
        SendMessageW(tab, TCM_GETITEMW, i, remote.address(0));
        wchar_t text[512] = {};
        remote.read(sizeof item, text, 511 * sizeof(wchar_t));
        std::printf("tab %d: %s\n", static_cast<int>(i) + 1, utf8(text).c_str());
    }
    std::printf("selected: %d\n", static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0)));
}

void print_date(HWND calendar) {
    Remote remote(calendar, sizeof(SYSTEMTIME));
    SYSTEMTIME t{};
    if (remote.at && SendMessageW(calendar, MCM_GETCURSEL, 0, remote.address(0)))
        remote.read(0, &t, sizeof t);
    std::printf("date: %d-%d-%d\n", t.wYear, t.wMonth, t.wDay);
}

HWND visible_window(const wchar_t* name, const wchar_t* title, int patience = 30000) {
    for (int tries = 0; tries < patience / 50; ++tries) {
        HWND w = FindWindowW(name, title);
        if (w && IsWindowVisible(w)) return w;
        Sleep(50);
    }
    return nullptr;
}

int act_on_dialog(const wchar_t* title, const std::wstring& action, const wchar_t* name) {
    HWND dialog = visible_window(L"#32770", title);
    if (!dialog) {
        std::printf("no dialog\n");
        return 1;
    }
    if (action == L"cancel") {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    } else if (action == L"filters") {
        HWND types = GetDlgItem(dialog, 0x470); // the file type box
        if (types) print_items(types);
    } else if (action == L"ok") {
        if (name) {
            HWND box = GetDlgItem(dialog, 0x47C);      // the file name box: a combo box ...
            if (!box) box = GetDlgItem(dialog, 0x480); // ... or an edit field
            if (box) SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name));
        }
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
    return 0;
}

// A window's rectangle as client coordinates of the top window.
RECT client_rect(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(top, &a);
    ScreenToClient(top, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

void print_centre(const RECT& r) {
    std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The first descendant whose text is `text`, children after their parent, in z-order.
HWND find_text(HWND parent, const wchar_t* text) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t found[512];
        GetWindowTextW(child, found, 512);
        if (std::wcscmp(found, text) == 0) return child;
        if (HWND inner = find_text(child, text)) return inner;
    }
    return nullptr;
}

// A rectangle of a control's client area as client coordinates of the top window.
RECT control_to_top(HWND control, RECT r) {
    MapWindowPoints(control, top, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The cell of a day of the month a calendar shows, as the calendar answers what lies under a
// point (Wine's calendar reports no grid): a point of the cell found on a coarse grid, then
// the cell's edges found from it.
bool calendar_day(HWND calendar, int day, RECT& cell) {
    Remote remote(calendar, sizeof(MCHITTESTINFO));
    if (!remote.at) return false;
    auto is_day = [&](long x, long y) {
        MCHITTESTINFO info{};
        info.cbSize = sizeof info;
        info.pt = POINT{x, y};
        remote.write(0, &info, sizeof info);
        SendMessageW(calendar, MCM_HITTEST, 0, remote.address(0));
        remote.read(0, &info, sizeof info);
        return info.uHit == MCHT_CALENDARDATE && info.st.wDay == day;
    };
    RECT c;
    GetClientRect(calendar, &c);
    for (long y = c.top + 3; y < c.bottom; y += 6)
        for (long x = c.left + 3; x < c.right; x += 6) {
            if (!is_day(x, y)) continue;
            long left = x, right = x, up = y, down = y;
            while (left > c.left && is_day(left - 1, y)) --left;
            while (right + 1 < c.right && is_day(right + 1, y)) ++right;
            while (up > c.top && is_day(x, up - 1)) --up;
            while (down + 1 < c.bottom && is_day(x, down + 1)) ++down;
            cell = control_to_top(calendar, RECT{left, up, right + 1, down + 1});
            return true;
        }
    return false;
}

// A point on a part of a control, as the control reports its parts; false where it has no
// such part.
bool control_part(HWND control, const std::wstring& part, long arg, RECT& out) {
    if (part == L"centre") {
        out = client_rect(control);
        return true;
    }
    if (part == L"item") {
        RECT r{};
        if (SendMessageW(control, LB_GETITEMRECT, arg, reinterpret_cast<LPARAM>(&r)) == LB_ERR)
            return false;
        out = control_to_top(control, r);
        return true;
    }
    if (part == L"tab") {
        Remote remote(control, sizeof(RECT));
        RECT r{};
        if (!remote.at || !SendMessageW(control, TCM_GETITEMRECT, arg, remote.address(0)))
            return false;
        remote.read(0, &r, sizeof r);
        out = control_to_top(control, r);
        return true;
    }
    if (part == L"day") return calendar_day(control, static_cast<int>(arg), out);
    return false;
}

// Waits until the window is the foreground one.
void await_focus() {
    for (int tries = 0; tries < 300; ++tries) {
        if (GetForegroundWindow() == top) {
            std::printf("focus\n");
            return;
        }
        Sleep(100);
    }
    wchar_t text[256] = L"";
    if (HWND other = GetForegroundWindow()) GetWindowTextW(other, text, 256);
    std::printf("no focus (foreground: %s)\n", utf8(text).c_str());
}

} // namespace

// One look: argv[1] is the mode, argv[2]... its arguments (argv[0] is not read).
int probe(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    top = nullptr;
    const std::wstring mode = argv[1];
    if (mode == L"popup") {
        // (A word in place of the time, such as a window's title, is passed over.)
        const int patience = argc >= 3 && iswdigit(argv[2][0])
                                 ? static_cast<int>(std::wcstol(argv[2], nullptr, 10))
                                 : 30000;
        if (HWND menu = visible_window(L"#32768", nullptr, patience)) {
            RECT r;
            GetWindowRect(menu, &r);
            std::printf("popup\n%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left,
                        r.bottom - r.top);
        } else {
            std::printf("no popup\n");
        }
        std::fflush(stdout);
        return 0;
    }
    if (argc < 3) return 2;
    if (mode == L"dialog" && argc >= 4) {
        // The name may have been given as several words.
        std::wstring name;
        for (int i = 4; i < argc; ++i) name += (i > 4 ? L" " : L"") + std::wstring(argv[i]);
        const int r = act_on_dialog(std::wcscmp(argv[2], L"-") ? argv[2] : nullptr, argv[3],
                                    argc >= 5 ? name.c_str() : nullptr);
        std::fflush(stdout);
        return r;
    }
    if (mode == L"gone") {
        int tries = 0;
        while (FindWindowW(L"ZanWindow", argv[2]) && ++tries < 300) Sleep(100);
        std::printf("%s\n", tries < 300 ? "gone" : "still there");
        std::fflush(stdout);
        return 0;
    }
    // A window is shown once its controls are made: the probe waits for it to show, and
    // takes it hidden only when it never does.
    for (int tries = 0; tries < 300; ++tries) {
        top = FindWindowW(L"ZanWindow", argv[2]);
        if (top && IsWindowVisible(top)) break;
        Sleep(100);
    }
    if (!top) {
        std::printf("no window\n");
        return 1;
    }
    if (mode == L"children") {
        EnumChildWindows(top, print_child, 0);
    } else if (mode == L"focus") {
        await_focus();
    } else if (mode == L"find" && argc >= 4) {
        HWND found = nullptr;
        // The window may still be making its controls.
        for (int tries = 0; tries < 300 && !found; ++tries)
            if (!(found = find_text(top, argv[3]))) Sleep(100);
        if (found)
            print_centre(client_rect(found));
        else
            std::printf("none\n");
    } else if (mode == L"point" && argc >= 6) {
        HWND control = nullptr;
        for (int tries = 0; tries < 300 && !control; ++tries)
            if (!(control = nth_child(argv[4], argv[5]))) Sleep(100);
        RECT r{};
        if (control &&
            control_part(control, argv[3], argc >= 7 ? std::wcstol(argv[6], nullptr, 10) : 0, r))
            print_centre(r);
        else
            std::printf("none\n");
    } else if (mode == L"tree") {
        print_tree(top, 0);
    } else if (mode == L"layout") {
        print_tree(top, 0, true);
    } else if (mode == L"menu") {
        std::printf("%s\n", GetMenu(top) ? "menu bar" : "no menu bar");
    } else if (argc >= 5 &&
               (mode == L"items" || mode == L"tabs" || mode == L"date" || mode == L"style")) {
        HWND control = nth_child(argv[3], argv[4]);
        if (!control)
            std::printf("no control\n");
        else if (mode == L"items")
            print_items(control);
        else if (mode == L"tabs")
            print_tabs(control);
        else if (mode == L"date")
            print_date(control);
        else
            std::printf("style: %08lx\n",
                        static_cast<unsigned long>(GetWindowLongW(control, GWL_STYLE)));
    } else if (mode == L"items") {
        EnumChildWindows(top, print_list_line, 0);
    } else if (mode == L"style") {
        const LONG style = GetWindowLongW(top, GWL_STYLE);
        static const std::pair<LONG, const char*> kBits[] = {
            {WS_CAPTION, "caption"},      {WS_POPUP, "popup"},
            {WS_BORDER, "border"},        {WS_THICKFRAME, "thickframe"},
            {WS_MAXIMIZEBOX, "maximize"}, {WS_MINIMIZEBOX, "minimize"},
            {WS_SYSMENU, "sysmenu"},
        };
        std::string words;
        for (const auto& [bit, word] : kBits)
            // The caption is border and dialog frame together.
            if ((style & bit) == bit && !(bit == WS_BORDER && (style & WS_CAPTION) == WS_CAPTION))
                words += (words.empty() ? "" : " ") + std::string(word);
        std::printf("%s\n", words.c_str());
    } else if (mode == L"post" && argc >= 5) {
        PostMessageW(top, static_cast<UINT>(std::wcstol(argv[3], nullptr, 10)),
                     static_cast<WPARAM>(std::wcstol(argv[4], nullptr, 10)), 0);
    } else if (mode == L"client") {
        RECT r;
        GetClientRect(top, &r);
        std::printf("%ldx%ld\n", r.right, r.bottom);
    } else if (mode == L"close") {
        PostMessageW(top, WM_CLOSE, 0, 0);
    } else if (argc >= 5) {
        POINT p{std::wcstol(argv[3], nullptr, 10), std::wcstol(argv[4], nullptr, 10)};
        if (mode == L"move") {
            RECT r;
            GetWindowRect(top, &r);
            SetWindowPos(top, nullptr, r.left + p.x, r.top + p.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        } else if (mode == L"screen") {
            ClientToScreen(top, &p);
            std::printf("%ld %ld\n", p.x, p.y);
        } else if (mode == L"pixel") {
            HDC dc = GetDC(top);
            const COLORREF c = GetPixel(dc, p.x, p.y);
            ReleaseDC(top, dc);
            std::printf("%u.%u.%u\n", GetRValue(c), GetGValue(c), GetBValue(c));
        }
    }
    std::fflush(stdout);
    return 0;
}

// The looks asked on standard input, one a line: the mode and its arguments apart by tabs,
// in UTF-8. Each answer ends with a line holding the record separator alone (0x1E).
int serve() {
    // The desktop, and so the prefix's desktop process, comes up with the first window of a
    // prefix: asked for here, it is this process that starts it, not the first program under
    // test (whose standard output it would keep open).
    GetDesktopWindow();
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::wstring> words{L"gui-probe"};
        for (size_t at = 0;;) {
            const size_t end = std::min(line.find('\t', at), line.size());
            const int n = static_cast<int>(end - at);
            std::wstring word(static_cast<size_t>(n), L'\0');
            if (n > 0)
                word.resize(static_cast<size_t>(
                    MultiByteToWideChar(CP_UTF8, 0, line.data() + at, n, word.data(), n)));
            words.push_back(std::move(word));
            if (end == line.size()) break;
            at = end + 1;
        }
        std::vector<wchar_t*> argv;
        for (std::wstring& word : words) argv.push_back(word.data());
        probe(static_cast<int>(argv.size()), argv.data());
        std::printf("\x1e\n");
        std::fflush(stdout);
        line.clear();
    }
    return 0;
}

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 2 && std::wcscmp(argv[1], L"serve") == 0) return serve();
    return probe(argc, argv);
}
