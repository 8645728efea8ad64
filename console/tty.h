// The terminal the console runs in on this build: where its lines come from and how wide it
// is. On Linux, standard input on a terminal goes through a line editor (libedit): editing,
// the session's history, Tab completion; a pipe gives plain lines. The Windows build has its
// graphical console, and reads standard input plainly where a script runs with its output
// redirected.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tty {

// Whether standard input is an interactive terminal (never on the Windows build).
bool interactive();
// The size of standard output's terminal in characters (columns, rows); 0 x 0 when it is
// not a terminal.
void size(int& columns, int& rows);
// Whether this build has the graphical console (the Windows build).
bool has_gui();
// Whether standard output goes to a file, a pipe or a device other than a console.
bool output_redirected();

// Installs the Ctrl-C handling of the console (a halt request while code runs, a cleared
// line at the prompt) and, on a terminal, the line editor. Called once, before the first
// line is read.
void start();

// Reads one line without its line end; false at the end of input. On a terminal the editor
// shows the prompt; otherwise the caller has written it.
bool read_line(const std::string& prompt, std::string& line);

// Replaces the editor's history (the entries newest first, as the console keeps them).
void set_history(const std::vector<std::string>& newest_first);

// Tab completion: given the whole input line (UTF-8) and the caret's place in it (in
// characters), answers whether anything is to change: the new line and caret, and the
// candidates to list when several fit. May run user code; never throws.
struct Completion {
    std::string line;
    size_t caret = 0;
    std::vector<std::string> candidates;
};
using Completer = bool (*)(const std::string& line, size_t caret, Completion& out);
void set_completer(Completer completer);

// Sets the title of the terminal's window; false when it cannot.
bool set_title(const std::string& title);

} // namespace tty
