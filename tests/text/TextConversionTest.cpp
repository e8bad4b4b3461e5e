/*
 * Checks WideToUtf8 and Utf8ToWide against fixed expected values, taking each wide string as
 * UTF-16 units, one per wchar_t. Well-formed texts run in both directions. Malformed UTF-8, lone
 * surrogates and elements too large for a unit run in one direction only, because the replacement
 * character U+FFFD does not tell what it replaced. Parameterized suites take their rows from the
 * tables below them, and each row's name becomes part of the test name, so it must be unique in
 * its table and hold only letters, digits and underscores.
 */
#include <gtest/gtest.h>

#include "TextConversion.h"

namespace {

struct Pair {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

class RoundTrip : public ::testing::TestWithParam<Pair> {};

TEST_P(RoundTrip, ConvertsBothWays)
{
    const auto& c = GetParam();
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(Utf8ToWide(WideToUtf8(c.wide)), c.wide);
}

// The row "pair" combines two surrogates: 0x10000 + (0x001 << 10) + 0x037 = U+10437, four bytes in
// UTF-8. In "mixed" the literal is split before b, since a hex escape would otherwise take b as
// another digit.
INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip,
                         ::testing::Values(Pair {"empty", L"", ""}, Pair {"ascii", L"keyId", "keyId"},
                                           Pair {"latin", std::wstring {0x00E9}, "\xC3\xA9"},
                                           Pair {"bmp", std::wstring {0x4E2D, 0x6587}, "\xE4\xB8\xAD\xE6\x96\x87"},
                                           Pair {"pair", std::wstring {0xD801, 0xDC37}, "\xF0\x90\x90\xB7"},
                                           Pair {"mixed", std::wstring {L'a', 0xD83D, 0xDE00, L'b'},
                                                 "a\xF0\x9F\x98\x80"
                                                 "b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversion, StopsAtFirstNul)
{
    const std::wstring wide {L'a', L'b', L'\0', L'c', L'd'};
    EXPECT_EQ(WideToUtf8(wide), "ab");
    // The explicit length keeps all five characters; without it the constructor would itself stop
    // at the NUL and the test would prove nothing.
    const std::string narrow("ab\0cd", 5);
    EXPECT_EQ(Utf8ToWide(narrow), L"ab");
}

struct Malformed {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

class MalformedUtf8 : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedUtf8, EachBadSequenceBecomesOneReplacement)
{
    EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
}

// A cut but so far valid prefix, E4 B8, gives one replacement. Where the second byte cannot follow
// the first, as A0 after ED or 90 after F4, each byte gives its own.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedUtf8,
    ::testing::Values(Malformed {"lone_ff", "\xFF", std::wstring {0xFFFD}},
                      Malformed {"cut_sequence", "a\xE4\xB8", std::wstring {L'a', 0xFFFD}},
                      Malformed {"stray_continuation",
                                 "\x80"
                                 "a",
                                 std::wstring {0xFFFD, L'a'}},
                      Malformed {"overlong", "\xC0\xAF", std::wstring {0xFFFD, 0xFFFD}},
                      Malformed {"encoded_surrogate", "\xED\xA0\x80", std::wstring {0xFFFD, 0xFFFD, 0xFFFD}},
                      Malformed {"beyond_unicode", "\xF4\x90\x80\x80", std::wstring {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversion, UnpairedSurrogatesBecomeReplacement)
{
    EXPECT_EQ(WideToUtf8(std::wstring {0xD800}), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring {0xDC37, L'x'}), "\xEF\xBF\xBDx");
    // The unit after an unpaired high surrogate is not swallowed: x is still converted.
    EXPECT_EQ(WideToUtf8(std::wstring {0xD801, L'x'}), "\xEF\xBF\xBDx");
}

// A wchar_t holds more than 16 bits; an element beyond 0xFFFF is no UTF-16 unit and must not
// be cut down to the character of its low 16 bits (U+1F600 is not U+F600).
struct BeyondUtf16 {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

class ElementsBeyondUtf16 : public ::testing::TestWithParam<BeyondUtf16> {};

TEST_P(ElementsBeyondUtf16, BecomeReplacement)
{
    EXPECT_EQ(WideToUtf8(GetParam().wide), GetParam().utf8);
}

// U+FFFD in UTF-8: its bits split as 1111, 111111, 111101, giving EF, BF, BD.
const std::string kFffd = "\xEF\xBF\xBD";

// Cut to 16 bits, 0x10041 would pass as the letter A (0x0041). The negative element catches a
// check of the upper limit alone where wchar_t is signed.
INSTANTIATE_TEST_SUITE_P(
    Units, ElementsBeyondUtf16,
    ::testing::Values(BeyondUtf16 {"emoji_code_point", std::wstring {0x1F600}, kFffd},
                      BeyondUtf16 {"between_letters", std::wstring {L'a', 0x1F600, L'b'}, "a" + kFffd + "b"},
                      BeyondUtf16 {"low_bits_a_letter", std::wstring {0x10041}, kFffd},
                      BeyondUtf16 {"negative", std::wstring {static_cast<wchar_t>(-1)}, kFffd},
                      // Neither half pairs with a unit whose low 16 bits only look like a surrogate.
                      BeyondUtf16 {"after_high_surrogate", std::wstring {0xD83D, 0x1DE00}, kFffd + kFffd},
                      BeyondUtf16 {"before_low_surrogate", std::wstring {0x1D83D, 0xDE00}, kFffd + kFffd},
                      BeyondUtf16 {"real_pair_kept", std::wstring {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
