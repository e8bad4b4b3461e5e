// The three CryptoAPI calls of a random draw, on POSIX.
//
//   CryptAcquireContextW  opens a context on a key container of this process's key store.
//                 Flags 0 open an existing container and fail with NTE_BAD_KEYSET when there
//                 is none; CRYPT_NEWKEYSET creates it (NTE_EXISTS when it exists);
//                 CRYPT_VERIFYCONTEXT needs no container. Only PROV_RSA_FULL is offered
//                 (NTE_BAD_PROV_TYPE otherwise). The store lasts as long as the process: keys
//                 are never kept, so containers are only names.
//   CryptGenRandom  fills the buffer from the system random source (WinRandom.h); fails with
//                 ERROR_INVALID_HANDLE for a handle that is not open, NTE_FAIL when the
//                 source fails.
//   CryptReleaseContext  closes the handle.
// Each failure returns 0 and sets GetLastError.
//
// Thread-safety: all calls may run on any thread; the key store is guarded by a mutex.
#pragma once

#include <cstdint>

#include "winshim/WinTypes.h"

using HCRYPTPROV = uintptr_t;

constexpr uint32_t PROV_RSA_FULL = 1;
constexpr uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr uint32_t CRYPT_NEWKEYSET = 0x8;
constexpr uint32_t NTE_BAD_KEYSET = 0x80090016u;
constexpr uint32_t NTE_EXISTS = 0x8009000Fu;
constexpr uint32_t NTE_BAD_PROV_TYPE = 0x80090014u;
constexpr uint32_t NTE_BAD_FLAGS = 0x80090009u;
constexpr uint32_t NTE_FAIL = 0x80090020u;

WINSHIM_API BOOL CryptAcquireContextW(HCRYPTPROV* provider, const wchar_t* container, const wchar_t* providerName,
                                      uint32_t providerType, uint32_t flags);
WINSHIM_API BOOL CryptGenRandom(HCRYPTPROV provider, uint32_t length, BYTE* buffer);
WINSHIM_API BOOL CryptReleaseContext(HCRYPTPROV provider, uint32_t flags);
