// The library functions that real programs spend their time in, against CPython 3 doing the same
// work with its built-ins, on the same data:
// - replace/all of "," by ";" and by "||" in a 10 MB text of comma-separated lines (a copy of
//   it, as str.replace makes a new string);
// - split of the text at "," (three times), and into lines and then fields;
// - extract of every second value of 1,000,000 integers (twenty times) against a slice;
// - collect/keep of the even ones (three times) against a list comprehension;
// - rejoin of 1,000,000 short strings (five times) against "".join;
// - 1,000,000 characters from to-char appended to a string, against chr and +=;
// - to-integer of 1,000,000 strings of digits (twice) against int;
// - save as ZANBIN of 1,000,000 integers, floats and strings against pickle.dumps;
// - decompress of the zlib form of the text (five times) against zlib.decompress;
// - find of an integer near the end of the 1,000,000 (200 times) against list.index.
//
// Both sides build the data once, before the timing. Ours runs in this process: each job is a
// Zan block evaluated as a script would (collector on), timed by this process's processor
// time. The peer is one python3 process that stays up for the run and times each job itself
// (bench/python-peer.h). Rows are interleaved and repeated; each takes the median.
//
// Prints ours / peer for each row. The goal: every row at most 1.0, none above 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/boot.h"
#include "app/init.h"
#include "bench/python-peer.h"
#include "bench/ratio.h"
#include "datatypes/binary.h"
#include "datatypes/context.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/evaluator.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"

namespace {

using bench::next_random;
using bench::word;

constexpr size_t kTextBytes = 10 * 1024 * 1024;

// Lines of 8 fields: words and numbers, now and then an empty field.
std::string csv_lines() {
    std::string s;
    uint32_t state = 7;
    while (s.size() < kTextBytes) {
        for (int f = 0; f < 8; ++f) {
            if (f) s += ',';
            const uint32_t kind = next_random(state) % 10;
            if (kind < 6)
                s += word(state, 2, 10);
            else if (kind < 9)
                s += std::to_string(next_random(state) % 100000);
        }
        s += '\n';
    }
    return s;
}

// The data on our side, after `text` (a string!) is set.
const char* const kZanSetup = R"(
numbers: make block! 1000000
repeat i 1000000 [append numbers i]
words: make block! 1000000
repeat i 1000000 [append words append copy "w" i]
digits: make block! 1000000
repeat i 1000000 [append digits form i * 37]
mixed: make block! 1000000
repeat i 333334 [
    append mixed i * 7
    append mixed i / 8.0
    append mixed rejoin ["item " i]
]
clear skip mixed 1000000
packed: compress text 'zlib
)";

struct Row {
    const char* name;
    const char* zan;    // the job: a Zan block's contents
    const char* python; // the job: the body of a Python function
};

// clang-format off
const Row kRows[] = {
    {"replace/all 1 char", "replace/all copy text #\",\" #\";\"", "text.replace(',', ';')"},
    {"replace/all 2 chars", "replace/all copy text \",\" \"||\"", "text.replace(',', '||')"},
    {"extract x20", "loop 20 [extract numbers 2]", "for _ in range(20): numbers[::2]"},
    {"split rows+fields",
     "rows: split text #\"^/\" forall rows [change/only rows split first rows #\",\"] rows",
     "[line.split(',') for line in text.split('\\n')]"},
    {"collect/keep x3", "loop 3 [collect [foreach n numbers [if even? n [keep n]]]]",
     "for _ in range(3): [n for n in numbers if n % 2 == 0]"},
    {"split x3", "loop 3 [split text #\",\"]", "for _ in range(3): text.split(',')"},
    {"rejoin x5", "loop 5 [rejoin words]", "for _ in range(5): ''.join(words)"},
    {"to-char appends",
     "s: make string! 0 repeat i 1000000 [append s to-char 97 + (i % 26)] s",
     "s = ''\n    for i in range(1, 1000001): s += chr(97 + i % 26)"},
    {"to-integer x2", "loop 2 [foreach d digits [to-integer d]]",
     "for _ in range(2):\n        for d in digits: int(d)"},
    {"save zanbin", "save/as none mixed 'zanbin", "pickle.dumps(mixed)"},
    {"decompress x5", "loop 5 [decompress packed 'zlib]",
     "for _ in range(5): zlib.decompress(packed)"},
    {"find near end x200", "loop 200 [find numbers 999990]",
     "for _ in range(200): numbers.index(999990)"},
};
// clang-format on

bench::PythonPeer python;

// The processor time of this process so far, in seconds.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Cell* global_value(const char* name) {
    return stack::push(*context::get_word(word::make_global(name)));
}

// Loads Zan source text as `load` does (bound to the global context) and pushes the block.
Cell* load_push(const std::string& source) {
    Cell* base = stack::top;
    Cell* load = global_value("load");
    string::load_push(reinterpret_cast<const uint8_t*>(source.data()),
                      static_cast<uint32_t>(source.size()), string::kUtf8);
    *base = interp::call_values(load, load + 1, 1);
    stack::top = base + 1;
    return base;
}

// Evaluates a block; false when it ends in an error.
bool run_block(const Cell* block) {
    Cell* base = stack::top;
    const bool ok = interp::try_call([&] { interp::status_to_error(interp::eval_block(block)); });
    stack::top = base;
    return ok;
}

// Data-stack cells: each job's code as a block.
std::vector<Cell*> job_code;

void BM_Ours(benchmark::State& state, size_t row) {
    for (auto _ : state) {
        const double start = cpu_seconds();
        const bool ok = run_block(job_code[row]);
        state.SetIterationTime(cpu_seconds() - start);
        if (!ok) state.SkipWithError("the job failed");
    }
}

std::string python_script() {
    std::string s = "import pickle, sys, time, zlib\n"
                    "text = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                    "packed = open(sys.argv[2], 'rb').read()\n"
                    "numbers = list(range(1, 1000001))\n"
                    "words = ['w' + str(i) for i in range(1, 1000001)]\n"
                    "digits = [str(i * 37) for i in range(1, 1000001)]\n"
                    "mixed = []\n"
                    "for i in range(1, 333335): mixed += [i * 7, i / 8.0, 'item ' + str(i)]\n"
                    "del mixed[1000000:]\n"
                    "jobs = []\n";
    for (const Row& r : kRows)
        s += std::string("def job():\n    ") + r.python + "\njobs.append(job)\n";
    s += "for line in sys.stdin:\n"
         "    t = time.process_time()\n"
         "    jobs[int(line)]()\n"
         "    print(time.process_time() - t, flush=True)\n";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    runtime::init();
    boot::run();
    const std::string text = csv_lines();
    {
        Cell* base = stack::top;
        string::load_push(reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size()), string::kUtf8);
        *context::get_word(word::make_global("text")) = *base;
        stack::top = base;
    }
    if (!run_block(load_push(kZanSetup))) {
        std::fprintf(stderr, "the data could not be built\n");
        return 1;
    }
    for (const Row& r : kRows) job_code.push_back(load_push(r.zan));
    const Cell packed = *context::get_word(word::make_global("packed"));
    const std::string packed_bytes(reinterpret_cast<const char*>(binary::zs_head(&packed)),
                                   binary::zs_length(&packed));

    const std::string text_path = bench::write_temp("zan-bench-library-", text, "text");
    const std::string packed_path = bench::write_temp("zan-bench-library-", packed_bytes, "packed");
    const std::string script = python_script();
    if (text_path.empty() || packed_path.empty() ||
        !python.start(script.c_str(), {text_path, packed_path})) {
        std::fprintf(stderr, "cannot start python3\n");
        return 1;
    }
    std::vector<std::string> names, commands;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        names.push_back(kRows[i].name);
        commands.push_back(std::to_string(i));
    }
    bench::RatioReporter reporter;
    const bool ok = python.run_rows(argc, argv, names, commands, BM_Ours, 0, reporter);
    std::remove(text_path.c_str());
    std::remove(packed_path.c_str());
    if (!ok) return 1;

    std::printf("\nratio ours / python (goal: at most 1.0, none above 1.5)\n");
    for (const Row& r : kRows) {
        const double ours = reporter.time_of(std::string("zan ") + r.name);
        const double theirs = reporter.time_of(std::string("python ") + r.name);
        if (ours > 0 && theirs > 0)
            std::printf("  %-20s %6.2f  (%.1f ms against %.1f ms)\n", r.name, ours / theirs, ours,
                        theirs);
    }
    return 0;
}
