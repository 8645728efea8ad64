// The JSON and CSV codecs against Python's json and csv modules, 10 MB of input each:
// - load-json of a document against json.loads, to-json of the value against json.dumps;
// - load-csv of a table against list(csv.reader(...)), to-csv of the rows against
//   csv.writer(...).writerows into a StringIO.
//
// The peers run in one python3 process that stays up for the whole run: each iteration asks it
// for one job and takes the processor time it measured around it (manual timing); ours is
// timed by the processor time of this process around the call, so that a machine busy with
// other work slows neither side. Ours calls the
// library functions on string! values with the collector on, as a script does; what each
// loading job makes is kept for the writing job.
//
// Prints ours / peer, from the medians of interleaved repetitions, with each job's goal:
// load-json at most 1.5, the others at most 1.0.
//
// Before timing, two inputs too big for the language tests are checked once: a JSON string of
// 100,000,000 characters and a CSV line of 1,000,000 columns must load whole, and the peak
// memory the process grows by is printed against the size of the input.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/boot.h"
#include "app/init.h"
#include "bench/python-peer.h"
#include "bench/ratio.h"
#include "datatypes/context.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"

namespace {

using bench::next_random;
using bench::word;

constexpr size_t kSize = 10 * 1024 * 1024;

// One JSON value: objects of a few members, arrays, strings (some with escapes), integers,
// floats, literals; nesting up to 4 levels.
void json_value(std::string& s, uint32_t& state, int depth) {
    const uint32_t kind = next_random(state) % (depth < 4 ? 10 : 7);
    switch (kind) {
    case 0:
        s += std::to_string(static_cast<int32_t>(next_random(state) % 2000000) - 1000000);
        break;
    case 1:
        s.append(std::to_string(next_random(state) % 100000)).append(".");
        s.append(std::to_string(next_random(state) % 1000));
        break;
    case 2:
    case 3:
        s.append("\"").append(word(state, 0, 12));
        if (next_random(state) % 8 == 0) s.append("\\n\\u00e9\\\"");
        s.append(word(state, 0, 6)).append("\"");
        break;
    case 4:
        s += "true";
        break;
    case 5:
        s += "null";
        break;
    case 6:
        s.append("\"").append(word(state, 3, 20)).append(" ").append(word(state, 3, 20));
        s += '"';
        break;
    case 7:
    case 8: {
        s += '{';
        for (uint32_t n = next_random(state) % 6, i = 0; i < n; ++i) {
            if (i) s += ", ";
            s.append("\"").append(word(state, 1, 8)).append("\": ");
            json_value(s, state, depth + 1);
        }
        s += '}';
        break;
    }
    default: {
        s += '[';
        for (uint32_t n = next_random(state) % 6, i = 0; i < n; ++i) {
            if (i) s += ", ";
            json_value(s, state, depth + 1);
        }
        s += ']';
    }
    }
}

std::string json_text() {
    std::string s = "[";
    uint32_t state = 5;
    while (s.size() < kSize) {
        if (s.size() > 1) s += ",\n";
        json_value(s, state, 0);
    }
    return s + "]";
}

// Lines of 8 fields: words, numbers, now and then an empty field or a quoted one.
std::string csv_text() {
    std::string s;
    uint32_t state = 3;
    while (s.size() < kSize) {
        for (int f = 0; f < 8; ++f) {
            if (f) s += ',';
            const uint32_t kind = next_random(state) % 10;
            if (kind < 5)
                s += word(state, 2, 10);
            else if (kind < 8)
                s += std::to_string(next_random(state) % 100000);
            else if (kind < 9)
                s.append("\"say \"\"").append(word(state, 2, 6)).append("\"\", friend\"");
        }
        s += '\n';
    }
    return s;
}

const char* const kPythonScript =
    "import csv, io, json, sys, time\n"
    "j = open(sys.argv[1], encoding='utf-8').read()\n"
    "c = open(sys.argv[2], encoding='utf-8', newline='').read()\n"
    "value = json.loads(j); rows = list(csv.reader(io.StringIO(c, newline='')))\n"
    "def write_csv(rows):\n"
    "    out = io.StringIO()\n"
    "    csv.writer(out, lineterminator='\\n').writerows(rows)\n"
    "    return out.getvalue()\n"
    "jobs = {\n"
    "    'load-json': lambda: json.loads(j),\n"
    "    'to-json': lambda: json.dumps(value, ensure_ascii=False),\n"
    "    'load-csv': lambda: list(csv.reader(io.StringIO(c, newline=''))),\n"
    "    'to-csv': lambda: write_csv(rows),\n"
    "}\n"
    "for line in sys.stdin:\n"
    "    t = time.process_time()\n"
    "    r = jobs[line.strip()]()\n"
    "    t = time.process_time() - t\n"
    "    print(t, len(r), flush=True)\n";

bench::PythonPeer python;

// Data-stack cells: the two texts, the two loaded values, the four functions.
struct Job {
    const char* name;
    Cell* function;
    Cell* input;
    Cell* output;
    double goal;
};
Job jobs[4];

Cell* global_value(const char* name) {
    return stack::push(*context::get_word(word::make_global(name)));
}

// The processor time of this process so far, in seconds.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_Ours(benchmark::State& state, Job* job) {
    for (auto _ : state) {
        const double start = cpu_seconds();
        Cell* base = stack::top;
        stack::push(*job->input);
        const Cell result = interp::call_values(job->function, base, 1);
        if (cell::type(&result) == kTypeError) std::abort();
        if (job->output) *job->output = result;
        stack::top = base;
        state.SetIterationTime(cpu_seconds() - start);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// The peak resident memory of the process so far, in bytes.
double peak_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) * 1024.0;
}

// Calls the global function `name` on the text; answers the length of the result (of its
// first value with `first`), or -1 when the result is not a series.
int64_t length_of_result(const char* name, const std::string& text, bool first) {
    Cell* base = stack::top;
    Cell* function = global_value(name);
    string::load_push(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<uint32_t>(text.size()), string::kUtf8);
    Cell result = interp::call_values(function, function + 1, 1);
    int64_t length = -1;
    if (first && cell::type(&result) == kTypeBlock && memory::length_of(result.w2) > 0)
        result = *memory::cells_of(result.w2);
    if (series::is_series(cell::type(&result)))
        length = memory::length_of(result.w2) - series::clamped_index(&result);
    stack::top = base;
    return length;
}

// The inputs too big for the language tests: each must load whole.
bool check_huge_inputs() {
    constexpr int64_t kChars = 100000000;
    constexpr int64_t kColumns = 1000000;
    const double before = peak_bytes();
    std::string text;
    text.reserve(kChars + 2);
    text.append("\"").append(kChars, 'x').append("\"");
    const int64_t chars = length_of_result("load-json", text, false);
    const double json_growth = peak_bytes() - before;
    text.clear();
    text.shrink_to_fit();
    std::string line;
    for (int64_t i = 0; i < kColumns; ++i) line += "ab,";
    const int64_t columns = length_of_result("load-csv", line, true);
    std::printf("huge inputs: a JSON string of %lld characters loads as %lld (peak memory grew "
                "by %.1f times the input); a CSV line of %lld columns loads as %lld fields\n",
                static_cast<long long>(kChars), static_cast<long long>(chars),
                json_growth / static_cast<double>(kChars + 2), static_cast<long long>(kColumns),
                static_cast<long long>(columns));
    return chars == kChars && columns == kColumns + 1;
}

} // namespace

int main(int argc, char** argv) {
    runtime::init();
    boot::run();
    if (!check_huge_inputs()) {
        std::fprintf(stderr, "a huge input did not load whole\n");
        return 1;
    }
    const std::string json_source = json_text();
    const std::string csv_source = csv_text();
    Cell* json = string::load_push(reinterpret_cast<const uint8_t*>(json_source.data()),
                                   static_cast<uint32_t>(json_source.size()), string::kUtf8);
    Cell* csv = string::load_push(reinterpret_cast<const uint8_t*>(csv_source.data()),
                                  static_cast<uint32_t>(csv_source.size()), string::kUtf8);
    Cell* json_value = stack::push(Cell{kTypeNone, 0, 0, 0});
    Cell* csv_rows = stack::push(Cell{kTypeNone, 0, 0, 0});
    jobs[0] = {"load-json", global_value("load-json"), json, json_value, 1.5};
    jobs[1] = {"to-json", global_value("to-json"), json_value, nullptr, 1.0};
    jobs[2] = {"load-csv", global_value("load-csv"), csv, csv_rows, 1.0};
    jobs[3] = {"to-csv", global_value("to-csv"), csv_rows, nullptr, 1.0};
    // The writing jobs need what the loading ones make, whatever order the runs take.
    for (int k : {0, 2}) {
        Cell* base = stack::top;
        stack::push(*jobs[k].input);
        *jobs[k].output = interp::call_values(jobs[k].function, base, 1);
        stack::top = base;
    }

    const std::string json_path = bench::write_temp("zan-bench-codecs-", json_source, "json");
    const std::string csv_path = bench::write_temp("zan-bench-codecs-", csv_source, "csv");
    if (json_path.empty() || csv_path.empty() ||
        !python.start(kPythonScript, {json_path, csv_path})) {
        std::fprintf(stderr, "cannot start python3\n");
        return 1;
    }
    std::vector<std::string> names;
    for (const Job& job : jobs) names.push_back(job.name);
    bench::RatioReporter reporter;
    const bool ok = python.run_rows(
        argc, argv, names, names,
        [](benchmark::State& state, size_t k) { BM_Ours(state, &jobs[k]); }, kSize, reporter);
    std::remove(json_path.c_str());
    std::remove(csv_path.c_str());
    if (!ok) return 1;

    std::printf("\nratio ours / peer, 10 MB of input each (goal)\n");
    for (const Job& job : jobs) {
        const double ours = reporter.time_of(std::string("zan ") + job.name);
        const double theirs = reporter.time_of(std::string("python ") + job.name);
        if (ours > 0 && theirs > 0)
            std::printf("  %-10s %.2f (%.1f)\n", job.name, ours / theirs, job.goal);
    }
    return 0;
}
