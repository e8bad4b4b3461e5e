/*
 * Keeps the last error code separately for each thread, starting at ERROR_SUCCESS.
 */
#include "winshim/WinError.h"

namespace {
thread_local uint32_t lastError = ERROR_SUCCESS;
}

namespace WinShim {

uint32_t GetLastError()
{
    return lastError;
}

void SetLastError(uint32_t code)
{
    lastError = code;
}

}  // namespace WinShim
