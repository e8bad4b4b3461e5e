// The Windows type names every Windows shim of the project uses (the general calls of
// winshim, the session and account calls of wtsapi, the file calls of winfile), mapped to
// the types Windows gives them on x86-64: DWORD and ULONG are unsigned long. Records whose
// Windows fields are 32 bits wide spell them uint32_t. Plain aliases, one definition for all.
#pragma once

#include <cstdint>

// Every shim library exports its Windows calls through this one mark.
#define WINSHIM_API __attribute__((visibility("default")))

using BOOL = int;
using BOOLEAN = unsigned char;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = unsigned long;
using ULONG = unsigned long;
using HRESULT = int32_t;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using PVOID = void*;
using PSID = void*;
using HLOCAL = void*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPDWORD = DWORD*;
using PULONG = ULONG*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
