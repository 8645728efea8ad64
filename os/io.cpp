/*
 * Moves file reads, writes, directory listings, dates and path operations between script values
 * and the platform wrappers declared in io.h. A read opens the local UTF-16 path under an Open
 * guard and gathers bytes through file_bytes, which seeks, or for size-less streams skips and
 * reads in chunks. It closes the file, and only then turns the bytes into binary!, string! or a
 * block of lines with push_content. A write first turns the data into UTF-8 or raw bytes with
 * value_bytes, then opens with mode bits chosen from the options and writes once, or once per
 * block value in lines mode. The *_path entry points convert action options and raise errors,
 * while read_file and write_file answer null or -1.
 */
#include "os/io.h"

#include <algorithm>
#include <new>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/dispatch.h"
#include "datatypes/file.h"
#include "datatypes/form-mold.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "os/http.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/memory.h"
#include "runtime-core/support.h"
#include "runtime-core/unicode.h"

namespace io {

namespace {

// The largest single read or skip step, in bytes.
constexpr uint32_t kChunk = 65536;

bool separator(char32_t c) {
    return c == U'/' || c == U'\\';
}

[[noreturn]] void cannot_open(const Cell* path) {
    error::fire(error::access::cannot_open, {path});
}

[[noreturn]] void too_long() {
    error::fire(error::script::too_long);
}

// Closes the handle when the scope ends, errors included.
struct Open {
    // A guard holding kNoHandle closes nothing, which is how writes to standard output leave that
    // handle open.
    Handle handle;
    explicit Open(Handle h) : handle(h) {}
    ~Open() {
        if (handle != kNoHandle) close(handle);
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
};

// Sizes a byte buffer; a size the process cannot hold is internal/no-memory.
void reserve(std::string& bytes, size_t size) {
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        error::fire(error::internal::no_memory);
    }
}

// Reads a file whose size the platform does not report (a device, a pipe, a file of the
// kernel) in 64 KB steps: to its end, or only up to `wanted` bytes when that is not negative
// (a device such as an endless source ends only there). Content longer than a series holds is
// script/too-long.
bool read_stream(Handle h, int64_t wanted, std::string& bytes) {
    for (;;) {
        const auto at = static_cast<int64_t>(bytes.size());
        // A negative wanted never stops here. With wanted 100000, the first step reads 65536 bytes
        // and the second min(65536, 34464), after which at equals wanted.
        if (wanted >= 0 && at >= wanted) return true;
        if (at > kMaxContent) too_long();
        const auto step =
            static_cast<uint32_t>(wanted < 0 ? kChunk : std::min<int64_t>(kChunk, wanted - at));
        // The buffer grows to hold the whole step, then shrinks to what was actually read.
        reserve(bytes, static_cast<size_t>(at) + step);
        const int64_t n = read(h, bytes.data() + at, step);
        if (n < 0) return false;
        bytes.resize(static_cast<size_t>(at + n));
        if (n < step) return true; // the platform read loops until the step or the end
    }
}

// Passes over the first `count` bytes of a stream that cannot seek.
bool skip_stream(Handle h, int64_t count) {
    std::string chunk;
    reserve(chunk, kChunk);
    while (count > 0) {
        const auto step = static_cast<uint32_t>(std::min<int64_t>(kChunk, count));
        const int64_t n = read(h, chunk.data(), step);
        if (n < 0) return false;
        // Fewer bytes than asked means the stream ended before count bytes were passed, which is
        // not an error: the following read simply finds nothing.
        if (n < step) return true;
        count -= n;
    }
    return true;
}

// The bytes of a file: `seek` bytes skipped, at most `part` kept (negative: no limit).
bool file_bytes(Handle h, int32_t part, int32_t seek, std::string& bytes) {
    int64_t size = file_size(h);
    if (size <= 0) {
        // Devices and some special files report no size: read until the end or the part.
        if (seek > 0 && !skip_stream(h, seek)) return false;
        return read_stream(h, part, bytes);
    }
    // A seek of -1 keeps the start. Otherwise the remaining size drops by the offset and is
    // clamped at zero, so seeking past the end reads nothing.
    if (seek >= 0) {
        if (!io::seek(h, seek)) return false;
        size -= seek;
    }
    if (size < 0) size = 0;
    // Example: size 1000 with seek 300 leaves 700, then part 500 keeps 500 while part 900 keeps
    // 700.
    if (part >= 0 && part < size) size = part;
    if (size > kMaxContent) too_long();
    reserve(bytes, static_cast<size_t>(size));
    // A zero size skips the read. If the file shrank since file_size, fewer bytes come back and
    // the resize keeps only those.
    const int64_t n = size ? read(h, bytes.data(), static_cast<uint32_t>(size)) : 0;
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n));
    return true;
}

// The bytes a value writes: a string's UTF-8 text and a binary's bytes from the index (at
// most `part` characters or bytes), anything else molded.
std::string value_bytes(const Cell* value, int32_t part) {
    const uint8_t t = cell::type(value);
    if (t == kTypeBinary) {
        memory::Buffer* b = memory::buffer(value->w2);
        // The index is clamped to the length, so index 10 of a 4-byte binary gives from 4 and an
        // empty result.
        const uint32_t from = std::min(value->w1, b->length());
        uint32_t n = b->length() - from;
        if (part >= 0 && static_cast<uint32_t>(part) < n) n = static_cast<uint32_t>(part);
        return std::string(reinterpret_cast<const char*>(b->at_head() + from), n);
    }
    if (t == kTypeString) {
        std::string text = string::utf8_from_index(value);
        if (part >= 0) {
            const auto* p = reinterpret_cast<const uint8_t*>(text.data());
            // For text, part counts characters, not bytes, so the cut is found by skipping part
            // UTF-8 sequences.
            const uint8_t* end = utf8::skip_chars(p, p + text.size(), static_cast<uint32_t>(part));
            text.resize(static_cast<size_t>(end - p));
        }
        return text;
    }
    // Any other value is molded into a scratch string pushed on the data stack.
    Cell* scratch = string::make_at(stack::push_cell(), 64);
    actions::mold(const_cast<Cell*>(value), scratch, {}, form_mold::kNoLimit, 0);
    std::string text = string::utf8_from_index(scratch);
    // Sets the stack top back to the scratch cell's position once its text has been copied out.
    stack::top = scratch;
    return text;
}

} // namespace

Cell* push_content(const std::string& bytes, const ReadOptions& options) {
    // Checked first, since the 32-bit size casts below would otherwise wrap.
    if (static_cast<int64_t>(bytes.size()) > kMaxContent) too_long();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto size = static_cast<uint32_t>(bytes.size());
    if (options.binary) return binary::load(p, size);
    if (!options.lines) return string::text_push(kTypeString, bytes.data(), size);
    Cell* block = block::push_new(16);
    uint32_t start = 0;
    // Each LF ends a line, and a CR right before it inside that line is dropped: "a\r\nb\n" gives
    // "a" and "b".
    for (uint32_t i = 0; i < size; ++i) {
        if (p[i] != '\n') continue;
        const uint32_t end = i > start && p[i - 1] == '\r' ? i - 1 : i;
        string::text_add_to_block(block, kTypeString, bytes.data() + start, end - start);
        start = i + 1;
    }
    // Text after the last LF is one more line. A final LF adds no empty line, and empty bytes give
    // an empty block.
    if (start < size)
        string::text_add_to_block(block, kTypeString, bytes.data() + start, size - start);
    return block;
}

bool dir_q(std::u32string_view path) {
    const size_t n = path.size();
    if (n == 0) return false;
    if (separator(path[n - 1])) return true;
    // dots(count) holds when the path ends in count dots that form the whole path or follow a
    // separator: "a/.." matches, while "a.." and "..." do not.
    auto dots = [&](size_t count) {
        if (n < count) return false;
        for (size_t i = n - count; i < n; ++i)
            if (path[i] != U'.') return false;
        return n == count || separator(path[n - count - 1]);
    };
    return dots(1) || dots(2);
}

Cell* read_file(const Cell* path, const ReadOptions& options) {
    std::string bytes;
    {
        Open file(open_file(file::to_local_utf16(path), kRead));
        if (file.handle == kNoHandle) return nullptr;
        // A zero part answers empty content once the file has opened, without reading.
        if (options.part == 0) return push_content(bytes, options);
        if (!file_bytes(file.handle, options.part, options.seek, bytes)) return nullptr;
    }
    return push_content(bytes, options);
}

Cell* read_path(const Cell* path, const action::ReadOptions& options) {
    // An absent /part or /seek becomes -1, meaning everything and from the start.
    const ReadOptions asked{.part = options.part ? check::int_arg(options.part) : -1,
                            .seek = options.seek ? check::int_arg(options.seek) : -1,
                            .binary = options.binary,
                            .lines = options.lines};
    if (dir_q(file::text(path))) return read_dir(path);
    Cell* result = read_file(path, asked);
    if (!result) cannot_open(path);
    return result;
}

int64_t write_file(const Cell* path, const Cell* data, const WriteOptions& options) {
    const int32_t seek = options.seek;
    const bool append = options.append;
    const bool lines = options.lines;
    // A seek below -1 fails before anything is opened or molded.
    if (seek < -1) return -1;
    // In lines mode a block is written value by value; any other data becomes bytes before the
    // file opens.
    const bool each_line = lines && cell::type(data) == kTypeBlock;
    std::string bytes;
    if (!each_line) bytes = value_bytes(data, options.part);
    // Example: seek 0 without append gives kWrite|kSeek, and append alone gives kWrite|kAppend.
    const uint32_t mode =
        kWrite | (append ? uint32_t{kAppend} : 0u) | (seek >= 0 ? uint32_t{kSeek} : 0u);
    // With a null path the guard holds kNoHandle, so standard output is used and never closed.
    Open file(path ? open_file(file::to_local_utf16(path), mode) : kNoHandle);
    Handle h = path ? file.handle : standard_output();
    if (h == kNoHandle) return -1;
    if (seek > 0 && !io::seek(h, seek)) return -1;
    // Passing -1 to seek moves to the end, so appended bytes follow the existing content.
    if (append && !io::seek(h, -1)) return -1;
    int64_t written = 0;
    if (!each_line) {
        // With lines set, non-block data gets a single CRLF after it.
        if (lines) bytes += "\r\n";
        return write(h, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // The block's cells are read one at a time by position: molding may collect.
    GcRoot held(*data);
    for (uint32_t i = held.cell().w1;; ++i) {
        // The buffer is looked up again on every pass, as a collection during value_bytes may have
        // moved it.
        memory::Buffer* b = memory::buffer(held.cell().w2);
        if (i >= b->length()) break;
        // The value is copied out and pushed before molding, so molding works on a stack cell
        // rather than inside the block's buffer.
        const Cell value = reinterpret_cast<const Cell*>(b->at_head())[i];
        Cell* pushed = stack::push(value);
        std::string line = value_bytes(pushed, -1);
        stack::top = pushed;
        line += "\r\n";
        written = write(h, line.data(), static_cast<uint32_t>(line.size()));
        if (written < 0) return -1;
    }
    // Only the last line's count is answered, or 0 for a block with no values after its index.
    return written;
}

int64_t write_path(const Cell* path, const Cell* data, const action::WriteOptions& options) {
    const Cell* const seek = options.seek;
    int32_t at = -1;
    if (seek) {
        // A seek must be an integer!, and a negative one answers -1 without opening the file.
        if (cell::type(seek) != kTypeInteger) error::fire(error::script::invalid_arg, {seek});
        at = integer::get(seek);
        if (at < 0) return -1;
    }
    const int64_t n = write_file(path, data,
                                 {.part = options.part ? check::int_arg(options.part) : -1,
                                  .seek = at,
                                  .append = options.append,
                                  .lines = options.lines});
    // The -1 from write_file covers a failed open, seek or write alike, and each raises
    // access/cannot-open.
    if (n < 0) cannot_open(path);
    return n;
}

Cell* read_dir(const Cell* path) {
    std::u32string text = file::text(path);
    std::vector<Entry> entries;
    bool listed;
    if (text == U"/") {
        listed = list_root(entries);
    } else {
        std::u16string local = file::to_local_utf16(path);
        if (!text.empty() && text.back() == U'.') local += u'/';
        listed = list_dir(local, entries);
    }
    if (!listed) cannot_open(path);
    Cell* block = block::push_new(static_cast<int32_t>(entries.size()));
    for (const Entry& e : entries) {
        std::string name = unicode::utf16_to_utf8(e.name);
        // Folder names get a trailing "/", which makes dir_q treat them as folders.
        if (e.directory) name += '/';
        file::add_to_block(block, name.data(), static_cast<uint32_t>(name.size()));
    }
    return block;
}

Cell* query(const Cell* path) {
    Stamp s{};
    // Answers none when the platform gives no time, as for a missing file.
    if (!modified(file::to_local_utf16(path), s)) return stack::push(none::value);
    return date::from_system_time(stack::push_cell(), s.year, s.month, s.day, s.hour, s.minute,
                                  s.second, s.nanoseconds);
}

bool delete_path(const Cell* path) {
    const std::u16string local = file::to_local_utf16(path);
    // The path text alone, through dir_q, chooses between removing a folder and removing a file.
    return dir_q(file::text(path)) ? delete_dir(local) : delete_file(local);
}

bool rename_path(const Cell* from, const Cell* to) {
    return rename(file::to_local_utf16(from), file::to_local_utf16(to));
}

bool make_dir(const Cell* path) {
    return create_dir(file::to_local_utf16(path));
}

// url! asks for any body a series can hold.
const url::IoServices services{
    [](const Cell* url, const url::HttpOptions& options) { return read_http(url, options); },
    read_path,
    write_path,
    query,
    delete_path,
    rename_path};

} // namespace io
