// New identifiers and random texts, and the byte-order swap of a 64-bit number.
//
//   GetGuidString         a new GUID as 36 characters, hex letters upper case except in the
//                         third group ("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X").
//   GetGuidRandomString   the first `length` hex digits (at most 28) of a new GUID text.
//   GetRandomString       that text copied into the caller's buffer with strcpy_s.
//   GetCryptRandomString  `length` characters of "0-9a-zA-Z", each the entry at a 16-bit draw
//                         of the cryptographic random source mod 62.
//
// Failures are logged through the utility failure log as the functions below say.
//
// Thread-safety: no state of their own; any number of threads may call them at once.
#pragma once

#include <cstdint>
#include <string>

namespace Zel {

// Empty when no GUID can be had (nothing logged).
std::string GetGuidString();

// Empty for a length below 1. Throws std::out_of_range when no GUID can be had.
std::string GetGuidRandomString(int length);

// Null for a null buffer; otherwise the buffer, also when strcpy_s refused the copy (logged as
// "strcpy_s fail"; the buffer then holds the empty text when bufferSize is at least 1).
char* GetRandomString(char* buffer, int bufferSize, int length);

// A negative length throws std::length_error. A failed draw leaves a NUL in its place; without
// a random context the text is length NULs.
std::wstring GetCryptRandomString(int length);

int64_t SwapByteOrder(int64_t value);
uint64_t SwapByteOrder(uint64_t value);
inline long long SwapByteOrder(long long value)
{
    return static_cast<long long>(SwapByteOrder(static_cast<int64_t>(value)));
}
inline unsigned long long SwapByteOrder(unsigned long long value)
{
    return static_cast<unsigned long long>(SwapByteOrder(static_cast<uint64_t>(value)));
}

}  // namespace Zel
