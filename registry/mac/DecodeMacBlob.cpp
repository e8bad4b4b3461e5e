/*
 * Decrypts an AES-CBC blob into a newly allocated buffer. The IV is cut out at offset 100, and the
 * ciphertext runs from offset 256 to the end of the blob. A result of 1 hands the buffer to the
 * caller, who must release it with delete[]; on 0 there is nothing to release.
 */
#include "MacAddressValue.h"

#include <cstring>
#include <memory>
#include <new>

#include "AesDecryptor.h"

namespace {

constexpr uint32_t kIvOffset = 100;
constexpr uint32_t kIvLength = 16;
constexpr uint32_t kCipherOffset = 256;
constexpr uint32_t kMinimumSize = kCipherOffset + 16;

// A copy of count bytes at offset of a size-byte source; false when they do not lie inside.
bool BoundedCopy(unsigned char* target, const unsigned char* source, uint32_t size, uint32_t offset, uint32_t count)
{
    // Subtracting instead of adding offset and count avoids an overflow, and the first test keeps
    // the subtraction from wrapping.
    if (offset > size || count > size - offset) {
        return false;
    }
    std::memcpy(target, source + offset, count);
    return true;
}

}  // namespace

int32_t DecodeMacBlob(const unsigned char* blob, uint32_t size, unsigned char** plain, uint32_t* plainLen)
{
    if (plain == nullptr || plainLen == nullptr) {
        return 0;
    }
    *plain = nullptr;
    *plainLen = 0;
    if (size < kMinimumSize || blob == nullptr) {
        return 0;
    }
    unsigned char iv[kIvLength] = {};
    if (!BoundedCopy(iv, blob, size, kIvOffset, kIvLength)) {
        return 0;
    }
    // Cannot wrap, since size is at least 272 here; that smallest blob leaves 16 bytes, one AES
    // block.
    const uint32_t cipherLength = size - kCipherOffset;
    std::unique_ptr<unsigned char[]> cipher(new (std::nothrow) unsigned char[cipherLength]);
    if (!cipher || !BoundedCopy(cipher.get(), blob, size, kCipherOffset, cipherLength)) {
        return 0;
    }
    std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[cipherLength]);
    if (!output) {
        return 0;
    }
    std::memset(output.get(), 0, cipherLength);
    uint32_t outputLength = cipherLength;
    // outputLength goes in as the buffer's capacity and is read back as the length of the plain
    // data.
    if (AesCbcDecryptUnpad(iv, cipher.get(), cipherLength, output.get(), &outputLength) != 0) {
        return 0;
    }
    *plainLen = outputLength;
    *plain = output.release();
    return 1;
}
