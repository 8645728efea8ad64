/*
 * Implements the platform layer on Windows through the Win32 API, turning each UTF-16 view into a
 * null-terminated copy passed as wchar_t, which is also 16 bits there. init starts GDI+ and keeps
 * its token in a file-level variable. It then enters a single-threaded COM apartment on the
 * calling thread, acquires the crypto context and switches standard output and error to UTF-16
 * text mode. Memory is committed and released whole through VirtualAlloc and VirtualFree, so
 * free_virtual ignores its size.
 */
#include <windows.h>

#include <shellapi.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>

#include "runtime-core/crypto.h"
#include "runtime-core/platform.h"
#include "runtime-core/stdio.h"
#include "runtime-core/throw.h"

// GDI+ flat start-up entry (gdiplus.dll); declared here to keep the C++ GDI+ headers out.
namespace {
struct GdiplusStartupInput {
    UINT32 GdiplusVersion;
    void* DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};
} // namespace
extern "C" int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                     void* output);

namespace platform {

namespace {
ULONG_PTR gdiplus_token = 0;
}

// The system maps committed pages at their first touch; there is no request to map them at
// once, so `prefault` asks nothing here.
void* alloc_virtual(size_t size, bool executable, bool) {
    void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE,
                           executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE);
    if (!p) runtime::throw_code(runtime::kThrowAllocVirtual);
    return p;
}

void free_virtual(void* address, size_t) {
    if (!VirtualFree(address, 0, MEM_RELEASE)) runtime::throw_code(runtime::kThrowFreeVirtual);
}

// A release takes the whole of what VirtualAlloc reserved.
bool releases_parts() {
    return false;
}

void gdiplus_start() {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    GdiplusStartup(&gdiplus_token, &input, nullptr);
}

void init() {
    gdiplus_start();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    crypto::acquire_context();
    stdio::probe_mode();
    // The runtime writes standard output and error through its own layer only; the text
    // mode keeps the C runtime's streams from mangling wide text.
    _setmode(_fileno(stdout), _O_U16TEXT);
    _setmode(_fileno(stderr), _O_U16TEXT);
}

std::u16string get_current_dir() {
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    std::u16string dir(need, u'\0');
    // The first call gives the length with the terminator and the second the length without it, so
    // got < need means success. For example, need 10 gives got 9 and a 9-unit string. A zero or
    // larger result, as when the folder changed in between, leaves an empty string.
    DWORD got = need ? GetCurrentDirectoryW(need, reinterpret_cast<wchar_t*>(dir.data())) : 0;
    dir.resize(got < need ? got : 0);
    return dir;
}

bool set_current_dir(std::u16string_view path) {
    std::u16string z(path);
    return SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(z.c_str())) != 0;
}

void sleep(double seconds) {
    Sleep(sleep_millis(seconds));
}

bool set_env(std::u16string_view name, std::u16string_view value) {
    std::u16string n(name), v(value);
    return SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()),
                                   reinterpret_cast<const wchar_t*>(v.c_str())) != 0;
}

uint32_t get_env(std::u16string_view name, char16_t* buffer, uint32_t size) {
    std::u16string n(name);
    // GetEnvironmentVariableW already returns what the header promises, so its result passes
    // straight through.
    return GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()),
                                   reinterpret_cast<wchar_t*>(buffer), size);
}

bool unset_env(std::u16string_view name) {
    std::u16string n(name);
    return SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()), nullptr) != 0;
}

std::vector<std::u16string> environment_entries() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    // The block is a run of null-terminated entries closed by an empty one, and each step skips
    // one entry and its terminator.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
        entries.emplace_back(reinterpret_cast<const char16_t*>(p));
    FreeEnvironmentStringsW(block);
    return entries;
}

int64_t file_size(std::u16string_view path) {
    std::u16string z(path);
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(z.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok =
        GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!ok) return -1;
    // The size arrives as two 32-bit halves: for example, high 1 and low 0 give 4294967296 bytes.
    return static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 |
                                info.nFileSizeLow);
}

bool open_with_shell(std::u16string_view target) {
    std::u16string z(target);
    HINSTANCE h = ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(z.c_str()),
                                nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(h) > 32;
}

double now_utc(bool precise) {
    FILETIME ft;
    SYSTEMTIME st;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, &st);
    double t = st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond;
    if (precise) {
        uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        // Milliseconds come from SYSTEMTIME and the finer 100-ns ticks from the file time, so 345
        // ms with a remainder of 6789 ticks adds 0.3456789 s.
        t += (st.wMilliseconds * 1000000.0 + filetime_mod_10000(ticks) * 100.0) / 1e9;
    }
    return t;
}

int32_t now_local(bool utc) {
    SYSTEMTIME st;
    int32_t zone = 0;
    if (utc) {
        GetSystemTime(&st);
    } else {
        GetLocalTime(&st);
        TIME_ZONE_INFORMATION tz;
        DWORD kind = GetTimeZoneInformation(&tz);
        // Bias is the minutes added to local time to reach UTC, so its negation is the offset from
        // UTC. DaylightBias joins it during daylight time: Bias 300 with DaylightBias -60 gives an
        // offset of -240.
        LONG bias = tz.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : 0);
        zone = pack_zone(-bias);
    }
    return pack_date(st.wYear, st.wMonth, st.wDay, zone);
}

} // namespace platform
