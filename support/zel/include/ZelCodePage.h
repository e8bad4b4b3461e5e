// Conversions between text in the ANSI code page (CP_ACP: on this platform the narrow encoding
// of the environment's locale) and UTF-16 wide text or UTF-8, for standard strings and for
// NUL-terminated arrays. A character the ANSI code page cannot hold becomes its default
// character. Nothing here logs; a failed conversion gives an empty text (1 from the Length
// functions).
//
// The New forms return an array from non-throwing array new, owned by the caller and released
// with delete[]. The Buffer forms write into the caller's array (output, size, input) and put a
// NUL into its last element; they write nothing else beyond the converted text.
//
// Thread-safety: stateless; any number of threads may convert at once.
#pragma once

#include <string>

namespace Zel {

std::wstring AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::wstring& wide);
std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);

wchar_t* AnsiToWideNew(const char* ansi);
int AnsiToWideLength(const char* ansi);
wchar_t* AnsiToWideBuffer(wchar_t* buffer, int bufferSize, const char* ansi);

char* WideToAnsiNew(const wchar_t* wide);
int WideToAnsiLength(const wchar_t* wide);
char* WideToAnsiBuffer(char* buffer, int bufferSize, const wchar_t* wide);

}  // namespace Zel
