#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime-core/process.h"
#include "runtime-core/runtime.h"
#include "runtime-core/stdio.h"

namespace stdio {

const char kLineEnd[] = "\n";

namespace {

void write_error_line(const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Output that cannot be written ends the program, as it ends other Unix programs: a reader
// that closed its pipe, quietly by SIGPIPE (status 141), and any other failure (a full disk,
// a device error) with a message on standard error and status 1, so that a pipeline or a
// script that checks the status does not take lost output for success.
[[noreturn]] void output_failed(int error) {
    if (error == EPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    write_error_line("zan: cannot write to standard output: ");
    write_error_line(std::strerror(error));
    write_error_line("\n");
    runtime::finish(1);
}

} // namespace

// Standard output is never driven as a console here: a terminal interprets the escape
// sequences itself, so all text takes the byte path.
Console* platform_console() {
    return nullptr;
}

uint16_t platform_default_attribute() {
    return 0x07;
}

void platform_write_stdout(const char* bytes, size_t count) {
    const int fd = static_cast<int>(process::std_output);
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor that another program made non-blocking: wait until it takes more.
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (n < 0 && errno == EBADF) return; // no standard output at all: nothing to lose
        if (n <= 0) output_failed(n < 0 ? errno : ENOSPC);
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

} // namespace stdio
