/*
 * Computes digests and draws secure random bytes on POSIX systems. Digests go through libcrypto's
 * EVP functions, called through the Crypto table that libcrypto() hands back, and random bytes
 * come from getrandom. A Digest's constructor finds the library, maps the method to an EVP_MD, and
 * makes and initialises a context that it keeps as an integer handle. update and finish feed that
 * context and read the result, and the destructor frees it. Every libcrypto failure comes out as
 * internal/no-memory.
 */
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "runtime-core/crypto.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/shared-library-posix.h"
#include "runtime-core/support.h"

namespace crypto {

namespace {

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library opened below is OpenSSL 3's libcrypto");

// Lists the libcrypto functions that the Crypto table exposes as members, such as lib.EVP_md5(); a
// function not listed here cannot be called through it.
#define CRYPTO_FUNCTIONS(F)                                                                        \
    F(EVP_md5)                                                                                     \
    F(EVP_sha1)                                                                                    \
    F(EVP_sha256)                                                                                  \
    F(EVP_sha384)                                                                                  \
    F(EVP_sha512)                                                                                  \
    F(EVP_MD_CTX_new)                                                                              \
    F(EVP_MD_CTX_free)                                                                             \
    F(EVP_DigestInit_ex)                                                                           \
    F(EVP_DigestUpdate)                                                                            \
    F(EVP_DigestFinal_ex)
ZAN_SHARED_LIBRARY(Crypto, libcrypto, "libcrypto.so.3", CRYPTO_FUNCTIONS)

const EVP_MD* algorithm(const Crypto& lib, int32_t method) {
    // Answers null for any method outside the five digests, and the constructor turns that into
    // script/invalid-arg.
    switch (method) {
    case kMd5:
        return lib.EVP_md5();
    case kSha1:
        return lib.EVP_sha1();
    case kSha256:
        return lib.EVP_sha256();
    case kSha384:
        return lib.EVP_sha384();
    case kSha512:
        return lib.EVP_sha512();
    default:
        return nullptr;
    }
}

// Undoes the cast the constructor made when it stored the context in handle_.
EVP_MD_CTX* context(uintptr_t handle) {
    return reinterpret_cast<EVP_MD_CTX*>(handle);
}

// Reports a missing library or a failed call as internal/no-memory, the same error the Windows
// build raises.
[[noreturn]] void provider_failed() {
    error::fire(error::internal::no_memory);
}

// libcrypto, opened by the first digest. Without it a digest fails as it does on Windows
// when the provider cannot be had.
const Crypto& library() {
    const Crypto* lib = libcrypto();
    if (!lib) provider_failed();
    return *lib;
}

} // namespace

// The Linux build hashes with libcrypto and draws secure bytes with getrandom; neither
// needs a provider handle.
void acquire_context() {}

Digest::Digest(int32_t method) : method_(method) {
    const Crypto& lib = library();
    const EVP_MD* md = algorithm(lib, method);
    if (!md) {
        const Cell number{kTypeInteger, 0, static_cast<uint32_t>(method), 0};
        error::fire(error::script::invalid_arg, {&number});
    }
    EVP_MD_CTX* ctx = lib.EVP_MD_CTX_new();
    if (!ctx) provider_failed();
    // The new context is freed before the error because provider_failed never returns and nothing
    // else owns the context yet.
    if (lib.EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        lib.EVP_MD_CTX_free(ctx);
        provider_failed();
    }
    handle_ = reinterpret_cast<uintptr_t>(ctx);
}

Digest::~Digest() {
    // A Digest exists only once its constructor found the library, so libcrypto() is not null
    // here.
    libcrypto()->EVP_MD_CTX_free(context(handle_));
}

void Digest::update(const uint8_t* bytes, size_t length) {
    if (libcrypto()->EVP_DigestUpdate(context(handle_), bytes, length) != 1) provider_failed();
}

void Digest::finish(uint8_t* out) {
    unsigned int size = 0;
    // The length EVP writes to size is not used, so out must already have room for
    // digest_size(method_) bytes, at most 64.
    if (libcrypto()->EVP_DigestFinal_ex(context(handle_), out, &size) != 1) provider_failed();
}

bool random_bytes(void* out, size_t count) {
    auto* at = static_cast<uint8_t*>(out);
    while (count > 0) {
        // getrandom may fill less than it was asked for, or be interrupted by a signal. The loop
        // retries after EINTR and moves past each partial count; any other error answers false
        // with part of out already filled.
        const ssize_t got = getrandom(at, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace crypto
