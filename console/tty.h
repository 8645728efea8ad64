// The terminal the console runs in on this build: where its lines come from and how wide it
// is. On Linux, standard input on a terminal goes through a line editor (libedit): editing,
// history kept from session to session, Tab completion; a pipe gives plain lines. The
// program around the console follows Unix conventions there: a script may come from standard
// input, error reports go to standard error, Ctrl-C and the other signals end a script with
// 128 + the signal's number, and the terminal is restored on every way out. The Windows build
// has its graphical console, and reads standard input plainly where a script runs with its
// output redirected.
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

// Installs the Ctrl-C handling of the console (a halt request while code runs, a dropped
// line at the prompt), the restoring of the terminal at the end, and, on a terminal, the
// line editor. Called once, before the first line is read.
void start();

// Reads one line without its line end. On a terminal the editor shows the prompt; otherwise
// the caller has written it.
enum class Read { line, end, interrupted };
Read read_line(const std::string& prompt, std::string& line);

// Replaces the editor's history (the entries newest first, as the console keeps them).
void set_history(const std::vector<std::string>& newest_first);
// The history that earlier sessions kept (Linux: a file in the user's configuration folder),
// newest first; empty where there is none or it cannot be read.
std::vector<std::string> saved_history();
// Keeps the newest entries of the history (newest first) for later sessions. A file that
// cannot be written is passed over: the console goes on without it.
void keep_history(const std::vector<std::string>& newest_first);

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

// Where a script comes from when `name` (null: none) is its name on the command line:
// whether it is standard input. On Linux "-" names standard input, and with no script named
// a standard input that is no terminal is the script; never on the Windows build.
bool script_from_input(const char* name);
// Reads all of standard input (what is left of it); false when it cannot be read.
bool read_input(std::string& text);

// Writes a line to standard error and answers true on Linux, where a script's error reports
// go there; answers false on the Windows build, where they are printed as any output.
bool write_error_line(const std::string& text);

// Ends the process as Ctrl-C ends a Unix program (killed by SIGINT, status 130) when a
// Ctrl-C came while the script was read or ran (it halted it); returns otherwise (and always
// on Windows).
void end_if_interrupted();

} // namespace tty
