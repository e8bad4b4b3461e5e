/*
 * Checks the Zel conversions between time_t, formatted text, FILETIME and SYSTEMTIME. Tests whose
 * result depends on the local zone set one with ScopedTimeZone, and those that need a known
 * current time install it with ClockAt. UtcTime, Ticks and FromTicks build and read values without
 * the functions under test, so expected results stay independent of them. Text formatting and
 * DateTimeToTimet work in local time, while the FILETIME and SYSTEMTIME conversions are expected
 * to give UTC.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>

#include "LogCapture.h"
#include "TextOf.h"
#include "ZelTime.h"
#include "winshim/WinTime.h"

namespace {

// Takes the year in full and the month from 1, and converts them to the tm convention of years
// since 1900 and months from 0. timegm reads the fields as UTC, so the result does not change with
// the zone a test has set.
time_t UtcTime(int year, int month, int day, int hour, int minute, int second)
{
    tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

uint64_t Ticks(const FILETIME& ft)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
    // undefined.
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The inverse of Ticks: the mask keeps the low 32 bits and the shift brings down the high ones.
FILETIME FromTicks(uint64_t ticks)
{
    FILETIME ft {};
    ft.dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return ft;
}

// The FILETIME value of 1 January 1970. FILETIME counts 100-nanosecond steps from 1 January 1601,
// and the 11644473600 seconds between the two dates times 10000000 give this number.
constexpr uint64_t kEpochTicks = 116444736000000000ull;

// Fixes the clock for the lifetime of the object. The destructor passes nullptr, so the fixed time
// does not outlast the scope and reach later tests such as RealClock. The lambda copies both
// numbers and does not refer back to this object.
struct ClockAt {
    explicit ClockAt(time_t seconds, long nanoseconds)
    {
        WinShim::SetClockForTesting([seconds, nanoseconds] {
            timespec now {};
            now.tv_sec = seconds;
            now.tv_nsec = nanoseconds;
            return now;
        });
    }
    ~ClockAt() { WinShim::SetClockForTesting(nullptr); }
};

TEST(ZelTimetToString, RefusesWhatItCannotConvert)
{
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(Zel::TimetToString("%Y", -1), "");
    EXPECT_EQ(Zel::TimetToString(nullptr, 0), "");
    EXPECT_EQ(Zel::TimetToString("%Y", -2), "");
    // The last accepted second is 32535244799, which is 07:59:59 on 1 January 3001 in UTC; the
    // next one is refused with an empty string.
    EXPECT_EQ(Zel::TimetToString("%Y", 32535244800), "");
    EXPECT_EQ(Zel::TimetToString("%Y", 32535244799), "3001");
}

TEST(ZelTimetToString, LocalTimeAcrossZones)
{
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(Zel::TimetToString("%Y", 0), "1970");
        EXPECT_EQ(Zel::TimetToString("%Y-%m-%d %H:%M:%S", INT32_MAX), "2038-01-19 03:14:07");
    }
    {
        // Five hours behind UTC in winter, so time 0 falls on the evening of 31 December 1969. In
        // July daylight saving makes it four hours, which turns 12:00 UTC into 08:00.
        ScopedTimeZone zone("EST5EDT");
        EXPECT_EQ(Zel::TimetToString("%Y", 0), "1969");
        EXPECT_EQ(Zel::TimetToString("%Y-%m-%d %H:%M:%S", INT32_MAX), "2038-01-18 22:14:07");
        EXPECT_EQ(Zel::TimetToString("%H:%M", UtcTime(2024, 7, 1, 12, 0, 0)), "08:00");
    }
    {
        // In this POSIX notation the sign is reversed: JST-9 lies nine hours ahead of UTC.
        ScopedTimeZone zone("JST-9");
        EXPECT_EQ(Zel::TimetToString("%Y-%m-%d %H:%M:%S", INT32_MAX), "2038-01-19 12:14:07");
    }
}

TEST(ZelTimetToString, HundredByteBuffer)
{
    ScopedTimeZone zone("UTC0");
    // The buffer of 100 bytes includes the terminator, so 99 characters fit and 100 give an empty
    // string instead of a shortened one. The length after expansion counts: 96 letters plus "%Y"
    // is a format of 98 characters, but the four-digit year brings the output to 100.
    const std::string ninetyNine(99, 'a');
    EXPECT_EQ(Zel::TimetToString(ninetyNine.c_str(), 0), ninetyNine);
    const std::string hundred(100, 'a');
    EXPECT_EQ(Zel::TimetToString(hundred.c_str(), 0), "");
    const std::string grows = std::string(96, 'b') + "%Y";
    EXPECT_EQ(Zel::TimetToString(grows.c_str(), 0), "");
    EXPECT_EQ(Zel::TimetToString("%p", 0).empty(), false);
    EXPECT_EQ(Zel::TimetToString("", 0), "");
}

TEST(ZelGetCurrentTimeWithMilliseconds, SeventeenDigits)
{
    ScopedTimeZone zone("UTC0");
    struct Case {
        time_t seconds;
        long nanoseconds;
        const char* expected;
    };
    // Fourteen digits of date and time are followed by three of milliseconds, padded with zeros:
    // 12000000 ns is "012". The nanoseconds are cut, not rounded, so 999999999 ends in "999" and
    // does not carry into the next second.
    const Case cases[] = {
        {UtcTime(2024, 3, 5, 7, 8, 9), 12000000, "20240305070809012"},
        {UtcTime(1000, 1, 1, 0, 0, 0), 5000000, "10000101000000005"},
        {UtcTime(9999, 12, 31, 23, 59, 59), 999999999, "99991231235959999"},
        {0, 0, "19700101000000000"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        ClockAt clock(c.seconds, c.nanoseconds);
        EXPECT_EQ(Zel::GetCurrentTimeWithMilliseconds(), c.expected);
    }
    EXPECT_TRUE(log.Messages().empty());
}

TEST(ZelGetCurrentTimeWithMilliseconds, FollowsTheLocalZone)
{
    ScopedTimeZone zone("JST-9");
    // Nine hours added to 20:30 pass midnight on New Year's Eve, so day, month and year all
    // change.
    ClockAt clock(UtcTime(2024, 12, 31, 20, 30, 0), 0);
    EXPECT_EQ(Zel::GetCurrentTimeWithMilliseconds(), "20250101053000000");
}

TEST(ZelGetCurrentTimeWithMilliseconds, RealClock)
{
    const std::string now = Zel::GetCurrentTimeWithMilliseconds();
    ASSERT_EQ(now.size(), 17u);
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ZelDateTimeToTimet, LocalStandardTime)
{
    // The array order is second, minute, hour, day, month, year, with the month counted from 1 and
    // the year in full.
    const int32_t epoch[6] = {0, 0, 0, 1, 1, 1970};
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(Zel::DateTimeToTimet(epoch), 0);
        // Fields beyond their range carry over: month 13 of 2023 is January 2024, and 70 seconds
        // after 23:59:00 on 31 December 1999 is 00:00:10 the next day.
        const int32_t month13[6] = {0, 0, 0, 1, 13, 2023};
        EXPECT_EQ(Zel::DateTimeToTimet(month13), UtcTime(2024, 1, 1, 0, 0, 0));
        const int32_t seconds70[6] = {70, 59, 23, 31, 12, 1999};
        EXPECT_EQ(Zel::DateTimeToTimet(seconds70), UtcTime(2000, 1, 1, 0, 0, 10));
    }
    {
        ScopedTimeZone zone("EST5EDT");
        // Local midnight in a zone five hours behind UTC is 05:00 UTC, hence a positive result;
        // the zone ahead of UTC below gives a negative one.
        EXPECT_EQ(Zel::DateTimeToTimet(epoch), 5 * 3600);
        // The daylight-saving flag is 0: a summer time of day is read as standard time.
        const int32_t summer[6] = {0, 0, 12, 1, 7, 2024};
        EXPECT_EQ(Zel::DateTimeToTimet(summer), UtcTime(2024, 7, 1, 17, 0, 0));
    }
    {
        ScopedTimeZone zone("JST-9");
        EXPECT_EQ(Zel::DateTimeToTimet(epoch), -9 * 3600);
    }
    EXPECT_EQ(Zel::DateTimeToTimet(nullptr), -1);
}

TEST(ZelTimetToFileTime, TickCounts)
{
    const FILETIME zero = Zel::TimetToFileTime(0);
    // Checking the halves separately would expose a swap of high and low: 27111902 * 2^32 +
    // 3577643008 equals kEpochTicks.
    EXPECT_EQ(zero.dwHighDateTime, 27111902u);
    EXPECT_EQ(zero.dwLowDateTime, 3577643008u);
    EXPECT_EQ(Ticks(zero), kEpochTicks);
    EXPECT_EQ(Ticks(Zel::TimetToFileTime(1)), kEpochTicks + 10000000u);
    EXPECT_EQ(Ticks(Zel::TimetToFileTime(INT32_MIN)), kEpochTicks - 2147483648ull * 10000000u);
    EXPECT_EQ(Ticks(Zel::TimetToFileTime(INT32_MAX)), kEpochTicks + 2147483647ull * 10000000u);
}

struct SystemTimeCase {
    int32_t t;
    SYSTEMTIME expected;
};

TEST(ZelTimetToSystemTime, UtcFieldsAtTheLimits)
{
    // In SYSTEMTIME the day of the week comes before the day and counts from Sunday as 0, so
    // {1970, 1, 4, 1, ...} is Thursday, 1 January. The rows cover both 32-bit limits, the second
    // before 1970 and the leap day of 2000.
    const SystemTimeCase cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},           {INT32_MIN, {1901, 12, 5, 13, 20, 45, 52, 0}},
        {INT32_MAX, {2038, 1, 2, 19, 3, 14, 7, 0}}, {-1, {1969, 12, 3, 31, 23, 59, 59, 0}},
        {951782400, {2000, 2, 2, 29, 0, 0, 0, 0}},
    };
    // The result is UTC whatever the local zone.
    ScopedTimeZone zone("JST-9");
    for (const auto& c : cases) {
        SYSTEMTIME st {};
        ASSERT_EQ(Zel::TimetToSystemTime(c.t, st), 1) << c.t;
        EXPECT_EQ(st.wYear, c.expected.wYear) << c.t;
        EXPECT_EQ(st.wMonth, c.expected.wMonth) << c.t;
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek) << c.t;
        EXPECT_EQ(st.wDay, c.expected.wDay) << c.t;
        EXPECT_EQ(st.wHour, c.expected.wHour) << c.t;
        EXPECT_EQ(st.wMinute, c.expected.wMinute) << c.t;
        EXPECT_EQ(st.wSecond, c.expected.wSecond) << c.t;
        EXPECT_EQ(st.wMilliseconds, 0) << c.t;

        // The fields are converted back and must give the starting time; 12345 is in no row, so an
        // output left unwritten would fail.
        time_t back = 12345;
        EXPECT_EQ(Zel::SystemTimeToTimet(st, &back), 1) << c.t;
        EXPECT_EQ(back, c.t);
    }
}

TEST(ZelTimeConversions, PointerAndReferenceForms)
{
    SYSTEMTIME st {};
    EXPECT_EQ(Zel::TimetToSystemTime(86400, &st), TRUE);
    EXPECT_EQ(st.wDay, 2);
    // The cast picks the pointer form, which reports a null target with FALSE.
    EXPECT_EQ(Zel::TimetToSystemTime(0, static_cast<SYSTEMTIME*>(nullptr)), FALSE);
    time_t out = 5;
    EXPECT_EQ(Zel::SystemTimeToTimet(&st, &out), 1);
    EXPECT_EQ(out, 86400);
    EXPECT_EQ(Zel::SystemTimeToTimet(static_cast<const SYSTEMTIME*>(nullptr), &out), 0);
    EXPECT_EQ(Zel::FileTimeToTimet(Zel::TimetToFileTime(-86400)), -86400);
}

TEST(ZelSystemTimeToTimet, RefusesWhatSystemTimeToFileTimeRefuses)
{
    // The date is valid here; the call is refused because there is no place for the result.
    EXPECT_EQ(Zel::SystemTimeToTimet(SYSTEMTIME {2024, 1, 0, 1, 0, 0, 0, 0}, nullptr), 0);
    // Each row breaks one rule: a month outside 1 to 12, a day the month does not have, an hour,
    // minute, second or millisecond past its limit, or a year before 1601.
    const SYSTEMTIME refused[] = {
        {2024, 13, 0, 1, 0, 0, 0, 0},  {2024, 0, 0, 1, 0, 0, 0, 0},  {2023, 2, 0, 29, 0, 0, 0, 0},
        {2024, 4, 0, 31, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
        {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
        {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    for (const auto& st : refused) {
        time_t out = 777;
        EXPECT_EQ(Zel::SystemTimeToTimet(st, &out), 0) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(out, 777);
    }
    time_t out = 0;
    // Milliseconds are dropped by the truncating division; the day of the week is ignored.
    EXPECT_EQ(Zel::SystemTimeToTimet(SYSTEMTIME {1970, 1, 6, 1, 0, 0, 1, 999}, &out), 1);
    EXPECT_EQ(out, 1);
    // Half a second before 1970 becomes 0 and not -1, because the division truncates toward zero.
    EXPECT_EQ(Zel::SystemTimeToTimet(SYSTEMTIME {1969, 12, 0, 31, 23, 59, 59, 500}, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(Zel::SystemTimeToTimet(SYSTEMTIME {1601, 1, 0, 1, 0, 0, 0, 0}, &out), 1);
    EXPECT_EQ(out, -11644473600);
}

TEST(ZelFileTimeToTimet, TruncatesTowardZero)
{
    struct Case {
        uint64_t ticks;
        time_t expected;
    };
    // Less than a full second on either side of the epoch gives 0, and -1 appears only once all
    // 10000000 ticks are missing.
    const Case cases[] = {
        {kEpochTicks, 0},
        {kEpochTicks + 9999999, 0},
        {kEpochTicks - 9999999, 0},
        {kEpochTicks - 10000000, -1},
        {kEpochTicks + 10000000, 1},
        {0, -11644473600},
        {kEpochTicks + 2147483647ull * 10000000u, INT32_MAX},
    };
    for (const auto& c : cases) {
        const FILETIME ft = FromTicks(c.ticks);
        EXPECT_EQ(Zel::FileTimeToTimet(&ft), c.expected) << c.ticks;
    }
    EXPECT_EQ(Zel::FileTimeToTimet(nullptr), -1);
    // A tick count from 2^63 up reads as negative and wraps instead of overflowing.
    const FILETIME top = FromTicks(UINT64_MAX);
    EXPECT_EQ(Zel::FileTimeToTimet(&top), static_cast<time_t>((-1 - static_cast<int64_t>(kEpochTicks)) / 10000000));
}

}  // namespace
