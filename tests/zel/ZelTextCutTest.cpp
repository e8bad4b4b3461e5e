/*
 * Checks the Zel functions that cut text, for narrow and wide strings alike. Trimming, GetHead and
 * GetTail return a result and are given constant text, while SplitHead, SplitHeadTrim,
 * GetNextToken and GetNextLine return the front piece and shorten the caller's string to what
 * remains. Drain repeats such a consuming call until the string is empty and collects the pieces,
 * which lets a table state a whole split as one list. Cases that Drain cannot show, such as empty
 * input or a call that removes nothing, are checked by direct calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextOf.h"
#include "ZelTextCut.h"

namespace {

// An empty fixture whose type parameter makes each typed test run once per string type.
template <typename S>
class ZelTextCut : public ::testing::Test {
};
TYPED_TEST_SUITE(ZelTextCut, NarrowAndWide);

TYPED_TEST(ZelTextCut, Trims)
{
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    // Only the space character is trimmed. Tabs, carriage returns and line feeds stay, and they
    // also shield the spaces behind them: "\r\n a \n" comes back unchanged from all three
    // functions. Text made only of spaces becomes empty.
    const Case cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\tx ", "\tx ", "\tx", "\tx"},
        {" ", "", "", ""},
        {"    ", "", "", ""},
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"\r\n a \n", "\r\n a \n", "\r\n a \n", "\r\n a \n"},
    };
    for (const auto& c : cases) {
        const TypeParam text = TextOf<TypeParam>(c.text);
        EXPECT_EQ(Zel::TrimLeft(text), TextOf<TypeParam>(c.left)) << c.text;
        EXPECT_EQ(Zel::TrimRight(text), TextOf<TypeParam>(c.right)) << c.text;
        EXPECT_EQ(Zel::Trim(text), TextOf<TypeParam>(c.both)) << c.text;
    }
}

TYPED_TEST(ZelTextCut, HeadAndTail)
{
    struct Case {
        const char* text;
        const char* delimiter;
        const char* head;
        const char* tail;
    };
    // The first delimiter decides, so "a=b=c" gives "a" and "b=c". Without a match both functions
    // return the whole text, so equal results do not mean that a delimiter was found. An empty
    // delimiter matches at the very start, which leaves an empty head and the full text as tail.
    const Case cases[] = {
        {"key=value", "=", "key", "value"},
        {"key=value", "::", "key=value", "key=value"},
        {"a::b::c", "::", "a", "b::c"},
        {"abc", "", "", "abc"},
        {"=x", "=", "", "x"},
        {"x=", "=", "x", ""},
        {"", "=", "", ""},
        {"a=b=c", "=", "a", "b=c"},
    };
    for (const auto& c : cases) {
        const TypeParam text = TextOf<TypeParam>(c.text);
        const TypeParam delimiter = TextOf<TypeParam>(c.delimiter);
        EXPECT_EQ(Zel::GetHead(text, delimiter), TextOf<TypeParam>(c.head)) << c.text << " / " << c.delimiter;
        EXPECT_EQ(Zel::GetTail(text, delimiter), TextOf<TypeParam>(c.tail)) << c.text << " / " << c.delimiter;
    }
}

// Calls cut again and again, collecting each result and the text left after it.
template <typename S, typename Cut>
std::vector<S> Drain(S text, Cut cut, std::vector<S>* rests = nullptr)
{
    std::vector<S> pieces;
    // The loop ends when the text is empty, so a trailing delimiter yields no last empty piece and
    // empty text never reaches cut. The limit of 100 rounds ends the loop even if a cut removes
    // nothing.
    for (int guard = 0; guard < 100 && !text.empty(); ++guard) {
        // The cut takes text by reference and shortens it, so the rest can be recorded only after
        // this call.
        pieces.push_back(cut(text));
        if (rests != nullptr) {
            rests->push_back(text);
        }
    }
    return pieces;
}

TYPED_TEST(ZelTextCut, SplitHead)
{
    const TypeParam comma = TextOf<TypeParam>(",");
    std::vector<TypeParam> rests;
    EXPECT_EQ(Drain(
                  TextOf<TypeParam>("a,b,c"), [&](TypeParam& t) { return Zel::SplitHead(t, comma); }, &rests),
              TextsOf<TypeParam>({"a", "b", "c"}));
    // The rest is recorded after each cut; the last one is empty because "c" holds no comma and is
    // taken whole.
    EXPECT_EQ(rests, TextsOf<TypeParam>({"b,c", "c", ""}));

    TypeParam text = TextOf<TypeParam>(",x");
    EXPECT_EQ(Zel::SplitHead(text, comma), TypeParam());
    EXPECT_EQ(text, TextOf<TypeParam>("x"));
    text = TextOf<TypeParam>("x,");
    EXPECT_EQ(Zel::SplitHead(text, comma), TextOf<TypeParam>("x"));
    EXPECT_EQ(text, TypeParam());
    // With an empty delimiter the head is empty and the tail is the full "abc". That tail equals
    // the text, so it is treated as a missing delimiter and the text is emptied, although "abc"
    // was never returned.
    text = TextOf<TypeParam>("abc");
    EXPECT_EQ(Zel::SplitHead(text, TypeParam()), TypeParam());
    EXPECT_EQ(text, TypeParam());
    // The whole delimiter is removed, not just its first unit, so the rest is "b" and not ":b".
    text = TextOf<TypeParam>("a::b");
    EXPECT_EQ(Zel::SplitHead(text, TextOf<TypeParam>("::")), TextOf<TypeParam>("a"));
    EXPECT_EQ(text, TextOf<TypeParam>("b"));
    // A rest that happens to equal the text is taken for "no delimiter" and empties it.
    text = TextOf<TypeParam>("");
    EXPECT_EQ(Zel::SplitHead(text, comma), TypeParam());
    EXPECT_EQ(text, TypeParam());
}

TYPED_TEST(ZelTextCut, SplitHeadTrim)
{
    // Both the returned piece and the rest are trimmed: " a " becomes "a", and "  b " is left
    // behind as "b". The second call finds no comma, returns that rest and empties the text.
    TypeParam text = TextOf<TypeParam>(" a ,  b ");
    EXPECT_EQ(Zel::SplitHeadTrim(text, TextOf<TypeParam>(",")), TextOf<TypeParam>("a"));
    EXPECT_EQ(text, TextOf<TypeParam>("b"));
    EXPECT_EQ(Zel::SplitHeadTrim(text, TextOf<TypeParam>(",")), TextOf<TypeParam>("b"));
    EXPECT_EQ(text, TypeParam());
}

// The name identifies a row in a failure message, since texts full of quotes and delimiters are
// hard to tell apart.
struct TokenCase {
    const char* name;
    const char* text;
    const char* delimiter;
    const char* quote;
    std::vector<std::string> tokens;
};

TYPED_TEST(ZelTextCut, GetNextToken)
{
    // A delimiter between two quotes does not cut, and the quotes stay in the token. The same
    // string opens and closes a quoted part: with "<<", the ">>" in "<<a,b>>,c" closes nothing and
    // the text stays whole, while a second "<<" does close it. An unclosed quote runs to the end.
    // When delimiter and quote are equal, the delimiter wins. For the empty quote, units are
    // numbered from one: the comma in "ab,cd" is third and cuts, the one in "abc,d" is fourth and
    // does not.
    const TokenCase cases[] = {
        {"quoted delimiter", "a,\"b,c\",d", ",", "\"", {"a", "\"b,c\"", "d"}},
        {"leading delimiter", ",a", ",", "\"", {"", "a"}},
        {"two delimiters", "a,,b", ",", "\"", {"a", "", "b"}},
        {"trailing delimiter", "a,", ",", "\"", {"a"}},
        {"unclosed quote", "a,\"b,c,d", ",", "\"", {"a", "\"b,c,d"}},
        {"long delimiter", "a::b::", "::", "'", {"a", "b"}},
        {"delimiter equals quote", "a\"b\"c", "\"", "\"", {"a", "b", "c"}},
        {"quote inside word", "ab'c,d'e,f", ",", "'", {"ab'c,d'e", "f"}},
        {"long quote", "<<a,b>>,c", ",", "<<", {"<<a,b>>,c"}},
        {"long quote closed", "<<a,<<b,c", ",", "<<", {"<<a,<<b", "c"}},
        // An empty quote opens at the first unit and closes at the next, so the delimiter
        // counts only at odd-numbered units of the text as it stood at the call.
        {"empty quote odd unit", "ab,cd", ",", "", {"ab", "cd"}},
        {"empty quote even unit", "abc,d", ",", "", {"abc,d"}},
        {"empty quote fifth unit", "abcd,e,f", ",", "", {"abcd", "e,f"}},
        {"no delimiter", "abc", ",", "\"", {"abc"}},
    };
    for (const auto& c : cases) {
        const TypeParam delimiter = TextOf<TypeParam>(c.delimiter);
        const TypeParam quote = TextOf<TypeParam>(c.quote);
        EXPECT_EQ(
            Drain(TextOf<TypeParam>(c.text), [&](TypeParam& t) { return Zel::GetNextToken(t, delimiter, quote); }),
            TextsOf<TypeParam>(c.tokens))
            << c.name;
    }
}

TYPED_TEST(ZelTextCut, GetNextTokenEdges)
{
    // An empty delimiter returns an empty token and leaves the text as it was, so a caller looping
    // until the text is empty would not finish.
    TypeParam text = TextOf<TypeParam>("a,b");
    EXPECT_EQ(Zel::GetNextToken(text, TypeParam(), TextOf<TypeParam>("\"")), TypeParam());
    EXPECT_EQ(text, TextOf<TypeParam>("a,b"));

    text = TypeParam();
    EXPECT_EQ(Zel::GetNextToken(text, TextOf<TypeParam>(","), TextOf<TypeParam>("\"")), TypeParam());

    // The same text as the first row of the table, now with the rest checked after each step. The
    // calls depend on each other, as each starts from what the previous one left.
    text = TextOf<TypeParam>("a,\"b,c\",d");
    const TypeParam comma = TextOf<TypeParam>(",");
    const TypeParam quote = TextOf<TypeParam>("\"");
    EXPECT_EQ(Zel::GetNextToken(text, comma, quote), TextOf<TypeParam>("a"));
    EXPECT_EQ(text, TextOf<TypeParam>("\"b,c\",d"));
    EXPECT_EQ(Zel::GetNextToken(text, comma, quote), TextOf<TypeParam>("\"b,c\""));
    EXPECT_EQ(text, TextOf<TypeParam>("d"));
    EXPECT_EQ(Zel::GetNextToken(text, comma, quote), TextOf<TypeParam>("d"));
    EXPECT_EQ(text, TypeParam());

    // The empty delimiter with an empty quote: the delimiter begins the text at once.
    text = TextOf<TypeParam>("xy");
    EXPECT_EQ(Zel::GetNextToken(text, TypeParam(), TypeParam()), TypeParam());
    EXPECT_EQ(text, TextOf<TypeParam>("xy"));
}

TYPED_TEST(ZelTextCut, GetNextLine)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> lines;
    };
    // Two different break characters in a row, in either order, form one break, while the same
    // character twice forms two. So "a\n\r\nb" is read as the pair LF CR followed by a lone LF,
    // giving "a", an empty line and "b". A text that is only a break still yields one empty line.
    const Case cases[] = {
        {"crlf twice", "a\r\n\r\nb", {"a", "", "b"}},
        {"lfcr", "a\n\rb", {"a", "b"}},
        {"cr cr", "a\r\rb", {"a", "", "b"}},
        {"lf lf", "a\n\nb", {"a", "", "b"}},
        {"lf cr lf", "a\n\r\nb", {"a", "", "b"}},
        {"trailing break", "a\nb\r\n", {"a", "b"}},
        {"no break", "abc", {"abc"}},
        {"only a break", "\r\n", {""}},
        {"leading break", "\nx", {"", "x"}},
        {"cr alone at end", "a\r", {"a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Drain(TextOf<TypeParam>(c.text), [](TypeParam& t) { return Zel::GetNextLine(t); }),
                  TextsOf<TypeParam>(c.lines))
            << c.name;
    }
    // Called directly, because Drain does not call its cut for empty text.
    TypeParam empty;
    EXPECT_EQ(Zel::GetNextLine(empty), TypeParam());
    EXPECT_EQ(empty, TypeParam());
}

TEST(ZelTextCut, WideUnitsBeyondAsciiAreOrdinary)
{
    // The ideographic space 0x3000 and the no-break space 0x00A0 are not trimmed, and only the
    // line feed ends the line. The surrogate pair at the end passes through as two plain units.
    std::wstring text {0x3000, L'a', 0x00A0, L'\n', 0xD83D, 0xDE00};
    EXPECT_EQ(Zel::Trim(text), text);
    EXPECT_EQ(Zel::GetNextLine(text), (std::wstring {0x3000, L'a', 0x00A0}));
    EXPECT_EQ(text, (std::wstring {0xD83D, 0xDE00}));
    // A delimiter above the ASCII range is matched like any other unit.
    std::wstring tokens {L'x', 0x00B7, L'y'};
    EXPECT_EQ(Zel::GetNextToken(tokens, std::wstring(1, 0x00B7), L"\""), L"x");
    EXPECT_EQ(tokens, L"y");
}

}  // namespace
