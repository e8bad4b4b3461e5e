/*
 * Tests whether registry keys exist, checks key names, and reads a number from the user's
 * settings. The two existence tests share KeyExistsBelow and differ in their root key.
 * ReadUserDwordValue chooses its root by the path that GetCurrUserDefinePath returns: an empty one
 * means HKEY_CURRENT_USER, any other is joined with the sub-key below HKEY_USERS.
 */
#include "RegistryHelpers.h"

#include <memory>

#include "BasicCommonUtils.h"
#include "qvfileutil/Registry.h"

namespace DM {

namespace {

constexpr size_t kMaxKeyNameUnits = 255;

bool KeyExistsBelow(HKEY root, const std::wstring& keyPath)
{
    auto registry = std::make_unique<Zel::Registry>(KEY_ALL_ACCESS);
    registry->SetRootKey(root);
    return registry->KeyExists(keyPath);
}

// Exactly one backslash between the two parts, whatever each brings of its own.
std::wstring JoinKeyPath(const std::wstring& head, const std::wstring& tail)
{
    // For example, "S-1-5\" and "\SOFTWARE\App" give "S-1-5\SOFTWARE\App". Backslashes inside a
    // part stay, and a part that is empty or all backslashes counts as empty, so an empty head
    // yields a path with a leading backslash.
    const size_t headEnd = head.find_last_not_of(L'\\');
    const size_t tailStart = tail.find_first_not_of(L'\\');
    const std::wstring left = headEnd == std::wstring::npos ? L"" : head.substr(0, headEnd + 1);
    const std::wstring right = tailStart == std::wstring::npos ? L"" : tail.substr(tailStart);
    return left + L"\\" + right;
}

}  // namespace

bool IsExistsRegKeyOnUsers(const std::wstring& keyPath)
{
    return KeyExistsBelow(HKEY_USERS, keyPath);
}

bool IsExistsRegKey(const std::wstring& keyPath)
{
    return KeyExistsBelow(HKEY_CURRENT_USER, keyPath);
}

bool ReadUserDwordValue(const std::wstring& subKey, const std::wstring& valueName, DWORD& value)
{
    // The existence test is always made below HKEY_CURRENT_USER, also when the read below goes
    // to HKEY_USERS.
    if (subKey.empty() || valueName.empty() || !IsExistsRegKey(subKey)) {
        return false;
    }
    const std::wstring userPath = BasicCommonUtils::GetCurrUserDefinePath(L"", L"");
    if (userPath.empty()) {
        return Zel::Registry::GetValue(HKEY_CURRENT_USER, subKey, valueName, value, KEY_ALL_ACCESS);
    }
    return Zel::Registry::GetValue(HKEY_USERS, JoinKeyPath(userPath, subKey), valueName, value, KEY_ALL_ACCESS);
}

bool IsSingleKeyName(const std::wstring& name)
{
    return !name.empty() && name.size() <= kMaxKeyNameUnits && name.find(L'\\') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

}  // namespace DM
