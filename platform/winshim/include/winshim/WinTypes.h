// The Windows scalar types that the shim's calls use. The records and calls use uint32_t
// where Windows has a 32-bit DWORD; DWORD itself is spelt as the file shim spells it, so that
// both shims can be included together.
#pragma once

#include <cstdint>

#define WINSHIM_API __attribute__((visibility("default")))

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using HRESULT = int32_t;
using DWORD = unsigned long;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
