/*
 * Turns a script's read of a URL into an HttpRequest, runs it through http_request and turns the
 * HttpAnswer into values on the data stack. Header names and values are formed into UTF-16 text
 * and checked for line breaks before anything is sent. The answer's header text is split into
 * lines, grouped by name without regard to ASCII case and pushed as a map. Helpers that form or
 * push values keep their cells on the data stack and drop them afterwards, since forming and
 * pushing may collect.
 */
#include "os/http.h"

#include <algorithm>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/form-mold.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "os/io.h"
#include "runtime-core/case.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/type-traits.h"
#include "runtime-core/unicode.h"

namespace io {

namespace {

// The formed text of a value (copied to the data stack first: forming may move its block).
std::u16string formed(const Cell* value) {
    // Forming into text leaves both pushed cells on the stack; setting top back to held drops
    // both, leaving the stack as the caller had it.
    Cell* held = stack::push(*value);
    Cell* text = string::make_at(stack::push_cell(), 32);
    datatype::function<action::slot::form>(cell::type(held))(held, text, nullptr,
                                                             form_mold::kNoLimit);
    std::u16string out = unicode::utf8_to_utf16(string::utf8_from_index(text));
    stack::top = held;
    return out;
}

// A header name: the text of a word of any kind, else the formed value.
std::u16string header_name(const Cell* value) {
    const uint8_t t = cell::type(value);
    // Any kind of word gives its symbol's text directly, without forming.
    if (traits::is_all_word(t)) return unicode::utf8_to_utf16(symbol::text(value->w2));
    return formed(value);
}

// A header value: a string's text, else the formed value.
std::u16string header_value(const Cell* value) {
    if (cell::type(value) == kTypeString)
        return unicode::utf8_to_utf16(string::utf8_from_index(value));
    return formed(value);
}

// A CR or LF in a header would end it and start another that the script never named, and a
// NUL would cut it short: such text is refused before anything is sent.
void refuse_breaks(std::u16string_view text, const Cell* value) {
    if (text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos)
        error::fire(error::script::invalid_arg, {value});
}

// The pairs of a header block, read one cell at a time by position (forming may collect).
void header_pairs(const Cell* headers, HttpRequest& request) {
    // The block is rooted, and its cell buffer is looked up again for each item, because forming
    // an earlier item may collect and move the buffer.
    GcRoot block(*headers);
    const int32_t count = block::length_from_index(&block.cell());
    auto at = [&](int32_t i) {
        const Cell* cells = memory::buffer(block.cell().w2)->cells();
        return stack::push(cells[block.cell().w1 + i]);
    };
    for (int32_t i = 0; i < count; i += 2) {
        // An odd count leaves a last name without a value; that name is pushed and raises
        // invalid-arg.
        if (i + 1 >= count) {
            Cell* name = at(i);
            error::fire(error::script::invalid_arg, {name});
        }
        Cell* name = at(i);
        std::u16string n = header_name(name);
        refuse_breaks(n, name);
        Cell* value = at(i + 1);
        std::u16string v = header_value(value);
        refuse_breaks(v, value);
        // Drops the name and value that at pushed, so the stack does not grow with each pair.
        stack::top = name;
        request.headers.emplace_back(std::move(n), std::move(v));
    }
}

// Compares ASCII letters without regard to case; bytes outside A to Z, including those of UTF-8
// sequences, must match exactly.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Pushes the header map: each name (as the set-word the map keeps) to its value, or to a
// block of its values when it occurs more than once (names compared without regard to case,
// as the map looks them up). May collect.
Cell* push_header_map(const std::string& text) {
    // Keeps the first spelling of each name and the order in which names were first seen. For
    // example, "Set-Cookie: a" followed by "set-cookie: b" gives one Set-Cookie entry holding the
    // block ["a" "b"].
    struct Header {
        std::string name;
        std::vector<std::string> values;
    };
    std::vector<Header> headers;
    for (auto& line : http_header_lines(text)) {
        auto found = std::find_if(headers.begin(), headers.end(),
                                  [&](const Header& h) { return same_name(h.name, line.first); });
        if (found == headers.end())
            headers.push_back({line.first, {line.second}});
        else
            found->values.push_back(line.second);
    }
    // Two cells for each header: the set-word, then a string or a block of strings.
    Cell* pairs = block::push_new(static_cast<int32_t>(headers.size() * 2));
    for (const Header& h : headers) {
        const uint32_t id =
            symbol::find_or_make(h.name.data(), static_cast<uint32_t>(h.name.size()));
        cell::set_type(word::add_to_block(id, pairs->w2), kTypeSetWord);
        if (h.values.size() == 1) {
            string::text_add_to_block(pairs, kTypeString, h.values[0].data(),
                                      static_cast<uint32_t>(h.values[0].size()));
            continue;
        }
        // The nested block's cell is held on the stack while its strings are added, then dropped,
        // which leaves pairs on top.
        Cell* held =
            stack::push(*block::append_nested(pairs, static_cast<int32_t>(h.values.size())));
        for (const std::string& v : h.values)
            string::text_add_to_block(held, kTypeString, v.data(), static_cast<uint32_t>(v.size()));
        stack::top = held;
    }
    // Turns the filled block into a map in place, so the cell already pushed is the map returned.
    map::make_at(pairs, pairs->w2, 0);
    return pairs;
}

} // namespace

// Upper-cases each decoded code point through case_::to_upper, so "post" gives "POST". Bytes that
// do not decode are copied unchanged.
std::string http_method(uint32_t symbol) {
    const std::string_view text = symbol::text(symbol);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    std::string out;
    while (p < end) {
        int32_t cp = -1;
        const uint8_t* next = utf8::decode_char(p, end, cp);
        if (cp < 0) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(next - p));
        } else {
            uint8_t bytes[4];
            const uint32_t n = utf8::encode_char(case_::to_upper(static_cast<uint32_t>(cp)), bytes);
            out.append(reinterpret_cast<const char*>(bytes), n);
        }
        p = next;
    }
    return out;
}

// Splits on LF, drops a CR before it, and takes the last line up to the end. A line with no colon
// or an empty name is skipped. Only one space after the colon is removed, so "Host:  x" gives the
// value " x".
std::vector<std::pair<std::string, std::string>> http_header_lines(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return out;
}

Cell* read_http(const Cell* url, const url::HttpOptions& options, int64_t limit) {
    const Cell* const headers = options.headers;
    const Cell* const data = options.data;
    const ReadOptions content{.binary = options.binary, .lines = options.lines};
    HttpRequest request;
    request.method = http_method(options.method);
    request.url = unicode::utf8_to_utf16(string::utf8_from_index(url));
    // A CR or LF in the URL is refused the same way as in headers, before anything is sent.
    refuse_breaks(request.url, url);
    request.want_headers = options.info;
    const bool bodiless = request.method == "GET" || request.method == "HEAD";
    // A body goes only with string or binary data and a method other than GET or HEAD; any other
    // data is ignored.
    if (data && !bodiless) {
        if (cell::type(data) == kTypeString) {
            request.body = HttpRequest::kTextBody;
            request.text = unicode::utf8_to_utf16(string::utf8_from_index(data));
        } else if (cell::type(data) == kTypeBinary) {
            request.body = HttpRequest::kBytesBody;
            memory::Buffer* b = memory::buffer(data->w2);
            // The binary's index is clamped to its length, so an index past the end sends an empty
            // body.
            const uint32_t from = std::min(data->w1, b->length());
            request.bytes.assign(reinterpret_cast<const char*>(b->at_head() + from),
                                 b->length() - from);
        }
    }
    if (headers) {
        header_pairs(headers, request);
    } else {
        // Used only when no header block is given; a given block replaces all three of these.
        request.headers = {{u"Content-Type", u"application/x-www-form-urlencoded"},
                           {u"Accept-Charset", u"UTF-8"},
                           {u"User-Agent", u"Mozilla/5.0 (Windows NT 6.1; Win64; x64)"}};
    }
    HttpAnswer answer;
    answer.limit = limit;
    // A failed request raises an error only when the body was cut, for being too long or for lack
    // of memory; any other failure pushes none.
    if (!http_request(request, answer)) {
        if (answer.cut == HttpAnswer::kTooLong) error::fire(error::script::too_long);
        if (answer.cut == HttpAnswer::kNoMemory) error::fire(error::internal::no_memory);
        return stack::push(none::value);
    }
    if (!options.info) return push_content(answer.body, content);
    Cell* result = block::push_new(3);
    integer::add_to_block(result, answer.status);
    Cell* map = push_header_map(answer.headers);
    block::append_copy(result, map);
    // After each copy into the result, the pushed map or body is dropped, so the three-item result
    // block is left on top of the stack.
    stack::top = map;
    Cell* body = push_content(answer.body, content);
    block::append_copy(result, body);
    stack::top = body;
    return result;
}

} // namespace io
