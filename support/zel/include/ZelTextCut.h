// Cutting texts: trimming spaces from a copy, the part before or behind the first delimiter,
// cutting the head off a caller's text, the next token of a delimited text whose quoted
// stretches may hold the delimiter, and the next line of a text whose lines end in CR, LF,
// CR LF or LF CR. Narrow (bytes) and wide (UTF-16 units) overloads behave alike; all work on
// code units: a space is the unit 0x20 only; delimiters and quotes are texts of any length.
//
// SplitHead, SplitHeadTrim, GetNextToken and GetNextLine remove what they return (and the
// delimiter or line break that ended it) from the front of the caller's text, so they can be
// called until the text is empty.
//
// Thread-safety: no shared state; a text passed by non-const reference must not be used by
// another thread during the call.
#pragma once

#include <string>

namespace Zel {

std::string TrimLeft(const std::string& text);
std::wstring TrimLeft(const std::wstring& text);
std::string TrimRight(const std::string& text);
std::wstring TrimRight(const std::wstring& text);
std::string Trim(const std::string& text);
std::wstring Trim(const std::wstring& text);

// A text without the delimiter is its own head and its own tail; an empty delimiter gives an
// empty head and the whole text as tail.
std::string GetHead(const std::string& text, const std::string& delimiter);
std::wstring GetHead(const std::wstring& text, const std::wstring& delimiter);
std::string GetTail(const std::string& text, const std::string& delimiter);
std::wstring GetTail(const std::wstring& text, const std::wstring& delimiter);

// Returns the head; text becomes the rest, or empty when the delimiter is absent or empty.
std::string SplitHead(std::string& text, const std::string& delimiter);
std::wstring SplitHead(std::wstring& text, const std::wstring& delimiter);
std::string SplitHeadTrim(std::string& text, const std::string& delimiter);
std::wstring SplitHeadTrim(std::wstring& text, const std::wstring& delimiter);

// Quote characters stay in the token; there is no escape. Outside a quoted stretch the
// delimiter is tested before the quote.
std::string GetNextToken(std::string& text, const std::string& delimiter, const std::string& quote);
std::wstring GetNextToken(std::wstring& text, const std::wstring& delimiter, const std::wstring& quote);

std::string GetNextLine(std::string& text);
std::wstring GetNextLine(std::wstring& text);

}  // namespace Zel
