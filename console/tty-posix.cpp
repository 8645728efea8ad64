#include "console/tty.h"

#include <fcntl.h>
#include <histedit.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "evaluator/evaluator.h"
#include "runtime-core/shared-library-posix.h"

namespace tty {

namespace {

static_assert(LIBEDIT_MAJOR == 2, "the library opened below is libedit 2");

#define EDITLINE_FUNCTIONS(F)                                                                      \
    F(el_init)                                                                                     \
    F(el_set)                                                                                      \
    F(el_gets)                                                                                     \
    F(el_line)                                                                                     \
    F(el_cursor)                                                                                   \
    F(el_deletestr)                                                                                \
    F(el_insertstr)                                                                                \
    F(history_init)                                                                                \
    F(history)
ZAN_SHARED_LIBRARY(Editline, libedit, "libedit.so.2", EDITLINE_FUNCTIONS)

// The line editor, opened when an interactive console starts; without it (no libedit, no
// terminal to draw on) lines are read plainly.
const Editline* edit = nullptr;
EditLine* editor = nullptr;
History* past = nullptr;
std::string current_prompt;
Completer completer = nullptr;

// Where the editor draws: standard output when it is the terminal, else standard error when
// that is (`zan > out.txt`, `zan | tee log`: the results go to the file or the pipe, the
// prompt and the echo to the user), else the process's terminal itself.
FILE* screen = nullptr;
int screen_fd = -1;

// Standard input's terminal mode as the console found it, put back on every way out: the
// end of the process, and the signals that end it.
termios found_mode{};
bool mode_found = false;
// Whether the terminal was asked to mark pasted text (bracketed paste), which is asked off
// again on the way out.
volatile std::sig_atomic_t marking_pastes = 0;

constexpr char kPasteMarksOn[] = "\033[?2004h";
constexpr char kPasteMarksOff[] = "\033[?2004l";

// Set by Ctrl-C (the signal, or the key while a line is edited); read_line answers
// `interrupted` when it arrives during the read. `halted_by_interrupt` stays set: a script
// that Ctrl-C stopped (Ctrl-C while a script runs or asks always stops it) ends with the
// status of SIGINT.
volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t halted_by_interrupt = 0;

// Async-signal-safe: writes with write(2) and sets the terminal's mode with tcsetattr.
// write_all answers whether all of the text was written.
bool write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void restore_terminal() {
    if (marking_pastes) {
        write_all(screen_fd, kPasteMarksOff, sizeof kPasteMarksOff - 1);
        marking_pastes = 0;
    }
    if (mode_found) tcsetattr(STDIN_FILENO, TCSADRAIN, &found_mode);
}

// Ctrl-C while code runs: a halt request, which the interpreter honours at its next block.
void on_interrupt(int) {
    interrupted = 1;
    halted_by_interrupt = 1;
    interp::halt_requested.store(interp::kHaltAsked, std::memory_order_relaxed);
}

// SIGTERM, SIGHUP, SIGQUIT: the terminal restored, then the signal's own end (status 128 + n).
void on_ending_signal(int signal) {
    restore_terminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal); // delivered when the handler returns: the signal is blocked in it
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or a sleep that the signal interrupts returns, so that the halt
    // is seen at once.
    sigaction(signal, &action, nullptr);
}

// --- Reading bytes ---------------------------------------------------------------------------

// Bytes read from standard input ahead of their use (a line read plainly takes a block at a
// time; the editor's reader looks ahead for the marks of a paste).
std::string ahead;

// One byte of standard input: 1, 0 at its end, -1 on an error or when Ctrl-C interrupts the
// wait.
int read_byte(unsigned char& byte) {
    if (!ahead.empty()) {
        byte = static_cast<unsigned char>(ahead.front());
        ahead.erase(0, 1);
        return 1;
    }
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return 1;
        if (got == 0) return 0;
        if (errno != EINTR || interrupted) return -1;
    }
}

// More of standard input into `ahead`: 1, 0 at its end, -1 on an error or when Ctrl-C
// interrupts the wait.
int read_more() {
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got > 0) {
            ahead.append(block, static_cast<size_t>(got));
            return 1;
        }
        if (got == 0) return 0;
        if (errno != EINTR || interrupted) return -1;
    }
}

// --- The line editor ---------------------------------------------------------------------------

// Whether the characters read now are pasted: between the terminal's marks ESC [ 2 0 0 ~ and
// ESC [ 2 0 1 ~. A Tab inside a paste is a character of the text, not a completion.
bool pasting = false;

// After an ESC: whether the bytes that follow are one of the paste marks (then taken, and
// `pasting` set as it says); any other bytes are left to be read as they came.
bool paste_mark() {
    static constexpr char kMark[] = "[20";
    std::string seen;
    unsigned char byte = 0;
    for (const char* want = kMark; *want; ++want) {
        if (read_byte(byte) != 1) break;
        seen.push_back(static_cast<char>(byte));
        if (byte != static_cast<unsigned char>(*want)) break;
    }
    if (seen == kMark && read_byte(byte) == 1) {
        seen.push_back(static_cast<char>(byte));
        unsigned char tilde = 0;
        if ((byte == '0' || byte == '1') && read_byte(tilde) == 1) {
            seen.push_back(static_cast<char>(tilde));
            if (tilde == '~') {
                pasting = byte == '0';
                return true;
            }
        }
    }
    ahead.insert(0, seen);
    return false;
}

// The editor's reader: one character of UTF-8 input (a byte that starts no valid sequence
// reads as U+FFFD); the marks of a paste are taken here, unseen by the editor. It stops at
// Ctrl-C, which the editor's own reader would swallow.
int read_character(EditLine*, wchar_t* out) {
    unsigned char lead = 0;
    for (;;) {
        const int got = read_byte(lead);
        if (got != 1) return got;
        if (lead != 0x1B || !paste_mark()) break;
    }
    int extra = lead < 0x80                    ? 0
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                : lead >= 0xE0                 ? 2
                : lead >= 0xC2 && lead <= 0xDF ? 1
                                               : -1;
    if (extra < 0) {
        *out = 0xFFFD;
        return 1;
    }
    uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        unsigned char next = 0;
        const int more = read_byte(next);
        if (more != 1) return more;
        if ((next & 0xC0) != 0x80) {
            *out = 0xFFFD;
            return 1;
        }
        code = code << 6 | (next & 0x3F);
    }
    *out = static_cast<wchar_t>(code);
    return 1;
}

const char* prompt_of(EditLine*) {
    return current_prompt.c_str();
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
size_t characters(const char* begin, const char* end) {
    size_t n = 0;
    for (const char* p = begin; p < end; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
    return n;
}
size_t characters(const std::string& text) {
    return characters(text.data(), text.data() + text.size());
}

void show(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), screen);
    std::fflush(screen);
}

// The editor's Tab: the console completes the prompt and the line together (its word
// delimiters count the prompt's trailing blank); the prompt comes off the new line again.
// A pasted Tab is inserted as it is.
unsigned char complete(EditLine* el, int) {
    if (pasting) {
        edit->el_insertstr(el, "\t");
        return CC_REFRESH;
    }
    if (!completer) return CC_ERROR;
    const LineInfo* info = edit->el_line(el);
    const std::string typed(info->buffer, info->lastchar);
    const size_t typed_chars = characters(typed);
    const size_t after_chars = characters(info->cursor, info->lastchar);
    Completion c;
    if (!completer(current_prompt + typed, characters(current_prompt) + typed_chars - after_chars,
                   c))
        return CC_REFRESH_BEEP;
    size_t caret = c.caret;
    if (c.line.compare(0, current_prompt.size(), current_prompt) == 0) {
        c.line.erase(0, current_prompt.size());
        const size_t prompt_chars = characters(current_prompt);
        caret = caret > prompt_chars ? caret - prompt_chars : 0;
    }
    edit->el_cursor(el, static_cast<int>(after_chars));
    edit->el_deletestr(el, static_cast<int>(typed_chars));
    edit->el_insertstr(el, c.line.c_str());
    const size_t line_chars = characters(c.line);
    if (caret < line_chars) edit->el_cursor(el, -static_cast<int>(line_chars - caret));
    if (c.candidates.empty()) return CC_REFRESH;
    std::string list = "\n";
    for (const std::string& candidate : c.candidates) list += candidate + "  ";
    list += "\n";
    show(list);
    return CC_REDISPLAY;
}

// Ctrl-C typed while a line is edited (the editor reads it as a key): the line is dropped
// and the read ends as interrupted.
unsigned char drop_line(EditLine* el, int) {
    const LineInfo* info = edit->el_line(el);
    edit->el_cursor(el, static_cast<int>(characters(info->cursor, info->lastchar)));
    info = edit->el_line(el);
    edit->el_deletestr(el, static_cast<int>(characters(info->buffer, info->lastchar)));
    show("^C\n");
    interrupted = 1;
    halted_by_interrupt = 1;
    return CC_NEWLINE;
}

// The stream the editor draws on, or null when there is no terminal to draw on.
FILE* open_screen() {
    if (isatty(STDOUT_FILENO)) return stdout;
    if (isatty(STDERR_FILENO)) return stderr;
    return std::fopen("/dev/tty", "w");
}

void open_editor() {
    // The editor reads UTF-8 as characters only under the user's character type.
    std::setlocale(LC_CTYPE, "");
    edit = libedit();
    if (!edit) return;
    screen = open_screen();
    if (!screen) return;
    screen_fd = fileno(screen);
    editor = edit->el_init("zan", stdin, screen, screen);
    if (!editor) return;
    past = edit->history_init();
    HistEvent event;
    edit->history(past, &event, H_SETSIZE, 1000);
    edit->history(past, &event, H_SETUNIQUE, 1);
    edit->el_set(editor, EL_EDITOR, "emacs");
    edit->el_set(editor, EL_GETCFN, read_character);
    edit->el_set(editor, EL_HIST, edit->history, past);
    edit->el_set(editor, EL_PROMPT, prompt_of);
    edit->el_set(editor, EL_ADDFN, "zan-complete", "Complete the word before the caret", complete);
    edit->el_set(editor, EL_BIND, "^I", "zan-complete", nullptr);
    // While a line is edited Ctrl-C is a key (it drops the line); while code runs it is the
    // signal that asks for a halt.
    edit->el_set(editor, EL_SETTY, "-d", "-isig", nullptr);
    edit->el_set(editor, EL_ADDFN, "zan-drop-line", "Drop the line", drop_line);
    edit->el_set(editor, EL_BIND, "^C", "zan-drop-line", nullptr);
}

// Whether the terminal understands the marks of bracketed paste: any but a dumb one.
bool marks_pastes() {
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

// A line from standard input read plainly, up to its line feed.
Read read_plain_line(std::string& line) {
    for (;;) {
        const size_t end = ahead.find('\n');
        if (end != std::string::npos) {
            line.assign(ahead, 0, end);
            ahead.erase(0, end + 1);
            break;
        }
        if (read_more() != 1) {
            if (interrupted) return Read::interrupted;
            if (ahead.empty()) return Read::end;
            line.swap(ahead);
            ahead.clear();
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Read::line;
}

Read read_edited_line(const std::string& prompt, std::string& line) {
    current_prompt = prompt;
    pasting = false;
    interrupted = 0;
    if (marks_pastes()) {
        marking_pastes = 1;
        show(kPasteMarksOn);
    }
    int count = 0;
    // The editor's terminal mode before the prompt shows: the editor would set it only when
    // it reads the first key, and a key typed between the two went through the line mode
    // (Ctrl-D there reaches the editor as a NUL, and the end of input is lost).
    edit->el_set(editor, EL_PREP_TERM, 1);
    const char* text = edit->el_gets(editor, &count);
    if (marking_pastes) {
        show(kPasteMarksOff);
        marking_pastes = 0;
    }
    if (interrupted) {
        interp::halt_requested.store(0, std::memory_order_relaxed);
        return Read::interrupted;
    }
    if (!text || count <= 0) {
        // The end of input (Ctrl-D on an empty line) ends the prompt's line, so that what
        // comes next (the shell's prompt) starts a line of its own.
        show("\n");
        return Read::end;
    }
    line.assign(text, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    interp::halt_requested.store(0, std::memory_order_relaxed);
    return Read::line;
}

// --- The history kept between sessions ------------------------------------------------------

// As many entries as the GUI console keeps in its configuration file.
constexpr size_t kKeptEntries = 100;

// The folder of the console's files in the user's configuration folder: $XDG_CONFIG_HOME
// when it is an absolute path, else ~/.config; empty when the environment names neither.
std::string config_folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/zan";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/zan";
    return {};
}

// Whether the history file is in use: once an interactive console started.
bool keeping_history = false;

std::string history_file() {
    const std::string folder = config_folder();
    return folder.empty() ? folder : folder + "/history";
}

// Makes a folder and the folders above it that are missing (for the user alone).
bool make_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

} // namespace

bool interactive() {
    return isatty(STDIN_FILENO) != 0;
}

void size(int& columns, int& rows) {
    winsize ws{};
    columns = rows = 0;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
}

bool has_gui() {
    return false;
}

bool output_redirected() {
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
}

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    // Ctrl-C interrupts a read or a wait (no restart), so that the halt comes at once.
    install(SIGINT, on_interrupt);
    if (!interactive()) return;
    if (tcgetattr(STDIN_FILENO, &found_mode) == 0) {
        mode_found = true;
        std::atexit(restore_terminal);
        for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) install(signal, on_ending_signal);
    }
    open_editor();
    keeping_history = true;
}

Read read_line(const std::string& prompt, std::string& line) {
    line.clear();
    std::fflush(stdout);
    if (!editor) {
        interrupted = 0;
        return read_plain_line(line);
    }
    return read_edited_line(prompt, line);
}

void set_history(const std::vector<std::string>& newest_first) {
    if (!past) return;
    HistEvent event;
    edit->history(past, &event, H_CLEAR);
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        edit->history(past, &event, H_ENTER, it->c_str());
}

std::vector<std::string> saved_history() {
    std::vector<std::string> newest_first;
    const std::string path = history_file();
    if (!keeping_history || path.empty()) return newest_first;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string entry; std::getline(in, entry);)
        if (!entry.empty()) lines.push_back(entry);
    for (auto it = lines.rbegin(); it != lines.rend() && newest_first.size() < kKeptEntries; ++it)
        newest_first.push_back(*it);
    return newest_first;
}

void keep_history(const std::vector<std::string>& newest_first) {
    const std::string path = history_file();
    if (!keeping_history || path.empty() || !make_folders(config_folder())) return;
    // The entries that fit on a line of the file, oldest first.
    std::vector<const std::string*> kept;
    for (const std::string& entry : newest_first) {
        if (kept.size() == kKeptEntries) break;
        if (!entry.empty() && entry.find_first_of("\r\n") == std::string::npos)
            kept.push_back(&entry);
    }
    std::string text;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) text += **it + "\n";
    // Written beside the file and renamed over it: a reader never sees half a file.
    const std::string temporary = path + "." + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A file written in part (a full disk) does not replace the whole one.
    const bool whole = write_all(fd, text.data(), text.size());
    const bool written = ::close(fd) == 0 && whole;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

void set_completer(Completer c) {
    completer = c;
}

bool set_title(const std::string& title) {
    if (!isatty(STDOUT_FILENO)) return true;
    std::printf("\033]0;%s\007", title.c_str());
    std::fflush(stdout);
    return true;
}

bool script_from_input(const char* name) {
    return name ? std::strcmp(name, "-") == 0 : !interactive();
}

bool read_input(std::string& text) {
    interrupted = 0;
    int got = 1;
    while (got == 1) got = read_more();
    if (got < 0) return false;
    text.swap(ahead);
    ahead.clear();
    return true;
}

bool write_error_line(const std::string& text) {
    write_all(STDERR_FILENO, text.data(), text.size());
    write_all(STDERR_FILENO, "\n", 1);
    return true;
}

void end_if_interrupted() {
    if (!halted_by_interrupt) return;
    restore_terminal();
    std::fflush(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    std::_Exit(128 + SIGINT);
}

} // namespace tty
