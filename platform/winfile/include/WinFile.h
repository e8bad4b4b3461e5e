// The few Windows file and thread calls the device store makes, with their names and
// contracts, on POSIX. Paths are wide texts of UTF-16 code units.
//
//   MoveFileW    renames a file; fails (0) when the destination exists, as on Windows.
//   DeleteFileW  removes a file; 0 on failure.
//   GetLastError the failing call's code: the errno value of the POSIX call that failed, in
//                the shims' shared per-thread last error (winshim/WinError.h).
//   Sleep        waits the given milliseconds.
//
// Thread-safety: all calls may run on any thread; GetLastError is per thread.
#pragma once

#include "winshim/WinError.h"
#include "winshim/WinTypes.h"

WINSHIM_API BOOL MoveFileW(const wchar_t* existingFileName, const wchar_t* newFileName);
WINSHIM_API BOOL DeleteFileW(const wchar_t* fileName);
WINSHIM_API void Sleep(DWORD milliseconds);
