/*
 * Checks the block and CBC decryptors against OpenSSL. The reference enciphers under
 * kAesConfiguredKey, while the functions under test take no key argument, so both sides must be
 * built for the same key. Messages run from random data through the reference cipher into the
 * decryptor, and the result is compared with the original plain text. Output arrays and lengths
 * start with marker values, which lets the tests also prove what was not written, both on success
 * and on refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "AesConfiguredKey.h"
#include "AesDecryptor.h"
#include "OpenSslAes.h"

namespace {

using openssl_ref::Bytes;

// Fills output arrays before a call. A byte that still holds it counts as unwritten, so it is
// compared only where no write is expected.
constexpr uint8_t kSentinel = 0xA5;
// Start value for outLen, far above the lengths used here, so finding it afterwards shows that no
// length was stored.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// Keeps the low byte of each draw. The generator is passed by reference, so successive calls
// continue one sequence, and the fixed seeds repeat the same data on each run.
Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

const uint8_t kIv[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(AesDecryptBlock, MatchesOpenSslUnderTheConfiguredKey)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        const Bytes block = RandomBytes(rng, 16);
        const Bytes expected = openssl_ref::DecryptBlock(kAesConfiguredKey, block);
        uint8_t out[16] = {};
        EXPECT_EQ(AesDecryptBlock(block.data(), out), 0);
        ASSERT_EQ(Bytes(out, out + 16), expected) << "block " << i;

        // Input and output are one array here: a decryptor that stored output bytes before it had
        // read the whole block would fail.
        Bytes inPlace = block;
        AesDecryptBlock(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, expected);
    }
}

TEST(AesDecryptBlock, UndoesOpenSslEncryption)
{
    const Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const Bytes cipher = openssl_ref::EncryptBlock(kAesConfiguredKey, plain);
    uint8_t out[16] = {};
    AesDecryptBlock(cipher.data(), out);
    EXPECT_EQ(Bytes(out, out + 16), plain);
}

TEST(AesCbcDecryptUnpad, RecoversEveryPlainLengthThatOpenSslPadded)
{
    std::mt19937 rng(11);
    // Lengths 0 to 80 meet each remainder modulo 16. Padding adds 1 to 16 bytes, so length 0 gives
    // 16 cipher bytes, 15 also gives 16, and 16 gives 32.
    for (size_t length = 0; length <= 80; ++length) {
        const Bytes plain = RandomBytes(rng, length);
        const Bytes iv = RandomBytes(rng, 16);
        const Bytes cipher = openssl_ref::EncryptCbc(kAesConfiguredKey, iv.data(), plain);
        Bytes out(cipher.size(), kSentinel);
        uint32_t outLen = kUntouched;
        ASSERT_EQ(
            AesCbcDecryptUnpad(iv.data(), cipher.data(), static_cast<uint32_t>(cipher.size()), out.data(), &outLen), 0)
            << "length " << length;
        ASSERT_EQ(outLen, length);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), plain);
        // The padding itself is never written out.
        for (size_t i = length; i < out.size(); ++i) {
            EXPECT_EQ(out[i], kSentinel) << "length " << length << " byte " << i;
        }
    }
}

TEST(AesCbcDecrypt, WritesEveryBlockAndLooksAtNoPadding)
{
    std::mt19937 rng(13);
    const Bytes plain = RandomBytes(rng, 48);  // its last byte is no valid padding
    // The false argument turns padding off, so 48 plain bytes stay 48 cipher bytes and the
    // decryptor must hand back the last block unexamined.
    const Bytes cipher = openssl_ref::EncryptCbc(kAesConfiguredKey, kIv, plain, false);
    // The 16 bytes behind the three blocks catch a write past the given length.
    Bytes out(64, kSentinel);
    ASSERT_EQ(AesCbcDecrypt(kIv, cipher.data(), 48, out.data()), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), plain);
    EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(16, kSentinel));
}

// A plain text of whole blocks whose last block ends as given, enciphered without padding.
struct PaddingCase {
    const char* name;
    // At least 1, because the test subtracts one to find the blocks before the last.
    size_t blocks;
    Bytes lastBlockTail;  // the last bytes of the final plain block
    bool accepted;
    // Read only for accepted cases; refused ones carry 0 as a filler.
    uint32_t plainLength;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PaddingCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnpadPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(UnpadPadding, ChecksTheLastBlock)
{
    const auto& c = GetParam();
    Bytes plain(16 * c.blocks);
    for (size_t i = 0; i < plain.size(); ++i) {
        // With at most 48 bytes the filler runs from 0x40 to 0x6F, above the largest pad value
        // 0x10, so only the tail copied in next can look like padding.
        plain[i] = static_cast<uint8_t>(0x40 + i);
    }
    std::copy(c.lastBlockTail.begin(), c.lastBlockTail.end(), plain.end() - static_cast<long>(c.lastBlockTail.size()));
    const Bytes cipher = openssl_ref::EncryptCbc(kAesConfiguredKey, kIv, plain, false);

    Bytes out(cipher.size(), kSentinel);
    uint32_t outLen = kUntouched;
    const int32_t result =
        AesCbcDecryptUnpad(kIv, cipher.data(), static_cast<uint32_t>(cipher.size()), out.data(), &outLen);
    // Bytes in front of the last block: 32 for three blocks, 0 for a single one, where the
    // comparison below is between empty ranges.
    const size_t leading = 16 * (c.blocks - 1);
    // Blocks before the last are written whatever the padding holds.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(leading)),
              Bytes(plain.begin(), plain.begin() + static_cast<long>(leading)));
    if (c.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(outLen, c.plainLength);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.plainLength), Bytes(plain.begin(), plain.begin() + c.plainLength));
        for (size_t i = c.plainLength; i < out.size(); ++i) {
            EXPECT_EQ(out[i], kSentinel);
        }
    } else {
        EXPECT_EQ(result, -1);
        // The same 32 bits seen as unsigned, for callers that compare the result with 0xFFFFFFFF.
        EXPECT_EQ(static_cast<uint32_t>(result), 0xFFFFFFFFU);
        // A refusal must leave both the length and the whole last block alone, so a caller cannot
        // take a partly stripped block for plain text.
        EXPECT_EQ(outLen, kUntouched);
        EXPECT_EQ(Bytes(out.begin() + static_cast<long>(leading), out.end()), Bytes(16, kSentinel));
    }
}

// The last byte names the pad count, and that many bytes must all equal it. OneBytePad gives 32 -
// 1 = 31; in InconsistentPadBytes a final 0x03 covers 02 03 03, whose first byte differs; in
// ThreeBlocksBadPadding a final 0x04 covers 6C 6D 05 04. Case names become part of the test names,
// so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, UnpadPadding,
                         ::testing::Values(PaddingCase {"WholeBlockOfPadding", 1, Bytes(16, 0x10), true, 0},
                                           PaddingCase {"OneBytePad", 2, {0x01}, true, 31},
                                           PaddingCase {"PadAboveSixteen", 1, {0x11}, false, 0},
                                           PaddingCase {"PadZero", 2, {0x00}, false, 0},
                                           PaddingCase {"InconsistentPadBytes", 1, {0x02, 0x03, 0x03}, false, 0},
                                           PaddingCase {"ThreeBlocksBadPadding", 3, {0x05, 0x04}, false, 0},
                                           PaddingCase {"SixteenInThirdBlock", 3, Bytes(16, 0x10), true, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each flag chooses between a real pointer (true) and null (false); len is passed as it stands.
struct BadArguments {
    const char* name;
    bool iv;
    bool in;
    bool out;
    bool outLen;
    uint32_t len;
};

void PrintTo(const BadArguments& c, std::ostream* os)
{
    *os << c.name;
}

class CbcBadArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(CbcBadArguments, FailBeforeDeciphering)
{
    const auto& c = GetParam();
    const Bytes cipher(48, 0x3C);
    Bytes out(48, kSentinel);
    uint32_t outLen = kUntouched;
    const uint8_t* iv = c.iv ? kIv : nullptr;
    const uint8_t* in = c.in ? cipher.data() : nullptr;
    uint8_t* target = c.out ? out.data() : nullptr;
    EXPECT_EQ(AesCbcDecryptUnpad(iv, in, c.len, target, c.outLen ? &outLen : nullptr), -1);
    EXPECT_EQ(outLen, kUntouched);
    EXPECT_EQ(out, Bytes(48, kSentinel));
    if (c.outLen) {  // the plain CBC form has no outLen
        EXPECT_EQ(AesCbcDecrypt(iv, in, c.len, target), -1);
        EXPECT_EQ(out, Bytes(48, kSentinel));
    }
}

// Each case has one fault. The lengths 0, 8 and 20 are not positive multiples of 16, while the
// null cases use the valid length 16, so only the null pointer can cause the refusal.
INSTANTIATE_TEST_SUITE_P(Cases, CbcBadArguments,
                         ::testing::Values(BadArguments {"LengthZero", true, true, true, true, 0},
                                           BadArguments {"LengthEight", true, true, true, true, 8},
                                           BadArguments {"LengthTwenty", true, true, true, true, 20},
                                           BadArguments {"NullIv", false, true, true, true, 16},
                                           BadArguments {"NullIn", true, false, true, true, 16},
                                           BadArguments {"NullOut", true, true, false, true, 16},
                                           BadArguments {"NullOutLen", true, true, true, false, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
