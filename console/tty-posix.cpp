#include "console/tty.h"

#include <histedit.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>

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

// The line editor, opened when an interactive console starts; without it (no libedit) lines
// are read plainly.
const Editline* edit = nullptr;
EditLine* editor = nullptr;
History* past = nullptr;
std::string current_prompt;
Completer completer = nullptr;
// Set by Ctrl-C; read_line takes it as "clear the line" when it arrives at the prompt.
volatile std::sig_atomic_t interrupted = 0;

// Async-signal-safe: a store to a volatile sig_atomic_t and one to a lock-free atomic.
void on_interrupt(int) {
    interrupted = 1;
    interp::halt_requested.store(interp::kHaltAsked, std::memory_order_relaxed);
}

// One byte of standard input: 1, 0 at its end, -1 on an error or when Ctrl-C interrupts the
// wait (the line being edited is then dropped).
int read_byte(unsigned char& byte) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return 1;
        if (got == 0) return 0;
        if (errno != EINTR || interrupted) return -1;
    }
}

// The editor's reader: one character of UTF-8 input (a byte that starts no valid sequence
// reads as U+FFFD). It stops at Ctrl-C, which the editor's own reader would swallow.
int read_character(EditLine*, wchar_t* out) {
    unsigned char lead = 0;
    const int got = read_byte(lead);
    if (got != 1) return got;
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

// The editor's Tab: the console completes the prompt and the line together (its word
// delimiters count the prompt's trailing blank); the prompt comes off the new line again.
unsigned char complete(EditLine* el, int) {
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
    std::fwrite(list.data(), 1, list.size(), stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

// Ctrl-C typed while a line is edited (the editor reads it as a key): the line is dropped and
// the prompt starts again on a line of its own.
unsigned char drop_line(EditLine* el, int) {
    const LineInfo* info = edit->el_line(el);
    edit->el_cursor(el, static_cast<int>(characters(info->cursor, info->lastchar)));
    info = edit->el_line(el);
    edit->el_deletestr(el, static_cast<int>(characters(info->buffer, info->lastchar)));
    std::fputs("^C\n", stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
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
    if (!interactive() || editor) return;
    // Ctrl-C interrupts the read of a line (no restart), so that the prompt can clear it.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // The editor reads UTF-8 as characters only under the user's character type.
    std::setlocale(LC_CTYPE, "");
    edit = libedit();
    if (!edit) return;
    editor = edit->el_init("zan", stdin, stdout, stderr);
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

bool read_line(const std::string& prompt, std::string& line) {
    line.clear();
    std::fflush(stdout);
    if (!editor) {
        if (!std::getline(std::cin, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    current_prompt = prompt;
    for (;;) {
        interrupted = 0;
        int count = 0;
        // The editor's terminal mode before the prompt shows: the editor would set it only
        // when it reads the first key, and a key typed between the two went through the
        // line mode (Ctrl-D there reaches the editor as a NUL, and the end of input is lost).
        edit->el_set(editor, EL_PREP_TERM, 1);
        const char* text = edit->el_gets(editor, &count);
        if (interrupted) {
            // Ctrl-C at the prompt: the line is dropped and the prompt comes again.
            interp::halt_requested.store(0, std::memory_order_relaxed);
            std::fputs("\n", stdout);
            continue;
        }
        if (!text || count <= 0) return false;
        line.assign(text, static_cast<size_t>(count));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        interp::halt_requested.store(0, std::memory_order_relaxed);
        return true;
    }
}

void set_history(const std::vector<std::string>& newest_first) {
    if (!past) return;
    HistEvent event;
    edit->history(past, &event, H_CLEAR);
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        edit->history(past, &event, H_ENTER, it->c_str());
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

} // namespace tty
