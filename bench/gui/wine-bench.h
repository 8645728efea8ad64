// What the Windows benchmarks run under Wine share: the clock and the process's processor
// time, evaluating source text in the runtime they start, a report written out once at the
// end (the runtime's own output and the C library's buffered one do not mix well under Wine),
// and the median of the runs.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "evaluator/evaluator.h"
#include "loading/lexer.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/throw.h"

namespace wine_bench {

inline double seconds() {
    static LARGE_INTEGER frequency{};
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The processor time of the process (all its threads: the platform's rendering threads too),
// in seconds: less disturbed by other work on a busy machine than the time on the clock.
inline double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto s = [](FILETIME f) {
        return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) |
                                   f.dwLowDateTime) *
               1e-7;
    };
    return s(kernel) + s(user);
}

// Evaluates source text; false when it ended in an error.
inline bool eval(const std::string& text) {
    Cell* code = lexer::load_push(reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<uint32_t>(text.size()));
    const uint32_t thrown = runtime::catch_level(
        runtime::kThrowError, [&] { interp::status_to_error(interp::eval_block(code)); });
    runtime::reset_thrown_code();
    stack::top = code;
    return thrown == 0;
}

inline std::string& report() {
    static std::string text;
    return text;
}

template <class... Args> void say(const char* format, Args... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    report() += line;
}

// Writes the report to standard output.
inline void print_report() {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report().data(), static_cast<DWORD>(report().size()),
              &written, nullptr);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace wine_bench
