// Hexadecimal texts of numbers and byte strings and back, printf-style formatting into a fixed
// 4096-unit buffer, and upper-/lower-case copies of texts.
//
// Encoders write upper-case digits, high nibble first; decoders accept 0-9, A-F and a-f only.
// BytesToHexString, HexStringToBytes and HexStringToBytesString report failures through the
// utility failure log; the others log nothing. A byte pointer may point to any byte type.
//
// Thread-safety: stateless apart from a constant table; any number of threads may call at
// once. The case mappings follow the process's locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Zel {

std::string NumberToHexString(uint64_t value, int32_t minWidth);
std::string NumberToHexString(unsigned int value, int32_t minWidth);
std::string NumberToHexString(unsigned long long value, int32_t minWidth);

// Any other integer type: up to 32 bits it is taken as an unsigned 32-bit value (widened with
// zeros, never sign-extended), wider types as an unsigned 64-bit value.
template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string NumberToHexString(T value, int32_t minWidth)
{
    if constexpr (sizeof(T) <= sizeof(uint32_t)) {
        return NumberToHexString(static_cast<uint64_t>(static_cast<uint32_t>(value)), minWidth);
    } else {
        return NumberToHexString(static_cast<uint64_t>(value), minWidth);
    }
}

// A formatted length from 1 to 4093 units is the result; an empty output, one of 4094 units
// or more, a failed conversion and a null format give an empty text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::wstring Format(const wchar_t* format, ...);
std::wstring FormatV(const wchar_t* format, va_list args);

std::string ToUpper(const std::string& text);
std::wstring ToUpper(const std::wstring& text);
std::string ToLower(const std::string& text);
std::wstring ToLower(const std::wstring& text);

std::string BytesToHex(const std::string& bytes);
std::string BytesToHex(const void* data, uint32_t length);
void BytesToHex(const std::string& bytes, std::string& out);
void BytesToHex(const void* data, uint32_t length, std::string& out);

std::string BytesToHexString(const void* data, uint64_t size);

// Zero-fills all outSize bytes of out, then writes 2 * size digits without a terminator;
// returns their count, or 0 when they do not fit or data is null.
int32_t BytesToHexBuffer(const void* data, uint64_t size, char* out, uint64_t outSize);

char NibbleToHexChar(uint8_t v);
uint8_t HexCharToNibble(char c);

// Validates the first length characters of hex (length beyond the text gives false) and,
// when out is not null, decodes them into it.
bool DecodeHex(const std::string& hex, void* out, uint64_t length);

int32_t HexStringToBytes(const std::string& hex, void* outBuffer, int32_t outSize);
int32_t HexStringToBytesString(const std::string& hex, std::string& bytes);

}  // namespace Zel
