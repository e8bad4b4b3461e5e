// Conversions between the two text forms of the library: UTF-16 wide strings (one code unit
// per element; a character beyond U+FFFF is a surrogate pair) and UTF-8 narrow strings.
//
// Both stop at the input's first NUL, put U+FFFD in place of each malformed sequence, and
// answer an empty text when they fail. Stateless; safe on any number of threads.
#pragma once

#include <string>

std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);
