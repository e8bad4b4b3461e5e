/*
 * Turns a root handle and a backslash-separated path into a list of names, then walks a loaded
 * hive tree along that list. ResolveKeyPath comes first, since the two key finders take its names
 * without checking them again.
 */
#include "KeyPath.h"

#include <unistd.h>

namespace Zel::hive {

std::wstring CurrentUserSid()
{
    return L"S-1-22-1-" + std::to_wstring(static_cast<unsigned long>(::geteuid()));
}

size_t RootDepth(HKEY root)
{
    return root == HKEY_CURRENT_USER ? 1 : 0;
}

bool ResolveKeyPath(HKEY root, const std::wstring& keyPath, std::vector<std::wstring>& names)
{
    std::vector<std::wstring> resolved;
    if (root == HKEY_CURRENT_USER) {
        resolved.push_back(CurrentUserSid());
    } else if (root != HKEY_USERS) {
        return false;
    }
    if (keyPath.find(L'\0') != std::wstring::npos) {
        return false;
    }
    size_t start = 0;
    size_t count = 0;
    // Empty pieces are skipped, so "\A\\B\" gives A and B. The count leaves out the user key added
    // in front. An empty path gives no names of its own.
    while (start <= keyPath.size()) {
        size_t end = keyPath.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = keyPath.size();
        }
        if (end > start) {
            if (end - start > kMaxKeyNameLength || ++count > kMaxPathNames) {
                return false;
            }
            resolved.push_back(keyPath.substr(start, end - start));
        }
        start = end + 1;
    }
    names = std::move(resolved);
    return true;
}

bool IsValidValueName(const std::wstring& valueName)
{
    return valueName.size() <= kMaxValueNameLength && valueName.find(L'\0') == std::wstring::npos;
}

// An empty list leads to the tree's root itself. The pointer belongs to the tree and must not
// outlive it.
Key* FindKey(Key& root, const std::vector<std::wstring>& names)
{
    Key* key = &root;
    for (const auto& name : names) {
        key = key->FindSubKey(name);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

Key* FindOrCreateKey(Key& root, const std::vector<std::wstring>& names)
{
    Key* key = &root;
    for (const auto& name : names) {
        key = key->FindOrAddSubKey(name);
    }
    return key;
}

}  // namespace Zel::hive
