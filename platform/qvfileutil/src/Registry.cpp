/*
 * Answers registry reads, key opening and key deletion from the hive file. Each operation checks
 * its arguments and resolves the path, then loads a fresh snapshot or edits the hive through
 * Update, so no tree is kept between calls. The object remembers just its access rights, its root
 * and the path of the open key: SetRootKey must succeed before the key methods can, and OpenKey
 * before GetKeyNames. The GetValue overloads use the root and access passed to them instead of
 * that state.
 */
#include "qvfileutil/Registry.h"

#include <cstring>

#include "HiveFile.h"
#include "KeyPath.h"

namespace Zel {

namespace {

bool Allows(REGSAM access, REGSAM needed)
{
    // Every needed bit must be present, not just one: KEY_READ (0x20019) contains KEY_QUERY_VALUE
    // (0x1) but not KEY_STANDARD_DELETE (0x10000).
    return (access & needed) == needed;
}

// The value of that name below root at keyPath when it exists with the wanted type.
bool FindValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, REGSAM access, std::uint32_t type,
               std::string& data)
{
    std::vector<std::wstring> names;
    if (!Allows(access, KEY_QUERY_VALUE) || !hive::ResolveKeyPath(root, keyPath, names) ||
        !hive::IsValidValueName(valueName)) {
        return false;
    }
    hive::Key tree;
    if (!hive::Load(tree)) {
        return false;
    }
    const hive::Key* key = hive::FindKey(tree, names);
    const hive::Value* value = key != nullptr ? key->FindValue(valueName) : nullptr;
    // A value of another type counts as missing; nothing is converted.
    if (value == nullptr || value->type != type) {
        return false;
    }
    // Copied out because value points into tree, which is destroyed on return.
    data = value->data;
    return true;
}

bool ReadDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, REGSAM access,
               std::uint32_t& number)
{
    std::string data;
    // The hive stores type and bytes separately, so the type alone does not guarantee four bytes.
    if (!FindValue(root, keyPath, valueName, access, REG_DWORD, data) || data.size() != 4) {
        return false;
    }
    number = 0;
    for (int i = 0; i < 4; ++i) {
        number |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[static_cast<size_t>(i)])) << (8 * i);
    }
    return true;
}

}  // namespace

Registry::Registry(REGSAM access) : access_(access) {}

Registry::~Registry() = default;

bool Registry::SetRootKey(HKEY root)
{
    // The open path is relative to the old root, so it is dropped even when the new root is
    // refused. A refused root leaves nullptr, which ResolveKeyPath rejects in later calls.
    keyOpen_ = false;
    openKeyPath_.clear();
    if (root != HKEY_USERS && root != HKEY_CURRENT_USER) {
        root_ = nullptr;
        return false;
    }
    root_ = root;
    return true;
}

bool Registry::KeyExists(const std::wstring& keyPath)
{
    std::vector<std::wstring> names;
    if (!hive::ResolveKeyPath(root_, keyPath, names)) {
        return false;
    }
    // The root counts as existing without a look at the hive, even before the first write.
    if (names.size() == hive::RootDepth(root_)) {
        return true;
    }
    hive::Key tree;
    return hive::Load(tree) && hive::FindKey(tree, names) != nullptr;
}

bool Registry::DeleteKey(const std::wstring& keyPath)
{
    std::vector<std::wstring> names;
    // The root itself is refused here: for HKEY_CURRENT_USER the path "A" resolves to two names
    // and passes, while an empty path resolves to one and fails.
    if (!Allows(access_, KEY_STANDARD_DELETE) || !hive::ResolveKeyPath(root_, keyPath, names) ||
        names.size() <= hive::RootDepth(root_)) {
        return false;
    }
    // Splits off the last name and removes it from its parent, which destroys everything below it
    // too. When either is missing the lambda answers false and Update writes nothing.
    return hive::Update([&names](hive::Key& tree) {
        const std::wstring last = names.back();
        names.pop_back();
        hive::Key* parent = hive::FindKey(tree, names);
        return parent != nullptr && parent->RemoveSubKey(last);
    });
}

bool Registry::OpenKey(const std::wstring& keyPath, bool create)
{
    // Cleared first, so a failed open leaves no key open instead of the previous one.
    keyOpen_ = false;
    openKeyPath_.clear();
    std::vector<std::wstring> names;
    if (!hive::ResolveKeyPath(root_, keyPath, names)) {
        return false;
    }
    bool exists = false;
    if (create) {
        // Creating goes through Update and so rewrites the hive even when the key is already
        // there.
        exists = Allows(access_, KEY_CREATE_SUB_KEY) &&
                 hive::Update([&names](hive::Key& tree) { return hive::FindOrCreateKey(tree, names) != nullptr; });
    } else {
        hive::Key tree;
        exists = names.size() == hive::RootDepth(root_) || (hive::Load(tree) && hive::FindKey(tree, names) != nullptr);
    }
    if (exists) {
        keyOpen_ = true;
        // Just the path is kept, so GetKeyNames looks the key up again and fails if it has been
        // deleted since.
        openKeyPath_ = keyPath;
    }
    return exists;
}

bool Registry::GetKeyNames(std::vector<std::wstring>& names)
{
    std::vector<std::wstring> path;
    if (!keyOpen_ || !Allows(access_, KEY_ENUMERATE_SUB_KEYS) || !hive::ResolveKeyPath(root_, openKeyPath_, path)) {
        return false;
    }
    hive::Key tree;
    if (!hive::Load(tree)) {
        return false;
    }
    const hive::Key emptyRoot;
    const hive::Key* key = hive::FindKey(tree, path);
    // Matters for HKEY_CURRENT_USER, whose user key may be absent from the hive; for HKEY_USERS
    // the empty path already finds the tree's root.
    if (key == nullptr && path.size() == hive::RootDepth(root_)) {
        key = &emptyRoot;  // the root exists before anything is written below it
    }
    if (key == nullptr) {
        return false;
    }
    std::vector<std::wstring> found;
    found.reserve(key->subKeys.size());
    for (const auto& sub : key->subKeys) {
        found.push_back(sub->name);
    }
    // Replaces the caller's list instead of adding to it, and only on success.
    names = std::move(found);
    return true;
}

bool Registry::GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value,
                        REGSAM access)
{
    std::string data;
    // Each character takes four bytes, low byte first, so 41 00 00 00 becomes L'A' and a length
    // such as 6 is refused.
    if (!FindValue(root, keyPath, valueName, access, REG_SZ, data) || data.size() % 4 != 0) {
        return false;
    }
    std::wstring text(data.size() / 4, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        std::uint32_t unit = 0;
        for (size_t b = 0; b < 4; ++b) {
            unit |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[4 * i + b])) << (8 * b);
        }
        text[i] = static_cast<wchar_t>(unit);
    }
    value = std::move(text);
    return true;
}

bool Registry::GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, int& value,
                        REGSAM access)
{
    std::uint32_t number = 0;
    if (!ReadDword(root, keyPath, valueName, access, number)) {
        return false;
    }
    // Numbers from 0x80000000 up come out negative: 0xFFFFFFFF gives -1 here and 4294967295 in the
    // unsigned long overload.
    value = static_cast<int>(number);
    return true;
}

bool Registry::GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, unsigned long& value,
                        REGSAM access)
{
    std::uint32_t number = 0;
    if (!ReadDword(root, keyPath, valueName, access, number)) {
        return false;
    }
    value = number;
    return true;
}

bool Registry::GetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, void* buffer,
                        int bufferSize, int& size, REGSAM access)
{
    std::string data;
    // The sign is tested before the cast below, which would turn -1 into a huge size. A value
    // larger than the buffer fails whole, with buffer and size untouched.
    if (buffer == nullptr || bufferSize < 0 || !FindValue(root, keyPath, valueName, access, REG_BINARY, data) ||
        data.size() > static_cast<size_t>(bufferSize)) {
        return false;
    }
    if (!data.empty()) {
        std::memcpy(buffer, data.data(), data.size());
    }
    // The cast cannot overflow, since the length was found to be at most bufferSize, itself an
    // int.
    size = static_cast<int>(data.size());
    return true;
}

}  // namespace Zel
