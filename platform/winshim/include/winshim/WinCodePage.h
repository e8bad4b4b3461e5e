// MultiByteToWideChar and WideCharToMultiByte on POSIX, through iconv. Wide text is UTF-16:
// one code unit per wchar_t element.
//
// Code pages: CP_UTF8, and CP_ACP, the "ANSI" code page, which on this platform is the narrow
// encoding of the environment's locale (LC_ALL, LC_CTYPE, LANG; plain ASCII when none is
// set or the named locale is not installed). Tests may name another encoding
// (SetAnsiCodePageForTesting).
//
// Contracts as on Windows:
//   - an input length of -1 converts up to and including the terminating NUL, and the
//     result counts it; an explicit length converts exactly that many units; a length of 0,
//     or below -1, a null input, or a null output with a non-zero size, fail with
//     ERROR_INVALID_PARAMETER;
//   - flags must be 0 (ERROR_INVALID_FLAGS otherwise);
//   - an output size of 0 asks for the size needed and writes nothing;
//   - an output too small for the whole result fails with ERROR_INSUFFICIENT_BUFFER, and
//     then nothing is written;
//   - a byte sequence that is invalid in the source encoding becomes U+FFFD;
//   - a character that the narrow encoding cannot hold becomes defaultChar when given (not
//     allowed for CP_UTF8), otherwise the encoding's default character: "?" in that encoding,
//     U+FFFD for UTF-8; *usedDefault, when given, tells whether that happened.
// Both return the number of units written (or needed), 0 on failure (see GetLastError).
//
// Thread-safety: the conversions may run on any number of threads; SetAnsiCodePageForTesting
// is for test set-up.
#pragma once

#include <cstdint>
#include <string>

#include "winshim/WinTypes.h"

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_UTF8 = 65001;

WINSHIM_API int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* multiByte, int multiByteLength,
                                    wchar_t* wide, int wideLength);
WINSHIM_API int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const wchar_t* wide, int wideLength,
                                    char* multiByte, int multiByteLength, const char* defaultChar, BOOL* usedDefault);

namespace WinShim {

// The iconv name of the encoding that CP_ACP stands for.
WINSHIM_API std::string AnsiCodePageName();

// Makes CP_ACP stand for the named iconv encoding; an empty name restores the locale's.
WINSHIM_API void SetAnsiCodePageForTesting(const std::string& iconvName);

}  // namespace WinShim
