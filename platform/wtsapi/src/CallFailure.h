// How a session, token or account call reports its failure: the code goes to errno, as these
// calls have always set it, and to the shims' shared per-thread last error.
#pragma once

#include <cerrno>

#include "winshim/WinError.h"

namespace wts {

inline void SetCallFailure(int code)
{
    errno = code;
    SetLastError(static_cast<DWORD>(code));
}

}  // namespace wts
