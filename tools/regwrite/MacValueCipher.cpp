/*
 * Turns a MAC address text into a number and that number into an encrypted binary value.
 * ParseMacText puts the first pair in the highest of six bytes; EncipherMacValue writes the number
 * lowest byte first, encrypts it with AES-256-CBC and appends the result to a random block that
 * also holds the IV. Both leave their output untouched on failure.
 */
#include "MacValueCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "AesConfiguredKey.h"

namespace regwrite {

namespace {

// The IV is bytes 100 to 115 of the random 256-byte block, and the ciphertext starts right behind
// that block.
constexpr size_t kIvOffset = 100;
constexpr size_t kIvSize = 16;
constexpr size_t kCipherOffset = 256;
constexpr size_t kAddressBytes = 8;
constexpr size_t kMacTextLength = 17;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

bool ParseMacText(const std::string& text, uint64_t& number)
{
    // Six pairs and five colons make 17 characters, so the indexing below stays in range.
    if (text.size() != kMacTextLength) {
        return false;
    }
    uint64_t parsed = 0;
    for (size_t pair = 0; pair < 6; ++pair) {
        const size_t at = pair * 3;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0 || (pair < 5 && text[at + 2] != ':')) {
            return false;
        }
        // The first pair of the text is the address's most significant byte, byte 5.
        parsed |= static_cast<uint64_t>(high * 16 + low) << (8 * (5 - pair));
    }
    number = parsed;
    return true;
}

bool EncipherMacValue(uint64_t number, std::vector<uint8_t>& value)
{
    std::vector<uint8_t> blob(kCipherOffset);
    if (RAND_bytes(blob.data(), static_cast<int>(blob.size())) != 1) {
        return false;
    }
    uint8_t plain[kAddressBytes];
    for (size_t i = 0; i < kAddressBytes; ++i) {
        // 0x010203040506 becomes 06 05 04 03 02 01 00 00.
        plain[i] = static_cast<uint8_t>(number >> (8 * i));
    }

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding fills the 8 bytes up to one 16-byte block, which EncryptFinal writes, so the value
    // ends up 272 bytes long.
    uint8_t cipher[kAddressBytes + kIvSize];
    int written = 0;
    int tail = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, kAesConfiguredKey, blob.data() + kIvOffset) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &written, plain, static_cast<int>(sizeof(plain))) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + written, &tail) != 1) {
        return false;
    }
    blob.insert(blob.end(), cipher, cipher + written + tail);
    value.swap(blob);
    return true;
}

}  // namespace regwrite
