/*
 * Trims spaces, splits text at a delimiter and takes tokens or lines off its front, for narrow and
 * wide strings alike. The public overloads only forward to templates on the string type. The
 * functions that take text by non-const reference consume it: a call returns the front piece and
 * leaves the remainder in text, so callers can repeat the call. An empty piece may be a real
 * field, so the end is recognised by text being empty, not by the result.
 */
#include "ZelTextCut.h"

namespace {

// Only 0x20 counts as a space here; tabs and line breaks are kept.
template <typename S>
constexpr typename S::value_type kSpace = static_cast<typename S::value_type>(0x20);

template <typename S>
S TrimLeftOf(const S& text)
{
    const auto first = text.find_first_not_of(kSpace<S>);
    // A text of spaces alone gives npos, and substr would throw for that position.
    return first == S::npos ? S() : text.substr(first);
}

template <typename S>
S TrimRightOf(const S& text)
{
    const auto last = text.find_last_not_of(kSpace<S>);
    return last == S::npos ? S() : text.substr(0, last + 1);
}

template <typename S>
S TrimOf(const S& text)
{
    return TrimRightOf(TrimLeftOf(text));
}

template <typename S>
S HeadOf(const S& text, const S& delimiter)
{
    const auto found = text.find(delimiter);
    return found == S::npos ? text : text.substr(0, found);
}

template <typename S>
S TailOf(const S& text, const S& delimiter)
{
    const auto found = text.find(delimiter);
    return found == S::npos ? text : text.substr(found + delimiter.size());
}

// An undelimited text goes to head whole. TailOf then returns it unchanged, which tells that case
// from a found non-empty delimiter, whose tail is shorter: "a=b=c" with "=" gives head "a" and
// leaves "b=c".
template <typename S>
S SplitHeadOf(S& text, const S& delimiter)
{
    S head = HeadOf(text, delimiter);
    S rest = TailOf(text, delimiter);
    if (rest == text) {
        text.clear();
    } else {
        text = std::move(rest);
    }
    return head;
}

template <typename S>
S SplitHeadTrimOf(S& text, const S& delimiter)
{
    S head = TrimOf(SplitHeadOf(text, delimiter));
    text = TrimOf(text);
    return head;
}

// X begins the text from position `at` when its first occurrence there lies at `at`; the
// empty text begins every text.
template <typename S>
bool BeginsAt(const S& text, size_t at, const S& prefix)
{
    // at must not lie beyond the end, or the unsigned difference wraps round.
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Delimiters between quotes do not split, and the quotes stay in the token: '"a,b",c' with a comma
// and a double quote gives '"a,b"' and leaves 'c'. A quote that is never closed runs to the end of
// the text.
template <typename S>
S NextTokenOf(S& text, const S& delimiter, const S& quote)
{
    S token;
    if (text.empty()) {
        return token;
    }
    bool quoted = false;
    // One unit is consumed per step; the consumed units leave the text in one go at the end,
    // so a long text is not shifted once per unit.
    size_t consumed = 0;
    while (true) {
        if (quoted) {
            if (BeginsAt(text, consumed, quote)) {
                quoted = false;
            }
        } else {
            // Tested before the quote, so the delimiter wins where both match. It is removed from
            // text but does not enter the token.
            if (BeginsAt(text, consumed, delimiter)) {
                text.erase(0, consumed + delimiter.size());
                return token;
            }
            if (BeginsAt(text, consumed, quote)) {
                quoted = true;
            }
        }
        token += text[consumed];
        ++consumed;
        // Ending here keeps consumed below the size at the top of the loop, where text[consumed]
        // is read.
        if (consumed == text.size()) {
            text.clear();
            return token;
        }
    }
}

template <typename S>
S NextLineOf(S& text)
{
    using Unit = typename S::value_type;
    constexpr Unit cr = static_cast<Unit>(0x0D);
    constexpr Unit lf = static_cast<Unit>(0x0A);
    if (text.empty()) {
        return S();
    }
    const Unit breaks[] = {cr, lf, static_cast<Unit>(0)};
    const auto found = text.find_first_of(breaks, 0, 2);
    if (found == S::npos) {
        S line = std::move(text);
        text.clear();
        return line;
    }
    S line = text.substr(0, found);
    size_t breakLength = 1;
    if (found + 1 < text.size()) {
        const Unit next = text[found + 1];
        // CR LF and LF CR count as one break, two equal units as two: "a\n\nb" gives "a" and
        // leaves "\nb", so the blank line survives.
        if ((next == cr || next == lf) && next != text[found]) {
            breakLength = 2;
        }
    }
    text.erase(0, found + breakLength);
    return line;
}

}  // namespace

namespace Zel {

std::string TrimLeft(const std::string& text)
{
    return TrimLeftOf(text);
}
std::wstring TrimLeft(const std::wstring& text)
{
    return TrimLeftOf(text);
}
std::string TrimRight(const std::string& text)
{
    return TrimRightOf(text);
}
std::wstring TrimRight(const std::wstring& text)
{
    return TrimRightOf(text);
}
std::string Trim(const std::string& text)
{
    return TrimOf(text);
}
std::wstring Trim(const std::wstring& text)
{
    return TrimOf(text);
}

std::string GetHead(const std::string& text, const std::string& delimiter)
{
    return HeadOf(text, delimiter);
}
std::wstring GetHead(const std::wstring& text, const std::wstring& delimiter)
{
    return HeadOf(text, delimiter);
}
std::string GetTail(const std::string& text, const std::string& delimiter)
{
    return TailOf(text, delimiter);
}
std::wstring GetTail(const std::wstring& text, const std::wstring& delimiter)
{
    return TailOf(text, delimiter);
}

std::string SplitHead(std::string& text, const std::string& delimiter)
{
    return SplitHeadOf(text, delimiter);
}
std::wstring SplitHead(std::wstring& text, const std::wstring& delimiter)
{
    return SplitHeadOf(text, delimiter);
}
std::string SplitHeadTrim(std::string& text, const std::string& delimiter)
{
    return SplitHeadTrimOf(text, delimiter);
}
std::wstring SplitHeadTrim(std::wstring& text, const std::wstring& delimiter)
{
    return SplitHeadTrimOf(text, delimiter);
}

std::string GetNextToken(std::string& text, const std::string& delimiter, const std::string& quote)
{
    return NextTokenOf(text, delimiter, quote);
}
std::wstring GetNextToken(std::wstring& text, const std::wstring& delimiter, const std::wstring& quote)
{
    return NextTokenOf(text, delimiter, quote);
}

std::string GetNextLine(std::string& text)
{
    return NextLineOf(text);
}
std::wstring GetNextLine(std::wstring& text)
{
    return NextLineOf(text);
}

}  // namespace Zel
