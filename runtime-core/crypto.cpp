// The portable half of the crypto module: CRC-32, Adler-32, the internet checksum and HMAC
// over the platform's digests.
#include "runtime-core/crypto.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace crypto {

namespace {

// The CRC-32 table, built on first use and kept for the life of the process.
struct Crc32Table {
    uint32_t entry[256];
    Crc32Table() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};

const uint32_t* crc32_table() {
    static const Crc32Table table;
    return table.entry;
}

} // namespace

uint32_t digest_size(int32_t method) {
    switch (method) {
    case kMd5:
        return 16;
    case kSha1:
        return 20;
    case kSha256:
        return 32;
    case kSha384:
        return 48;
    case kSha512:
        return 64;
    default:
        return 0;
    }
}

uint32_t hmac_block_size(int32_t method) {
    return method == kSha384 || method == kSha512 ? 128 : 64;
}

uint32_t crc32(const uint8_t* bytes, size_t length, uint32_t crc) {
    const uint32_t* table = crc32_table();
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

namespace {

// The sums of Adler-32 over whole blocks of 16 bytes: per block the second sum grows by 16
// times the first sum before it plus each byte weighted by 16 less its place. Answers the
// bytes taken; at most a run of 64 KB, so that nothing overflows before the caller reduces.
size_t adler_blocks(const uint8_t* bytes, size_t length, uint64_t& s1, uint64_t& s2) {
    constexpr size_t kBlock = 16;
    const size_t blocks = length / kBlock;
#if defined(__SSE2__)
    // Side by side: the byte sums of each block through psadbw (two 64-bit lanes), the sums
    // before each block, and the weighted bytes through pmaddwd (four 32-bit lanes, which
    // hold 4,096 blocks of 255s).
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero, before = zero, weighted = zero;
    for (size_t k = 0; k < blocks; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k * kBlock));
        before = _mm_add_epi64(before, sum);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(
            weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_low),
                                    _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_high)));
    }
    uint64_t sums[2], befores[2];
    uint32_t weights[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(befores), before);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(weights), weighted);
    s2 += blocks * kBlock * s1 + kBlock * (befores[0] + befores[1]) + weights[0] + weights[1] +
          weights[2] + weights[3];
    s1 += sums[0] + sums[1];
#else
    for (size_t k = 0; k < blocks; ++k) {
        const uint8_t* block = bytes + k * kBlock;
        uint32_t sum = 0, weighted = 0;
        for (size_t j = 0; j < kBlock; ++j) {
            sum += block[j];
            weighted += static_cast<uint32_t>(kBlock - j) * block[j];
        }
        s2 += kBlock * s1 + weighted;
        s1 += sum;
    }
#endif
    return blocks * kBlock;
}

} // namespace

uint32_t adler32(const uint8_t* bytes, size_t length, uint32_t adler) {
    // Sums over 64-bit words, reduced once per run: a run of 64 KB of 255s adds at most
    // 2^40 or so to either.
    constexpr uint64_t kBase = 65521;
    constexpr size_t kRun = 65536;
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (length > 0) {
        const size_t run = length < kRun ? length : kRun;
        for (size_t i = adler_blocks(bytes, run, s1, s2); i < run; ++i) {
            s1 += bytes[i];
            s2 += s1;
        }
        s1 %= kBase;
        s2 %= kBase;
        bytes += run;
        length -= run;
    }
    return static_cast<uint32_t>(s2 << 16 | s1);
}

uint32_t tcp_checksum(const uint8_t* bytes, size_t length) {
    // Summed in 64 bits, then folded: the same result as 32-bit sums folded on the way, for
    // any length a series can hold.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += (uint32_t(bytes[i]) << 8) | bytes[i + 1];
    if (i < length) sum += uint32_t(bytes[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return ~static_cast<uint32_t>(sum) & 0xFFFF;
}

void crypt_hash(const uint8_t* bytes, size_t length, int32_t method, uint8_t* out) {
    Digest digest(method);
    digest.update(bytes, length);
    digest.finish(out);
}

void hmac(const uint8_t* data, size_t length, const uint8_t* key, size_t key_length, int32_t method,
          uint8_t* out) {
    const uint32_t block = hmac_block_size(method);
    uint8_t padded[128] = {};
    if (key_length > block)
        crypt_hash(key, key_length, method, padded);
    else if (key_length > 0)
        std::memcpy(padded, key, key_length);
    uint8_t pad[128];
    for (uint32_t i = 0; i < block; ++i) pad[i] = padded[i] ^ 0x36;
    uint8_t inner[kMaxDigest];
    {
        Digest digest(method);
        digest.update(pad, block);
        digest.update(data, length);
        digest.finish(inner);
    }
    for (uint32_t i = 0; i < block; ++i) pad[i] = padded[i] ^ 0x5C;
    Digest digest(method);
    digest.update(pad, block);
    digest.update(inner, digest_size(method));
    digest.finish(out);
}

} // namespace crypto
