// The system random source behind CoCreateGuid and CryptGenRandom (getrandom(2)), and the
// seam through which tests replace it, for instance with one that fails.
//
// Thread-safety: FillRandom may run on any number of threads. SetRandomSourceForTesting is
// meant for test set-up; it is guarded, but a source in use finishes its current call.
#pragma once

#include <cstddef>
#include <functional>

#include "winshim/WinTypes.h"

namespace WinShim {

// Fills size bytes at buffer; false when the source cannot deliver them.
using RandomSource = std::function<bool(void* buffer, size_t size)>;

WINSHIM_API bool FillRandom(void* buffer, size_t size);

// Replaces the source; an empty source restores getrandom(2).
WINSHIM_API void SetRandomSourceForTesting(RandomSource source);

}  // namespace WinShim
