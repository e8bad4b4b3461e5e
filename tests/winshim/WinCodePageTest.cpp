/*
 * Checks the conversions between byte strings and wide text in both directions: lengths, refused
 * arguments, replacement characters and UTF-8. A null output with size 0 asks for the needed
 * length; a call with a buffer converts and returns the number of units written, and 0 means
 * failure. The fixture pins the ANSI code page, so that CP_ACP gives the same results under any
 * locale.
 */
#include <gtest/gtest.h>

#include <string>

#include "winshim/WinCodePage.h"
#include "winshim/WinError.h"

namespace {

class WinShimCodePage : public ::testing::Test {
protected:
    void SetUp() override { WinShim::SetAnsiCodePageForTesting("ISO-8859-1"); }
    // The override outlasts a test, so leaving it set would reach later ones, such as
    // OverrideAndRestore, which first reads the name taken from the locale.
    void TearDown() override { WinShim::SetAnsiCodePageForTesting(""); }
};

TEST_F(WinShimCodePage, LengthsAndTerminator)
{
    wchar_t wide[8] = {};
    // -1 takes the terminator along and counts it; an explicit length does neither.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", 2, nullptr, 0), 2);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, wide, 8), 3);
    EXPECT_EQ(std::wstring(wide), L"ab");
    char narrow[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", 2, narrow, 8, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(narrow), "ab");
}

TEST_F(WinShimCodePage, RefusedArguments)
{
    // Filled with x so that even a partial write by a failing call shows.
    wchar_t wide[2] = {L'x', L'x'};
    char narrow[2] = {'x', 'x'};
    struct Case {
        const char* name;
        int result;
    };
    // The calls run while the array is built, so only their results are compared here; the error
    // codes are checked separately below.
    const Case cases[] = {
        {"zero length", MultiByteToWideChar(CP_ACP, 0, "a", 0, nullptr, 0)},
        {"length below -1", MultiByteToWideChar(CP_ACP, 0, "a", -2, nullptr, 0)},
        {"null input", MultiByteToWideChar(CP_ACP, 0, nullptr, 1, nullptr, 0)},
        {"null output", MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4)},
        {"unknown code page", MultiByteToWideChar(1234, 0, "a", 1, nullptr, 0)},
        {"wide zero length", WideCharToMultiByte(CP_ACP, 0, L"a", 0, nullptr, 0, nullptr, nullptr)},
        {"utf8 default char", WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, "?", nullptr)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, 0) << c.name;
    }
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 1, "a", 1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    // Too small: fails, and writes nothing.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(wide, 2), L"xx");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(narrow, 2), "xx");
}

TEST_F(WinShimCodePage, DefaultCharacter)
{
    // U+4E2D has no place in ISO-8859-1, so it becomes the default character: "?" unless the
    // caller passes another.
    const std::wstring text {L'a', 0x4E2D};
    char narrow[8] = {};
    BOOL used = 0;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), 2, narrow, 8, nullptr, &used), 2);
    EXPECT_EQ(std::string(narrow, 2), "a?");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), 2, narrow, 8, "#", &used), 2);
    EXPECT_EQ(std::string(narrow, 2), "a#");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", 2, narrow, 8, nullptr, &used), 2);
    // The flag was 1 from the calls before, so a conversion without replacements must write 0 and
    // not leave it alone.
    EXPECT_EQ(used, 0);
    // A wchar_t value that is no UTF-16 unit cannot be held either.
    const std::wstring beyond {L'a', static_cast<wchar_t>(0x1F600)};
    // One byte for the letter and three for U+FFFD make 4.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, beyond.c_str(), 2, narrow, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(narrow, 4), "a\xEF\xBF\xBD");
}

TEST_F(WinShimCodePage, Utf8CodePage)
{
    wchar_t wide[8] = {};
    // Three bytes give the single unit 4E2D; the other four encode U+1F600, which becomes the
    // surrogate pair D83D DE00, three units in all.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE4\xB8\xAD\xF0\x9F\x98\x80", 7, wide, 8), 3);
    EXPECT_EQ(std::wstring(wide, 3), (std::wstring {0x4E2D, 0xD83D, 0xDE00}));
    // Invalid bytes become U+FFFD each; a truncated sequence at the end as well.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0,
                                  "a\x80"
                                  "b\xE4\xB8",
                                  5, wide, 8),
              5);
    EXPECT_EQ(std::wstring(wide, 5), (std::wstring {L'a', 0xFFFD, L'b', 0xFFFD, 0xFFFD}));
}

// Runs without the fixture, whose pinned code page would hide the name taken from the locale.
TEST(WinShimAnsiCodePage, OverrideAndRestore)
{
    const std::string fromLocale = WinShim::AnsiCodePageName();
    EXPECT_FALSE(fromLocale.empty());
    WinShim::SetAnsiCodePageForTesting("CP1252");
    EXPECT_EQ(WinShim::AnsiCodePageName(), "CP1252");
    WinShim::SetAnsiCodePageForTesting("");
    EXPECT_EQ(WinShim::AnsiCodePageName(), fromLocale);
}

}  // namespace
