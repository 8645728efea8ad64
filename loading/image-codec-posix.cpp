// The image backend of the Linux build: libpng, libjpeg, giflib and libtiff over memory, and
// the BMP reader and writer of image-codec.cpp. Each library is opened when its format is
// first read or written; data in a format whose library cannot be opened is refused.
//
// libpng and libjpeg report errors by a long jump out of their own code: each of those
// decoders keeps what it owns in a state object made before setjmp, so that the jump skips
// no destructor, and cleans up after the jump lands.
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "loading/image-codec.h"
#include "runtime-core/shared-library-posix.h"

namespace image_codec {

namespace {

// Packs the four channels into one word as opacity, red, green, blue from the high byte down. For
// example, r=0x12, g=0x34, b=0x56 and opacity=0xFF give 0xFF123456. Each argument must be at most
// 255, or its bits run into the next channel.
uint32_t argb(uint32_t r, uint32_t g, uint32_t b, uint32_t opacity) {
    return opacity << 24 | r << 16 | g << 8 | b;
}

// --- PNG ------------------------------------------------------------------------------------

static_assert(PNG_LIBPNG_VER_SONUM == 16, "the library opened below is libpng 1.6");
// Every libpng entry point this file calls; each call is written as libpng()->name, so a call
// added below needs its name added here too.
#define PNG_FUNCTIONS(F)                                                                           \
    F(png_create_read_struct_2)                                                                    \
    F(png_create_write_struct)                                                                     \
    F(png_create_info_struct)                                                                      \
    F(png_destroy_read_struct)                                                                     \
    F(png_destroy_write_struct)                                                                    \
    F(png_get_io_ptr)                                                                              \
    F(png_get_mem_ptr)                                                                             \
    F(png_error)                                                                                   \
    F(png_longjmp)                                                                                 \
    F(png_set_longjmp_fn)                                                                          \
    F(png_set_read_fn)                                                                             \
    F(png_set_user_limits)                                                                         \
    F(png_set_chunk_malloc_max)                                                                    \
    F(png_read_info)                                                                               \
    F(png_get_image_width)                                                                         \
    F(png_get_image_height)                                                                        \
    F(png_set_expand)                                                                              \
    F(png_set_strip_16)                                                                            \
    F(png_set_gray_to_rgb)                                                                         \
    F(png_set_filler)                                                                              \
    F(png_set_interlace_handling)                                                                  \
    F(png_read_update_info)                                                                        \
    F(png_get_rowbytes)                                                                            \
    F(png_read_image)                                                                              \
    F(png_set_write_fn)                                                                            \
    F(png_set_IHDR)                                                                                \
    F(png_write_info)                                                                              \
    F(png_write_row)                                                                               \
    F(png_write_end)
// platform_decode and platform_encode treat a null libpng() as the library being unavailable, and
// refuse PNG then.
ZAN_SHARED_LIBRARY(Png, libpng, "libpng16.so.16", PNG_FUNCTIONS)

// libpng's jump buffer for its errors (png_jmpbuf, through the opened library).
std::jmp_buf& png_jump(png_structp png) {
    // Registers std::longjmp as libpng's jump function and returns libpng's buffer; setjmp on that
    // buffer in png_run and png_write_run is where png_fail's jump lands.
    return *libpng()->png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf));
}

// Read cursor over the caller's bytes plus the libpng structures. png_decode makes it before
// png_run calls setjmp, so its destructor still runs after a jump and frees whatever was created.
struct PngRead {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool no_memory = false; // an allocation of libpng's failed
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    ~PngRead() {
        // info is passed as null when png_create_info_struct failed, so only the read struct is
        // destroyed then.
        if (png) libpng()->png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Supplies libpng's reads from memory. at never passes size, so size - at cannot wrap. With size
// 100, at 96 and count 8, the read fails with "truncated", and png_fail jumps back to png_run,
// which returns refused.
void png_read_bytes(png_structp png, png_bytep to, png_size_t count) {
    auto* s = static_cast<PngRead*>(libpng()->png_get_io_ptr(png));
    if (count > s->size - s->at) libpng()->png_error(png, "truncated");
    std::memcpy(to, s->data + s->at, count);
    s->at += count;
}

// Warnings are dropped; only errors stop the decoding.
void png_quiet(png_structp, png_const_charp) {}

// libpng's error function: jumps with value 1 to the setjmp of png_run or png_write_run, whichever
// armed the buffer.
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
    libpng()->png_longjmp(png, 1);
    std::abort(); // png_longjmp does not return
}

// libpng's allocations, noting a failure (which libpng then reports as an error).
png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
    // The memory pointer is the PngRead given to png_create_read_struct_2, so a failed block marks
    // that decode as no_memory before libpng raises its error.
    void* block = std::malloc(size);
    if (!block) static_cast<PngRead*>(libpng()->png_get_mem_ptr(png))->no_memory = true;
    return block;
}
void png_release(png_structp, png_voidp block) {
    std::free(block);
}

// Runs the whole decode after arming the jump; every libpng error below, including a short read or
// a failed allocation, comes back through the setjmp line. The result is no_memory if png_allocate
// saw a failure, else refused.
Decoded png_run(PngRead& s, Pixels& out) {
    if (setjmp(png_jump(s.png))) return s.no_memory ? Decoded::no_memory : Decoded::refused;
    libpng()->png_set_read_fn(s.png, &s, png_read_bytes);
    // libpng raises an error itself for a header wider or taller than kMaxSide, before the
    // acceptable check below.
    libpng()->png_set_user_limits(s.png, kMaxSide, kMaxSide);
    // Caps any single chunk's allocation at 1 << 26 bytes (64 MiB), so a small file declaring a
    // huge ancillary chunk is refused.
    libpng()->png_set_chunk_malloc_max(s.png, 1 << 26);
    libpng()->png_read_info(s.png, s.info);
    const png_uint_32 w = libpng()->png_get_image_width(s.png, s.info);
    const png_uint_32 h = libpng()->png_get_image_height(s.png, s.info);
    if (!acceptable(w, h)) return Decoded::refused;
    // These transforms together give 8-bit R, G, B, opacity for every colour type. Palettes,
    // low-bit grey and tRNS are expanded, 16-bit samples are cut to 8, and grey becomes RGB.
    // Images without alpha get a 0xFF opacity byte after the colour, and interlaced passes are
    // merged by png_read_image.
    libpng()->png_set_expand(s.png);
    libpng()->png_set_strip_16(s.png);
    libpng()->png_set_gray_to_rgb(s.png);
    libpng()->png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    libpng()->png_set_interlace_handling(s.png);
    libpng()->png_read_update_info(s.png, s.info);
    // Confirms the transforms gave 4 bytes a pixel, e.g. 40 bytes for a row 10 pixels wide;
    // anything else is refused rather than read into words of the wrong size.
    if (libpng()->png_get_rowbytes(s.png, s.info) != static_cast<size_t>(w) * 4)
        return Decoded::refused;
    // The rows are read straight into the pixel words as R, G, B, opacity bytes, then turned
    // into words in place.
    if (!allocate(out, w, h)) return Decoded::no_memory;
    // Row y starts y * w * 4 bytes into out.words. The pointer array lives in s, so a jump from
    // png_read_image does not leak it.
    s.rows.resize(h);
    auto* bytes = reinterpret_cast<uint8_t*>(out.words.data());
    for (png_uint_32 y = 0; y < h; ++y) s.rows[y] = bytes + static_cast<size_t>(y) * w * 4;
    libpng()->png_read_image(s.png, s.rows.data());
    // memcpy reads the bytes in memory order whatever the host's byte order. Bytes 12 34 56 FF
    // become 0xFF123456.
    for (uint32_t& word : out.words) {
        uint8_t p[4];
        std::memcpy(p, &word, 4);
        word = argb(p[0], p[1], p[2], p[3]);
    }
    return Decoded::ok;
}

// Creates the read struct with png_fail, png_quiet and the allocator hooks, all keyed to s. A
// failure to create either structure counts as no_memory; s's destructor frees whatever was made.
Decoded png_decode(const uint8_t* data, size_t size, Pixels& out) {
    PngRead s;
    s.data = data;
    s.size = size;
    s.png = libpng()->png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet,
                                               &s, png_allocate, png_release);
    if (!s.png) return Decoded::no_memory;
    s.info = libpng()->png_create_info_struct(s.png);
    if (!s.info) return Decoded::no_memory;
    return png_run(s, out);
}

// Write state with no destructor: png_encode destroys the structures itself once png_write_run
// returns, whether normally or through the jump.
struct PngWrite {
    std::vector<uint8_t>* out = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;
};

// Appends each block libpng writes straight onto the caller's vector, so bytes written before an
// error stay in out. png_flush has nothing to flush.
void png_write_bytes(png_structp png, png_bytep data, png_size_t count) {
    auto* s = static_cast<PngWrite*>(libpng()->png_get_io_ptr(png));
    s->out->insert(s->out->end(), data, data + count);
}
void png_flush(png_structp) {}

// Writes an 8-bit RGBA, non-interlaced image, one row at a time, through a reused row buffer. A
// word like 0x80FF0000 becomes the bytes FF 00 00 80. An error jumps back to the setjmp, which
// returns false.
bool png_write_run(PngWrite& s, const uint32_t* words, uint32_t w, uint32_t h) {
    if (setjmp(png_jump(s.png))) return false;
    libpng()->png_set_write_fn(s.png, &s, png_write_bytes, png_flush);
    libpng()->png_set_IHDR(s.png, s.info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                           PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    libpng()->png_write_info(s.png, s.info);
    s.row.resize(static_cast<size_t>(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = words[static_cast<size_t>(y) * w + x];
            uint8_t* to = s.row.data() + 4 * x;
            to[0] = static_cast<uint8_t>(p >> 16);
            to[1] = static_cast<uint8_t>(p >> 8);
            to[2] = static_cast<uint8_t>(p);
            to[3] = static_cast<uint8_t>(p >> 24);
        }
        libpng()->png_write_row(s.png, s.row.data());
    }
    libpng()->png_write_end(s.png, nullptr);
    return true;
}

// No error function has yet been installed when creation fails, so a null struct is only a false
// result. info may be null here, and is then skipped by the && and by the destroy call.
bool png_encode(const uint32_t* words, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
    PngWrite s;
    s.out = &out;
    s.png = libpng()->png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!s.png) return false;
    s.info = libpng()->png_create_info_struct(s.png);
    const bool ok = s.info && png_write_run(s, words, w, h);
    libpng()->png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
    return ok;
}

// --- JPEG -----------------------------------------------------------------------------------

static_assert(JPEG_LIB_VERSION == 62, "the library opened below is libjpeg 6.2");
// Every libjpeg entry point this file calls, reached through libjpeg().
#define JPEG_FUNCTIONS(F)                                                                          \
    F(jpeg_std_error)                                                                              \
    F(jpeg_CreateDecompress)                                                                       \
    F(jpeg_CreateCompress)                                                                         \
    F(jpeg_destroy_decompress)                                                                     \
    F(jpeg_destroy_compress)                                                                       \
    F(jpeg_mem_src)                                                                                \
    F(jpeg_mem_dest)                                                                               \
    F(jpeg_read_header)                                                                            \
    F(jpeg_start_decompress)                                                                       \
    F(jpeg_read_scanlines)                                                                         \
    F(jpeg_finish_decompress)                                                                      \
    F(jpeg_set_defaults)                                                                           \
    F(jpeg_set_quality)                                                                            \
    F(jpeg_start_compress)                                                                         \
    F(jpeg_write_scanlines)                                                                        \
    F(jpeg_finish_compress)
ZAN_SHARED_LIBRARY(Jpeg, libjpeg, "libjpeg.so.62", JPEG_FUNCTIONS)

struct JpegError {
    // Must stay the first member: jpeg_fail and jpeg_warning cast info->err, which points here,
    // back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool no_memory = false; // an allocation of libjpeg's failed
    // Whether the data ending early is damage by itself (see jpeg_warning).
    bool strict_end = true;
};

// libjpeg's error_exit: marks out-of-memory errors, then jumps to the setjmp of jpeg_run or
// jpeg_write_run. It never returns, as libjpeg requires of error_exit.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    if (info->err->msg_code == JERR_OUT_OF_MEMORY) e->no_memory = true;
    std::longjmp(e->jump, 1);
}
// Message hooks that print nothing; the encoder keeps jpeg_quiet, so its warnings are ignored.
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_quiet_output(j_common_ptr) {}

// libjpeg only warns about damaged data and goes on, filling what it could not read with
// grey: here such a warning ends the decoding. Data that ends early is damage where the file
// has several scans (the later ones would be missing); a file of one scan whose blocks are
// all there but whose end marker is missing still decodes, since a block short of its bits
// is reported on its own (JWRN_HIT_MARKER).
void jpeg_warning(j_common_ptr info, int level) {
    // libjpeg passes -1 for warnings and 0 or more for trace levels. Every code listed below
    // except JWRN_JPEG_EOF ends the decoding through jpeg_fail. jpeg_fail never returns, so those
    // cases need no break.
    if (level >= 0) return; // trace messages
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
        if (reinterpret_cast<JpegError*>(info->err)->strict_end) jpeg_fail(info);
        break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        jpeg_fail(info);
    default:
        break;
    }
}

// Fills the standard manager, then replaces the exit and message hooks. Returning &e lets callers
// take &...->manager in one expression.
JpegError* jpeg_errors(JpegError& e) {
    libjpeg()->jpeg_std_error(&e.manager);
    e.manager.error_exit = jpeg_fail;
    e.manager.emit_message = jpeg_quiet;
    e.manager.output_message = jpeg_quiet_output;
    return &e;
}

// Decoder state built in jpeg_decode before jpeg_run's setjmp, so the destructor releases
// libjpeg's memory on normal returns and after jumps alike. info starts zeroed.
struct JpegRead {
    jpeg_decompress_struct info{};
    JpegError error;
    jpeg_progress_mgr progress{};
    std::vector<uint8_t> row;
    ~JpegRead() { libjpeg()->jpeg_destroy_decompress(&info); }
};

Decoded jpeg_run(JpegRead& s, const uint8_t* data, size_t size, Pixels& out) {
    // Every libjpeg error or fatal warning below returns here; the result is no_memory only for
    // JERR_OUT_OF_MEMORY.
    if (setjmp(s.error.jump)) return s.error.no_memory ? Decoded::no_memory : Decoded::refused;
    libjpeg()->jpeg_CreateDecompress(&s.info, JPEG_LIB_VERSION,
                                     sizeof s.info); // clears every field but the error manager
    // Set after jpeg_CreateDecompress because that call clears the progress pointer.
    s.info.progress = &s.progress;
    // Reads straight from the caller's bytes; the size is narrowed to unsigned long as
    // jpeg_mem_src takes it.
    libjpeg()->jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    // TRUE requires an image: data holding only tables makes libjpeg raise an error, and any other
    // return is refused here.
    if (libjpeg()->jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return Decoded::refused;
    if (!acceptable(s.info.image_width, s.info.image_height)) return Decoded::refused;
    // The data holds several scans when it is progressive, or when the first scan covers fewer
    // components than the image. An example is three components sent as three scans with
    // comps_in_scan 1. Only then does an early end count as damage.
    s.error.strict_end = s.info.progressive_mode || s.info.comps_in_scan < s.info.num_components;
    // Asks libjpeg to convert to RGB, so each output row is R, G, B triples.
    s.info.out_color_space = JCS_RGB;
    libjpeg()->jpeg_start_decompress(&s.info);
    const uint32_t w = s.info.output_width, h = s.info.output_height;
    // The output size is checked again because it is what gets allocated; any output other than
    // three components is refused.
    if (s.info.output_components != 3 || !acceptable(w, h)) return Decoded::refused;
    if (!allocate(out, w, h)) return Decoded::no_memory;
    s.row.resize(static_cast<size_t>(w) * 3);
    // One scanline per call. y is read first because jpeg_read_scanlines advances output_scanline.
    // Each triple becomes a word with opacity 255.
    while (s.info.output_scanline < h) {
        const uint32_t y = s.info.output_scanline;
        JSAMPROW row = s.row.data();
        if (libjpeg()->jpeg_read_scanlines(&s.info, &row, 1) != 1) return Decoded::refused;
        for (uint32_t x = 0; x < w; ++x)
            out.words[static_cast<size_t>(y) * w + x] =
                argb(s.row[3 * x], s.row[3 * x + 1], s.row[3 * x + 2], 255);
    }
    libjpeg()->jpeg_finish_decompress(&s.info);
    return Decoded::ok;
}

// Progressive files with many scans cost time in proportion: the scan count is bounded.
void jpeg_limit_scans(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->is_decompressor && d->input_scan_number > 1000) jpeg_fail(info);
}

// Wires the callbacks into s before jpeg_run: errors jump, warnings go to jpeg_warning, and the
// scan limit runs as the progress monitor. The progress struct itself is attached inside jpeg_run.
Decoded jpeg_decode(const uint8_t* data, size_t size, Pixels& out) {
    JpegRead s;
    s.info.err = &jpeg_errors(s.error)->manager;
    s.error.manager.emit_message = jpeg_warning;
    s.progress.progress_monitor = jpeg_limit_scans;
    return jpeg_run(s, data, size, out);
}

// buffer and size are filled by jpeg_mem_dest as compression proceeds; jpeg_encode copies them to
// the caller and frees buffer with std::free.
struct JpegWrite {
    jpeg_compress_struct info{};
    JpegError error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row;
};

// Encodes three RGB components; the opacity byte of each word is dropped. jpeg_set_defaults must
// come after the colour space is set, since it reads it. Quality 90 is then applied with the
// tables forced to baseline (TRUE). A libjpeg error jumps back and returns false.
bool jpeg_write_run(JpegWrite& s, const uint32_t* words, uint32_t w, uint32_t h) {
    if (setjmp(s.error.jump)) return false;
    libjpeg()->jpeg_CreateCompress(&s.info, JPEG_LIB_VERSION, sizeof s.info);
    libjpeg()->jpeg_mem_dest(&s.info, &s.buffer, &s.size);
    s.info.image_width = w;
    s.info.image_height = h;
    s.info.input_components = 3;
    s.info.in_color_space = JCS_RGB;
    libjpeg()->jpeg_set_defaults(&s.info);
    libjpeg()->jpeg_set_quality(&s.info, 90, TRUE);
    libjpeg()->jpeg_start_compress(&s.info, TRUE);
    s.row.resize(static_cast<size_t>(w) * 3);
    while (s.info.next_scanline < h) {
        const uint32_t* from = words + static_cast<size_t>(s.info.next_scanline) * w;
        for (uint32_t x = 0; x < w; ++x) {
            s.row[3 * x] = static_cast<uint8_t>(from[x] >> 16);
            s.row[3 * x + 1] = static_cast<uint8_t>(from[x] >> 8);
            s.row[3 * x + 2] = static_cast<uint8_t>(from[x]);
        }
        JSAMPROW row = s.row.data();
        libjpeg()->jpeg_write_scanlines(&s.info, &row, 1);
    }
    libjpeg()->jpeg_finish_compress(&s.info);
    return true;
}

// out is written only on success. Destroying the compressor and freeing the buffer happen on both
// paths, after the jump if one happened.
bool jpeg_encode(const uint32_t* words, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
    JpegWrite s;
    s.info.err = &jpeg_errors(s.error)->manager;
    const bool ok = jpeg_write_run(s, words, w, h);
    if (ok) out.assign(s.buffer, s.buffer + s.size);
    libjpeg()->jpeg_destroy_compress(&s.info);
    std::free(s.buffer);
    return ok;
}

// --- GIF ------------------------------------------------------------------------------------

static_assert(GIFLIB_MAJOR == 5 && GIFLIB_MINOR >= 1,
              "the library opened below is giflib 5.1 or later");
// Every giflib entry point this file calls, reached through giflib().
#define GIF_FUNCTIONS(F)                                                                           \
    F(DGifOpen)                                                                                    \
    F(DGifGetRecordType)                                                                           \
    F(DGifGetExtension)                                                                            \
    F(DGifGetExtensionNext)                                                                        \
    F(DGifGetImageDesc)                                                                            \
    F(DGifGetLine)                                                                                 \
    F(DGifCloseFile)                                                                               \
    F(EGifOpen)                                                                                    \
    F(GifMakeMapObject)                                                                            \
    F(GifFreeMapObject)                                                                            \
    F(EGifPutScreenDesc)                                                                           \
    F(EGifPutExtension)                                                                            \
    F(EGifPutImageDesc)                                                                            \
    F(EGifPutLine)                                                                                 \
    F(EGifCloseFile)
ZAN_SHARED_LIBRARY(Gif, giflib, "libgif.so.7", GIF_FUNCTIONS)

struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// Hands giflib up to count bytes and fewer at the end. With size 10, at 8 and count 5, it copies 2
// and returns 2, and giflib then reports its own read error.
int gif_read(GifFileType* gif, GifByteType* to, int count) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const size_t n = std::min<size_t>(static_cast<size_t>(count), s->size - s->at);
    std::memcpy(to, s->data + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

// Maps giflib's error code onto the decode result: only D_GIF_ERR_NOT_ENOUGH_MEM is no_memory.
Decoded gif_failure(const GifFileType* gif) {
    return gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM ? Decoded::no_memory : Decoded::refused;
}

// Reads up to the first image: its colour map (local, else global) and the transparent
// index of a graphics control extension before it. The picture is the logical screen, with
// the first image at its place and the background transparent where the image does not
// reach; an image reaching beyond the screen is clipped to it. A screen without a size
// gives the image alone.
Decoded gif_first_image(GifFileType* gif, Pixels& out) {
    // -1 is no transparency. A later graphics control extension before the image overwrites an
    // earlier one.
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (giflib()->DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_failure(gif);
        if (record == TERMINATE_RECORD_TYPE) return Decoded::refused;
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (giflib()->DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return gif_failure(gif);
            // block[0] is the sub-block's length; with 4 bytes or more, bit 0 of block[1] is the
            // transparency flag and block[4] the index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
                transparent = block[4];
            // The remaining sub-blocks of the extension are skipped until giflib returns a null
            // block.
            while (block)
                if (giflib()->DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return gif_failure(gif);
            continue;
        }
        // Any other record type is passed over.
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (giflib()->DGifGetImageDesc(gif) == GIF_ERROR) return gif_failure(gif);
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // An empty image or one with a negative offset is refused before its values are used as
        // unsigned sizes.
        if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return Decoded::refused;
        const auto iw = static_cast<uint32_t>(d.Width), ih = static_cast<uint32_t>(d.Height);
        // With no screen size, the picture is the image itself and its offsets are ignored.
        const bool screen = gif->SWidth > 0 && gif->SHeight > 0;
        const uint32_t sw = screen ? static_cast<uint32_t>(gif->SWidth) : iw;
        const uint32_t sh = screen ? static_cast<uint32_t>(gif->SHeight) : ih;
        const uint32_t left = screen ? static_cast<uint32_t>(d.Left) : 0;
        const uint32_t top = screen ? static_cast<uint32_t>(d.Top) : 0;
        if (!acceptable(sw, sh)) return Decoded::refused;
        if (!allocate(out, sw, sh)) return Decoded::no_memory;
        // The part of each image row inside the screen.
        const uint32_t shown = left < sw ? std::min(iw, sw - left) : 0;
        std::vector<GifPixelType> line(iw);
        // Copies one decoded image row to screen row top + y. Rows below the screen are skipped. A
        // pixel stays as allocated when its index is the transparent one, the map is missing, or
        // the index is past the map.
        auto row_at = [&](uint32_t y) {
            if (top + y >= sh) return;
            uint32_t* to = out.words.data() + static_cast<size_t>(top + y) * sw + left;
            for (uint32_t x = 0; x < shown; ++x) {
                const int index = line[x];
                if (index == transparent || !map || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                to[x] = argb(c.Red, c.Green, c.Blue, 255);
            }
        };
        // Every row is read, the clipped ones too: data that ends early is refused.
        if (d.Interlace) {
            // GIF's four interlace passes: rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3, 5….
            // For ih 5 the rows arrive in the order 0, 4, 2, 1, 3.
            static const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (uint32_t y = start[pass]; y < ih; y += step[pass]) {
                    if (giflib()->DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
                        return gif_failure(gif);
                    row_at(y);
                }
        } else {
            for (uint32_t y = 0; y < ih; ++y) {
                if (giflib()->DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
                    return gif_failure(gif);
                row_at(y);
            }
        }
        // Only the first image is decoded; any records after it are not read.
        return Decoded::ok;
    }
}

// Open closes the giflib handle on every return, including those from inside gif_first_image.
// DGifOpen reports through error when it yields null.
Decoded gif_decode(const uint8_t* data, size_t size, Pixels& out) {
    GifSource source{data, size, 0};
    int error = 0;
    struct Open {
        GifFileType* gif;
        ~Open() {
            int ignored = 0;
            if (gif) giflib()->DGifCloseFile(gif, &ignored);
        }
    } open{giflib()->DGifOpen(&source, gif_read, &error)};
    if (!open.gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? Decoded::no_memory : Decoded::refused;
    return gif_first_image(open.gif, out);
}

// Appends each encoded block to the vector given to EGifOpen.
int gif_write(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// A GIF holds at most 256 colours: the pixels are reduced to a 6x7x6 colour cube plus one
// transparent entry, used for pixels less than half opaque.
bool gif_encode(const uint32_t* words, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
    // GIF stores width and height in 16 bits, so 65535 is the largest side.
    if (w > 65535 || h > 65535) return false;
    GifColorType colours[256] = {};
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) {
                // Index (r * 7 + g) * 6 + b runs from 0 to 251 for the 252 cube colours. Entries
                // 252 to 255 stay black; 255 serves as the transparent index.
                GifColorType& c = colours[(r * 7 + g) * 6 + b];
                c.Red = static_cast<GifByteType>(r * 255 / 5);
                c.Green = static_cast<GifByteType>(g * 255 / 6);
                c.Blue = static_cast<GifByteType>(b * 255 / 5);
            }
    constexpr int kTransparent = 255;
    bool any_transparent = false;
    std::vector<GifPixelType> indices(static_cast<size_t>(w) * h);
    for (size_t k = 0; k < indices.size(); ++k) {
        const uint32_t p = words[k];
        // Pixels with opacity below 128 take the transparent index; for all others the opacity is
        // dropped.
        if ((p >> 24) < 128) {
            indices[k] = kTransparent;
            any_transparent = true;
            continue;
        }
        // Rounds each channel to the nearest cube level. Red 200 gives (1000 + 127) / 255 = 4,
        // which is red 204 in the palette. Green 200 gives (1200 + 127) / 255 = 5, which is green
        // 212.
        const uint32_t r = ((p >> 16 & 0xFF) * 5 + 127) / 255,
                       g = ((p >> 8 & 0xFF) * 6 + 127) / 255, b = ((p & 0xFF) * 5 + 127) / 255;
        indices[k] = static_cast<GifPixelType>((r * 7 + g) * 6 + b);
    }
    int error = 0;
    GifFileType* gif = giflib()->EGifOpen(&out, gif_write, &error);
    if (!gif) return false;
    ColorMapObject* map = giflib()->GifMakeMapObject(256, colours);
    // A global map of 256 colours at 8 bits of colour resolution, with background index 0.
    bool ok = map && giflib()->EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8,
                                                 0, map) != GIF_ERROR;
    if (ok && any_transparent) {
        // A graphics control block with the transparency flag set, no delay and index 255, written
        // only when some pixel is transparent.
        const GifByteType control[4] = {1, 0, 0, kTransparent};
        ok = giflib()->EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    // One image covering the whole screen, not interlaced, using the global map.
    ok = ok && giflib()->EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h),
                                          false, nullptr) != GIF_ERROR;
    for (uint32_t y = 0; ok && y < h; ++y)
        ok = giflib()->EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * w,
                                   static_cast<int>(w)) != GIF_ERROR;
    // Closing is done on every path after a successful open and writes through gif_write; its
    // failure also makes the result false. Bytes already appended stay in out.
    if (giflib()->EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
    giflib()->GifFreeMapObject(map);
    return ok;
}

// --- TIFF -----------------------------------------------------------------------------------

static_assert(TIFFLIB_MAJOR_VERSION == 4 && TIFFLIB_MINOR_VERSION >= 5,
              "the library opened below is libtiff 4.5 or later");
// Every libtiff entry point this file calls, reached through libtiff().
#define TIFF_FUNCTIONS(F)                                                                          \
    F(TIFFSetErrorHandler)                                                                         \
    F(TIFFSetWarningHandler)                                                                       \
    F(TIFFOpenOptionsAlloc)                                                                        \
    F(TIFFOpenOptionsSetErrorHandlerExtR)                                                          \
    F(TIFFOpenOptionsSetMaxSingleMemAlloc)                                                         \
    F(TIFFClientOpenExt)                                                                           \
    F(TIFFOpenOptionsFree)                                                                         \
    F(TIFFClose)                                                                                   \
    F(TIFFGetField)                                                                                \
    F(TIFFGetFieldDefaulted)                                                                       \
    F(TIFFScanlineSize64)                                                                          \
    F(TIFFRGBAImageOK)                                                                             \
    F(TIFFReadScanline)                                                                            \
    F(TIFFReadRGBAImageOriented)                                                                   \
    F(TIFFWriteScanline)                                                                           \
    F(TIFFSetField)                                                                                \
    F(TIFFDefaultStripSize)
ZAN_SHARED_LIBRARY(Tiff, libtiff, "libtiff.so.6", TIFF_FUNCTIONS)

// A file in memory for libtiff: reading over the caller's bytes, or writing into a vector.
struct TiffFile {
    const uint8_t* data;
    size_t size;
    size_t at;
    std::vector<uint8_t>* out;
    bool no_memory = false; // an allocation of libtiff's failed
};

// Returns 0 at or past the end, and a short count near it, so libtiff sees truncated data as a
// read failure.
tmsize_t tiff_read(thandle_t h, void* to, tmsize_t count) {
    auto* f = static_cast<TiffFile*>(h);
    if (count < 0 || f->at >= f->size) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(count), f->size - f->at);
    std::memcpy(to, f->data + f->at, n);
    f->at += n;
    return static_cast<tmsize_t>(n);
}
// Writes at the cursor, growing the vector when needed, so libtiff's seek-back rewrites land over
// earlier bytes. For example, at 8 and count 4 on a 6-byte vector grow it to 12 first. Writes are
// refused while decoding.
tmsize_t tiff_write(thandle_t h, void* from, tmsize_t count) {
    auto* f = static_cast<TiffFile*>(h);
    if (!f->out || count < 0) return 0;
    const size_t end = f->at + static_cast<size_t>(count);
    if (end > f->out->size()) f->out->resize(end);
    std::memcpy(f->out->data() + f->at, from, static_cast<size_t>(count));
    f->at = end;
    return count;
}
// The target is the offset itself unless whence is SEEK_CUR or SEEK_END. Targets above 2^40 fail
// with -1; a read position past the end is allowed, and tiff_read then returns 0.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<TiffFile*>(h);
    const size_t size = f->out ? f->out->size() : f->size;
    uint64_t to = offset;
    if (whence == SEEK_CUR) to = f->at + offset;
    if (whence == SEEK_END) to = size + offset;
    if (to > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
    f->at = static_cast<size_t>(to);
    return to;
}
// The bytes belong to the caller or to the output vector, so there is nothing to close.
int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t h) {
    auto* f = static_cast<TiffFile*>(h);
    return f->out ? f->out->size() : f->size;
}
// Returning 0 tells libtiff the file cannot be mapped, so every read goes through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff tells of a failed allocation only in the text of its error.
int tiff_error(TIFF*, void* file, const char*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* sign : {"out of memory", "not enough memory", "no space", "failed to allocate",
                             "cannot allocate", "can not allocate", "unable to allocate"})
        if (std::strstr(text, sign)) static_cast<TiffFile*>(file)->no_memory = true;
    return 1;
}

TIFF* tiff_open(TiffFile& f, const char* mode) {
    // Removes libtiff's global error and warning handlers once, on first use; the static's
    // initialisation runs a single time even with concurrent callers.
    static const bool quiet = [] {
        libtiff()->TIFFSetErrorHandler(nullptr);
        libtiff()->TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    // No single allocation of libtiff's beyond what the largest acceptable picture needs (16
    // bytes a pixel: four samples of 32 bits) and 256 KB for tables and codec state (LZW's
    // takes about 150 KB): a small file declaring huge tables is refused, not allocated for.
    TIFFOpenOptions* options = libtiff()->TIFFOpenOptionsAlloc();
    if (!options) {
        f.no_memory = true;
        return nullptr;
    }
    libtiff()->TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &f);
    // For example, 1,000,000 decodable pixels give a bound of 16,000,000 + 262,144 bytes; the
    // bound never exceeds 2^40.
    libtiff()->TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(
                     std::min<uint64_t>(max_decode_pixels * 16 + (1u << 18), uint64_t{1} << 40)));
    // The options are copied into the handle at open, so they are freed right after. The name
    // "memory" only labels libtiff's messages.
    TIFF* tif = libtiff()->TIFFClientOpenExt("memory", mode, &f, tiff_read, tiff_write, tiff_seek,
                                             tiff_close, tiff_size, tiff_map, tiff_unmap, options);
    libtiff()->TIFFOpenOptionsFree(options);
    return tif;
}

// "rm" opens for reading without memory mapping; Open closes the handle on every return.
Decoded tiff_decode(const uint8_t* data, size_t size, Pixels& out) {
    TiffFile f{data, size, 0, nullptr};
    struct Open {
        TIFF* tif;
        ~Open() {
            if (tif) libtiff()->TIFFClose(tif);
        }
    } open{tiff_open(f, "rm")};
    TIFF* tif = open.tif;
    if (!tif) return f.no_memory ? Decoded::no_memory : Decoded::refused;
    uint32_t w = 0, h = 0;
    // Both sizes must be present and nonzero, and acceptable, before anything is allocated.
    if (!libtiff()->TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !libtiff()->TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0 ||
        !acceptable(w, h))
        return Decoded::refused;
    // 8-bit RGB with unassociated alpha (what the encoder writes) is read row by row as it
    // is: libtiff's RGBA interface would premultiply the colours.
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    // Each condition must hold in order; the last checks that a scanline is exactly 4 bytes a
    // pixel, the size of row below.
    const bool plain =
        libtiff()->TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 8 &&
        libtiff()->TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == 4 &&
        libtiff()->TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
        photometric == PHOTOMETRIC_RGB &&
        libtiff()->TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) &&
        planar == PLANARCONFIG_CONTIG &&
        libtiff()->TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) &&
        extra_count == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA &&
        libtiff()->TIFFScanlineSize64(tif) == uint64_t{4} * w;
    char message[1024];
    // Every other layout must be convertible by libtiff's RGBA interface; otherwise it is refused.
    // The message buffer receives libtiff's reason and is not used further.
    if (!plain && !libtiff()->TIFFRGBAImageOK(tif, message)) return Decoded::refused;
    if (!allocate(out, w, h)) return Decoded::no_memory;
    bool ok = true;
    if (plain) {
        std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
        for (uint32_t y = 0; ok && y < h; ++y) {
            // TIFFReadScanline returns 1 on success; rows are read in order from the top, with
            // sample 0 since the layout is contiguous.
            ok = libtiff()->TIFFReadScanline(tif, row.data(), y, 0) == 1;
            for (uint32_t x = 0; ok && x < w; ++x)
                out.words[static_cast<size_t>(y) * w + x] =
                    argb(row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
        }
    } else {
        // ORIENTATION_TOPLEFT makes row 0 the top row whatever the file's own orientation.
        ok = libtiff()->TIFFReadRGBAImageOriented(tif, w, h, out.words.data(), ORIENTATION_TOPLEFT,
                                                  0) == 1;
        // libtiff's words hold R in the low byte: A B G R from the top.
        if (ok)
            for (uint32_t& p : out.words)
                p = argb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p));
    }
    // A failure counts as no_memory only if tiff_error saw an allocation failure while reading.
    if (!ok) return f.no_memory ? Decoded::no_memory : Decoded::refused;
    return Decoded::ok;
}

// Writes 8-bit RGB with one unassociated alpha sample, contiguous, top-left, LZW-compressed, one
// row at a time. The result reflects only the row writes. TIFFClose writes the remaining data and
// directory into out through tiff_write, so f must outlive it.
bool tiff_encode(const uint32_t* words, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
    TiffFile f{nullptr, 0, 0, &out};
    TIFF* tif = tiff_open(f, "w");
    if (!tif) return false;
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    libtiff()->TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    libtiff()->TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    libtiff()->TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    libtiff()->TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    libtiff()->TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    libtiff()->TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    libtiff()->TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    libtiff()->TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    libtiff()->TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Passing 0 lets libtiff choose the rows per strip from its default strip size.
    libtiff()->TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, libtiff()->TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = words[static_cast<size_t>(y) * w + x];
            row[4 * x] = static_cast<uint8_t>(p >> 16);
            row[4 * x + 1] = static_cast<uint8_t>(p >> 8);
            row[4 * x + 2] = static_cast<uint8_t>(p);
            row[4 * x + 3] = static_cast<uint8_t>(p >> 24);
        }
        ok = libtiff()->TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    libtiff()->TIFFClose(tif);
    return ok;
}

} // namespace

// Nothing to prepare: each library is reached through its accessor when a format first needs it.
void init_codecs() {}

// BMP is always available. Every other format needs its library opened and is refused without it,
// as is any unknown format; refusal here never reports no_memory.
Decoded platform_decode(int32_t format, const uint8_t* data, size_t size, Pixels& out) {
    switch (format) {
    case kBmp:
        return bmp_decode(data, size, out);
    case kPng:
        return libpng() ? png_decode(data, size, out) : Decoded::refused;
    case kJpeg:
        return libjpeg() ? jpeg_decode(data, size, out) : Decoded::refused;
    case kGif:
        return giflib() ? gif_decode(data, size, out) : Decoded::refused;
    case kTiff:
        return libtiff() ? tiff_decode(data, size, out) : Decoded::refused;
    default:
        return Decoded::refused;
    }
}

// bmp_encode gives no failure result, so BMP always succeeds; the other formats fail when their
// library is not open or their encoder fails.
bool platform_encode(int32_t format, const uint32_t* words, uint32_t width, uint32_t height,
                     std::vector<uint8_t>& out) {
    switch (format) {
    case kBmp:
        bmp_encode(words, width, height, out);
        return true;
    case kPng:
        return libpng() && png_encode(words, width, height, out);
    case kJpeg:
        return libjpeg() && jpeg_encode(words, width, height, out);
    case kGif:
        return giflib() && gif_encode(words, width, height, out);
    case kTiff:
        return libtiff() && tiff_encode(words, width, height, out);
    default:
        return false;
    }
}

} // namespace image_codec
