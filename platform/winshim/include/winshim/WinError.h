// The per-thread last-error code, as Windows keeps it, shared by every Windows shim of the
// project: every shim call that fails sets it; a call that succeeds may leave it as it was.
// Each call's documentation says which codes it sets (the file calls set the errno value of
// the failing POSIX call, the session and account calls the errno value they also set).
//
// Thread-safety: the code is per thread.
#pragma once

#include <cstdint>

#include "winshim/WinTypes.h"

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_FLAGS = 1004;
constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;

WINSHIM_API DWORD GetLastError();
WINSHIM_API void SetLastError(DWORD code);
