// The interpreter against CPython 3 and Lua 5.4 on the same work, each program run as a whole
// process (start-up included for all three), interleaved and repeated (five times unless
// --benchmark_repetitions says otherwise; each row takes the median), timed by the processor
// time of each process:
// - recursive fib 30, once as an either expression and once with return;
// - a while loop of 10,000,000 integer additions;
// - a 1,000,000-call loop of a two-argument user function;
// - foreach summing a 1,000,000-integer block, five passes;
// - 1,000,000 objects made from a three-field prototype, one field of each read;
// - 500,000 string-key puts, then as many selects, on a map!;
// - a 1,000,000-character string built by appending characters;
// - sort of 1,000,000 pseudo-random integers (five fresh copies);
// - binary trees: eight trees of depth 16 built as nested two-value blocks, then walked;
// - a 150x150 integer matrix multiply over blocks of blocks (picks by path);
// - a 1,000,000-character string built by appending to-char of computed codes.
// The programs are bench/interp/NAME.zan, .py and .lua. Run from the build folder; the zan
// executable is looked for next to this one. The goal: every row at most 0.8 of CPython's
// time and at most 2.0 of Lua's.
//
// ZAN_BENCH_BASELINE=PATH adds a second zan executable (say, a build of an earlier commit)
// to the same interleaved runs, so that a change is measured before and after in one run;
// its rows and ratios are printed as "base". ZAN_BENCH_PLAIN=1 adds the rows of each zan
// run on the plain walker (ZAN_PLAIN_EVAL=1), printed as "zan-plain" and "base-plain".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio.h"

namespace {

const char* const kRows[] = {"fib-either",  "fib-return",   "while-add",       "call-loop",
                             "foreach-sum", "object-make",  "map-put-select",  "string-append",
                             "sort-ints",   "binary-trees", "matrix-multiply", "char-append"};

} // namespace

int main(int argc, char** argv) {
    const std::string zan = bench::zan_executable(argv[0]);
    const std::filesystem::path programs =
        std::filesystem::path(ZAN_SOURCE_DIR) / "bench" / "interp";
    const char* baseline = std::getenv("ZAN_BENCH_BASELINE");
    const char* plain = std::getenv("ZAN_BENCH_PLAIN");
    const bool plain_rows = plain && std::string(plain) != "0";
    // Who runs: each zan executable, on the plain walker too when asked.
    std::vector<std::pair<std::string, std::string>> runners{{"zan", zan}};
    if (baseline) runners.emplace_back("base", baseline);
    if (plain_rows) {
        runners.emplace_back("zan-plain", "ZAN_PLAIN_EVAL=1 " + zan);
        if (baseline)
            runners.emplace_back("base-plain", std::string("ZAN_PLAIN_EVAL=1 ") + baseline);
    }
    for (const char* program : kRows) {
        const std::string base = (programs / program).string();
        for (const auto& [who, command] : runners)
            bench::register_process(who + " " + program, command + " " + base + ".zan");
        bench::register_process(std::string("python ") + program,
                                std::string(bench::python3()) + " " + base + ".py");
        bench::register_process(std::string("lua ") + program, "lua5.4 " + base + ".lua");
    }
    // Five runs of each program unless the command line asks for another count; each row
    // takes the median.
    static char repeat[] = "--benchmark_repetitions=5";
    std::vector<char*> args(argv, argv + argc);
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string(a).starts_with("--benchmark_repetitions");
        }))
        args.push_back(repeat);
    bench::RatioReporter reporter;
    if (!bench::run_interleaved(static_cast<int>(args.size()), args.data(), reporter)) return 1;
    std::printf("%-16s %-10s %9s %9s %9s %11s %9s\n", "row", "who", "ms", "python ms", "lua ms",
                "/python", "/lua");
    for (const char* program : kRows) {
        const double py = reporter.time_of(std::string("python ") + program);
        const double lua = reporter.time_of(std::string("lua ") + program);
        for (const auto& [who, command] : runners) {
            const double ours = reporter.time_of(who + " " + program);
            if (ours <= 0 || py <= 0 || lua <= 0) continue;
            const bool met = ours <= 0.8 * py && ours <= 2.0 * lua;
            std::printf("%-16s %-10s %9.0f %9.0f %9.0f %11.2f %9.2f  %s\n", program, who.c_str(),
                        ours, py, lua, ours / py, ours / lua,
                        met ? "met" : "(goal: python at most 0.8, lua at most 2.0)");
        }
    }
    return 0;
}
