// Windows time records and calls on POSIX, with the Windows contracts:
//
//   FILETIME      100-nanosecond ticks since 1601-01-01 00:00:00 UTC in two 32-bit halves.
//   SYSTEMTIME    a broken-down time of eight 16-bit fields (wDayOfWeek: Sunday is 0).
//   FileTimeToSystemTime  UTC fields of a FILETIME; fails (0) for tick counts of 2^63 and up.
//   SystemTimeToFileTime  the reverse; fails (0) for a field out of range (year 1601..30827,
//                 month 1..12, the month's days, hour < 24, minute and second < 60,
//                 milliseconds < 1000). wDayOfWeek is ignored.
//   GetLocalTime  the current local time with milliseconds.
//   localtime_s   the CRT's bounds-checked local conversion (record first, time second):
//                 EINVAL for a null argument or a time outside 0..32535244799 (then every
//                 field of a given record is -1), 0 on success.
//
// The clock behind GetLocalTime can be replaced for tests (SetClockForTesting).
//
// Thread-safety: all calls may run on any thread; they work on the caller's records.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "winshim/WinTypes.h"

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

typedef int errno_t;

WINSHIM_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
WINSHIM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
WINSHIM_API void GetLocalTime(SYSTEMTIME* systemTime);
WINSHIM_API errno_t localtime_s(struct tm* result, const time_t* time);

namespace WinShim {

// The current time as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
using Clock = std::function<timespec()>;

// Replaces the clock of GetLocalTime; an empty clock restores clock_gettime(CLOCK_REALTIME).
WINSHIM_API void SetClockForTesting(Clock clock);

}  // namespace WinShim
