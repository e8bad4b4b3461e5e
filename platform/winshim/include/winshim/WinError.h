// The shim's per-thread last-error code, as Windows keeps it: every shim call that fails sets
// it; a call that succeeds may leave it as it was. It lives in namespace WinShim so that it
// never collides with another shim's GetLastError.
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

namespace WinShim {

WINSHIM_API uint32_t GetLastError();
WINSHIM_API void SetLastError(uint32_t code);

}  // namespace WinShim
