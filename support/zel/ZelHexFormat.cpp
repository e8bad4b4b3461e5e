/*
 * Turns numbers and bytes into upper-case hex text and back, and adds bounded printf-style
 * formatting and case mapping. The byte encoders end in WriteHex, which relies on its callers for
 * the output size, while both decoders take their digits through DigitValue and HexCharToNibble.
 * HexStringToBytesString decodes into scratch memory through HexStringToBytes before it touches
 * the caller's string. Failures come back as an empty string, 0 or false, and some are logged as
 * well.
 */
#include "ZelHexFormat.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

#include "ZelFailureLog.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two-digit forms of every byte value in order: the pair of b is at 2b and 2b + 1.
constexpr char kPairs[] =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
    "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
    "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
    "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
    "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
    "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
    "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
static_assert(sizeof kPairs == 513, "one pair per byte value");

constexpr int kFormatBufferUnits = 4096;
// The bounded formatter writes at most this many units; a longer output counts as cut.
constexpr int kFormatMaxOutput = 4094;
// An output of 4094 units passes the limit above but not this one. The longest text returned is
// therefore 4093 units, and a longer output gives an empty string, not a shortened one.
constexpr int kFormatMaxResult = 4093;

// out must have room for 2 * size characters; no terminator is added. The byte 0xAF becomes 'A'
// then 'F'.
void WriteHex(const unsigned char* data, size_t size, char* out)
{
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
}

// Digit value of a hexadecimal character, or -1.
int DigitValue(char c)
{
    const uint8_t value = Zel::HexCharToNibble(c);
    // Real digits stop at 15, so 0xFF is free as the marker; -1 lets callers test for a negative
    // value.
    return value == 0xFF ? -1 : value;
}

// Works on a copy, one unit at a time, so the caller's text is unchanged and the result has the
// same length.
template <typename Text, typename Map>
Text MapUnits(const Text& text, Map map)
{
    Text copy = text;
    for (auto& unit : copy) {
        unit = map(unit);
    }
    return copy;
}

}  // namespace

namespace Zel {

// minWidth pads with leading zeros and never cuts. For 0xABC and width 5, digits is 3: the loop
// writes "BC", the tail writes "A", and the two untouched zeros complete "00ABC".
std::string NumberToHexString(uint64_t value, int32_t minWidth)
{
    // Starts at 1 so that the value 0 still gives one digit.
    int digits = 1;
    for (uint64_t rest = value >> 4; rest != 0; rest >>= 4) {
        ++digits;
    }
    // A zero or negative minWidth loses to digits, so the width is at least 1.
    const int width = minWidth > digits ? minWidth : digits;
    std::string result(static_cast<size_t>(width), '0');
    size_t open = static_cast<size_t>(width);
    int remaining = digits;
    // Stops with one or two digits left, when value is below 256 and can index the pair table
    // directly.
    while (remaining > 2) {
        const size_t pair = static_cast<size_t>(value & 0xFF) * 2;
        result[--open] = kPairs[pair + 1];
        result[--open] = kPairs[pair];
        value >>= 8;
        remaining -= 2;
    }
    const size_t pair = static_cast<size_t>(value) * 2;
    if (remaining == 2) {
        result[--open] = kPairs[pair + 1];
        result[--open] = kPairs[pair];
    } else {
        // Only the low digit is written: when width equals digits a single place is left, and a
        // second store would land before the string.
        result[--open] = kPairs[pair + 1];
    }
    return result;
}

std::string NumberToHexString(unsigned int value, int32_t minWidth)
{
    // The cast selects the uint64_t overload; without it the call would resolve to this function
    // again.
    return NumberToHexString(static_cast<uint64_t>(value), minWidth);
}

// Needs a platform where uint64_t is not unsigned long long, or this would define the same
// function twice.
std::string NumberToHexString(unsigned long long value, int32_t minWidth)
{
    return NumberToHexString(static_cast<uint64_t>(value), minWidth);
}

std::string Format(const char* format, ...)
{
    if (format == nullptr) {
        return std::string();
    }
    va_list args;
    va_start(args, format);
    std::string result = FormatV(format, args);
    va_end(args);
    return result;
}

// The formatter uses args up, so a caller that needs the list again must va_copy it first. Calling
// va_end stays with the caller.
std::string FormatV(const char* format, va_list args)
{
    std::string result;
    if (format == nullptr) {
        return result;
    }
    char buffer[kFormatBufferUnits];
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    // vsnprintf returns the length the whole output would have, say 5000, although the buffer
    // holds only 4095 characters of it. The limits keep assign within what was written.
    if (length > kFormatMaxOutput) {
        length = -1;
    }
    if (length >= 1 && length <= kFormatMaxResult) {
        result.assign(buffer, static_cast<size_t>(length));
    }
    return result;
}

std::wstring Format(const wchar_t* format, ...)
{
    if (format == nullptr) {
        return std::wstring();
    }
    va_list args;
    va_start(args, format);
    std::wstring result = FormatV(format, args);
    va_end(args);
    return result;
}

std::wstring FormatV(const wchar_t* format, va_list args)
{
    std::wstring result;
    if (format == nullptr) {
        return result;
    }
    wchar_t buffer[kFormatBufferUnits];
    // vswprintf reports -1 for an output that does not fit with its terminator, which covers
    // everything beyond 4094 units.
    int length = std::vswprintf(buffer, kFormatBufferUnits, format, args);
    if (length > kFormatMaxOutput) {
        length = -1;
    }
    if (length >= 1 && length <= kFormatMaxResult) {
        result.assign(buffer, static_cast<size_t>(length));
    }
    return result;
}

std::string ToUpper(const std::string& text)
{
    // A byte from 0x80 up reaches the mapping as a negative value, which it leaves alone.
    return MapUnits(text, [](char unit) {
        const int value = unit;
        return value < 0 ? unit : static_cast<char>(std::toupper(value));
    });
}

std::wstring ToUpper(const std::wstring& text)
{
    return MapUnits(text, [](wchar_t unit) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(unit))); });
}

std::string ToLower(const std::string& text)
{
    return MapUnits(text, [](char unit) {
        // tolower accepts only unsigned char values and EOF, so a negative char must not reach it.
        const int value = unit;
        return value < 0 ? unit : static_cast<char>(std::tolower(value));
    });
}

std::wstring ToLower(const std::wstring& text)
{
    return MapUnits(text, [](wchar_t unit) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(unit))); });
}

// bytes and out must be different strings, because the resize would change bytes.size() before it
// is read again. An empty input leaves out empty.
void BytesToHex(const std::string& bytes, std::string& out)
{
    out.resize(bytes.size() * 2);
    WriteHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out[0]);
}

void BytesToHex(const void* data, uint32_t length, std::string& out)
{
    // A null pointer holds no bytes, whatever length comes with it.
    const std::string bytes = data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
    // The bytes were copied before out is resized, so data may point into out.
    BytesToHex(bytes, out);
}

std::string BytesToHex(const std::string& bytes)
{
    std::string result;
    BytesToHex(bytes, result);
    return result;
}

std::string BytesToHex(const void* data, uint32_t length)
{
    std::string result;
    BytesToHex(data, length, result);
    return result;
}

// Takes a 64-bit size and encodes straight from data, without the intermediate copy of the 32-bit
// form.
std::string BytesToHexString(const void* data, uint64_t size)
{
    std::string result;
    if (data == nullptr || size == 0) {
        return result;
    }
    // The largest size whose double still fits in 64 bits.
    if (size > 0x7FFFFFFFFFFFFFFFull) {
        detail::LogFailure(L"size * 2 is too big", L"Zel::BytesToHexString");
        return result;
    }
    result.resize(static_cast<size_t>(size) * 2);
    WriteHex(static_cast<const unsigned char*>(data), static_cast<size_t>(size), &result[0]);
    return result;
}

// Clears all outSize bytes even when the request is then refused, so outSize must not exceed the
// real buffer. With outSize equal to 2 * size the text has no terminator; any extra byte stays
// zero and ends it. The return value counts characters, and 0 also stands for empty input.
int32_t BytesToHexBuffer(const void* data, uint64_t size, char* out, uint64_t outSize)
{
    if (out == nullptr) {
        return 0;
    }
    std::memset(out, 0, static_cast<size_t>(outSize));
    // size > outSize / 2 is outSize < 2 * size without the overflow of doubling; a count that
    // the int result cannot report is refused as well.
    if (data == nullptr || size > outSize / 2 || size > static_cast<uint64_t>(INT32_MAX) / 2) {
        return 0;
    }
    WriteHex(static_cast<const unsigned char*>(data), static_cast<size_t>(size), out);
    return static_cast<int32_t>(size * 2);
}

// v must be 0 to 15; nothing checks it, and 16 would give 'G'.
char NibbleToHexChar(uint8_t v)
{
    return static_cast<char>(v <= 9 ? static_cast<uint8_t>('0' + v) : static_cast<uint8_t>('A' + (v - 10)));
}

// Accepts both cases, so 'c' and 'C' both give 12.
uint8_t HexCharToNibble(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    return 0xFF;
}

// length counts hex characters, not bytes, and may cover just a prefix of hex; out needs length /
// 2 bytes. "4f2A" with length 4 gives 0x4F and 0x2A. After a bad digit the bytes before it are
// already written.
bool DecodeHex(const std::string& hex, void* out, uint64_t length)
{
    if (length % 2 != 0 || length > hex.size()) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    for (uint64_t i = 0; i < length / 2; ++i) {
        const int high = DigitValue(hex[static_cast<size_t>(2 * i)]);
        const int low = DigitValue(hex[static_cast<size_t>(2 * i + 1)]);
        if (high < 0 || low < 0) {
            return false;
        }
        // A null out turns the call into a pure check of the digits.
        if (bytes != nullptr) {
            bytes[i] = static_cast<unsigned char>(high * 16 + low);
        }
    }
    return true;
}

// Unlike DecodeHex it takes the whole string and returns the byte count. A bad digit gives 0, with
// the earlier bytes already stored.
int32_t HexStringToBytes(const std::string& hex, void* outBuffer, int32_t outSize)
{
    if (outBuffer == nullptr) {
        detail::LogFailure(L"outBuffer is nullptr", L"Zel::HexStringToBytes");
        return 0;
    }
    if (hex.size() % 2 != 0 || hex.size() / 2 > static_cast<size_t>(INT32_MAX)) {
        return 0;
    }
    const int32_t count = static_cast<int32_t>(hex.size() / 2);
    // An empty hex string also returns 0, so callers cannot tell it from a failure by the result.
    if (outSize < count || count == 0) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(outBuffer);
    // The character index runs to 2 * count, past what a 32-bit index holds.
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        const int high = DigitValue(hex[2 * i]);
        const int low = DigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return 0;
        }
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return count;
}

// bytes is replaced only on success and keeps its old content on every path that returns 0.
int32_t HexStringToBytesString(const std::string& hex, std::string& bytes)
{
    if (hex.size() / 2 > static_cast<size_t>(INT32_MAX) - 1) {
        // More pairs than a count and its scratch array can hold: the bytes cannot be had.
        detail::LogFailure(L"HexStringToBytes deleteMacKeyHex fail", L"Zel::HexStringToBytesString");
        return 0;
    }
    // An odd length is rounded down here, but HexStringToBytes sees the full string and refuses
    // it.
    const int32_t count = static_cast<int32_t>(hex.size() / 2);
    const size_t scratchSize = static_cast<size_t>(count) + 1;
    const std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[scratchSize]);
    if (scratch == nullptr) {
        detail::LogFailure(L"new bytesData fail", L"Zel::HexStringToBytesString");
        return 0;
    }
    std::memset(scratch.get(), 0, scratchSize);
    // Decoding into scratch keeps a bad digit late in hex from leaving a partial result in bytes.
    const int32_t written = HexStringToBytes(hex, scratch.get(), count);
    // Empty hex gives 0 as well and is therefore logged as a failure.
    if (written != 0) {
        bytes.assign(reinterpret_cast<const char*>(scratch.get()), static_cast<size_t>(written));
        return written;
    }
    detail::LogFailure(L"HexStringToBytes deleteMacKeyHex fail", L"Zel::HexStringToBytesString");
    return 0;
}

}  // namespace Zel
