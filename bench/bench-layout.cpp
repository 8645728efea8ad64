// The layout dialect's speed: `layout` of a 1,000-face block (no window; text measured by a
// stand-in of a fixed font's metrics) against the same block walked by a trivial parse rule
// set that recognises the dialect's names, values and keywords but builds nothing. Each
// program runs as a whole process (bench/gui/layout-1000.zan: 20 layouts; walk-1000.zan:
// 2,000 walks), interleaved and repeated, timed by its processor time; the start-up of a
// process (an empty script) is taken off. Prints the time a face of each and their ratio
// (goal: under 50 microseconds a face for layout). Run from the build folder; the zan
// executable is looked for next to this one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ratio.h"

int main(int argc, char** argv) {
    const std::string zan_exe = bench::zan_executable(argv[0]);
    const std::filesystem::path source(ZAN_SOURCE_DIR);
    const std::string programs[][2] = {
        {"empty", (source / "bench" / "tools" / "empty.zan").string()},
        {"layout", (source / "bench" / "gui" / "layout-1000.zan").string()},
        {"walk", (source / "bench" / "gui" / "walk-1000.zan").string()},
    };
    for (const auto& [name, path] : programs)
        bench::register_process(std::string("zan ") + name, zan_exe + " " + path);
    bench::RatioReporter reporter;
    if (!bench::run_interleaved(argc, argv, reporter, 5)) return 1;
    const double start = reporter.time_of("zan empty");
    // Times are in milliseconds: 20 layouts and 2,000 walks of 1,000 faces.
    const double layout = (reporter.time_of("zan layout") - start) * 1000 / 20000;
    const double walk = (reporter.time_of("zan walk") - start) * 1000 / 2000000;
    if (layout > 0 && walk > 0)
        std::printf("layout of 1,000 faces: %.1f us a face (goal: under 50); the parse walk of "
                    "the same block: %.2f us a face; ratio %.0f\n",
                    layout, walk, layout / walk);
    return 0;
}
