/*
 * Converts text between ANSI bytes, UTF-16 units and UTF-8 under code pages chosen per test, and
 * compares the results with exact bytes. The same conversions are reached through whole strings,
 * newly allocated arrays, caller buffers and length queries, and the tests hold these forms to one
 * another. Characters without a mapping are replaced instead of failing the call. The chosen code
 * page is shared state, so a test sets it before converting and the fixture resets it afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "ZelCodePage.h"
#include "winshim/WinCodePage.h"

namespace {

// Makes CP_ACP a chosen encoding for one test.
class ZelCodePage : public ::testing::Test {
protected:
    // The choice stays in force until the next call or TearDown, so one test can walk through
    // several encodings.
    void UseAnsi(const char* name) { WinShim::SetAnsiCodePageForTesting(name); }
    // Runs even after a failed ASSERT, so one test's encoding can't leak into the next.
    void TearDown() override { WinShim::SetAnsiCodePageForTesting(""); }
};

TEST_F(ZelCodePage, Latin1StringForms)
{
    UseAnsi("ISO-8859-1");
    // In Latin-1 a byte and its wide unit have the same value, while UTF-8 needs two bytes: 0xE9
    // becomes C3 A9.
    const std::string ansi = "caf\xE9 \xFF";
    const std::wstring wide {L'c', L'a', L'f', 0xE9, L' ', 0xFF};
    EXPECT_EQ(Zel::AnsiToWide(ansi), wide);
    EXPECT_EQ(Zel::WideToAnsi(wide), ansi);
    EXPECT_EQ(Zel::AnsiToUtf8(ansi), "caf\xC3\xA9 \xC3\xBF");
    EXPECT_EQ(Zel::Utf8ToAnsi("caf\xC3\xA9 \xC3\xBF"), ansi);
}

TEST_F(ZelCodePage, UnmappableCharactersBecomeTheDefaultCharacter)
{
    UseAnsi("ISO-8859-1");
    // CJK, a surrogate pair (one character), and a lone surrogate.
    EXPECT_EQ(Zel::WideToAnsi(std::wstring {L'a', 0x4E2D, L'b'}), "a?b");
    EXPECT_EQ(Zel::WideToAnsi(std::wstring {L'a', 0xD83D, 0xDE00, L'b'}), "a?b");
    // Neither surrogate has a partner: the low one is followed by b and the high one ends the
    // text. Each costs one default character, and the b between them survives.
    EXPECT_EQ(Zel::WideToAnsi(std::wstring {L'a', 0xDC00, L'b', 0xD800}), "a?b?");
    // Six UTF-8 bytes form two characters, so there are two question marks, not six.
    EXPECT_EQ(Zel::Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87"), "??");
}

TEST_F(ZelCodePage, Windows1252)
{
    UseAnsi("CP1252");
    // Byte 0x80 is the euro sign in this code page. Plain widening would give 0x0080, so this
    // shows that a real mapping is used.
    EXPECT_EQ(Zel::AnsiToWide("\x80"), std::wstring(1, 0x20AC));
    EXPECT_EQ(Zel::WideToAnsi(std::wstring(1, 0x20AC)), "\x80");
    EXPECT_EQ(Zel::AnsiToUtf8("\x80"), "\xE2\x82\xAC");
}

TEST_F(ZelCodePage, Utf8AsAnsi)
{
    UseAnsi("UTF-8");
    // The four bytes encode U+10437. Less 0x10000 that leaves 0x437, whose upper bits give 0xD801
    // and whose low ten bits give 0xDC37.
    EXPECT_EQ(Zel::AnsiToWide("\xF0\x90\x90\xB7"), (std::wstring {0xD801, 0xDC37}));
    EXPECT_EQ(Zel::WideToAnsi(std::wstring {0xD801, 0xDC37}), "\xF0\x90\x90\xB7");
    // UTF-8's default character is U+FFFD.
    EXPECT_EQ(Zel::WideToAnsi(std::wstring {L'x', 0xDC37}), "x\xEF\xBF\xBD");
    // One invalid byte becomes one U+FFFD and decoding goes on with b. The literal is split
    // because the hex escape would otherwise take in the b.
    EXPECT_EQ(Zel::AnsiToWide("a\xFF"
                              "b"),
              (std::wstring {L'a', 0xFFFD, L'b'}));
}

TEST_F(ZelCodePage, AsciiWhenTheLocaleHasNoOtherEncoding)
{
    UseAnsi("ANSI_X3.4-1968");
    // The replacement depends on the direction: a question mark towards ANSI, U+FFFD towards wide
    // text.
    EXPECT_EQ(Zel::WideToAnsi(std::wstring {L'a', 0xE9}), "a?");
    EXPECT_EQ(Zel::AnsiToWide("a\xE9"), (std::wstring {L'a', 0xFFFD}));
}

TEST_F(ZelCodePage, AsciiSurvivesEveryConversion)
{
    const std::string ascii = "Device 42: ok!~";
    const std::wstring wide(ascii.begin(), ascii.end());
    for (const char* name : {"", "ISO-8859-1", "CP1252", "UTF-8", "ANSI_X3.4-1968"}) {
        UseAnsi(name);
        EXPECT_EQ(Zel::AnsiToWide(ascii), wide) << name;
        EXPECT_EQ(Zel::WideToAnsi(wide), ascii) << name;
        EXPECT_EQ(Zel::AnsiToUtf8(ascii), ascii) << name;
        EXPECT_EQ(Zel::Utf8ToAnsi(ascii), ascii) << name;
        // The caller owns the returned array and must release it with delete[], which the array
        // form of unique_ptr does.
        std::unique_ptr<wchar_t[]> newWide(Zel::AnsiToWideNew(ascii.c_str()));
        ASSERT_NE(newWide, nullptr);
        EXPECT_EQ(std::wstring(newWide.get()), wide) << name;
        std::unique_ptr<char[]> newAnsi(Zel::WideToAnsiNew(wide.c_str()));
        ASSERT_NE(newAnsi, nullptr);
        EXPECT_EQ(std::string(newAnsi.get()), ascii) << name;
    }
}

TEST_F(ZelCodePage, EmptyInput)
{
    UseAnsi("ISO-8859-1");
    EXPECT_EQ(Zel::AnsiToWide(""), L"");
    EXPECT_EQ(Zel::WideToAnsi(L""), "");
    EXPECT_EQ(Zel::AnsiToUtf8(""), "");
    EXPECT_EQ(Zel::Utf8ToAnsi(""), "");

    // Empty text still yields an allocated array holding just the terminator; a null result is
    // kept for null input.
    std::unique_ptr<wchar_t[]> newWide(Zel::AnsiToWideNew(""));
    ASSERT_NE(newWide, nullptr);
    EXPECT_EQ(newWide[0], L'\0');
    std::unique_ptr<char[]> newAnsi(Zel::WideToAnsiNew(L""));
    ASSERT_NE(newAnsi, nullptr);
    EXPECT_EQ(newAnsi[0], '\0');

    // Lengths include the terminator, so empty text gives 1 and 0 is left to mean null input.
    EXPECT_EQ(Zel::AnsiToWideLength(""), 1);
    EXPECT_EQ(Zel::WideToAnsiLength(L""), 1);

    wchar_t wideBuffer[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(Zel::AnsiToWideBuffer(wideBuffer, 4, ""), wideBuffer);
    // The terminator goes into the last slot of the buffer, not right after the text. With empty
    // input nothing else is written, so the old x characters remain in front of it.
    EXPECT_EQ(std::wstring(wideBuffer, 4), (std::wstring {L'x', L'x', L'x', L'\0'}));
    char ansiBuffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(Zel::WideToAnsiBuffer(ansiBuffer, 4, L""), ansiBuffer);
    EXPECT_EQ(std::string(ansiBuffer, 4), std::string("xxx\0", 4));
}

TEST_F(ZelCodePage, NullTextAndBadSizes)
{
    EXPECT_EQ(Zel::AnsiToWideNew(nullptr), nullptr);
    EXPECT_EQ(Zel::WideToAnsiNew(nullptr), nullptr);
    EXPECT_EQ(Zel::AnsiToWideLength(nullptr), 0);
    EXPECT_EQ(Zel::WideToAnsiLength(nullptr), 0);

    // The x filler shows that none of the refused calls below writes to the buffer.
    wchar_t wideBuffer[3] = {L'x', L'x', L'x'};
    char ansiBuffer[3] = {'x', 'x', 'x'};
    EXPECT_EQ(Zel::AnsiToWideBuffer(wideBuffer, 3, nullptr), nullptr);
    EXPECT_EQ(Zel::WideToAnsiBuffer(ansiBuffer, 3, nullptr), nullptr);
    EXPECT_EQ(Zel::AnsiToWideBuffer(nullptr, 3, "a"), nullptr);
    EXPECT_EQ(Zel::WideToAnsiBuffer(nullptr, 3, L"a"), nullptr);
    EXPECT_EQ(Zel::AnsiToWideBuffer(wideBuffer, 0, "a"), nullptr);
    EXPECT_EQ(Zel::WideToAnsiBuffer(ansiBuffer, -1, L"a"), nullptr);
    EXPECT_EQ(std::wstring(wideBuffer, 3), L"xxx");
    EXPECT_EQ(std::string(ansiBuffer, 3), "xxx");

    // A size of 1 holds the terminator alone.
    EXPECT_EQ(Zel::AnsiToWideBuffer(wideBuffer, 1, "abc"), wideBuffer);
    EXPECT_EQ(std::wstring(wideBuffer, 3), (std::wstring {L'\0', L'x', L'x'}));
    EXPECT_EQ(Zel::WideToAnsiBuffer(ansiBuffer, 1, L"abc"), ansiBuffer);
    EXPECT_EQ(std::string(ansiBuffer, 3), std::string("\0xx", 3));
}

TEST_F(ZelCodePage, LengthThenBufferMatchesNew)
{
    UseAnsi("ISO-8859-1");
    const char* ansi = "r\xE9sum\xE9";
    const int wideSize = Zel::AnsiToWideLength(ansi);
    // Six characters and the terminator.
    EXPECT_EQ(wideSize, 7);
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[static_cast<size_t>(wideSize)]);
    ASSERT_EQ(Zel::AnsiToWideBuffer(buffer.get(), wideSize, ansi), buffer.get());
    std::unique_ptr<wchar_t[]> made(Zel::AnsiToWideNew(ansi));
    EXPECT_EQ(std::wstring(buffer.get()), std::wstring(made.get()));
    EXPECT_EQ(std::wstring(made.get()), (std::wstring {L'r', 0xE9, L's', L'u', L'm', 0xE9}));

    const std::wstring wide {L'n', 0xE4, L'h', 0x4E2D};
    const int ansiSize = Zel::WideToAnsiLength(wide.c_str());
    // The CJK character shrinks to a single question mark, so four bytes and the terminator are
    // needed.
    EXPECT_EQ(ansiSize, 5);
    std::unique_ptr<char[]> ansiBuffer(new char[static_cast<size_t>(ansiSize)]);
    ASSERT_EQ(Zel::WideToAnsiBuffer(ansiBuffer.get(), ansiSize, wide.c_str()), ansiBuffer.get());
    std::unique_ptr<char[]> ansiMade(Zel::WideToAnsiNew(wide.c_str()));
    EXPECT_EQ(std::string(ansiBuffer.get()), std::string(ansiMade.get()));
    EXPECT_EQ(std::string(ansiMade.get()), "n\xE4h?");
}

TEST_F(ZelCodePage, TooSmallBufferKeepsItsTerminator)
{
    UseAnsi("ISO-8859-1");
    wchar_t wideBuffer[3] = {L'x', L'x', L'x'};
    // The buffer is returned even though the text was cut, so the return value does not reveal
    // truncation.
    EXPECT_EQ(Zel::AnsiToWideBuffer(wideBuffer, 3, "abcdef"), wideBuffer);
    EXPECT_EQ(wideBuffer[2], L'\0');
    char ansiBuffer[3] = {'x', 'x', 'x'};
    EXPECT_EQ(Zel::WideToAnsiBuffer(ansiBuffer, 3, L"abcdef"), ansiBuffer);
    EXPECT_EQ(ansiBuffer[2], '\0');
}

TEST_F(ZelCodePage, ArrayFormsStopAtTheFirstNul)
{
    UseAnsi("ISO-8859-1");
    // The scan ends at the embedded NUL: two characters and a terminator make 3, and the cd is
    // never counted.
    EXPECT_EQ(Zel::AnsiToWideLength("ab\0cd"), 3);
    const wchar_t wide[] = {L'a', L'\0', L'b', L'\0'};
    EXPECT_EQ(Zel::WideToAnsiLength(wide), 2);
}

}  // namespace
