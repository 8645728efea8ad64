#include "console/tty.h"

#include <windows.h>

namespace tty {

bool interactive() {
    return false;
}

void size(int& columns, int& rows) {
    columns = rows = 0;
}

bool has_gui() {
    return true;
}

// A character device that is no console (the null device, a serial port) is a redirection
// too: output sent to NUL must not open the console window, which would then stay open
// waiting for a user after the script.
bool output_redirected() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(out);
    if (type == FILE_TYPE_CHAR) {
        DWORD mode = 0;
        return GetConsoleMode(out, &mode) == 0;
    }
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

void start() {}

// Standard input, when the program was given one (a pipe or a file), read a byte at a time so
// that nothing past the line is taken from a reader that shares it.
Read read_line(const std::string&, std::string& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return Read::end;
    bool any = false;
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return any ? Read::line : Read::end;
        any = true;
        if (c == '\n') return Read::line;
        line.push_back(c);
    }
}

// The GUI console keeps its history in its configuration file.
void set_history(const std::vector<std::string>&) {}
std::vector<std::string> saved_history() {
    return {};
}
void keep_history(const std::vector<std::string>&) {}

void set_completer(Completer) {}

bool set_title(const std::string& title) {
    return SetConsoleTitleA(title.c_str()) != 0;
}

// A script is always a file here.
bool script_from_input(const char*) {
    return false;
}
bool read_input(std::string&) {
    return false;
}

// Error reports are printed as any output: the GUI console shows them in its window.
bool write_error_line(const std::string&) {
    return false;
}

void end_if_interrupted() {}

} // namespace tty
