/*
 * Checks the conversions between FILETIME, a count of 100-nanosecond ticks since 1601 split into
 * two halves, and the calendar fields of SYSTEMTIME, then the local-time calls. Conversions are
 * tested both ways and at the ends of their ranges. The local-time tests fix the zone, and one
 * also fixes the clock, so results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "TextOf.h"
#include "winshim/WinTime.h"

namespace {

FILETIME FromTicks(uint64_t ticks)
{
    FILETIME ft {};
    ft.dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return ft;
}

uint64_t Ticks(const FILETIME& ft)
{
    // Widened before the shift, so that the high half cannot be lost: halves 1 and 2 give
    // 0x100000002.
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(WinShimFileTime, ConvertsBothWays)
{
    struct Case {
        uint64_t ticks;
        SYSTEMTIME st;
    };
    // The third field is the weekday, counted from Sunday as 0, and the fourth is the day. 1234567
    // ticks are 123.4567 ms and give 123; 863999990000 ticks are one millisecond short of a day,
    // hence 23:59:59.999.
    const Case cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {116444736000000000ull + 1234567, {1970, 1, 4, 1, 0, 0, 0, 123}},
        {126227808000000000ull, {2001, 1, 1, 1, 0, 0, 0, 0}},
        {125911584000000000ull, {2000, 1, 6, 1, 0, 0, 0, 0}},
        {125962560000000000ull + 863999990000ull, {2000, 2, 2, 29, 23, 59, 59, 999}},
    };
    for (const auto& c : cases) {
        const FILETIME ft = FromTicks(c.ticks);
        SYSTEMTIME st {};
        ASSERT_EQ(FileTimeToSystemTime(&ft, &st), 1) << c.ticks;
        EXPECT_EQ(st.wYear, c.st.wYear) << c.ticks;
        EXPECT_EQ(st.wMonth, c.st.wMonth) << c.ticks;
        EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek) << c.ticks;
        EXPECT_EQ(st.wDay, c.st.wDay) << c.ticks;
        EXPECT_EQ(st.wHour, c.st.wHour) << c.ticks;
        EXPECT_EQ(st.wMinute, c.st.wMinute) << c.ticks;
        EXPECT_EQ(st.wSecond, c.st.wSecond) << c.ticks;
        EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds) << c.ticks;
        FILETIME back {};
        ASSERT_EQ(SystemTimeToFileTime(&st, &back), 1);
        // Ticks below a millisecond are not kept by SYSTEMTIME.
        EXPECT_EQ(Ticks(back), c.ticks - c.ticks % 10000) << c.ticks;
    }
}

TEST(WinShimFileTime, Limits)
{
    SYSTEMTIME st {};
    // The largest count with the top bit clear still converts; one tick more is refused.
    const FILETIME top = FromTicks(0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(FileTimeToSystemTime(&top, &st), 1);
    EXPECT_EQ(st.wYear, 30828);
    const FILETIME beyond = FromTicks(0x8000000000000000ull);
    EXPECT_EQ(FileTimeToSystemTime(&beyond, &st), 0);
    EXPECT_EQ(FileTimeToSystemTime(nullptr, &st), 0);
    EXPECT_EQ(FileTimeToSystemTime(&top, nullptr), 0);

    FILETIME ft {};
    const SYSTEMTIME last {30827, 12, 0, 31, 23, 59, 59, 999};
    EXPECT_EQ(SystemTimeToFileTime(&last, &ft), 1);
    // The way back ends earlier: year 30828 is refused here although the other direction can
    // produce it.
    const SYSTEMTIME tooLate {30828, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(SystemTimeToFileTime(&tooLate, &ft), 0);
    // The weekday is given as 0, though this day was a Thursday, so the input weekday must not be
    // checked.
    const SYSTEMTIME leapDay {2024, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(SystemTimeToFileTime(&leapDay, &ft), 1);
    // 1900 divides by 100 but not by 400, so it has no leap day; 2000 divides by 400 and has one.
    const SYSTEMTIME noLeapDay {1900, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(SystemTimeToFileTime(&noLeapDay, &ft), 0);
    const SYSTEMTIME centuryLeapDay {2000, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(SystemTimeToFileTime(&centuryLeapDay, &ft), 1);
    EXPECT_EQ(SystemTimeToFileTime(nullptr, &ft), 0);
    EXPECT_EQ(SystemTimeToFileTime(&leapDay, nullptr), 0);
}

TEST(WinShimLocalTime, LocaltimeS)
{
    // POSIX zone strings count westward, so -9 means nine hours ahead of UTC and time 0 reads
    // 09:00.
    ScopedTimeZone zone("JST-9");
    tm out {};
    time_t t = 0;
    EXPECT_EQ(localtime_s(&out, &t), 0);
    EXPECT_EQ(out.tm_year, 70);
    EXPECT_EQ(out.tm_hour, 9);
    t = -1;
    // A refused time also sets the fields to -1, so the earlier result does not remain.
    EXPECT_EQ(localtime_s(&out, &t), EINVAL);
    EXPECT_EQ(out.tm_year, -1);
    EXPECT_EQ(out.tm_mday, -1);
    t = 32535244800;
    EXPECT_EQ(localtime_s(&out, &t), EINVAL);
    EXPECT_EQ(localtime_s(&out, nullptr), EINVAL);
    EXPECT_EQ(localtime_s(nullptr, &t), EINVAL);
}

TEST(WinShimLocalTime, GetLocalTimeFromTheClock)
{
    ScopedTimeZone zone("EST5EDT");
    WinShim::SetClockForTesting([] {
        timespec now {};
        now.tv_sec = 1720000000;  // 2024-07-03 09:46:40 UTC, daylight-saving time in New York
        now.tv_nsec = 987654321;
        return now;
    });
    SYSTEMTIME st {};
    GetLocalTime(&st);
    // Reset right after the call, so that no later test reads the fixed time.
    WinShim::SetClockForTesting(nullptr);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 7);
    EXPECT_EQ(st.wDay, 3);
    EXPECT_EQ(st.wDayOfWeek, 3);
    // Daylight-saving time is four hours behind UTC, which turns 09:46 into 05:46.
    EXPECT_EQ(st.wHour, 5);
    EXPECT_EQ(st.wMinute, 46);
    EXPECT_EQ(st.wSecond, 40);
    // 987654321 ns are cut to 987 ms, not rounded up.
    EXPECT_EQ(st.wMilliseconds, 987);
    // A null pointer must simply be accepted; there is no result to check.
    GetLocalTime(nullptr);
}

}  // namespace
