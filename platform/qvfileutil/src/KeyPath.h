// Turns a root and a key path into the key names it stands for, and finds those keys in a hive.
//
// A path is split at backslashes and empty names are dropped; any other character is part of a
// name. HKEY_CURRENT_USER adds the name of the process's own user key in front. Paths with a
// NUL, an over-long name or too many names, and value names with a NUL, are refused. Stateless.
#pragma once

#include <string>
#include <vector>

#include "Hive.h"
#include "qvfileutil/RegistryTypes.h"

namespace Zel::hive {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxPathNames = 512;

std::wstring CurrentUserSid();

// How many names of a resolved path stand for the root itself (1 for HKEY_CURRENT_USER's own
// user key, 0 for HKEY_USERS). A path of only those names is the root: it always exists and
// can never be deleted.
size_t RootDepth(HKEY root);

// False when root is not a known root or the path is refused.
bool ResolveKeyPath(HKEY root, const std::wstring& keyPath, std::vector<std::wstring>& names);
bool IsValidValueName(const std::wstring& valueName);

// The key the names lead to, or nullptr when one of them is missing.
Key* FindKey(Key& root, const std::vector<std::wstring>& names);
// The key the names lead to, created with its parents when missing.
Key* FindOrCreateKey(Key& root, const std::vector<std::wstring>& names);

}  // namespace Zel::hive
