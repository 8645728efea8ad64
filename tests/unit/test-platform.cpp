/*
 * Unit tests for the platform layer, each calling its functions directly and checking the results
 * against worked values. The tests cover sleep rounding, the packing of time zones and dates into
 * one integer, a modulo helper checked against plain %, the clock, the current folder, environment
 * variables, file sizes and virtual memory. The environment tests use variable names of their own,
 * and the memory tests free each block they map.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "runtime-core/platform.h"
#include "runtime-core/throw.h"

using namespace platform;

TEST(Platform, SleepRounding) {
    struct Case {
        double seconds;
        uint32_t ms;
    } cases[] = {
        {0.0, 1}, {-5.0, 1}, {0.0004, 1}, {0.0019, 1}, {0.002, 2}, {1.5, 1500}, {0.25, 250},
    };
    // Milliseconds truncate, so 0.0019 s gives 1 and not 2. Anything under 1 ms becomes 1,
    // including zero, negatives and the NaN below.
    for (const Case& c : cases) EXPECT_EQ(sleep_millis(c.seconds), c.ms) << c.seconds;
    EXPECT_EQ(sleep_millis(std::numeric_limits<double>::quiet_NaN()), 1u);
}

TEST(Platform, ZonePacking) {
    // +5:30: hour field 5, quarter field 2. -3:00: hour field 0x13, quarter field 0.
    EXPECT_EQ(pack_zone(330), 5 << 2 | 2);
    // A negative offset sets the 0x10 bit of the hour field: -180 minutes is 3 hours, so the field
    // is 0x10 | 3 = 0x13.
    EXPECT_EQ(pack_zone(-180), 0x13 << 2 | 0);
    EXPECT_EQ(pack_zone(0), 0);
    EXPECT_EQ(pack_zone(-45), 0 << 2 | 1); // -0:45: the hours truncate to 0
    // The year starts at bit 17, the month at bit 12 and the day at bit 7, and the 7-bit zone
    // fills the rest; +5:30 adds 5 << 2 | 2 = 22.
    EXPECT_EQ(pack_date(2026, 12, 10, pack_zone(330)),
              2026 << 17 | 12 << 12 | 10 << 7 | (5 << 2 | 2));
}

TEST(Platform, FiletimeModuloMatchesDirectModulo) {
    // A fixed seed gives the same 10000 samples on each run, and the all-ones value after the loop
    // checks the top of the range.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 10000; ++i) {
        uint64_t t = rng();
        EXPECT_EQ(filetime_mod_10000(t), t % 10000) << t;
    }
    EXPECT_EQ(filetime_mod_10000(~0ull), ~0ull % 10000);
}

TEST(Platform, ClockIsInRange) {
    double t = now_utc(true);
    // The UTC clock must lie within one day's seconds, [0, 86400).
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 86400.0);
    int32_t packed = now_local(true);
    EXPECT_GE(packed >> 17, 2024);
    EXPECT_EQ(packed & 0x7F, 0); // UTC has no zone
    // Month and day are 5-bit fields at bits 12 and 7 of the packed date.
    int month = (packed >> 12) & 0x1F, day = (packed >> 7) & 0x1F;
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
}

TEST(Platform, CurrentDirRoundTrip) {
    std::u16string dir = get_current_dir();
    ASSERT_FALSE(dir.empty());
    // The folder must come back without a trailing NUL. It must be accepted as is, and it must
    // read back unchanged.
    EXPECT_NE(dir.back(), u'\0');
    EXPECT_TRUE(set_current_dir(dir));
    EXPECT_EQ(get_current_dir(), dir);
    // A folder that does not exist, named with a non-ASCII character, makes set_current_dir return
    // false.
    EXPECT_FALSE(set_current_dir(u"no such folder \u00e9"));
}

TEST(Platform, EnvironmentReportsSizeNeeded) {
    ASSERT_TRUE(set_env(u"ZAN_TEST_VAR", u"caf\u00e9"));
    char16_t buf[16];
    EXPECT_EQ(get_env(u"ZAN_TEST_VAR", buf, 16), 4u);
    EXPECT_EQ(std::u16string(buf), u"caf\u00e9");
    // With 4 characters in the value, a 2-slot buffer gets back 5, which is the 4 characters plus
    // the terminator.
    EXPECT_EQ(get_env(u"ZAN_TEST_VAR", buf, 2), 5u); // too small: the size needed
    EXPECT_EQ(get_env(u"ZAN_TEST_NO_SUCH_VAR", buf, 16), 0u);
}

// Entries split at the first "=" after the first character; a Windows per-drive entry keeps
// its leading "=" in the name.
TEST(Platform, EnvironmentEntriesSplitAfterTheFirstCharacter) {
    struct Case {
        std::u16string entry, name, value;
    } cases[] = {
        {u"PATH=/bin:/usr/bin", u"PATH", u"/bin:/usr/bin"},
        {u"A==b", u"A", u"=b"},
        {u"=C:=C:\\dir", u"=C:", u"C:\\dir"},
        {u"EMPTY=", u"EMPTY", u""},
        {u"NOVALUE", u"NOVALUE", u""},
        {u"=", u"=", u""},
    };
    for (const Case& c : cases) {
        std::u16string name, value;
        split_environment_entry(c.entry, name, value);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(value, c.value);
    }
}

// Variables set, listed and removed; removing an absent one is no failure.
TEST(Platform, EnvironmentListsAndRemovesVariables) {
    ASSERT_TRUE(set_env(u"ZAN_TEST_LISTED", u"x=y"));
    // The lambda scans the whole environment for the exact name=value entry, so the "=" inside the
    // value must survive listing.
    auto listed = [] {
        for (const std::u16string& e : environment_entries())
            if (e == u"ZAN_TEST_LISTED=x=y") return true;
        return false;
    };
    EXPECT_TRUE(listed());
    EXPECT_TRUE(unset_env(u"ZAN_TEST_LISTED"));
    EXPECT_FALSE(listed());
    char16_t buf[8];
    EXPECT_EQ(get_env(u"ZAN_TEST_LISTED", buf, 8), 0u);
}

// A file's size, and -1 for a folder or a missing file.
TEST(Platform, FileSizes) {
    const std::string name = testing::TempDir() + "zan-platform-size";
    {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("12345", f);
        std::fclose(f);
    }
    const std::u16string wide(name.begin(), name.end());
    EXPECT_EQ(file_size(wide), 5);
    std::remove(name.c_str());
    // Once the file is removed, the same path reports -1, as does the temp folder itself.
    EXPECT_EQ(file_size(wide), -1);
    const std::string dir = testing::TempDir();
    EXPECT_EQ(file_size(std::u16string(dir.begin(), dir.end())), -1);
}

TEST(Platform, VirtualMemoryIsZeroedAndReleased) {
    // Mapped at first touch or at once (prefault): the same memory either way.
    for (const bool prefault : {false, true}) {
        auto* p = static_cast<unsigned char*>(alloc_virtual(1 << 20, false, prefault));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[(1 << 20) - 1], 0);
        EXPECT_EQ(std::count(p, p + (1 << 20), 0), 1 << 20);
        // The write at offset 123 checks that the block is writable before free_virtual gives it
        // back.
        p[123] = 7;
        free_virtual(p, 1 << 20);
    }
}

TEST(Platform, FailedReservationThrowsItsSignal) {
    for (const bool prefault : {false, true}) {
        // A reservation of 2^62 bytes (2^31 on 32-bit) is expected to fail. The throw is caught at
        // kLevelMemory, catch_level returns its code, and reset_thrown_code clears it before the
        // second pass.
        uint32_t code = runtime::catch_level(runtime::kLevelMemory, [prefault] {
            alloc_virtual(size_t{1} << (sizeof(size_t) == 8 ? 62 : 31), false, prefault);
        });
        EXPECT_EQ(code, runtime::kThrowAllocVirtual);
        runtime::reset_thrown_code();
    }
}
