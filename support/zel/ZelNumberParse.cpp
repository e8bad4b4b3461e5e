/*
 * Turns narrow or wide text into integers and floating-point numbers, and answers a bad number
 * with a log entry instead of an exception. Each public function hands its text to a shared
 * template, which has RunConversion call the C library and throw on failure; the template catches
 * that, logs it and returns false or the caller's default. The 8-, 16- and 32-bit variants parse
 * into a wider type first and then check the range of the target. Text behind the number is not an
 * error: only the optional index of the integer functions shows it.
 */
#include "ZelNumberParse.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>

#include "ZelFailureLog.h"

namespace {

// The standard conversions for each character type.
long ToLong(const char* s, char** end, int base)
{
    return std::strtol(s, end, base);
}
long ToLong(const wchar_t* s, wchar_t** end, int base)
{
    return std::wcstol(s, end, base);
}
long long ToLongLong(const char* s, char** end, int base)
{
    return std::strtoll(s, end, base);
}
long long ToLongLong(const wchar_t* s, wchar_t** end, int base)
{
    return std::wcstoll(s, end, base);
}
unsigned long long ToULongLong(const char* s, char** end, int base)
{
    return std::strtoull(s, end, base);
}
unsigned long long ToULongLong(const wchar_t* s, wchar_t** end, int base)
{
    return std::wcstoull(s, end, base);
}
float ToFloat(const char* s, char** end)
{
    return std::strtof(s, end);
}
float ToFloat(const wchar_t* s, wchar_t** end)
{
    return std::wcstof(s, end);
}
double ToDouble(const char* s, char** end)
{
    return std::strtod(s, end);
}
double ToDouble(const wchar_t* s, wchar_t** end)
{
    return std::wcstod(s, end);
}

struct FailureTexts {
    const char* invalid;
    const char* range;
};

constexpr FailureTexts kStoi {"invalid stoi argument", "stoi argument out of range"};
constexpr FailureTexts kStoll {"invalid stoll argument", "stoll argument out of range"};
constexpr FailureTexts kStoull {"invalid stoull argument", "stoull argument out of range"};
constexpr FailureTexts kStof {"invalid stof argument", "stof argument out of range"};
constexpr FailureTexts kStod {"invalid stod argument", "stod argument out of range"};

// Runs one standard conversion over the text up to its first NUL and raises the standard
// exception, with our own failure text, for no character used or a value out of range.
template <typename Result, typename CharT, typename Convert>
Result RunConversion(const std::basic_string<CharT>& text, Convert convert, const FailureTexts& texts, size_t& used)
{
    const CharT* begin = text.c_str();
    // A conversion that refuses its base leaves end unset: that too uses no character.
    CharT* end = const_cast<CharT*>(begin);
    // The C library sets errno on an error but never resets it, so an ERANGE left by an earlier
    // call would make a good number look out of range.
    errno = 0;
    const Result parsed = convert(begin, &end);
    // Saved at once, before another library call can change errno.
    const int error = errno;
    // "abc" and an empty text leave end at begin. This test comes before the range test, so a text
    // without a number is reported as invalid whatever errno holds.
    if (end == begin || error == EINVAL) {
        throw std::invalid_argument(texts.invalid);
    }
    if (error == ERANGE) {
        throw std::out_of_range(texts.range);
    }
    // Leading white space counts as used: "  42kg" gives 4, and the kg is left for the caller to
    // judge.
    used = static_cast<size_t>(end - begin);
    return parsed;
}

// Widens unit by unit, which is right for ASCII only. The step through unsigned char keeps a byte
// from 0x80 up from turning into a negative value where char is signed.
std::wstring Widen(const char* ascii)
{
    std::wstring wide;
    for (; *ascii != '\0'; ++ascii) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*ascii));
    }
    return wide;
}

// Parses as long and narrows to int. value and index are written only after every check has
// passed, so a failed call leaves both as they were.
template <typename CharT>
bool Stoi(const std::basic_string<CharT>& text, int& value, int base, size_t* index)
{
    try {
        size_t used = 0;
        const long parsed = RunConversion<long>(
            text, [base](const CharT* s, CharT** end) { return ToLong(s, end, base); }, kStoi, used);
        // Where long has 64 bits, "3000000000" converts without ERANGE and is caught only here;
        // where long has 32 bits, the library has already reported it. Either way the same text is
        // logged.
        if (parsed < INT_MIN || parsed > INT_MAX) {
            throw std::out_of_range(kStoi.range);
        }
        if (index != nullptr) {
            *index = used;
        }
        value = static_cast<int>(parsed);
        return true;
    } catch (const std::exception& e) {
        Zel::detail::LogFailure(L"stoi exception: " + Widen(e.what()), L"Zel::StoiS");
        return false;
    }
}

// Same path as Stoi, but the parsed type is already the type of value, so ERANGE is the only range
// check needed.
template <typename CharT>
bool Stoll(const std::basic_string<CharT>& text, long long& value, int base, size_t* index)
{
    try {
        size_t used = 0;
        const long long parsed = RunConversion<long long>(
            text, [base](const CharT* s, CharT** end) { return ToLongLong(s, end, base); }, kStoll, used);
        if (index != nullptr) {
            *index = used;
        }
        value = parsed;
        return true;
    } catch (const std::exception& e) {
        Zel::detail::LogFailure(L"stoll exception: " + Widen(e.what()), L"Zel::StollS");
        return false;
    }
}

// A minus sign is accepted, since the C library negates the value in unsigned arithmetic: "-1"
// succeeds and yields 18446744073709551615.
template <typename CharT>
bool Stoull(const std::basic_string<CharT>& text, unsigned long long& value, int base, size_t* index)
{
    try {
        size_t used = 0;
        const unsigned long long parsed = RunConversion<unsigned long long>(
            text, [base](const CharT* s, CharT** end) { return ToULongLong(s, end, base); }, kStoull, used);
        if (index != nullptr) {
            *index = used;
        }
        value = parsed;
        return true;
    } catch (const std::exception& e) {
        Zel::detail::LogFailure(Widen(e.what()), L"Zel::StoullS");
        return false;
    }
}

// Parses as int, then accepts the value only between low and high, both included. T is deduced
// from def. A text that Stoi refuses is logged; a number that merely misses the narrower range
// gives def without a log entry, and index has been written by then.
template <typename T, typename CharT>
T ViaStoi(const std::basic_string<CharT>& text, const T& def, int base, size_t* index, long low, long high)
{
    int value = 0;
    if (!Stoi(text, value, base, index)) {
        return def;
    }
    // The check must come before the cast: "300" for uint8_t would otherwise become 44 instead of
    // def.
    return value >= low && value <= high ? static_cast<T>(value) : def;
}

// The 32-bit and 64-bit counterpart of ViaStoi. Parsing as long long lets "2147483648" for int32_t
// arrive intact and fail the comparison with high, rather than fail inside the conversion.
template <typename T, typename CharT>
T ViaStoll(const std::basic_string<CharT>& text, const T& def, int base, size_t* index, long long low, long long high)
{
    long long value = 0;
    if (!Stoll(text, value, base, index)) {
        return def;
    }
    return value >= low && value <= high ? static_cast<T>(value) : def;
}

// An exception leaves the copy of def in place, because the assignment to result is never reached.
// The count of used characters is dropped, so "1.5kg" gives 1.5 and the caller cannot tell that
// text followed.
template <typename T, typename CharT, typename Convert>
T FloatingDef(const std::basic_string<CharT>& text, const T& def, Convert convert, const FailureTexts& texts,
              const wchar_t* message, const wchar_t* name)
{
    T result = def;
    try {
        size_t used = 0;
        result = RunConversion<T>(text, convert, texts, used);
    } catch (...) {
        Zel::detail::LogFailure(message, name);
    }
    return result;
}

}  // namespace

namespace Zel {

// The base goes unchanged to the C library: 0 lets the prefix decide, so "0x1F" gives 31 and "010"
// gives 8. index may be null when the count is not wanted.
bool StoiS(const std::string& text, int& value, int base, size_t* index)
{
    return Stoi(text, value, base, index);
}
bool StoiS(const std::wstring& text, int& value, int base, size_t* index)
{
    return Stoi(text, value, base, index);
}

bool StollS(const std::string& text, long long& value, int base, size_t* index)
{
    return Stoll(text, value, base, index);
}
bool StollS(const std::wstring& text, long long& value, int base, size_t* index)
{
    return Stoll(text, value, base, index);
}

bool StoullS(const std::string& text, unsigned long long& value, int base, size_t* index)
{
    return Stoull(text, value, base, index);
}
bool StoullS(const std::wstring& text, unsigned long long& value, int base, size_t* index)
{
    return Stoull(text, value, base, index);
}

int8_t StringToInt8Def(const std::string& text, const int8_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, INT8_MIN, INT8_MAX);
}
int8_t StringToInt8Def(const std::wstring& text, const int8_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, INT8_MIN, INT8_MAX);
}

uint8_t StringToUint8Def(const std::string& text, const uint8_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, 0, UINT8_MAX);
}
uint8_t StringToUint8Def(const std::wstring& text, const uint8_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, 0, UINT8_MAX);
}

int16_t StringToInt16Def(const std::string& text, const int16_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, INT16_MIN, INT16_MAX);
}
int16_t StringToInt16Def(const std::wstring& text, const int16_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, INT16_MIN, INT16_MAX);
}

uint16_t StringToUint16Def(const std::string& text, const uint16_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, 0, UINT16_MAX);
}
uint16_t StringToUint16Def(const std::wstring& text, const uint16_t& def, int base, size_t* index)
{
    return ViaStoi(text, def, base, index, 0, UINT16_MAX);
}

int32_t StringToInt32Def(const std::string& text, const int32_t& def, int base, size_t* index)
{
    return ViaStoll(text, def, base, index, INT32_MIN, INT32_MAX);
}
int32_t StringToInt32Def(const std::wstring& text, const int32_t& def, int base, size_t* index)
{
    return ViaStoll(text, def, base, index, INT32_MIN, INT32_MAX);
}

uint32_t StringToUint32Def(const std::string& text, const uint32_t& def, int base, size_t* index)
{
    return ViaStoll(text, def, base, index, 0, INT32_MAX);
}
uint32_t StringToUint32Def(const std::wstring& text, const uint32_t& def, int base, size_t* index)
{
    return ViaStoll(text, def, base, index, 0, INT32_MAX);
}

// The limits span all of long long, so def comes back only when Stoll itself fails.
int64_t StringToInt64Def(const std::string& text, const int64_t& def, int base, size_t* index)
{
    return ViaStoll(text, def, base, index, LLONG_MIN, LLONG_MAX);
}
int64_t StringToInt64Def(const std::wstring& text, const int64_t& def, int base, size_t* index)
{
    return ViaStoll(text, def, base, index, LLONG_MIN, LLONG_MAX);
}

uint64_t StringToUint64Def(const std::string& text, const uint64_t& def, int base, size_t* index)
{
    unsigned long long value = 0;
    return Stoull(text, value, base, index) ? static_cast<uint64_t>(value) : def;
}
uint64_t StringToUint64Def(const std::wstring& text, const uint64_t& def, int base, size_t* index)
{
    unsigned long long value = 0;
    return Stoull(text, value, base, index) ? static_cast<uint64_t>(value) : def;
}

// Converted straight to float rather than through double, so the range is judged for float: "1e39"
// gives def here, while StringToDoubleDef accepts it.
float StringToFloatDef(const std::string& text, const float& def)
{
    return FloatingDef(
        text, def, [](const char* s, char** end) { return ToFloat(s, end); }, kStof, L"The retVal is invalid.",
        L"Zel::StringToFloatDef");
}
float StringToFloatDef(const std::wstring& text, const float& def)
{
    return FloatingDef(
        text, def, [](const wchar_t* s, wchar_t** end) { return ToFloat(s, end); }, kStof, L"The retVal is invalid.",
        L"Zel::StringToFloatDef");
}

double StringToDoubleDef(const std::string& text, const double& def)
{
    return FloatingDef(
        text, def, [](const char* s, char** end) { return ToDouble(s, end); }, kStod, L"stod error",
        L"Zel::StringToDoubleDef");
}
double StringToDoubleDef(const std::wstring& text, const double& def)
{
    return FloatingDef(
        text, def, [](const wchar_t* s, wchar_t** end) { return ToDouble(s, end); }, kStod, L"stod error",
        L"Zel::StringToDoubleDef");
}

}  // namespace Zel
