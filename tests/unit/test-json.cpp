#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz-text-codec.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/memory.h"
#include "started-runtime.h"
#include "tests/unit/fuzz-corpus.h"

namespace {

// The whole runtime with the language-level sources and the fuzz targets' checking functions.
class TextCodecs : public testing::Test {
protected:
    static void SetUpTestSuite() {
        runtime::init();
        boot::run();
        after_full_start_up();
        fuzz_text_codec::define_checkers();
    }
    static void TearDownTestSuite() { release_full_runtime(); }
};

// Whether a corpus file is replayed: every one, except under collector torture (a collection
// at each allocation), where the seeds, the inputs that once went wrong and every 40th of
// the others are, in name order.
std::vector<fuzz_corpus::File<std::string>> replayed(const std::string& target) {
    auto files = fuzz_corpus::files(target);
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    if (!memory::record.torture) return files;
    std::vector<fuzz_corpus::File<std::string>> picked;
    size_t other = 0;
    for (auto& file : files) {
        const std::string name = file.path.filename().string();
        const bool named = name.rfind("seed-", 0) == 0 || name.rfind("crash-", 0) == 0;
        if (named || other++ % 40 == 0) picked.push_back(std::move(file));
    }
    return picked;
}

// Every file of the JSON and CSV fuzzing corpora (the seeds, each input that ever went wrong,
// and the units the fuzzers found that reach code the others do not) passes the fuzz
// targets' checks: a value or a refusal, and the round trips hold.
TEST_F(TextCodecs, FuzzCorporaReplay) {
    int files = 0;
    for (const auto& [path, data] : replayed("json")) {
        EXPECT_TRUE(fuzz_text_codec::check(
            "fuzz-json", reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0))
            << path;
        ++files;
    }
    for (const auto& [path, data] : replayed("csv")) {
        if (data.empty()) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        EXPECT_TRUE(fuzz_text_codec::check("fuzz-csv", bytes + 1, data.size() - 1, bytes[0]))
            << path;
        ++files;
    }
    EXPECT_GT(files, 20);
}

// Every file of the preprocessor's and load/trap's corpora passes their fuzz targets' checks:
// an expansion or the preprocessor's own stop; load/trap's three values, and transcode's
// values where nothing is declined and nothing went wrong.
TEST_F(TextCodecs, ScriptFuzzCorporaReplay) {
    int files = 0;
    for (const auto& [path, data] : replayed("preprocessor")) {
        EXPECT_TRUE(fuzz_text_codec::check_script(
            "fuzz-preprocessor", reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0))
            << path;
        ++files;
    }
    for (const auto& [path, data] : replayed("load-trap")) {
        if (data.empty()) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        EXPECT_TRUE(
            fuzz_text_codec::check_script("fuzz-load-trap", bytes + 1, data.size() - 1, bytes[0]))
            << path;
        ++files;
    }
    EXPECT_GT(files, 20);
}

} // namespace
