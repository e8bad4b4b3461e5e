/*
 * Fetches one registry value, has DecodeMacBlob decipher it, and builds a number from the first 8
 * plain bytes. The text is then printed from the record's number, whether or not this call has
 * just replaced it.
 */
#include "MacAddressValue.h"

#include <cstdio>
#include <memory>

#include "qvfileutil/Registry.h"

namespace {

constexpr int kValueBufferSize = 512;
constexpr size_t kTextBufferSize = 512;
constexpr uint32_t kAddressBytes = 8;

int64_t LittleEndianInt64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < kAddressBytes; ++i) {
        // The cast comes before the shift because a promoted int cannot be shifted by 32 or more.
        // Bytes 01 02 followed by zeros give 0x0201.
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return static_cast<int64_t>(value);
}

std::string MacText(int64_t macAddrInt)
{
    const uint64_t bits = static_cast<uint64_t>(macAddrInt);
    // Index 0 is the lowest byte, so 0x112233445566 prints as 11:22:33:44:55:66.
    auto byteAt = [bits](int index) { return static_cast<unsigned>((bits >> (8 * index)) & 0xFFU); };
    char text[kTextBufferSize] = {};
    std::snprintf(text, sizeof(text) - 1, "%02X:%02X:%02X:%02X:%02X:%02X", byteAt(5), byteAt(4), byteAt(3), byteAt(2),
                  byteAt(1), byteAt(0));
    return text;
}

}  // namespace

bool ReadMacAddress(std::wstring keyPath, PairedDeviceInfo& info)
{
    unsigned char value[kValueBufferSize] = {};
    int size = 0;
    Zel::Registry::GetValue(HKEY_USERS, keyPath, L"MacAddr", value, kValueBufferSize, size, KEY_ALL_ACCESS);

    if (size >= 1 && size <= kValueBufferSize) {
        unsigned char* plain = nullptr;
        uint32_t plainLen = 0;
        const int32_t decoded = DecodeMacBlob(value, static_cast<uint32_t>(size), &plain, &plainLen);
        // Owns the buffer before the checks, so the early return frees it too.
        const std::unique_ptr<unsigned char[]> owned(plain);
        if (decoded <= 0 || owned == nullptr || plainLen < kAddressBytes) {
            return false;
        }
        info.macAddrInt = LittleEndianInt64(owned.get());
    }
    info.macAddr = MacText(info.macAddrInt);
    return true;
}
