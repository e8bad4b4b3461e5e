/*
 * Converts between 100-nanosecond tick counts and calendar fields by pure integer arithmetic, and
 * reads the current local time through a replaceable clock. The two FILETIME calls mirror each
 * other: both pass through a day number relative to 1970-01-01, shifted by the 1601 offset, and
 * neither consults the time zone or the clock. The local-time calls leave the zone rules to
 * localtime_r. The replaceable clock is the shared mutable state here, and it is read and written
 * under one mutex.
 */
#include "winshim/WinTime.h"

#include <cerrno>
#include <mutex>

namespace {

constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
// The latest time the CRT's 64-bit local conversion accepts.
constexpr time_t kMaxLocalTime = 32535244799;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    year -= month <= 2 ? 1 : 0;
    // Rounds towards minus infinity, which plain division would not: year -1 gives era -1 and
    // yearOfEra 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // The fraction yields the days before a month counted from March: 0 for March, 155 / 5 = 31
    // for April, 308 / 5 = 61 for May.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days; 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01, so that date gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil. Day -134774 becomes 584694, which is era 4 and dayOfEra 306, then
// shiftedMonth 10 and day 1, hence 1601-01-01.
void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term keeps the final day of an era
    // in year 399: (146096 - 100 + 4 - 1) / 365 = 399.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to be 1..12, since it indexes the table unchecked.
int64_t DaysInMonth(int64_t year, int64_t month)
{
    static const int64_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

std::mutex& ClockMutex()
{
    static std::mutex mutex;
    return mutex;
}

WinShim::Clock& CurrentClock()
{
    static WinShim::Clock clock;
    return clock;
}

timespec Now()
{
    // The clock is copied under the lock but called after its release, so a clock that itself
    // calls SetClockForTesting does not deadlock, and a replacement cannot destroy the function
    // while it runs.
    WinShim::Clock clock;
    {
        std::lock_guard<std::mutex> lock(ClockMutex());
        clock = CurrentClock();
    }
    if (clock) {
        return clock();
    }
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr) {
        return 0;
    }
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    const uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks > static_cast<uint64_t>(INT64_MAX)) {
        return 0;
    }
    const int64_t value = static_cast<int64_t>(ticks);
    // Ticks below a millisecond are dropped: 15009999 ticks give 1500 % 1000 = 500 ms and 1
    // second. A round trip through SYSTEMTIME therefore loses up to 9999 ticks.
    const int64_t milliseconds = (value / kTicksPerMillisecond) % 1000;
    const int64_t seconds = value / kTicksPerSecond;
    const int64_t days = seconds / kSecondsPerDay;
    const int64_t secondOfDay = seconds % kSecondsPerDay;
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    CivilFromDays(days - kDaysFrom1601To1970, year, month, day);
    SYSTEMTIME result {};
    result.wYear = static_cast<WORD>(year);
    result.wMonth = static_cast<WORD>(month);
    // 1601-01-01 was a Monday; Sunday is 0.
    result.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    result.wDay = static_cast<WORD>(day);
    result.wHour = static_cast<WORD>(secondOfDay / 3600);
    result.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    result.wSecond = static_cast<WORD>(secondOfDay % 60);
    result.wMilliseconds = static_cast<WORD>(milliseconds);
    *systemTime = result;
    return 1;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr) {
        return 0;
    }
    const SYSTEMTIME& st = *systemTime;
    // The order matters: the month is tested before DaysInMonth uses it as an index. The year
    // limits keep the tick count non-negative and within 63 bits.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999) {
        return 0;
    }
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
    const int64_t seconds = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    const uint64_t ticks = static_cast<uint64_t>(seconds * kTicksPerSecond + st.wMilliseconds * kTicksPerMillisecond);
    fileTime->dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
    fileTime->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return 1;
}

void GetLocalTime(SYSTEMTIME* systemTime)
{
    if (systemTime == nullptr) {
        return;
    }
    const timespec now = Now();
    // A failed conversion gives the caller an all-zero record, as the call has no return value to
    // report it.
    tm local {};
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) {
        *systemTime = SYSTEMTIME {};
        return;
    }
    SYSTEMTIME result {};
    result.wYear = static_cast<WORD>(local.tm_year + 1900);
    result.wMonth = static_cast<WORD>(local.tm_mon + 1);
    result.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    result.wDay = static_cast<WORD>(local.tm_mday);
    result.wHour = static_cast<WORD>(local.tm_hour);
    result.wMinute = static_cast<WORD>(local.tm_min);
    result.wSecond = static_cast<WORD>(local.tm_sec);
    // Truncates rather than rounds, so 999999999 ns gives 999 and never 1000.
    result.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
    *systemTime = result;
}

errno_t localtime_s(struct tm* result, const time_t* time)
{
    if (result == nullptr) {
        return EINVAL;
    }
    // Prepared before the checks so that both failure paths below hand back the same record of -1
    // fields.
    tm invalid {};
    invalid.tm_sec = invalid.tm_min = invalid.tm_hour = invalid.tm_mday = invalid.tm_mon = invalid.tm_year = -1;
    invalid.tm_wday = invalid.tm_yday = invalid.tm_isdst = -1;
    if (time == nullptr || *time < 0 || *time > kMaxLocalTime) {
        *result = invalid;
        return EINVAL;
    }
    tm local {};
    if (localtime_r(time, &local) == nullptr) {
        *result = invalid;
        return EINVAL;
    }
    *result = local;
    return 0;
}

namespace WinShim {

void SetClockForTesting(Clock clock)
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    CurrentClock() = std::move(clock);
}

}  // namespace WinShim
