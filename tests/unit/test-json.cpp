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

// Replays the corpus of a target through its check, each file as the target reads its
// inputs; answers how many files it replayed.
int replay(const std::string& target, fuzz_text_codec::Check check, const char* checker,
           bool mode_byte) {
    int files = 0;
    for (const auto& [path, data] : replayed(target)) {
        EXPECT_TRUE(fuzz_text_codec::check_bytes(
            check, checker, reinterpret_cast<const uint8_t*>(data.data()), data.size(), mode_byte))
            << path;
        ++files;
    }
    return files;
}

// Every file of the JSON and CSV fuzzing corpora (the seeds, each input that ever went wrong,
// and the units the fuzzers found that reach code the others do not) passes the fuzz
// targets' checks: a value or a refusal, and the round trips hold.
TEST_F(TextCodecs, FuzzCorporaReplay) {
    EXPECT_GT(replay("json", fuzz_text_codec::check, "fuzz-json", false) +
                  replay("csv", fuzz_text_codec::check, "fuzz-csv", true),
              20);
}

// Every file of the preprocessor's and load/trap's corpora passes their fuzz targets' checks:
// an expansion or the preprocessor's own stop; load/trap's three values, and transcode's
// values where nothing is declined and nothing went wrong.
TEST_F(TextCodecs, ScriptFuzzCorporaReplay) {
    EXPECT_GT(replay("preprocessor", fuzz_text_codec::check_script, "fuzz-preprocessor", false) +
                  replay("load-trap", fuzz_text_codec::check_script, "fuzz-load-trap", true),
              20);
}

} // namespace
