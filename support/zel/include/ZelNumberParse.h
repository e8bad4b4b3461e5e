// Number parsing that never lets an exception out. StoiS, StollS and StoullS report success as
// a bool and log each failure through the utility failure log; the typed parsers return the
// caller's default for a text that is no number of their type's accepted range; the
// floating-point parsers return the default for a text that is no number or out of range.
// Every operation exists for narrow (std::string, bytes) and wide text (std::wstring, UTF-16
// units); the index counts the code units used.
//
// The base follows strtol (2..36, or 0 for a 0x/0 prefix); the index may be null. Value and
// index are left as they were when a conversion fails.
//
// Thread-safety: no shared state (errno is per thread); any number of threads may parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zel {

bool StoiS(const std::string& text, int& value, int base = 10, size_t* index = nullptr);
bool StoiS(const std::wstring& text, int& value, int base = 10, size_t* index = nullptr);
bool StollS(const std::string& text, long long& value, int base = 10, size_t* index = nullptr);
bool StollS(const std::wstring& text, long long& value, int base = 10, size_t* index = nullptr);
bool StoullS(const std::string& text, unsigned long long& value, int base = 10, size_t* index = nullptr);
bool StoullS(const std::wstring& text, unsigned long long& value, int base = 10, size_t* index = nullptr);

// Accepted: -128..127, 0..255, -32768..32767, 0..65535, -2^31..2^31-1, 0..2^31-1 (the unsigned
// 32-bit parser stops at 2^31 - 1: 2147483648 and above give the default), every 64-bit signed
// and every 64-bit unsigned value. A value out of range is not logged.
int8_t StringToInt8Def(const std::string& text, const int8_t& def, int base = 10, size_t* index = nullptr);
int8_t StringToInt8Def(const std::wstring& text, const int8_t& def, int base = 10, size_t* index = nullptr);
uint8_t StringToUint8Def(const std::string& text, const uint8_t& def, int base = 10, size_t* index = nullptr);
uint8_t StringToUint8Def(const std::wstring& text, const uint8_t& def, int base = 10, size_t* index = nullptr);
int16_t StringToInt16Def(const std::string& text, const int16_t& def, int base = 10, size_t* index = nullptr);
int16_t StringToInt16Def(const std::wstring& text, const int16_t& def, int base = 10, size_t* index = nullptr);
uint16_t StringToUint16Def(const std::string& text, const uint16_t& def, int base = 10, size_t* index = nullptr);
uint16_t StringToUint16Def(const std::wstring& text, const uint16_t& def, int base = 10, size_t* index = nullptr);
int32_t StringToInt32Def(const std::string& text, const int32_t& def, int base = 10, size_t* index = nullptr);
int32_t StringToInt32Def(const std::wstring& text, const int32_t& def, int base = 10, size_t* index = nullptr);
uint32_t StringToUint32Def(const std::string& text, const uint32_t& def, int base = 10, size_t* index = nullptr);
uint32_t StringToUint32Def(const std::wstring& text, const uint32_t& def, int base = 10, size_t* index = nullptr);
int64_t StringToInt64Def(const std::string& text, const int64_t& def, int base = 10, size_t* index = nullptr);
int64_t StringToInt64Def(const std::wstring& text, const int64_t& def, int base = 10, size_t* index = nullptr);
uint64_t StringToUint64Def(const std::string& text, const uint64_t& def, int base = 10, size_t* index = nullptr);
uint64_t StringToUint64Def(const std::wstring& text, const uint64_t& def, int base = 10, size_t* index = nullptr);

float StringToFloatDef(const std::string& text, const float& def);
float StringToFloatDef(const std::wstring& text, const float& def);
double StringToDoubleDef(const std::string& text, const double& def);
double StringToDoubleDef(const std::wstring& text, const double& def);

}  // namespace Zel
