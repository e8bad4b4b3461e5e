// The Windows type names the session and account calls of this shim use, mapped to the types
// Windows gives them on x86-64 (DWORD and ULONG are unsigned long here, as the other Windows
// shims of the project have them). Plain aliases.
#pragma once

#define WTSAPI_API __attribute__((visibility("default")))

using BOOL = int;
using BOOLEAN = unsigned char;
using DWORD = unsigned long;
using ULONG = unsigned long;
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
