// The Windows scalar types that the shim's calls use, with their Windows widths.
// DWORD is deliberately not defined here: other shims spell it differently, and the calls
// below use uint32_t where Windows has a DWORD.
#pragma once

#include <cstdint>

#define WINSHIM_API __attribute__((visibility("default")))

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using HRESULT = int32_t;
