// Test seam of the session shim: replaces the account the process is taken to run under (what
// GetUserNameExW names for a thread that impersonates nobody). An account that does not exist
// makes the fallback lookups fail, as a process of an unknown account would. nullptr restores
// the real account. Not for production code; call it before the threads that depend on it.
#pragma once

#include "winshim/WinTypes.h"

WINSHIM_API void WtsSetProcessAccountForTesting(const wchar_t* account);
