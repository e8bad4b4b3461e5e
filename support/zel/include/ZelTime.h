// Time stamps: strftime texts of a calendar time, the current local time as 17 digits with
// milliseconds, a calendar time from six date fields, and conversions between the calendar
// time (seconds since 1970-01-01 00:00:00 UTC) and the Windows SYSTEMTIME and FILETIME forms.
// TimetToSystemTime and TimetToFileTime take a signed 32-bit time, so they cover
// 1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC.
//
// Only GetCurrentTimeWithMilliseconds logs (a failed print), through the utility failure log.
//
// Thread-safety: no shared state; every call works on the caller's records.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "winshim/WinTime.h"

namespace Zel {

// The local time t in the strftime format; empty for t == -1, a null format, a time the
// local conversion refuses (before 1970, for one) or a text longer than 99 characters.
std::string TimetToString(const char* format, time_t t);

// "%4d%02d%02d%02d%02d%02d%03d" of the local year, month, day, hour, minute, second and
// millisecond.
std::string GetCurrentTimeWithMilliseconds();

// fields: second, minute, hour, day of the month, month (1..12), full year, read as local
// standard time and normalised as mktime does; -1 when it cannot be converted (or fields is
// null).
time_t DateTimeToTimet(const int32_t* fields);

// st receives the UTC time; the result is FileTimeToSystemTime's.
BOOL TimetToSystemTime(int32_t t, SYSTEMTIME& st);
BOOL TimetToSystemTime(int32_t t, SYSTEMTIME* st);  // 0 for a null st
FILETIME TimetToFileTime(int32_t t);

// 1 with *out set, or 0 for a null out or a record SystemTimeToFileTime refuses.
int32_t SystemTimeToTimet(const SYSTEMTIME& st, time_t* out);
int32_t SystemTimeToTimet(const SYSTEMTIME* st, time_t* out);  // 0 for a null st

// The tick count as seconds since 1970, truncated toward zero; -1 for a null ft.
time_t FileTimeToTimet(const FILETIME* ft);
time_t FileTimeToTimet(const FILETIME& ft);

}  // namespace Zel
