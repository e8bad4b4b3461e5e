// Replacing a search text with a cap on the number of replacements, splitting a text into
// fields at any character of a set, trimming spaces from a caller's text in place, and
// clearing a 64-bit value. ReplaceAll and SplitString have narrow (bytes) and wide (UTF-16
// units) overloads; the in-place trims are narrow only. A space is the unit 0x20 only.
//
// Thread-safety: no shared state; a string or vector passed by non-const reference must not be
// used by another thread during the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zel {

// maxCount caps the replacements, tested after each one (0 allows one, like 1); -1 allows as
// many as the text has units, which replaces every occurrence; any other negative value
// replaces every occurrence. The search goes on behind each inserted replacement. An empty
// search text inserts the replacement at the search position, maxCount times (-1: once per unit
// of the text, once for an empty text); with a negative maxCount other than -1 it would never
// end, so the text is then returned unchanged.
std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement, int maxCount);
std::wstring ReplaceAll(std::wstring text, const std::wstring& search, const std::wstring& replacement, int maxCount);

// Appends the fields of text, separated by runs of any of the delimiter units, to fields
// (which is not cleared). A run at the start gives one empty field first; a run at the end
// none; an empty text, or one of delimiters only, gives one empty field.
void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& fields);
void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& fields);

void TrimLeftInPlace(std::string& text);
void TrimRightInPlace(std::string& text);
void TrimInPlace(std::string& text);

// Stores 0 through the pointer; a null pointer is ignored.
void ZeroValue64(uint64_t* value);
void ZeroValue64(int64_t* value);
void ZeroValue64(unsigned long long* value);
void ZeroValue64(long long* value);

}  // namespace Zel
