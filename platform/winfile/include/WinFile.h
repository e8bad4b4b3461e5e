// The few Windows file and thread calls the device store makes, with their names and
// contracts, on POSIX. Paths are wide texts of UTF-16 code units.
//
//   MoveFileW    renames a file; fails (0) when the destination exists, as on Windows.
//   DeleteFileW  removes a file; 0 on failure.
//   GetLastError the failing call's code (errno of this thread).
//   Sleep        waits the given milliseconds.
//
// Thread-safety: all calls may run on any thread; GetLastError is per thread.
#pragma once

#include <string>

#define WINFILE_API __attribute__((visibility("default")))

using BOOL = int;
using DWORD = unsigned long;

WINFILE_API BOOL MoveFileW(const wchar_t* existingFileName, const wchar_t* newFileName);
WINFILE_API BOOL DeleteFileW(const wchar_t* fileName);
WINFILE_API DWORD GetLastError();
WINFILE_API void Sleep(DWORD milliseconds);
