#pragma once

// Libraries of the system that the Linux build opens at their first use, not at start-up:
// a script that never hashes, reads a picture or edits a line at the terminal does not pay
// for loading and relocating them.
//
// A library's functions are listed once, by a macro that applies its argument to each name:
//
//     #define CRYPTO_FUNCTIONS(F) F(EVP_MD_CTX_new) F(EVP_MD_CTX_free)
//     ZAN_SHARED_LIBRARY(Crypto, libcrypto, "libcrypto.so.3", CRYPTO_FUNCTIONS)
//
// declares `struct Crypto` with a pointer of the function's own type for each name, and
// `const Crypto* libcrypto()`, which opens the library on its first call and gives the
// table, or null when the library or one of the functions is missing.

namespace shared_library {

// The library of that file name with its symbols kept to itself; null when it is missing.
void* open(const char* file);

// The address of the library's symbol `name`, or null.
void* symbol(void* library, const char* name);

template <class F> bool find(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(symbol(library, name));
    return f != nullptr;
}

} // namespace shared_library

#define ZAN_SHARED_FUNCTION_FIELD(name) decltype(&::name) name = nullptr;
#define ZAN_SHARED_FUNCTION_FIND(name) &&shared_library::find(library, #name, table.name)

#define ZAN_SHARED_LIBRARY(Table, accessor, file, LIST)                                            \
    struct Table {                                                                                 \
        LIST(ZAN_SHARED_FUNCTION_FIELD)                                                            \
    };                                                                                             \
    [[maybe_unused]] const Table* accessor() {                                                     \
        static Table table;                                                                        \
        static const bool loaded = [] {                                                            \
            void* library = shared_library::open(file);                                            \
            return library != nullptr LIST(ZAN_SHARED_FUNCTION_FIND);                              \
        }();                                                                                       \
        return loaded ? &table : nullptr;                                                          \
    }
