/*
 * Converts between time_t, FILETIME, SYSTEMTIME and text. Conversions among the three binary forms
 * go through a count of 100-nanosecond ticks since 1601, shifted by the distance between 1601 and
 * 1970, and apply no time zone. TimetToString, DateTimeToTimet and GetCurrentTimeWithMilliseconds
 * work in local time instead. Failures come back as -1, 0 or empty text, depending on the
 * function.
 */
#include "ZelTime.h"

#include <cstdio>

#include "ZelFailureLog.h"

namespace {

constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr int64_t kEpochDifferenceTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

FILETIME TicksToFileTime(int64_t ticks)
{
    const uint64_t bits = static_cast<uint64_t>(ticks);
    FILETIME ft {};
    ft.dwLowDateTime = static_cast<uint32_t>(bits & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<uint32_t>(bits >> 32);
    return ft;
}

// (ticks - the 1970 offset) / 10^7 in signed 64-bit arithmetic. The difference is taken in
// unsigned arithmetic, so a tick count from 2^63 up wraps as two's complement instead of
// overflowing.
time_t TicksToTimet(uint64_t ticks)
{
    const int64_t sinceEpoch = static_cast<int64_t>(ticks - static_cast<uint64_t>(kEpochDifferenceTicks));
    // Division truncates toward zero, so half a second before 1970 (-5000000 ticks) gives 0, not
    // -1.
    return static_cast<time_t>(sinceEpoch / kTicksPerSecond);
}

}  // namespace

namespace Zel {

std::string TimetToString(const char* format, time_t t)
{
    std::string result;
    if (t == -1 || format == nullptr) {
        return result;
    }
    tm local {};
    if (localtime_s(&local, &t) != 0) {
        return result;
    }
    char buffer[100] = {};
    // Formatting the caller's format is this function's purpose; strftime reads no arguments
    // from it, so a format of any content is safe.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const size_t written = std::strftime(buffer, sizeof buffer, format, &local);
#pragma GCC diagnostic pop
    // strftime returns 0 when the text with its NUL does not fit in the 100 bytes, and buffer then
    // holds unspecified content.
    if (written == 0) {
        return result;
    }
    result = buffer;
    return result;
}

std::string GetCurrentTimeWithMilliseconds()
{
    SYSTEMTIME now {};
    GetLocalTime(&now);
    char buffer[32] = {};
    // The parts run from year down to milliseconds, zero-padded below the year. That makes 17
    // characters for a four-digit year, and such texts sort by local clock time.
    int printed = std::snprintf(buffer, sizeof buffer, "%4d%02d%02d%02d%02d%02d%03d", static_cast<int>(now.wYear),
                                static_cast<int>(now.wMonth), static_cast<int>(now.wDay), static_cast<int>(now.wHour),
                                static_cast<int>(now.wMinute), static_cast<int>(now.wSecond),
                                static_cast<int>(now.wMilliseconds));
    // Like sprintf_s, a print that does not fit leaves the empty text and counts as failed.
    if (printed >= static_cast<int>(sizeof buffer)) {
        buffer[0] = '\0';
        printed = -1;
    }
    if (printed < 0) {
        detail::LogFailure(L"sprintf_s GetCurrentTimeWithMilliseconds fail", L"Zel::GetCurrentTimeWithMilliseconds");
    }
    return std::string(buffer);
}

// fields must hold six values: second, minute, hour, day, month from 1 and full year. mktime
// normalises values beyond their range, so month 13 becomes January of the next year, and it too
// returns -1 on failure.
time_t DateTimeToTimet(const int32_t* fields)
{
    if (fields == nullptr) {
        return -1;
    }
    tm broken {};
    broken.tm_sec = fields[0];
    broken.tm_min = fields[1];
    broken.tm_hour = fields[2];
    broken.tm_mday = fields[3];
    broken.tm_mon = fields[4] - 1;
    broken.tm_year = fields[5] - 1900;
    broken.tm_wday = 0;
    broken.tm_yday = 0;
    // 0 makes mktime read the fields as standard time, not decide about daylight saving itself.
    broken.tm_isdst = 0;
    return std::mktime(&broken);
}

BOOL TimetToSystemTime(int32_t t, SYSTEMTIME& st)
{
    // Even the lowest t, -2147483648, leaves 9496989952 seconds since 1601, so the tick count is
    // never negative.
    const FILETIME ft = TicksToFileTime((static_cast<int64_t>(t) + kEpochDifferenceSeconds) * kTicksPerSecond);
    return FileTimeToSystemTime(&ft, &st);
}

BOOL TimetToSystemTime(int32_t t, SYSTEMTIME* st)
{
    return st != nullptr ? TimetToSystemTime(t, *st) : 0;
}

FILETIME TimetToFileTime(int32_t t)
{
    return TicksToFileTime((static_cast<int64_t>(t) + kEpochDifferenceSeconds) * kTicksPerSecond);
}

// *out is written only on success, which is reported as 1. The milliseconds of st are lost, as the
// result counts whole seconds.
int32_t SystemTimeToTimet(const SYSTEMTIME& st, time_t* out)
{
    if (out == nullptr) {
        return 0;
    }
    FILETIME ft {};
    if (SystemTimeToFileTime(&st, &ft) != 1) {
        return 0;
    }
    *out = TicksToTimet((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return 1;
}

int32_t SystemTimeToTimet(const SYSTEMTIME* st, time_t* out)
{
    return st != nullptr ? SystemTimeToTimet(*st, out) : 0;
}

time_t FileTimeToTimet(const FILETIME& ft)
{
    return FileTimeToTimet(&ft);
}

time_t FileTimeToTimet(const FILETIME* ft)
{
    if (ft == nullptr) {
        return -1;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
    // undefined.
    return TicksToTimet((static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
}

}  // namespace Zel
