// The COM GUID record and CoCreateGuid on POSIX: a version-4 (random) GUID drawn from the
// system random source (WinRandom.h). S_OK on success, E_INVALIDARG for a null record,
// E_FAIL when the random source fails.
//
// Thread-safety: may run on any number of threads.
#pragma once

#include <cstdint>

#include "winshim/WinTypes.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

WINSHIM_API HRESULT CoCreateGuid(GUID* guid);
