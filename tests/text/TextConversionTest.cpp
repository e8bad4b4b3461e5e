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

INSTANTIATE_TEST_SUITE_P(Texts, RoundTrip,
    ::testing::Values(Pair {"empty", L"", ""}, Pair {"ascii", L"keyId", "keyId"},
                      Pair {"latin", std::wstring {0x00E9}, "\xC3\xA9"},
                      Pair {"bmp", std::wstring {0x4E2D, 0x6587}, "\xE4\xB8\xAD\xE6\x96\x87"},
                      Pair {"pair", std::wstring {0xD801, 0xDC37}, "\xF0\x90\x90\xB7"},
                      Pair {"mixed", std::wstring {L'a', 0xD83D, 0xDE00, L'b'}, "a\xF0\x9F\x98\x80" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversion, StopsAtFirstNul)
{
    const std::wstring wide {L'a', L'b', L'\0', L'c', L'd'};
    EXPECT_EQ(WideToUtf8(wide), "ab");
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

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedUtf8,
    ::testing::Values(Malformed {"lone_ff", "\xFF", std::wstring {0xFFFD}},
                      Malformed {"cut_sequence", "a\xE4\xB8", std::wstring {L'a', 0xFFFD}},
                      Malformed {"stray_continuation", "\x80" "a", std::wstring {0xFFFD, L'a'}},
                      Malformed {"overlong", "\xC0\xAF", std::wstring {0xFFFD, 0xFFFD}},
                      Malformed {"encoded_surrogate", "\xED\xA0\x80", std::wstring {0xFFFD, 0xFFFD, 0xFFFD}},
                      Malformed {"beyond_unicode", "\xF4\x90\x80\x80", std::wstring {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversion, UnpairedSurrogatesBecomeReplacement)
{
    EXPECT_EQ(WideToUtf8(std::wstring {0xD800}), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring {0xDC37, L'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(WideToUtf8(std::wstring {0xD801, L'x'}), "\xEF\xBF\xBDx");
}

}  // namespace
