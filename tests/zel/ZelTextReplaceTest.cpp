/*
 * Checks the Zel functions that replace, split, trim in place and clear a value. ReplaceAll and
 * SplitString are run for narrow and wide text through tables, with extra cases for appending, for
 * input that aliases the output, and for wide units above 0xFF. The in-place trims are tested on
 * std::string and ZeroValue64 on several 64-bit integer types. The tables record the corner cases
 * callers may depend on, such as how a zero or negative count and an empty search text behave.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TextOf.h"
#include "ZelTextReplace.h"

namespace {

// Carries no data; it only gives the typed tests their string type.
template <typename S>
class ZelTextReplace : public ::testing::Test {
};
TYPED_TEST_SUITE(ZelTextReplace, NarrowAndWide);

TYPED_TEST(ZelTextReplace, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        int maxCount;
        const char* expected;
    };
    // A count of 0 still replaces once, like 1, and a negative count sets no limit when the search
    // text is not empty. Inserted text is not searched again, so "aba" with "a" to "aa" ends as
    // "aabaa". Matches do not overlap: "aaaa" holds "aa" twice. An empty search text inserts at
    // the front, as often as a positive count says, so 3 turns "ab" into "xxxab"; with -1, "ab"
    // gets two insertions and empty text gets one.
    const Case cases[] = {
        {"a.b.c", ".", "xy", -1, "axybxyc"},
        {"a.b.c", ".", "xy", 1, "axyb.c"},
        {"a.b.c", ".", "xy", 0, "axyb.c"},
        {"a.b.c", ".", "xy", 2, "axybxyc"},
        {"a.b.c", ".", "xy", 5, "axybxyc"},
        {"a.b.c", ".", "xy", -2, "axybxyc"},
        {"a.b.c", ".", "xy", INT32_MIN, "axybxyc"},
        {"aba", "a", "aa", -1, "aabaa"},
        {"aaaa", "aa", "b", -1, "bb"},
        {"aaa", "a", "", -1, ""},
        {"abc", "x", "y", -1, "abc"},
        {"", "a", "b", -1, ""},
        {"", "a", "b", 3, ""},
        {"", "a", "b", -7, ""},
        {"ab", "", "x", -1, "xxab"},
        {"", "", "x", -1, "x"},
        {"ab", "", "x", 3, "xxxab"},
        {"ab", "", "x", 0, "xab"},
        {"ab", "", "", 2, "ab"},
        // An empty search text with a negative cap other than -1 would never end.
        {"ab", "", "x", -2, "ab"},
        {"", "", "x", INT32_MIN, ""},
    };
    for (const auto& c : cases) {
        const TypeParam text = TextOf<TypeParam>(c.text);
        EXPECT_EQ(Zel::ReplaceAll(text, TextOf<TypeParam>(c.search), TextOf<TypeParam>(c.replacement), c.maxCount),
                  TextOf<TypeParam>(c.expected))
            << c.text << " / " << c.search << " / " << c.replacement << " / " << c.maxCount;
        // The result is a separate string, so the source must keep its content.
        EXPECT_EQ(text, TextOf<TypeParam>(c.text));
    }
}

TYPED_TEST(ZelTextReplace, SplitString)
{
    struct Case {
        const char* name;
        const char* text;
        const char* delimiters;
        std::vector<std::string> fields;
    };
    // The delimiters are a set of single characters, not one string, and a run of them counts as
    // one cut: "a,b;;c" gives three fields. A run at the front leaves one empty field before it,
    // while a run at the end adds none. Empty text and text made only of delimiters both give a
    // single empty field.
    const Case cases[] = {
        {"two delimiter kinds", "a,b;;c", ",;", {"a", "b", "c"}},
        {"runs at both ends", ",a,b,", ",", {"", "a", "b"}},
        {"long runs", ",,;a;;;,b,,;", ";,", {"", "a", "b"}},
        {"empty text", "", ",", {""}},
        {"no delimiters", "abc", "", {"abc"}},
        {"delimiters only", ",;,", ",;", {""}},
        {"no delimiter in text", "abc", ",", {"abc"}},
        {"repeated delimiter characters", "a b", "   ", {"a", "b"}},
        {"tab and space", "a\t b", " \t", {"a", "b"}},
    };
    for (const auto& c : cases) {
        // Created anew for each row, because SplitString adds to what the vector already holds.
        std::vector<TypeParam> fields;
        Zel::SplitString(TextOf<TypeParam>(c.text), TextOf<TypeParam>(c.delimiters), fields);
        EXPECT_EQ(fields, TextsOf<TypeParam>(c.fields)) << c.name;
    }
}

TYPED_TEST(ZelTextReplace, SplitStringAppends)
{
    std::vector<TypeParam> fields = TextsOf<TypeParam>({"x", "y"});
    Zel::SplitString(TextOf<TypeParam>("a,b"), TextOf<TypeParam>(","), fields);
    EXPECT_EQ(fields, TextsOf<TypeParam>({"x", "y", "a", "b"}));
    // The text may be one of the fields themselves.
    fields = TextsOf<TypeParam>({"p,q"});
    // Appending can make the vector reallocate and move its strings, so the split must not depend
    // on a reference to fields[0] staying valid while it adds fields.
    Zel::SplitString(fields[0], TextOf<TypeParam>(","), fields);
    EXPECT_EQ(fields, TextsOf<TypeParam>({"p,q", "p", "q"}));
}

TEST(ZelTextReplace, SplitStringWideUnitsAboveFF)
{
    std::vector<std::wstring> fields;
    // Each unit is compared on its own. Naming 0xDE00 as a delimiter therefore splits the
    // surrogate pair and leaves 0xD83D at the end of the second field.
    Zel::SplitString(std::wstring {L'a', 0x3001, L'b', 0xD83D, 0xDE00, L'c'}, std::wstring {0x3001, 0xDE00}, fields);
    EXPECT_EQ(fields, (std::vector<std::wstring> {L"a", std::wstring {L'b', 0xD83D}, L"c"}));
}

TEST(ZelTextReplace, InPlaceTrims)
{
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    // As only spaces are removed, the tabs around "a" stay. The rows made only of spaces check
    // that trimming stops when nothing is left.
    const Case cases[] = {
        {" ", "", "", ""},
        {"   ", "", "", ""},
        {"a ", "a ", "a", "a"},
        {" a b ", "a b ", " a b", "a b"},
        {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each function changes its argument, so each gets its own copy of the text. The brackets
        // in the message make leading and trailing spaces visible.
        std::string left = c.text;
        Zel::TrimLeftInPlace(left);
        EXPECT_EQ(left, c.left) << '[' << c.text << ']';
        std::string right = c.text;
        Zel::TrimRightInPlace(right);
        EXPECT_EQ(right, c.right) << '[' << c.text << ']';
        std::string both = c.text;
        Zel::TrimInPlace(both);
        EXPECT_EQ(both, c.both) << '[' << c.text << ']';
    }
}

TEST(ZelTextReplace, ZeroValue64)
{
    // The start values have all 64 bits set, so clearing only one half would be noticed. The
    // unsigned long long case matters because on some platforms uint64_t is a different type of
    // the same size.
    uint64_t unsignedValue = UINT64_MAX;
    Zel::ZeroValue64(&unsignedValue);
    EXPECT_EQ(unsignedValue, 0u);
    int64_t signedValue = -1;
    Zel::ZeroValue64(&signedValue);
    EXPECT_EQ(signedValue, 0);
    unsigned long long longValue = ~0ULL;
    Zel::ZeroValue64(&longValue);
    EXPECT_EQ(longValue, 0u);
    // The cast gives the null pointer a type. The check is simply that the call returns.
    Zel::ZeroValue64(static_cast<uint64_t*>(nullptr));
}

}  // namespace
