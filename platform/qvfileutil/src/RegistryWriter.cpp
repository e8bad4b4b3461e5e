/*
 * Changes a tree of keys and values: each edit first resolves a root and a key path into a list of
 * names, returns false on input it refuses, and only then works on the tree in a callback passed
 * to hive::Update. The typed setters differ just in how they encode their data as bytes, and meet
 * in one helper that checks path, value name and size. The last few methods forward straight to
 * the hive functions.
 */
#include "qvfileutil/RegistryWriter.h"

#include "HiveFile.h"
#include "KeyPath.h"

namespace Zel {

namespace {

// Values larger than this are refused, so no single write can balloon the hive.
constexpr std::size_t kMaxValueBytes = std::size_t {16} << 20;

bool SetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::uint32_t type,
              std::string data)
{
    std::vector<std::wstring> names;
    if (!hive::ResolveKeyPath(root, keyPath, names) || !hive::IsValidValueName(valueName) ||
        data.size() > kMaxValueBytes) {
        return false;
    }
    return hive::Update([&](hive::Key& tree) {
        // The data is moved out here, so the callback must not run a second time.
        hive::FindOrCreateKey(tree, names)->SetValue(valueName, type, std::move(data));
        return true;
    });
}

// Appends the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

}  // namespace

bool RegistryWriter::CreateKey(HKEY root, const std::wstring& keyPath)
{
    std::vector<std::wstring> names;
    if (!hive::ResolveKeyPath(root, keyPath, names)) {
        return false;
    }
    return hive::Update([&names](hive::Key& tree) { return hive::FindOrCreateKey(tree, names) != nullptr; });
}

bool RegistryWriter::SetText(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                             const std::wstring& text)
{
    // Each character takes four bytes, so at most 4,194,304 fit; dividing the limit avoids an
    // overflow in multiplying the length.
    if (text.size() > kMaxValueBytes / 4) {
        return false;
    }
    std::string data;
    data.reserve(text.size() * 4);
    // No terminator is added: a text of two characters gives 8 bytes, an empty one none.
    for (wchar_t c : text) {
        PutU32(data, static_cast<std::uint32_t>(c));
    }
    return SetValue(root, keyPath, valueName, REG_SZ, std::move(data));
}

bool RegistryWriter::SetNumber(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                               std::uint32_t number)
{
    std::string data;
    PutU32(data, number);
    return SetValue(root, keyPath, valueName, REG_DWORD, std::move(data));
}

bool RegistryWriter::SetBinary(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, const void* data,
                               std::size_t size)
{
    // Null passes only with size 0, which stores an empty value.
    if ((data == nullptr && size != 0) || size > kMaxValueBytes) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    return SetValue(root, keyPath, valueName, REG_BINARY, size == 0 ? std::string() : std::string(bytes, size));
}

bool RegistryWriter::DeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName)
{
    std::vector<std::wstring> names;
    if (!hive::ResolveKeyPath(root, keyPath, names) || !hive::IsValidValueName(valueName)) {
        return false;
    }
    return hive::Update([&](hive::Key& tree) {
        hive::Key* key = hive::FindKey(tree, names);
        // A missing key gives false, as nothing was removed.
        return key != nullptr && key->RemoveValue(valueName);
    });
}

bool RegistryWriter::DeleteKey(HKEY root, const std::wstring& keyPath)
{
    std::vector<std::wstring> names;
    // Only paths longer than the root's own depth pass: at depth 2, two names are refused and
    // three accepted.
    if (!hive::ResolveKeyPath(root, keyPath, names) || names.size() <= hive::RootDepth(root)) {
        return false;
    }
    return hive::Update([&names](hive::Key& tree) {
        // Copied before pop_back destroys it; the names left lead to the parent.
        const std::wstring last = names.back();
        names.pop_back();
        hive::Key* parent = hive::FindKey(tree, names);
        return parent != nullptr && parent->RemoveSubKey(last);
    });
}

std::string RegistryWriter::RootFolder()
{
    return hive::RootFolder();
}

std::string RegistryWriter::HiveFilePath()
{
    return hive::HivePath();
}

std::wstring RegistryWriter::CurrentUserSid()
{
    return hive::CurrentUserSid();
}

void RegistryWriter::SetWriteHookForTesting(RegistryWriteHook hook)
{
    hive::SetWriteHookForTesting(hook);
}

void RegistryWriter::SetHiveSizeLimitForTesting(std::size_t bytes)
{
    hive::SetSizeLimit(bytes);
}

}  // namespace Zel
