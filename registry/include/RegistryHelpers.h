// Small registry helpers the device-key readers share: the existence tests below HKEY_USERS
// and HKEY_CURRENT_USER, the reader of a 32-bit value of the user's own settings, and the test
// that a registry text can stand as one key name.
//
// Each call makes its own registry object (access KEY_ALL_ACCESS) and drops it at its end.
// Thread-safety: may run on any thread.
#pragma once

#include <string>

#include "winshim/WinTypes.h"

namespace DM {

bool IsExistsRegKeyOnUsers(const std::wstring& keyPath);
bool IsExistsRegKey(const std::wstring& keyPath);

// Reads valueName of subKey in the user's settings into value; false, value unchanged, when
// either text is empty, subKey is missing below HKEY_CURRENT_USER, or the read fails.
bool ReadUserDwordValue(const std::wstring& subKey, const std::wstring& valueName, DWORD& value);

// True when name is exactly one key name: not empty, no backslash (the key separator), no NUL,
// at most 255 units. A text read from the registry must pass this before it names a sub-key,
// or it could name a deeper key or the parent itself.
bool IsSingleKeyName(const std::wstring& name);

}  // namespace DM
