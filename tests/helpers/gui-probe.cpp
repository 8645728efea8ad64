// The GUI tests' look at the windows of a program under test, from outside it (the same
// display and Wine server): the child controls of a top-level window of class "ZanWindow"
// found by its title, a pixel of its client area, or the screen position of a client point
// for input sent with xdotool.
//
//   gui-probe children TITLE        class|text|x,y wxh|visible|enabled per child, in z-order
//   gui-probe tree TITLE            the same for every descendant, indented by two spaces a
//                                   level, its place in its parent's client area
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
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>

namespace {

HWND top = nullptr;

std::string utf8(const wchar_t* text) {
    char buffer[1024];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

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

// Every descendant of a window, children after their parent, in z-order.
void print_tree(HWND parent, int depth) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        print_window(child, parent, depth);
        print_tree(child, depth + 1);
    }
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
    if (GetParent(child) == top) print_window(child, top, 0);
    return TRUE;
}

BOOL CALLBACK print_items(HWND child, LPARAM) {
    if (GetParent(child) != top) return TRUE;
    wchar_t name[128];
    GetClassNameW(child, name, 128);
    const bool list = lstrcmpiW(name, L"ZanListBox") == 0;
    if (!list && lstrcmpiW(name, L"ZanCombo") != 0) return TRUE;
    const LRESULT n = SendMessageW(child, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    std::printf("%s:", utf8(name).c_str());
    for (LRESULT k = 0; k < n; ++k) {
        wchar_t item[512] = L"";
        const LRESULT length = SendMessageW(child, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, k, 0);
        if (length >= 0 && length < 512)
            SendMessageW(child, list ? LB_GETTEXT : CB_GETLBTEXT, k,
                         reinterpret_cast<LPARAM>(item));
        std::printf("%s%s", k ? "|" : " ", utf8(item).c_str());
    }
    const LRESULT selected = SendMessageW(child, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
    std::printf(" (selected %ld)\n", static_cast<long>(selected));
    return TRUE;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    for (int tries = 0; tries < 50 && !top; ++tries) {
        top = FindWindowW(L"ZanWindow", argv[2]);
        if (!top) Sleep(100);
    }
    if (!top) {
        std::printf("no window\n");
        return 1;
    }
    if (mode == L"children") {
        EnumChildWindows(top, print_child, 0);
    } else if (mode == L"tree") {
        print_tree(top, 0);
    } else if (mode == L"items") {
        EnumChildWindows(top, print_items, 0);
    } else if (mode == L"style") {
        const LONG style = GetWindowLongW(top, GWL_STYLE);
        static const std::pair<LONG, const char*> kBits[] = {
            {WS_CAPTION, "caption"},       {WS_POPUP, "popup"},
            {WS_BORDER, "border"},         {WS_THICKFRAME, "thickframe"},
            {WS_MAXIMIZEBOX, "maximize"},  {WS_MINIMIZEBOX, "minimize"},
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
