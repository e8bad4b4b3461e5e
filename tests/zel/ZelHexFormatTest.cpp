/*
 * Pins down the exact text, counts and log lines of the hex, formatting and letter-case helpers.
 * Encoding is checked through strings, output parameters and raw buffers, and decoding through a
 * validating walk and the two forms that return a byte count. Refused input gives empty text,
 * false or 0, and some refusals also write a log line. Filler bytes and old contents placed in the
 * outputs show what a call wrote and what it left alone.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TextOf.h"
#include "ZelHexFormat.h"

namespace {

// One row of the table below; minWidth pads with zeros but never cuts digits off.
struct NumberCase {
    uint64_t value;
    int32_t minWidth;
    const char* expected;
};

TEST(ZelNumberToHexString, Table)
{
    // Zero still prints one digit, and an odd digit count gets no extra zero. A negative width
    // acts like none, down to INT32_MIN, which can't be negated in 32 bits. A width of 18 pads
    // even the sixteen digits of the largest value.
    const NumberCase cases[] = {
        {0, 0, "0"},
        {0, 4, "0000"},
        {0xABC, 5, "00ABC"},
        {0x1234, 2, "1234"},
        {255, -3, "FF"},
        {0xF, 1, "F"},
        {0x10, 0, "10"},
        {0x123, 0, "123"},
        {0x12345, 3, "12345"},
        {0xABCDE, 8, "000ABCDE"},
        {0x0102030405060708ull, 0, "102030405060708"},
        {UINT64_MAX, 0, "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, 18, "00FFFFFFFFFFFFFFFF"},
        {1, INT32_MIN, "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Zel::NumberToHexString(c.value, c.minWidth), c.expected) << c.value << " width " << c.minWidth;
    }
}

TEST(ZelNumberToHexString, EveryOverloadGivesTheSameDigits)
{
    // The width of the argument's type decides the digits: all ones give eight F's from 32 bits
    // and sixteen from 64.
    EXPECT_EQ(Zel::NumberToHexString(0xFFFFFFFFu, 0), "FFFFFFFF");
    EXPECT_EQ(Zel::NumberToHexString(static_cast<unsigned long long>(0xABCull), 5), "00ABC");
    EXPECT_EQ(Zel::NumberToHexString(static_cast<uint64_t>(0x1234), 2), "1234");
    // 32-bit values are widened with zeros, never sign-extended.
    EXPECT_EQ(Zel::NumberToHexString(-1, 0), "FFFFFFFF");
    EXPECT_EQ(Zel::NumberToHexString(static_cast<uint16_t>(0xBEEF), 6), "00BEEF");
    EXPECT_EQ(Zel::NumberToHexString(-1LL, 0), "FFFFFFFFFFFFFFFF");
}

TEST(ZelFormat, NarrowLengthRule)
{
    EXPECT_EQ(Zel::Format("%d-%s", 7, "x"), "7-x");
    // The star takes the field width from the arguments, so the result is exactly that long. 4093
    // characters is the longest text returned; from 4094 on the result is empty, not cut.
    EXPECT_EQ(Zel::Format("%*d", 4093, 1).size(), 4093u);
    EXPECT_EQ(Zel::Format("%*d", 4092, 1), std::string(4091, ' ') + "1");
    EXPECT_EQ(Zel::Format("%*d", 4094, 1), "");
    EXPECT_EQ(Zel::Format("%*d", 4095, 1), "");
    EXPECT_EQ(Zel::Format("%*d", 5000, 1), "");
    // Genuinely empty output looks the same as refused output, so callers can't tell them apart.
    EXPECT_EQ(Zel::Format("%s", ""), "");
    EXPECT_EQ(Zel::Format(static_cast<const char*>(nullptr)), "");
}

TEST(ZelFormat, WideLengthRule)
{
    EXPECT_EQ(Zel::Format(L"%d-%ls", 7, L"x"), L"7-x");
    EXPECT_EQ(Zel::Format(L"%*d", 4093, 1).size(), 4093u);
    EXPECT_EQ(Zel::Format(L"%*d", 4094, 1), L"");
    EXPECT_EQ(Zel::Format(L"%*d", 5000, 1), L"");
    EXPECT_EQ(Zel::Format(L"%ls", L""), L"");
    EXPECT_EQ(Zel::Format(static_cast<const wchar_t*>(nullptr)), L"");
    // UTF-16 units beyond ASCII, surrogates included, pass through unit by unit.
    const std::wstring units {0x4E2D, 0xD83D, 0xDE00};
    EXPECT_EQ(Zel::Format(L"<%ls>", units.c_str()), L"<" + units + L">");
}

// Declared separately because GCC does not accept the attribute on a definition. It makes the
// compiler check the arguments from the second on against the format.
std::string CallFormatV(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An argument list can only be started in a variadic function, hence this wrapper. The result is
// stored first so that va_end runs before the return.
std::string CallFormatV(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = Zel::FormatV(format, args);
    va_end(args);
    return result;
}

// Has no format attribute, as the compiler's printf check covers narrow format strings only.
std::wstring CallFormatV(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring result = Zel::FormatV(format, args);
    va_end(args);
    return result;
}

TEST(ZelFormat, FormatVTakesAnArgumentList)
{
    EXPECT_EQ(CallFormatV("%u:%s", 3u, "ab"), "3:ab");
    EXPECT_EQ(CallFormatV("%*d", 4094, 1), "");
    EXPECT_EQ(CallFormatV(L"%u:%ls", 3u, L"ab"), L"3:ab");
    EXPECT_EQ(CallFormatV(L"%*d", 4094, 1), L"");
}

// The typed test runs once for each string type in NarrowAndWide, with TextOf turning the narrow
// literals into that type.
template <typename S>
class ZelCase : public ::testing::Test {
};
TYPED_TEST_SUITE(ZelCase, NarrowAndWide);

TYPED_TEST(ZelCase, AsciiTable)
{
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
    };
    // The characters @, [, ` and { are the direct neighbours of A, Z, a and z in ASCII, so a range
    // check that is off by one would change them.
    const Case cases[] = {
        {"abc-xyz", "ABC-XYZ", "abc-xyz"},
        {"MiXeD 09 @[`{", "MIXED 09 @[`{", "mixed 09 @[`{"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Zel::ToUpper(TextOf<TypeParam>(c.text)), TextOf<TypeParam>(c.upper)) << c.text;
        EXPECT_EQ(Zel::ToLower(TextOf<TypeParam>(c.text)), TextOf<TypeParam>(c.lower)) << c.text;
    }
}

TEST(ZelCase, UnitsBeyondAsciiStay)
{
    // 0xE9 and 0xC9 are a lower and upper case pair in Latin-1, yet neither may change. The
    // literal is split so that the hex escape does not take in the B.
    const std::string narrow =
        "a\xE9\xC9\xFF"
        "B";
    EXPECT_EQ(Zel::ToUpper(narrow),
              "A\xE9\xC9\xFF"
              "B");
    EXPECT_EQ(Zel::ToLower(narrow),
              "a\xE9\xC9\xFF"
              "b");
    // 0x0100 and 0x0101 are a case pair in Unicode, so a locale-aware conversion would fail here.
    const std::wstring wide {L'a', 0xC0, 0xE9, 0x0100, 0x0101, 0x0416, 0xD83D, L'Z'};
    EXPECT_EQ(Zel::ToUpper(wide), (std::wstring {L'A', 0xC0, 0xE9, 0x0100, 0x0101, 0x0416, 0xD83D, L'Z'}));
    EXPECT_EQ(Zel::ToLower(wide), (std::wstring {L'a', 0xC0, 0xE9, 0x0100, 0x0101, 0x0416, 0xD83D, L'z'}));
}

TEST(ZelBytesToHex, AllFourForms)
{
    // The length is given explicitly because the first byte is a NUL, which would otherwise end
    // the text.
    const std::string bytes("\x00\xAB", 2);
    EXPECT_EQ(Zel::BytesToHex(bytes), "00AB");
    EXPECT_EQ(Zel::BytesToHex(bytes.data(), 2u), "00AB");
    // The old content is longer than the result, so leftovers or appending would show.
    std::string out = "123456789";
    Zel::BytesToHex(bytes, out);
    EXPECT_EQ(out, "00AB");
    out = "x";
    const unsigned char raw[] = {0x01, 0x00, 0xFE, 0x7F};
    Zel::BytesToHex(raw, 4u, out);
    EXPECT_EQ(out, "0100FE7F");
    Zel::BytesToHex(std::string(), out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Zel::BytesToHex(nullptr, 5u), "");
}

TEST(ZelBytesToHexString, EncodesAndRefusesWithoutReading)
{
    LogCapture log;
    const unsigned char raw[] = {0x00, 0x9A, 0xFF};
    EXPECT_EQ(Zel::BytesToHexString(raw, 3), "009AFF");
    EXPECT_EQ(Zel::BytesToHexString(nullptr, 3), "");
    EXPECT_EQ(Zel::BytesToHexString(raw, 0), "");
    EXPECT_TRUE(log.Messages().empty());
    // The size check comes before any byte is read.
    EXPECT_EQ(Zel::BytesToHexString(raw, 0x8000000000000000ull), "");
    EXPECT_EQ(log.Messages(), std::vector<std::string> {"size * 2 is too big(Zel::BytesToHexString)"});
    EXPECT_EQ(log.Lines().at(0).level, 4);
}

TEST(ZelBytesToHexBuffer, WritesDigitsWithoutTerminator)
{
    const unsigned char raw[] = {0xAB, 0x01};
    char buffer[8];
    // The z filler marks the slots that a call has not touched.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(Zel::BytesToHexBuffer(raw, 2, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "AB01");
    EXPECT_EQ(buffer[4], 'z');

    std::memset(buffer, 'z', sizeof buffer);
    // Four digits do not fit in three slots. The call clears exactly the size it was given, so the
    // fourth slot keeps its filler.
    EXPECT_EQ(Zel::BytesToHexBuffer(raw, 2, buffer, 3), 0);
    EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
    EXPECT_EQ(buffer[3], 'z');

    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(Zel::BytesToHexBuffer(raw, 2, buffer, 8), 4);
    // Reading this as a C string works because the slot after the digits was cleared; with an
    // exact fit, as above, there is no terminator.
    EXPECT_EQ(std::string(buffer), "AB01");

    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(Zel::BytesToHexBuffer(nullptr, 2, buffer, 8), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_EQ(Zel::BytesToHexBuffer(raw, 0, buffer, 8), 0);
    EXPECT_EQ(Zel::BytesToHexBuffer(raw, 2, nullptr, 8), 0);
    // A size whose double does not fit in 64 bits is refused, not wrapped.
    EXPECT_EQ(Zel::BytesToHexBuffer(raw, 0x8000000000000001ull, buffer, 2), 0);
}

TEST(ZelNibbles, BothDirections)
{
    // The last entry covers 16, one past a nibble. The function does not reject it but runs on to
    // G, so callers must keep to 0 to 15.
    const char expected[] = "0123456789ABCDEFG";
    for (uint8_t v = 0; v <= 16; ++v) {
        EXPECT_EQ(Zel::NibbleToHexChar(v), expected[v]) << int(v);
    }
    // Goes through every char value, including those that are negative where char is signed. 0xFF
    // can mark a non-digit because real nibbles stop at 15.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        uint8_t want = 0xFF;
        if (ch >= '0' && ch <= '9') {
            want = static_cast<uint8_t>(ch - '0');
        } else if (ch >= 'A' && ch <= 'F') {
            want = static_cast<uint8_t>(ch - 'A' + 10);
        } else if (ch >= 'a' && ch <= 'f') {
            want = static_cast<uint8_t>(ch - 'a' + 10);
        }
        EXPECT_EQ(Zel::HexCharToNibble(ch), want) << c;
    }
}

TEST(ZelDecodeHex, ValidatesAndDecodes)
{
    // A null output only validates the text. The two refusals that follow are a bad digit and an
    // odd length.
    EXPECT_TRUE(Zel::DecodeHex("", nullptr, 0));
    EXPECT_FALSE(Zel::DecodeHex("0g", nullptr, 2));
    EXPECT_FALSE(Zel::DecodeHex("abc", nullptr, 3));
    unsigned char out[4] = {};
    EXPECT_TRUE(Zel::DecodeHex("aB", out, 2));
    EXPECT_EQ(out[0], 0xAB);
    // Only the first length characters count.
    EXPECT_TRUE(Zel::DecodeHex("12zz", out, 2));
    EXPECT_EQ(out[0], 0x12);
    // A bad pair stops the walk; earlier pairs stay written.
    out[1] = 0x55;
    // CD is stored before the pair 0x fails, so a false result does not mean the output is
    // unchanged.
    EXPECT_FALSE(Zel::DecodeHex("CD0x", out, 4));
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(out[1], 0x55);
    EXPECT_FALSE(Zel::DecodeHex(" 1", out, 2));
    // A length beyond the text is refused instead of read.
    EXPECT_FALSE(Zel::DecodeHex("AB", out, 4));
}

TEST(ZelHexStringToBytes, Table)
{
    LogCapture log;
    unsigned char out[10] = {};
    EXPECT_EQ(Zel::HexStringToBytes("ABC", out, 10), 0);
    EXPECT_EQ(Zel::HexStringToBytes("AB", out, 0), 0);
    // Two bytes don't fit in one, and the result is 0 instead of a partial decode.
    EXPECT_EQ(Zel::HexStringToBytes("ABCD", out, 1), 0);
    EXPECT_EQ(Zel::HexStringToBytes("", out, 10), 0);
    // No 0x prefix is recognised: the x is simply a bad digit.
    EXPECT_EQ(Zel::HexStringToBytes("0x", out, 10), 0);
    EXPECT_EQ(Zel::HexStringToBytes("0aFf", out, 2), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_TRUE(log.Messages().empty());
    // Of the refusals in this test only the null output buffer is logged.
    EXPECT_EQ(Zel::HexStringToBytes("00", nullptr, 10), 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string> {"outBuffer is nullptr(Zel::HexStringToBytes)"});
    EXPECT_EQ(log.Lines().at(0).level, 4);
}

TEST(ZelHexStringToBytesString, KeepsZerosAndLogsFailure)
{
    LogCapture log;
    std::string bytes = "old";
    EXPECT_EQ(Zel::HexStringToBytesString("00FF00", bytes), 3);
    EXPECT_EQ(bytes, std::string("\x00\xFF\x00", 3));
    EXPECT_TRUE(log.Messages().empty());

    // A failed call keeps the old string. Empty text counts as a failure and is logged, so the
    // three calls below leave three equal lines.
    bytes = "kept";
    EXPECT_EQ(Zel::HexStringToBytesString("", bytes), 0);
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(Zel::HexStringToBytesString("0G", bytes), 0);
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(Zel::HexStringToBytesString("ABC", bytes), 0);
    const std::string line = "HexStringToBytes deleteMacKeyHex fail(Zel::HexStringToBytesString)";
    EXPECT_EQ(log.Messages(), (std::vector<std::string> {line, line, line}));
}

// The two checks below need gigabytes, so they stay out of the normal runs. Run them with
//   zel_tests --gtest_also_run_disabled_tests --gtest_filter='*HugeText*'
// (about 3 GiB for the first, 4 GiB for the second; under the sanitizers the first is where
// a 32-bit pair index overflowed).
TEST(ZelHexStringToBytes, DISABLED_HugeTextPastTwoToThe30Pairs)
{
    // The pair count still fits in int32_t, but the text is twice as long and passes 2 to the 31,
    // beyond what a 32-bit character index can reach.
    const size_t pairs = (size_t {1} << 30) + 2;
    std::string hex(2 * pairs, '0');
    hex.replace(hex.size() - 4, 4, "A5C3");
    // The 0xEE filler tells a decoded zero from a byte that was never written.
    std::vector<unsigned char> out(pairs, 0xEE);
    ASSERT_EQ(Zel::HexStringToBytes(hex, out.data(), static_cast<int32_t>(pairs)), static_cast<int32_t>(pairs));
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[(size_t {1} << 30) - 1], 0x00);
    // The last two pairs have the indexes 2 to the 30 and one more, just past the boundary checked
    // on the line before.
    EXPECT_EQ(out[pairs - 2], 0xA5);
    EXPECT_EQ(out[pairs - 1], 0xC3);
}

TEST(ZelHexStringToBytesString, DISABLED_HugeTextBeyondTheCountIsLogged)
{
    LogCapture log;
    std::string bytes = "kept";
    // The text stands for 2147483647 bytes, the largest int32_t, and a count of that size must
    // already be refused with the old string kept.
    const std::string hex(2 * static_cast<size_t>(INT32_MAX), '0');
    EXPECT_EQ(Zel::HexStringToBytesString(hex, bytes), 0);
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(log.Messages(),
              std::vector<std::string> {"HexStringToBytes deleteMacKeyHex fail(Zel::HexStringToBytesString)"});
}

}  // namespace
