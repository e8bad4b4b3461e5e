/*
 * Checks the linear congruential generator and the code built on it: the descrambler, the reader
 * of the byte string hidden in the decryption tables, and the built-in key text. Expected values
 * come from a separate model of the generator step kept in this test. The generator has one shared
 * state that seeding, drawing, filling and descrambling all move, so tests seed it first, directly
 * or through a scrambled string, and often draw once more at the end to prove how many steps were
 * taken.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AesDecryptTables.h"
#include "BuiltInKeyText.h"
#include "Descrambler.h"
#include "LcgGenerator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus; Step(1) is 1103527590.
constexpr uint32_t Step(uint32_t state)
{
    return state * 1103515245U + 12345U;
}

// Drawn while the program starts, before any test can have moved the generator.
const uint32_t firstDrawAtLoad = LcgNext();

TEST(LcgGenerator, StartsFromTheConfiguredSeed)
{
    EXPECT_EQ(firstDrawAtLoad, Step(DM_TEST_GENERATOR_SEED));
}

TEST(LcgGenerator, AdvancesWithThePublishedConstants)
{
    LcgSeed(1);
    // A draw advances the state first and returns the new state, not the seed.
    EXPECT_EQ(LcgNext(), 1103515245U + 12345U);
    LcgSeed(0xFFFFFFFFU);
    EXPECT_EQ(LcgNext(), Step(0xFFFFFFFFU));
    LcgSeed(5);
    EXPECT_EQ(LcgNext2(), Step(5));
    // Two steps from 5 show that LcgNext2 moved the same state that LcgNext draws from.
    EXPECT_EQ(LcgNext(), Step(Step(5)));
}

TEST(LcgGenerator, FillStoresTheLowByteOfEachStep)
{
    LcgSeed(99);
    uint8_t buf[6] = {};
    LcgFill(buf, 6);
    uint32_t state = 99;
    for (uint8_t b : buf) {
        state = Step(state);
        EXPECT_EQ(b, static_cast<uint8_t>(state));
    }
    // Six bytes must cost exactly six steps, so the next draw is the seventh.
    EXPECT_EQ(LcgNext(), Step(state));
}

TEST(LcgGenerator, FillOfNothingLeavesTheState)
{
    LcgSeed(1234);
    uint8_t untouched = 0x5A;
    LcgFill(&untouched, 0);
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_EQ(LcgNext(), Step(1234));
}

// The inverse of the descrambler, written from the layout.
Bytes Scramble(uint16_t seed, const Bytes& data)
{
    // Four header bytes come first: the seed, low byte first, then the masked length, low byte
    // first. The length has 16 bits, so data must stay below 65536 bytes.
    Bytes out(4 + data.size());
    const uint32_t x1 = Step(seed);
    const uint32_t x2 = Step(x1);
    out[0] = static_cast<uint8_t>(seed);
    out[1] = static_cast<uint8_t>(seed >> 8);
    out[2] = static_cast<uint8_t>((data.size() & 0xFF) ^ (x1 & 0xFF));
    out[3] = static_cast<uint8_t>(((data.size() >> 8) & 0xFF) ^ (x2 & 0xFF));
    // The first two steps masked the length bytes, so the data bytes start with the third.
    uint32_t state = x2;
    for (size_t i = 0; i < data.size(); ++i) {
        state = Step(state);
        out[4 + i] = static_cast<uint8_t>(data[i] ^ (state & 0xFF));
    }
    return out;
}

TEST(DescrambleBytes, RecoversTheScrambledData)
{
    // 300 is 0x012C, so both length bytes matter: 0x2C is masked with the first step and 0x01 with
    // the second.
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 31);
    }
    const Bytes scrambled = Scramble(0xBEEF, data);
    Bytes out(data.size(), 0);
    uint32_t outLen = 0;
    LcgSeed(7);  // replaced by the string's own seed
    DescrambleBytes(out.data(), &outLen, scrambled.data());
    EXPECT_EQ(outLen, data.size());
    EXPECT_EQ(out, data);

    // Replays the 2 + 300 steps of the call; the draw below must be the one after them.
    uint32_t state = Step(Step(0xBEEF));
    for (size_t i = 0; i < data.size(); ++i) {
        state = Step(state);
    }
    EXPECT_EQ(LcgNext(), Step(state));
}

TEST(DescrambleBytes, LengthZeroWritesNothingAndLeavesStateAtSecondStep)
{
    const Bytes scrambled = Scramble(0x0102, {});
    uint8_t out[4] = {1, 2, 3, 4};
    uint32_t outLen = 77;
    DescrambleBytes(out, &outLen, scrambled.data());
    EXPECT_EQ(outLen, 0U);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes {1, 2, 3, 4}));
    // Two steps went to the length bytes even though no data followed; this draw is the third.
    EXPECT_EQ(LcgNext(), Step(Step(Step(0x0102))));
}

// The 260-byte string of the tables, derived independently from the table layout.
Bytes TableString()
{
    const uint32_t* t = AesInternal::kDecryptTables;
    Bytes d;
    for (int g = 4; g <= 20; ++g) {
        for (int p = 0; p < 4; ++p) {
            for (int m = 0; m < 4; ++m) {
                // 17 groups of 16 bytes would give 272, so the walk stops in group 20 after its
                // first four bytes.
                if (d.size() == 260) {
                    return d;
                }
                // Entry m of four neighbouring 256-entry tables is combined by XOR, and byte p of
                // the word is the next string byte. For g = 4 these are tables 16 to 19, the first
                // starting at index 4096.
                const uint32_t w = t[(4 * g) * 256 + m] ^ t[(4 * g + 1) * 256 + m] ^ t[(4 * g + 2) * 256 + m] ^
                                   t[(4 * g + 3) * 256 + m];
                d.push_back(static_cast<uint8_t>(w >> (8 * p)));
            }
        }
    }
    return d;
}

TEST(ReadTableBytes, DescramblesTheTableStringWithinItsBounds)
{
    const Bytes d = TableString();
    ASSERT_EQ(d.size(), 260U);
    const uint32_t x1 = Step(static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8));
    const uint32_t x2 = Step(x1);
    const uint32_t decoded = (d[2] ^ (x1 & 0xFF)) | ((d[3] ^ (x2 & 0xFF)) << 8);
    // The string holds 260 - 4 = 256 data bytes, so a larger decoded length is cut to 256 and
    // reading stays inside it.
    const uint32_t expectedLength = decoded > 256 ? 256 : decoded;
    Bytes expected(expectedLength);
    uint32_t state = x2;
    for (uint32_t i = 0; i < expectedLength; ++i) {
        state = Step(state);
        expected[i] = static_cast<uint8_t>(d[4 + i] ^ (state & 0xFF));
    }

    // The 64 bytes behind the largest possible result reveal a write beyond 256.
    Bytes out(256 + 64, 0xEE);
    uint32_t outLen = 0;
    EXPECT_EQ(ReadTableBytes(out.data(), &outLen), 0);
    EXPECT_EQ(outLen, expectedLength);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), expected);
    EXPECT_EQ(Bytes(out.begin() + 256, out.end()), Bytes(64, 0xEE));
    EXPECT_EQ(LcgNext(), Step(state));

    Bytes again(256, 0);
    uint32_t againLen = 0;
    int marker = 0;
    // The generator has moved on since the first read, yet the result must be equal because the
    // string carries its own seed. The first two arguments, one real pointer and one null, must
    // not affect it.
    EXPECT_EQ(ReadTableBytesEx(&marker, nullptr, again.data(), &againLen), 0);
    EXPECT_EQ(againLen, outLen);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + againLen), expected);
}

TEST(BuiltInKeyText, HoldsTheConfiguredText)
{
    EXPECT_EQ(builtInKeyText, std::string(DM_TEST_KEY_TEXT));
    ASSERT_EQ(builtInKeyText.size(), 43U);
    for (char c : builtInKeyText) {
        // The cast is needed because isalnum is undefined for negative char values.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    }
}

}  // namespace
