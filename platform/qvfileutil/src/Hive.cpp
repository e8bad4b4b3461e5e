/*
 * Holds the registry tree in memory and turns it into the bytes of the hive file and back.
 * Serialize walks the tree depth first through PutKey, and Parse checks the magic and the hash
 * before a Reader takes the fields back in the same order, so the Put functions, the size
 * functions and the Reader must change together. Lookups go through NamesEqual and sorted
 * insertion through NameLess; both rest on FoldCase, so names that differ just in case meet as
 * one. Pointers from the find methods point into the tree and last no longer than the entry they
 * lead to.
 */
#include "Hive.h"

#include <algorithm>

namespace Zel::hive {

namespace {

// There is no terminating zero, so sizeof is exactly the 8 bytes that Serialize writes and Parse
// skips.
constexpr char kMagic[8] = {'Q', 'V', 'H', 'I', 'V', 'E', '1', '\n'};

// Folds the letters of the scripts device names commonly use: ASCII, Latin-1, Latin
// Extended-A, basic Greek and basic Cyrillic. Other characters match exactly.
wchar_t FoldCase(wchar_t c)
{
    const auto u = static_cast<unsigned long>(c);
    auto shifted = [c](int by) { return static_cast<wchar_t>(static_cast<long>(c) + by); };
    // These capitals sit 0x20 below their small letters: 0x41 becomes 0x61. 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned, so both stay unchanged.
    if ((u >= 0x41 && u <= 0x5A) || (u >= 0xC0 && u <= 0xDE && u != 0xD7) || (u >= 0x391 && u <= 0x3A9 && u != 0x3A2) ||
        (u >= 0x410 && u <= 0x42F)) {
        return shifted(0x20);
    }
    // This Cyrillic row sits 0x50 below its small letters: 0x401 becomes 0x451.
    if (u >= 0x400 && u <= 0x40F) {
        return shifted(0x50);
    }
    // The small form of this letter lies back in Latin-1, so it fits neither pair range below.
    if (u == 0x178) {
        return static_cast<wchar_t>(0xFF);
    }
    // Latin Extended-A pairs an upper-case letter with the lower-case one after it; where the
    // pairs start on an even code point the upper-case one is even, elsewhere odd.
    const bool evenPairs = (u >= 0x100 && u <= 0x12F) || (u >= 0x132 && u <= 0x137) || (u >= 0x14A && u <= 0x177);
    const bool oddPairs = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
    // 0x100 is even and becomes 0x101; 0x139 is odd and becomes 0x13A. 0x130, 0x131, 0x138 and
    // 0x149 lie outside both ranges and match exactly.
    if ((evenPairs && u % 2 == 0) || (oddPairs && u % 2 == 1)) {
        return shifted(1);
    }
    return c;
}

std::uint64_t Fnv1a(const char* data, size_t size)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is
        // signed and give a different hash there.
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Shifting makes the result independent of the machine's byte order: 0x01020304 is stored as 04 03
// 02 01.
void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void PutName(std::string& out, const std::wstring& name)
{
    PutU32(out, static_cast<std::uint32_t>(name.size()));
    for (wchar_t c : name) {
        PutU32(out, static_cast<std::uint32_t>(c));
    }
}

void PutKey(std::string& out, const Key& key)
{
    PutName(out, key.name);
    PutU32(out, static_cast<std::uint32_t>(key.values.size()));
    for (const auto& value : key.values) {
        PutName(out, value.name);
        PutU32(out, value.type);
        PutU32(out, static_cast<std::uint32_t>(value.data.size()));
        out += value.data;
    }
    PutU32(out, static_cast<std::uint32_t>(key.subKeys.size()));
    for (const auto& sub : key.subKeys) {
        PutKey(out, *sub);
    }
}

size_t NameSize(const std::wstring& name)
{
    return 4 + 4 * name.size();
}

// Adds up what PutKey would append, field by field: an unnamed key with no values or sub-keys
// takes 4 + 4 + 4 = 12 bytes. The 8 per value covers its type and byte count.
size_t KeySize(const Key& key)
{
    size_t size = NameSize(key.name) + 4;
    for (const auto& value : key.values) {
        size += NameSize(value.name) + 8 + value.data.size();
    }
    size += 4;
    for (const auto& sub : key.subKeys) {
        size += KeySize(*sub);
    }
    return size;
}

class Reader {
public:
    Reader(const char* data, size_t size) : data_(data), size_(size) {}

    bool U32(std::uint32_t& v)
    {
        // pos_ never passes size_, so this subtraction cannot wrap, whereas adding to a position
        // or count taken from the file might.
        if (size_ - pos_ < 4) {
            return false;
        }
        v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
        }
        pos_ += 4;
        return true;
    }

    bool Name(std::wstring& name)
    {
        std::uint32_t count = 0;
        // Dividing the bytes left, instead of multiplying count, avoids overflow. It also refuses
        // a huge count before resize allocates for it, and means the U32 calls in the loop cannot
        // run short.
        if (!U32(count) || count > (size_ - pos_) / 4) {
            return false;
        }
        name.resize(count);
        for (auto& c : name) {
            std::uint32_t unit = 0;
            U32(unit);
            c = static_cast<wchar_t>(unit);
        }
        return true;
    }

    bool Bytes(std::string& bytes)
    {
        std::uint32_t count = 0;
        if (!U32(count) || count > size_ - pos_) {
            return false;
        }
        bytes.assign(data_ + pos_, count);
        pos_ += count;
        return true;
    }

    // Reads one key and, by recursion, those below it. On failure the key stays partly filled,
    // which is why Parse hands in a tree of its own.
    bool KeyAt(Key& key, size_t depth)
    {
        // Checked before anything is read, so a deeply nested file cannot exhaust the stack; the
        // root counts as depth 0.
        if (depth > kMaxDepth) {
            return false;
        }
        std::uint32_t valueCount = 0;
        if (!Name(key.name) || !U32(valueCount)) {
            return false;
        }
        for (std::uint32_t i = 0; i < valueCount; ++i) {
            Value value;
            if (!Name(value.name) || !U32(value.type) || !Bytes(value.data)) {
                return false;
            }
            key.values.push_back(std::move(value));
        }
        std::uint32_t subKeyCount = 0;
        if (!U32(subKeyCount)) {
            return false;
        }
        for (std::uint32_t i = 0; i < subKeyCount; ++i) {
            auto sub = std::make_unique<Key>();
            if (!KeyAt(*sub, depth + 1)) {
                return false;
            }
            key.subKeys.push_back(std::move(sub));
        }
        return true;
    }

    bool AtEnd() const { return pos_ == size_; }

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

bool NamesEqual(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

bool NameLess(const std::wstring& a, const std::wstring& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return FoldCase(x) < FoldCase(y); });
}

// Scans from the front without relying on the sort order, which Parse takes over from the file as
// it stands.
Key* Key::FindSubKey(const std::wstring& subKeyName) const
{
    for (const auto& sub : subKeys) {
        if (NamesEqual(sub->name, subKeyName)) {
            return sub.get();
        }
    }
    return nullptr;
}

Key* Key::FindOrAddSubKey(const std::wstring& subKeyName)
{
    if (Key* found = FindSubKey(subKeyName)) {
        return found;
    }
    auto fresh = std::make_unique<Key>();
    fresh->name = subKeyName;
    // No equal name exists at this point, so the new key lands before the first greater one and
    // the order holds.
    auto place = std::upper_bound(
        subKeys.begin(), subKeys.end(), subKeyName,
        [](const std::wstring& name, const std::unique_ptr<Key>& k) { return NameLess(name, k->name); });
    // The vector holds pointers, so the returned Key stays at its address when later inserts move
    // the elements.
    return subKeys.insert(place, std::move(fresh))->get();
}

bool Key::RemoveSubKey(const std::wstring& subKeyName)
{
    for (auto it = subKeys.begin(); it != subKeys.end(); ++it) {
        if (NamesEqual((*it)->name, subKeyName)) {
            subKeys.erase(it);
            return true;
        }
    }
    return false;
}

// The result points into the values vector, so adding or removing a value may invalidate it.
const Value* Key::FindValue(const std::wstring& valueName) const
{
    for (const auto& value : values) {
        if (NamesEqual(value.name, valueName)) {
            return &value;
        }
    }
    return nullptr;
}

void Key::SetValue(const std::wstring& valueName, std::uint32_t type, std::string data)
{
    for (auto& value : values) {
        if (NamesEqual(value.name, valueName)) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    values.push_back(Value {valueName, type, std::move(data)});
}

bool Key::RemoveValue(const std::wstring& valueName)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (NamesEqual(it->name, valueName)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

std::string Serialize(const Key& root)
{
    // The body is built apart because the hash covers it alone, without the magic.
    std::string body;
    PutKey(body, root);
    std::string out(kMagic, sizeof(kMagic));
    out += body;
    const std::uint64_t hash = Fnv1a(body.data(), body.size());
    PutU32(out, static_cast<std::uint32_t>(hash & 0xFFFFFFFFu));
    PutU32(out, static_cast<std::uint32_t>(hash >> 32));
    return out;
}

// An empty root gives 8 + 12 + 8 = 28. Writers compare this with the size limit before they build
// the bytes.
size_t SerializedSize(const Key& root)
{
    return sizeof(kMagic) + KeySize(root) + 8;
}

bool Parse(const std::string& bytes, Key& root)
{
    // Anything under 16 bytes is refused first, so the bodySize subtraction below cannot wrap.
    if (bytes.size() < sizeof(kMagic) + 8 || bytes.compare(0, sizeof(kMagic), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    const char* body = bytes.data() + sizeof(kMagic);
    const size_t bodySize = bytes.size() - sizeof(kMagic) - 8;
    Reader trailer(body + bodySize, 8);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    trailer.U32(low);
    trailer.U32(high);
    if (((static_cast<std::uint64_t>(high) << 32) | low) != Fnv1a(body, bodySize)) {
        return false;
    }
    Key parsed;
    Reader reader(body, bodySize);
    // AtEnd refuses bytes left over after the root key, even when the hash matches.
    if (!reader.KeyAt(parsed, 0) || !reader.AtEnd()) {
        return false;
    }
    root = std::move(parsed);
    return true;
}

}  // namespace Zel::hive
