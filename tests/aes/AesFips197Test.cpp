// The decryptor over tables generated from the FIPS-197 AES-256 example key.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "AesDecryptor.h"
#include "OpenSslAes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Used here only to encipher with OpenSSL. The decryptor takes no key, so the tables linked into
// this test must belong to these same 32 bytes.
const uint8_t kFipsKey[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                              0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                              0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
const Bytes kPlain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const Bytes kCipher = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

// A fixed published pair checks the tables without relying on OpenSSL.
TEST(AesFips197, DecipheringTheExampleGivesItsPlainText)
{
    uint8_t out[16] = {};
    EXPECT_EQ(AesDecryptBlock(kCipher.data(), out), 0);
    EXPECT_EQ(Bytes(out, out + 16), kPlain);
}

TEST(AesFips197, InPlaceGivesTheSameResult)
{
    Bytes block = kCipher;
    AesDecryptBlock(block.data(), block.data());
    EXPECT_EQ(block, kPlain);
}

TEST(AesFips197, CbcOfTheExampleKeyMatchesOpenSsl)
{
    const uint8_t iv[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                            0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
    // 45 bytes are not a whole number of blocks: three padding bytes bring the cipher to 48, so
    // chaining and unpadding are both exercised.
    Bytes plain(45);
    for (size_t i = 0; i < plain.size(); ++i) {
        // The cast wraps modulo 256: the last byte, i = 44, is 309 - 256 = 53.
        plain[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const Bytes cipher = openssl_ref::EncryptCbc(kFipsKey, iv, plain);
    Bytes out(cipher.size());
    uint32_t outLen = 0;
    // Asserted, since the length and the text below mean nothing after a refusal.
    ASSERT_EQ(AesCbcDecryptUnpad(iv, cipher.data(), static_cast<uint32_t>(cipher.size()), out.data(), &outLen), 0);
    ASSERT_EQ(outLen, plain.size());
    // Drops the three bytes reserved for padding before the whole vectors are compared.
    out.resize(outLen);
    EXPECT_EQ(out, plain);
}

}  // namespace
