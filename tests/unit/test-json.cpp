#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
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

// Generated JSON texts, most of them valid, many cut or changed at one place: every kind of
// value and of whitespace, numbers at the edges of integer! and of what the lexer reads,
// strings with every escape (surrogates alone and in pairs among them) and with characters of
// each width, member names that read as words and names that do not, nesting about the depth
// the decoder reads itself and the depths at which parse gives up.
class JsonTexts {
public:
    explicit JsonTexts(uint32_t seed) : rng_(seed) {}

    std::string document() {
        switch (pick(20)) {
        case 0:
            return deep(246 + pick(16));
        case 1:
            return deep(370 + pick(30));
        default: {
            std::string text = space() + value(0) + space();
            return pick(3) == 0 ? changed(text) : text;
        }
        }
    }

private:
    std::mt19937 rng_;

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    template <size_t N> const char* one_of(const char* const (&items)[N]) { return items[pick(N)]; }

    std::string space() {
        static const char* const kSpaces[] = {"", "", "", " ", "\n", "\n  ", " \r\n\t ", "\n\n"};
        return one_of(kSpaces);
    }

    std::string digits(uint32_t n) {
        std::string out;
        for (uint32_t i = 0; i < n; ++i) out += static_cast<char>('0' + pick(10));
        if (!out.empty() && out[0] == '0') out[0] = '1';
        return out;
    }

    std::string number() {
        static const char* const kEdges[] = {"0",           "-0",         "-0.0",
                                             "2147483647",  "2147483648", "-2147483648",
                                             "-2147483649", "4294967296", "9999999999",
                                             "10000000000", "1e400",      "-1e400",
                                             "1e-400",      "1E+2",       "1e007",
                                             "0.5",         "5e-324",     "1.7976931348623157e308",
                                             "01",          "-01",        "1.",
                                             ".5",          "-",          "1e",
                                             "1e+",         "+1",         "0x10",
                                             "1.e1",        "00",         "-a",
                                             "1.5e",        "2E-"};
        switch (pick(8)) {
        case 0:
            return one_of(kEdges);
        case 1:
            return std::to_string(static_cast<int32_t>(rng_()));
        case 2:
            return std::to_string(pick(1000));
        case 3:
            // About the longest text the lexer reads.
            return (pick(2) ? "-" : "") + digits(300 + pick(20)) + (pick(2) ? ".5" : "");
        case 4:
            return digits(1 + pick(20)) + "." + digits(1 + pick(20)) + "e" + (pick(2) ? "-" : "+") +
                   std::to_string(pick(330));
        default:
            return (pick(3) ? "" : "-") + digits(1 + pick(12)) +
                   (pick(2) ? "" : "." + digits(1 + pick(6)));
        }
    }

    std::string text() {
        static const char* const kPieces[] = {"a",         "word",
                                              "two words", "\u00e9",
                                              "\u4e2d",    "\U0001F600",
                                              "\\\"",      "\\\\",
                                              "\\/",       "\\b\\f\\n\\r\\t",
                                              "\\u0041",   "\\u00e9",
                                              "\\u4E2D",   "\\uD83D\\uDE00",
                                              "\\uDE00",   "\\uD800",
                                              "\\uD800x",  "\\uD800\\u0041",
                                              "\\x",       "\\u12",
                                              "\\u12G4",   "\x01",
                                              "\n",        "\x7F",
                                              "\t",        "\\"};
        std::string out;
        for (uint32_t n = pick(5); n > 0; --n) out += pick(3) ? one_of(kPieces) : "x";
        return out;
    }

    std::string name() {
        static const char* const kNames[] = {
            "a",   "_x",           "a-1", "x_Y9", "Mixed",    "true",     "A",
            "a b", "\u00e9",       "a.b", "+a",   "-",        "a'",       "'a",
            "x:",  "+1",           "1a",  "",     "\\u0041b", "a\\u00e9", "\\u0031",
            "a/b", "\u4e2d\u6587", "#x",  "a\\tb"};
        return pick(4) ? one_of(kNames) : text();
    }

    std::string value(int depth) {
        switch (pick(depth < 6 ? 12 : 8)) {
        case 0:
            return one_of({"true", "false", "null", "tru", "True", "nul", "nulls", "falsey"});
        case 1:
        case 2:
        case 3:
            return number();
        case 4:
        case 5:
        case 6:
        case 7:
            return "\"" + text() + "\"";
        case 8:
        case 9: {
            std::string out = "[" + space();
            for (uint32_t i = 0, n = pick(5); i < n; ++i)
                out += (i ? "," + space() : "") + value(depth + 1) + space();
            return out + "]";
        }
        default: {
            std::string out = "{" + space();
            for (uint32_t i = 0, n = pick(5); i < n; ++i)
                out += (i ? "," + space() : "") + "\"" + name() + "\"" + space() + ":" + space() +
                       value(depth + 1) + space();
            return out + "}";
        }
        }
    }

    // Nesting `levels` deep: arrays or objects, in first or later places, with a value inside.
    std::string deep(uint32_t levels) {
        static const char* const kOpen[] = {"[", "[1,", "{\"a\":", "{\"b\":2,\"a\":", "[\n "};
        static const char* const kClose[] = {"]", "]", "}", "}", "\n]"};
        const uint32_t shape = pick(6);
        std::string open, close;
        for (uint32_t i = 0; i < levels; ++i) {
            const uint32_t k = shape < 5 ? shape : pick(5);
            open += kOpen[k];
            close.insert(0, kClose[k]);
        }
        std::string text = open + value(0) + close;
        return pick(4) == 0 ? changed(text) : text;
    }

    // The text cut short, or with a character put in, taken out or replaced.
    std::string changed(std::string text) {
        static const char kChars[] = ",:[]{}\"\\ \n0-.eEtx\x01";
        const uint32_t at = text.empty() ? 0 : pick(static_cast<uint32_t>(text.size()));
        const char c = kChars[pick(sizeof kChars - 1)];
        switch (pick(4)) {
        case 0:
            return text.substr(0, at);
        case 1:
            return text.insert(at, 1, c);
        case 2:
            return text.empty() ? text : text.erase(at, 1);
        default:
            if (!text.empty()) text[at] = c;
            return text;
        }
    }
};

// load-json's decoder gives what the grammar gives (json-agree?: the same value or error,
// the same place of a refusal) on generated texts: whole, from a place after the head, and
// in strings whose characters take two and four bytes.
TEST_F(TextCodecs, DecoderAgreesWithTheGrammar) {
    JsonTexts texts(62);
    const int count = memory::record.torture ? 30 : 4000;
    for (int i = 0; i < count; ++i) {
        std::string text = texts.document();
        int32_t skip = 0;
        switch (i % 4) {
        case 1:
            text = "junk" + text;
            skip = 4;
            break;
        case 2:
            text = "\u4e2d" + text;
            skip = 1;
            break;
        case 3:
            text = "\U0001F600" + text;
            skip = 1;
            break;
        default:
            break;
        }
        EXPECT_TRUE(fuzz_text_codec::check(
            "json-agree?", reinterpret_cast<const uint8_t*>(text.data()), text.size(), skip))
            << i << ": " << text;
    }
}

// Member names that repeat, exactly or in another case (spelled plainly, by escapes, as
// strings that are not words), and in nested objects: the decoder's maps keep the same keys
// as the grammar's, in the same places.
TEST_F(TextCodecs, DecoderKeepsRepeatedNamesAsTheGrammarDoes) {
    static const char* const kTexts[] = {
        R"({"a":1,"A":2})",
        R"({"a":1,"b":2,"a":3})",
        R"({"k":1,"K":2,"k":3,"x":{"K":4,"k":5,"K":6}})",
        R"({"\u0041":1,"A":2,"a":3,"\u0061":4})",
        R"({"a b":1,"A B":2,"a b":3})",
        "{\"\u00e9\":1,\"\u00c9\":2,\"\u00e9\":3}",
        R"({"1a":1,"1A":2,"1a":3})",
        R"([{"Id":1,"id":2,"ID":3},{"id":4,"id":null}])",
    };
    for (const char* text : kTexts)
        EXPECT_TRUE(fuzz_text_codec::check("json-agree?", reinterpret_cast<const uint8_t*>(text),
                                           std::strlen(text), 0))
            << text;
}

} // namespace
