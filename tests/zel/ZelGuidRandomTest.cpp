/*
 * Checks GUID text, random strings and byte swapping, replacing the system random source where an
 * exact result is needed. ScopedRandom installs a source for the rest of a test, with Fill
 * supplying a constant byte and Failing refusing every request. GUID text is upper case except for
 * its third group, and the shorter dashless strings keep that pattern. Captured log messages
 * separate the failures that are reported from the silent ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ZelGuidRandom.h"
#include "winshim/WinRandom.h"

namespace {

const std::string kUpperHex = "0123456789ABCDEF";
const std::string kLowerHex = "0123456789abcdef";
const std::wstring kAlphabet = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Replaces the system random source for one test.
class ScopedRandom {
public:
    // Scopes must not be nested: the destructor clears the source instead of restoring an earlier
    // one, so an inner scope would also end the outer one.
    explicit ScopedRandom(WinShim::RandomSource source) { WinShim::SetRandomSourceForTesting(std::move(source)); }
    ~ScopedRandom() { WinShim::SetRandomSourceForTesting(nullptr); }
    // A copy would clear the source as soon as it was destroyed, while the original was still in
    // use.
    ScopedRandom(const ScopedRandom&) = delete;
    ScopedRandom& operator=(const ScopedRandom&) = delete;
};

// The byte is captured by value because the returned function outlives this call.
WinShim::RandomSource Fill(unsigned char byte)
{
    return [byte](void* buffer, size_t size) {
        std::memset(buffer, byte, size);
        return true;
    };
}

bool Failing(void*, size_t)
{
    return false;
}

// Dashes stand at 8, 13, 18 and 23, and the lower-case group fills 14 to 17. The size is asserted
// first so that a wrong length ends the check here; the calling test still goes on.
void ExpectGuidShape(const std::string& text)
{
    ASSERT_EQ(text.size(), 36u) << text;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(text[i], '-') << text;
        } else if (i >= 14 && i <= 17) {
            EXPECT_NE(kLowerHex.find(text[i]), std::string::npos) << text;
        } else {
            EXPECT_NE(kUpperHex.find(text[i]), std::string::npos) << text;
        }
    }
}

TEST(ZelGetGuidString, FreshGuidsInTheFixedFormat)
{
    const std::string first = Zel::GetGuidString();
    const std::string second = Zel::GetGuidString();
    ExpectGuidShape(first);
    ExpectGuidShape(second);
    EXPECT_NE(first, second);
}

TEST(ZelGetGuidString, FieldsInOrderWithLowerCaseThirdGroup)
{
    // Every byte is 0xAB. The version turns the third group from abab into 4bab, while 0xAB
    // already begins with the variant bits 10 and stays as it is.
    ScopedRandom random(Fill(0xAB));
    // Data3 and the first byte of Data4 carry the random GUID's version and variant bits.
    EXPECT_EQ(Zel::GetGuidString(), "ABABABAB-ABAB-4bab-ABAB-ABABABABABAB");
    // The dashless form never exceeds 28 digits, so asking for 40 gives 28. Asking for 14 cuts
    // inside the lower-case group.
    EXPECT_EQ(Zel::GetGuidRandomString(40), "ABABABABABAB4babABABABABABAB");
    EXPECT_EQ(Zel::GetGuidRandomString(14), "ABABABABABAB4b");
}

TEST(ZelGetGuidString, NoGuidGivesEmptyTextWithoutLog)
{
    LogCapture log;
    ScopedRandom random(Failing);
    EXPECT_EQ(Zel::GetGuidString(), "");
    EXPECT_TRUE(log.Messages().empty());
    // The string form has no digits to take from an empty GUID and throws, whereas GetGuidString
    // returns empty text.
    EXPECT_THROW(Zel::GetGuidRandomString(4), std::out_of_range);
}

TEST(ZelGetGuidRandomString, Lengths)
{
    struct Case {
        int length;
        size_t size;
    };
    // Lengths 12 and 16 sit at the edges of the lower-case group, 28 and 29 at the cap, and
    // anything below 1 gives empty text.
    const Case cases[] = {{1, 1},   {10, 10}, {12, 12}, {16, 16}, {28, 28},
                          {29, 28}, {40, 28}, {0, 0},   {-1, 0},  {-100, 0}};
    for (const auto& c : cases) {
        const std::string text = Zel::GetGuidRandomString(c.length);
        ASSERT_EQ(text.size(), c.size) << c.length;
        for (size_t i = 0; i < text.size(); ++i) {
            // Without the two dashes before it, the lower-case group moves from 14 to 12.
            const std::string& digits = i >= 12 && i <= 15 ? kLowerHex : kUpperHex;
            EXPECT_NE(digits.find(text[i]), std::string::npos) << text;
        }
    }
}

TEST(ZelGetRandomString, CopiesIntoTheBuffer)
{
    LogCapture log;
    EXPECT_EQ(Zel::GetRandomString(nullptr, 10, 5), nullptr);
    EXPECT_TRUE(log.Messages().empty());

    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // 28 characters and the terminator fill the 29 slots exactly.
    EXPECT_EQ(Zel::GetRandomString(buffer, 29, 28), buffer);
    EXPECT_EQ(std::strlen(buffer), 28u);
    EXPECT_TRUE(log.Messages().empty());

    std::memset(buffer, 'x', sizeof buffer);
    // Ten characters need eleven slots, so the copy fails, is logged and leaves empty text. The
    // buffer is returned all the same, so callers can't detect the failure from the result.
    EXPECT_EQ(Zel::GetRandomString(buffer, 10, 10), buffer);
    EXPECT_EQ(log.Messages(), std::vector<std::string> {"strcpy_s fail(Zel::GetRandomString)"});
    EXPECT_EQ(log.Lines().at(0).level, 4);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[10], 'x');

    log.Clear();
    EXPECT_EQ(Zel::GetRandomString(buffer, 0, 4), buffer);
    EXPECT_EQ(Zel::GetRandomString(buffer, -5, 4), buffer);
    EXPECT_EQ(log.Messages().size(), 2u);
    // The empty text of a length below 1 fits any buffer.
    log.Clear();
    EXPECT_EQ(Zel::GetRandomString(buffer, 1, 0), buffer);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(log.Messages().empty());
}

TEST(ZelGetCryptRandomString, AlphabetCharacters)
{
    EXPECT_EQ(Zel::GetCryptRandomString(0), L"");
    for (int round = 0; round < 3; ++round) {
        const std::wstring text = Zel::GetCryptRandomString(16);
        ASSERT_EQ(text.size(), 16u);
        for (wchar_t c : text) {
            EXPECT_NE(kAlphabet.find(c), std::wstring::npos);
        }
    }
    EXPECT_THROW(Zel::GetCryptRandomString(-1), std::length_error);
}

TEST(ZelGetCryptRandomString, SixteenBitDrawModSixtyTwo)
{
    // 0 and 61 pick the first and last characters of the alphabet, and 62 is the first draw to
    // wrap round to the start.
    std::vector<uint16_t> draws = {0, 61, 62, 65535, 123};
    size_t next = 0;
    // Only requests for exactly two bytes are served, so each character must make its own draw.
    // The source refers to draws and next, which are declared first and therefore outlive it.
    ScopedRandom random([&draws, &next](void* buffer, size_t size) {
        if (size != sizeof(uint16_t) || next >= draws.size()) {
            return false;
        }
        std::memcpy(buffer, &draws[next++], sizeof(uint16_t));
        return true;
    });
    // 65535 mod 62 is 1, 123 mod 62 is 61; the sixth draw fails and leaves its NUL.
    EXPECT_EQ(Zel::GetCryptRandomString(6), (std::wstring {L'0', L'Z', L'0', L'1', L'Z', L'\0'}));
}

TEST(ZelGetCryptRandomString, FailedDrawsLeaveNuls)
{
    ScopedRandom random(Failing);
    // The requested length is kept even when no draw succeeds.
    EXPECT_EQ(Zel::GetCryptRandomString(5), std::wstring(5, L'\0'));
}

TEST(ZelSwapByteOrder, ReversesEightBytes)
{
    const uint64_t value = 0x0102030405060708ull;
    EXPECT_EQ(Zel::SwapByteOrder(value), 0x0807060504030201ull);
    EXPECT_EQ(Zel::SwapByteOrder(Zel::SwapByteOrder(value)), value);
    EXPECT_EQ(Zel::SwapByteOrder(uint64_t {0}), 0u);
    EXPECT_EQ(Zel::SwapByteOrder(UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(Zel::SwapByteOrder(int64_t {0x0102030405060708}), int64_t {0x0807060504030201});
    // In memory -2 is fifteen F digits and an E, so its low byte 0xFE moves to the top; the sign
    // bit is swapped along like any other bit.
    EXPECT_EQ(Zel::SwapByteOrder(int64_t {-2}), static_cast<int64_t>(0xFEFFFFFFFFFFFFFFull));
    EXPECT_EQ(Zel::SwapByteOrder(int64_t {-1}), int64_t {-1});
    EXPECT_EQ(Zel::SwapByteOrder(0x00000000000000FFull), 0xFF00000000000000ull);
}

}  // namespace
