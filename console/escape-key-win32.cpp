#include "console/escape-key.h"

#include <windows.h>

#include <atomic>

namespace escape_key {

namespace {

std::atomic<uintptr_t> watched{0};
HANDLE ticker = nullptr;
// Set while a window is watched: the timer thread sleeps on it otherwise, so that a console
// that waits for a line costs nothing.
HANDLE watching = nullptr;

// The timer thread: asks the interpreter to poll while a window is watched. It writes only
// the request flag, and never over a halt already asked.
DWORD WINAPI tick(void*) {
    for (;;) {
        WaitForSingleObject(watching, INFINITE);
        Sleep(100);
        if (watched.load() != 0) interp::ask_halt_poll();
    }
}

// The poll, on the interpreter's thread: an Escape key-down that waits first among the key
// messages of the watched window (or of a child of it) is taken from the queue as a halt.
// Keys typed before it stay where they are, for the next read of a line.
bool poll() {
    const auto window = reinterpret_cast<HWND>(watched.load());
    if (!window) return false;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE | PM_NOYIELD))
        return false;
    if (msg.wParam != VK_ESCAPE || (msg.hwnd != window && !IsChild(window, msg.hwnd))) return false;
    PeekMessageW(&msg, msg.hwnd, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE | PM_NOYIELD);
    return true;
}

} // namespace

void watch(uint32_t window) {
    watched = window;
    if (window && !ticker) {
        interp::set_halt_poll(poll);
        watching = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (watching) ticker = CreateThread(nullptr, 0, tick, nullptr, 0, nullptr);
    }
    if (watching) {
        if (window)
            SetEvent(watching);
        else
            ResetEvent(watching);
    }
}

} // namespace escape_key
