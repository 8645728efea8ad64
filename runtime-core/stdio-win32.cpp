/*
 * Connects the portable output layer to the Windows console. Standard output is taken from the
 * process's handle and, when it is a console, driven through console API calls; otherwise it is
 * written as raw bytes. A single WindowsConsole instance answers every Console request with the
 * matching console function. platform_console hands that instance out only when GetConsoleMode
 * succeeds on the handle. Lines end with CR LF.
 */
#include <windows.h>

#include "runtime-core/process.h"
#include "runtime-core/stdio.h"

namespace stdio {

const char kLineEnd[] = "\r\n";

namespace {

// The handle is read again from process::std_output on each call, so a change to that value
// reaches every later console or byte write.
HANDLE out_handle() {
    return reinterpret_cast<HANDLE>(process::std_output);
}

class WindowsConsole final : public Console {
public:
    void write(const char16_t* units, size_t count) override {
        DWORD written;
        WriteConsoleW(out_handle(), units, static_cast<DWORD>(count), &written, nullptr);
    }
    // Copies the screen buffer fields into the portable ScreenInfo; when the query fails, for
    // example on a handle that is not a console, it returns false and leaves out untouched.
    bool info(ScreenInfo& out) override {
        CONSOLE_SCREEN_BUFFER_INFO csbi;
        if (!GetConsoleScreenBufferInfo(out_handle(), &csbi)) return false;
        out.width = csbi.dwSize.X;
        out.height = csbi.dwSize.Y;
        out.cursor_x = csbi.dwCursorPosition.X;
        out.cursor_y = csbi.dwCursorPosition.Y;
        out.attribute = csbi.wAttributes;
        out.left = csbi.srWindow.Left;
        out.top = csbi.srWindow.Top;
        out.right = csbi.srWindow.Right;
        out.bottom = csbi.srWindow.Bottom;
        out.max_width = csbi.dwMaximumWindowSize.X;
        out.max_height = csbi.dwMaximumWindowSize.Y;
        return true;
    }
    void set_attribute(uint16_t attribute) override {
        SetConsoleTextAttribute(out_handle(), attribute);
    }
    void set_cursor(int x, int y) override {
        SetConsoleCursorPosition(out_handle(), COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
    }
    // Blanks count cells from (x, y) with spaces, then gives them the attribute; the run continues
    // onto the following rows, so one call can clear a whole region.
    void fill(int x, int y, uint32_t count, uint16_t attribute) override {
        DWORD done;
        COORD at{static_cast<SHORT>(x), static_cast<SHORT>(y)};
        FillConsoleOutputCharacterW(out_handle(), L' ', count, at, &done);
        FillConsoleOutputAttribute(out_handle(), attribute, count, at, &done);
    }
};

WindowsConsole the_console;

} // namespace

Console* platform_console() {
    DWORD mode;
    return GetConsoleMode(out_handle(), &mode) ? &the_console : nullptr;
}

// Uses the process's own standard output handle from GetStdHandle rather than out_handle(), and
// falls back to 0x07 when that handle is not a console.
uint16_t platform_default_attribute() {
    CONSOLE_SCREEN_BUFFER_INFO csbi;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &csbi)) return csbi.wAttributes;
    return 0x07;
}

void platform_write_stdout(const char* bytes, size_t count) {
    DWORD written;
    WriteFile(out_handle(), bytes, static_cast<DWORD>(count), &written, nullptr);
}

} // namespace stdio
