// The hive as a tree in memory, and its file format.
//
// File format (all numbers little-endian): the 8 bytes "QVHIVE1\n", the body, and the 64-bit
// FNV-1a hash of the body. The body is the root key; a key is its name, a u32 count and that
// many values, a u32 count and that many sub-keys; a value is its name, a u32 type, a u32 byte
// count and the bytes; a name is a u32 element count and that many u32 elements (one per
// wchar_t, so any wide text survives). Parsing checks every length against the bytes left and
// the nesting depth, so a damaged or hostile file is refused, never read past its end.
//
// Not thread-safe: a tree belongs to the one call that loaded it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zel::hive {

// Deeper than any valid key path (512 names below the root, plus the user's key).
constexpr size_t kMaxDepth = 514;

struct Value {
    std::wstring name;
    std::uint32_t type = 0;
    std::string data;
};

struct Key {
    std::wstring name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subKeys;  // sorted by NameLess

    Key* FindSubKey(const std::wstring& subKeyName) const;
    // The existing sub-key of that name, or a new one in its sorted place.
    Key* FindOrAddSubKey(const std::wstring& subKeyName);
    bool RemoveSubKey(const std::wstring& subKeyName);

    const Value* FindValue(const std::wstring& valueName) const;
    // Replaces the data and type of a value of that name (keeping its spelling) or adds one.
    void SetValue(const std::wstring& valueName, std::uint32_t type, std::string data);
    bool RemoveValue(const std::wstring& valueName);
};

// Name comparison of the registry: letters of ASCII, Latin-1, Latin Extended-A, basic Greek and
// basic Cyrillic without regard to case, all else exactly.
bool NamesEqual(const std::wstring& a, const std::wstring& b);
bool NameLess(const std::wstring& a, const std::wstring& b);

std::string Serialize(const Key& root);
// The byte count Serialize would give, without building the bytes.
size_t SerializedSize(const Key& root);
// False, root untouched, when bytes are not a complete, undamaged hive.
bool Parse(const std::string& bytes, Key& root);

}  // namespace Zel::hive
