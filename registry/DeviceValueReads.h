// The value reads that the device-key readers share. Each read starts from its preset (the
// empty text, 0) and a value that is missing or of another type leaves that preset, so a
// caller never sees a half-read value.
//
// Each call makes its own registry access below HKEY_USERS (access KEY_ALL_ACCESS).
// Thread-safety: may run on any thread.
#pragma once

#include <string>

namespace DM {

// A text value of the device key at keyPath, as UTF-8; the empty text when it cannot be read.
std::string ReadDeviceText(const std::wstring& keyPath, const wchar_t* valueName);

// A 32-bit value of the device key at keyPath; 0 when it cannot be read.
int ReadDeviceNumber(const std::wstring& keyPath, const wchar_t* valueName);

// Whether the user's own settings grant the authorisation: "PCIsAuthorState" (preset 0) has
// all three bits of 0xE set. The same for every device key.
bool ReadUserIsAuthor();

}  // namespace DM
